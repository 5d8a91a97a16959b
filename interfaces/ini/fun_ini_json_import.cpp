/* Import of a configuration document: all or nothing. The text is parsed, a copy of the record (and of the
 * values kept only in the live file) is taken under the configuration lock, the whole document is checked
 * and laid over the copy, and only a document without a fault is handed to the setters. A refused document
 * changes nothing and says which key is wrong. Costs: two copies of the record from the tracked allocator
 * and the cJSON tree of the document (callers hand at most 1 MiB). */
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "av_codec.h"
#include "av_log.h"
#include "av_mem.h"
#include "fun_ini_json.h"

namespace {

/* Frees the working state, wiping the secrets its copies of the record hold. */
struct ImportGuard {
    IniImport* work;
    cJSON* root;
    ~ImportGuard()
    {
        if (work) {
            explicit_bzero(work, sizeof(*work));
            MEM_FREE(work);
        }
        cJSON_Delete(root);
    }
};

void say(char* reason, int size, const char* text)
{
    if (reason && size > 0) snprintf(reason, (size_t)size, "%s", text);
}

int take_snapshot(IniImport* w)
{
    return ini_locked_open([&] {
        w->before = g_systemConf;
        w->snap = g_systemConf;
        w->captureTimeout = qz_ini_getint(g_configHandle, "others:capture_timeout", 3);
        w->intervalMs = qz_ini_getint(g_configHandle, "capture:intervalMs", 300);
        w->tenths = ini_json_threshold_tenths(g_systemConf.alarmRoi.threshold);
        const char* trigger = qz_ini_getstr(g_configHandle, "schedule:trigger");
        snprintf(w->trigger, sizeof(w->trigger), "%s", trigger ? trigger : "");
        return 0;
    });
}

}  // namespace

int fun_ini_import_cfg_report(const char* jsonStr, char* reason, int size)
{
    say(reason, size, "");
    if (!g_initFlag) {
        say(reason, size, "the settings are not open");
        return -1;
    }
    if (!jsonStr || strnlen(jsonStr, INI_IMPORT_MAX_SIZE + 1) > INI_IMPORT_MAX_SIZE) {
        say(reason, size, "no document, or one larger than 1 MiB");
        return -1;
    }
    ImportGuard guard{nullptr, cJSON_ParseWithOpts(jsonStr, nullptr, 1)};
    if (!guard.root) {
        say(reason, size, "not a JSON document");
        return -1;
    }
    log_warn("[INI]-> import start ");
    guard.work = (IniImport*)MEM_CALLOC(sizeof(IniImport));
    if (!guard.work || take_snapshot(guard.work) != 0) {
        say(reason, size, "the settings could not be read");
        return -1;
    }
    /* The trigger schedule is handed over with ';' between the slots. */
    av_replace_char(guard.work->trigger, ',', ';');
    char why[256];
    if (ini_json_lay(guard.root, guard.work, why, sizeof(why)) != 0) {
        log_warn("[INI]-> import refused, nothing changed: %s", why);
        say(reason, size, why);
        return INI_IMPORT_REFUSED;
    }
    ini_json_apply(guard.work);
    log_warn("[INI]-> import end ");
    return 0;
}

int fun_ini_import_cfg(const char* jsonStr) { return fun_ini_import_cfg_report(jsonStr, nullptr, 0); }
