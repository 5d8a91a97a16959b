/* Registry of the mode modules, kept in priority order. Filled by static constructors before main and left
 * unchanged while the process runs, so lookups need no lock. */
#pragma once

#include <stdint.h>

typedef enum { MD_TYPE_CORE = 0, MD_TYPE_BOOT = 1, MD_TYPE_CONFIG = 2, MD_TYPE_WORK = 3 } MD_PRIORITY;

typedef enum {
    MD_UNLOAD_FAILED = -2,
    MD_LOAD_FAILED = -1,
    MD_SUCC = 0,
    MD_LOAD_ALREADY = 1,
    MD_UNLOAD_ALREADY = 2,
} MD_RET_CODE;

typedef int (*md_hook)(void);

typedef struct {
    const char* name;
    uint8_t priority; /* MD_PRIORITY: lower loads first and unloads last */
    md_hook load;
    md_hook unload;
    md_hook isIdle;
    md_hook refresh;
} ModuleInfo;

#define QZ_MAX_MODULES 8

void qz_module_register(const ModuleInfo* info);
void qz_module_unregister(const ModuleInfo* info);
int qz_get_modules(ModuleInfo** table, int* count);
int qz_module_is_idle(const char* name);
int qz_module_all_is_idle(void);
void qz_module_print_idle(void);
int qz_module_refresh(const char* name);
