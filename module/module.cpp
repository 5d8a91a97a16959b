/* Module registry: a table of 8 records, used slots packed from the start and sorted by priority. */
#include "module.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Both are zero-initialized before any constructor runs, so registering from static constructors
// works in whatever order they come.
ModuleInfo global_modules[QZ_MAX_MODULES];
int g_moduleCount = 0;

ModuleInfo* find_module(const char* name)
{
    if (!name) return nullptr;
    for (int i = 0; i < g_moduleCount; i++) {
        if (global_modules[i].name && strcasecmp(global_modules[i].name, name) == 0) return &global_modules[i];
    }
    return nullptr;
}

}  // namespace

void qz_module_register(const ModuleInfo* info)
{
    if (!info || !info->name || !info->name[0]) return;
    // A name differing only in case counts as a duplicate: the first record stays and the new one
    // is dropped silently, as is a ninth.
    if (find_module(info->name) || g_moduleCount >= QZ_MAX_MODULES) return;

    int pos = g_moduleCount;
    // Equal priorities keep registration order: with 0, 1, 3 stored, a new 1 goes to index 2.
    for (int i = 0; i < g_moduleCount; i++) {
        if (global_modules[i].priority > info->priority) {
            pos = i;
            break;
        }
    }
    // Runs from the end down, so each record is copied before its slot is overwritten.
    for (int i = g_moduleCount; i > pos; i--) global_modules[i] = global_modules[i - 1];
    global_modules[pos] = *info;
    g_moduleCount++;
}

void qz_module_unregister(const ModuleInfo* info)
{
    if (!info) return;
    ModuleInfo* slot = find_module(info->name);
    if (!slot) return;
    int pos = (int)(slot - global_modules);
    for (int i = pos; i < g_moduleCount - 1; i++) global_modules[i] = global_modules[i + 1];
    g_moduleCount--;
    // The shift leaves a stale copy of the last record here.
    memset(&global_modules[g_moduleCount], 0, sizeof(ModuleInfo));
}

int qz_get_modules(ModuleInfo** table, int* count)
{
    // Callers get the live table, not a copy.
    if (!table || !count) return -1;
    *table = global_modules;
    *count = g_moduleCount;
    return 0;
}

int qz_module_is_idle(const char* name)
{
    ModuleInfo* m = find_module(name);
    // -1 is nonzero too, so callers must not take it for idle.
    if (!m || !m->isIdle) return -1;
    return m->isIdle();
}

int qz_module_all_is_idle(void)
{
    // Stops at the first busy module; one without a hook never blocks, and an empty table is idle.
    for (int i = 0; i < g_moduleCount; i++) {
        if (global_modules[i].isIdle && !global_modules[i].isIdle()) return 0;
    }
    return 1;
}

void qz_module_print_idle(void)
{
    for (int i = 0; i < g_moduleCount; i++) {
        const ModuleInfo& m = global_modules[i];
        if (!m.name) continue;
        printf("[MD]---> name=%s, idle=%d \n", m.name, m.isIdle ? m.isIdle() : 1);
    }
    fflush(stdout);
}

int qz_module_refresh(const char* name)
{
    ModuleInfo* m = find_module(name);
    if (!m || !m->refresh) return -1;
    return m->refresh();
}
