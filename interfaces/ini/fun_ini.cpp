/* Configuration store start-up and shutdown: the reset marker, the damage check with its restore from the
 * last good copy, the layout-version migration, the load of the record, the OEM override and the event-log
 * level. Runs once on the main thread before any other thread reaches the store. Whole-file operations are
 * shell lines of fixed paths. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "av_log.h"
#include "av_system.h"
#include "fun_ini_internal.h"
#include "fun_log.h"

std::atomic<int> g_initFlag{0};
std::atomic<INI_HANDLE> g_configHandle{nullptr};
AvMutex g_configLock;
SystemConfig g_systemConf;

/* ---- Shell lines ------------------------------------------------------------------------------------------ */


static int run_line(bool record, const char* format, ...) __attribute__((format(printf, 2, 3)));
static int run_line(bool record, const char* format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (n < 0 || n >= (int)sizeof(line)) return -1;
    int result = av_system(line);
    if (record) LOG_REPORT(MAIN_OP, SUB_OP_INI, "%s", line);
    return result;
}

int ini_run_copy(const char* source, const char* destination, bool record)
{
    if (!av_shell_safe_path(source) || !av_shell_safe_path(destination)) return -1;
    return run_line(record, "cp -f %s %s", source, destination);
}

int ini_run_remove(const char* path, bool record)
{
    if (!av_shell_safe_path(path)) return -1;
    return run_line(record, "rm %s", path);
}

int ini_run_touch(const char* path)
{
    if (!av_shell_safe_path(path)) return -1;
    return run_line(false, "touch %s", path);
}

int ini_run_sync(void) { return av_system("sync"); }

bool ini_file_exists(const char* path) { return path && access(path, F_OK) == 0; }

/* ---- Start-up steps --------------------------------------------------------------------------------------- */

static void reopen_live(void)
{
    qz_ini_close(g_configHandle.exchange(nullptr));
    g_configHandle = qz_ini_open(INI_LIVE_FILE);
}

static void close_live(void) { qz_ini_close(g_configHandle.exchange(nullptr)); }

/* Removes a requested reset's files and makes a missing live file from the factory file. */
static INI_RESET_E reset_handling(void)
{
    if (ini_file_exists(INI_RESET_FLAG_FILE)) {
        ini_run_remove(INI_RESET_FLAG_FILE, false);
        ini_run_remove(INI_LIVE_FILE, false);
    }
    if (!ini_file_exists(INI_LIVE_FILE)) {
        ini_run_copy(INI_FACTORY_FILE, INI_LIVE_FILE, true);
        ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
        return RESET_DO;
    }
    if (!ini_file_exists(INI_DEFAULT_FILE)) ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
    return RESET_NONE;
}

static bool codes_sound(int* headerCode, int* footerCode)
{
    *headerCode = qz_ini_getint(g_configHandle, "header:code", 0);
    *footerCode = qz_ini_getint(g_configHandle, "footer:code", 0);
    return *headerCode == INI_HEADER_CODE && *footerCode == INI_FOOTER_CODE;
}

/* A truncated or damaged live file is replaced by the last good copy, else by the factory file (-4). */
static int check_config_valid(void)
{
    int headerCode, footerCode;
    bool sound = codes_sound(&headerCode, &footerCode);
    log_debug("[fun]---> {check_config_valid} headerCode=%d, footerCode=%d", headerCode, footerCode);
    if (sound) return 0;
    LOG_REPORT(MAIN_EX, SUB_OP_INI, "Check code fail:%d-%d", headerCode, footerCode);
    close_live();

    if (ini_file_exists(INI_LAST_GOOD_FILE)) {
        ini_run_copy(INI_LAST_GOOD_FILE, INI_LIVE_FILE, true);
        ini_run_sync();
        reopen_live();
        if (codes_sound(&headerCode, &footerCode)) return 0;
        close_live();
    }
    ini_run_copy(INI_FACTORY_FILE, INI_LIVE_FILE, true);
    reopen_live();
    return -4;
}

static int factory_version(void)
{
    INI_HANDLE factory = qz_ini_open(INI_FACTORY_FILE);
    int version = qz_ini_getint(factory, "header:version", 0);
    qz_ini_close(factory);
    return version;
}

/* The live file becomes a fresh factory copy holding the keys that outlive the upgrade. */
static void migrate(bool factoryRestored)
{
    close_live();
    ini_run_copy(INI_LIVE_FILE, INI_MIGRATE_FILE, false);
    ini_run_copy(INI_FACTORY_FILE, INI_LIVE_FILE, false);
    INI_HANDLE old = qz_ini_open(INI_MIGRATE_FILE);
    g_configHandle = qz_ini_open(INI_LIVE_FILE);
    ini_migrate_keys(g_configHandle, old);
    qz_ini_close(old);
    ini_run_remove(INI_MIGRATE_FILE, false);
    if (!factoryRestored) ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
    ini_run_sync();
}

static int check_config_version(INI_RESET_E reset)
{
    if (reset == RESET_DO) {
        fun_ini_import_reserve();
        return 0;
    }
    int factory = factory_version();
    int live = qz_ini_getint(g_configHandle, "header:version", 1);
    bool restored = false;
    if (factory == 0) {
        LOG_REPORT(MAIN_WN, SUB_OP_INI, "Default ini is bad");
        if (ini_file_exists(INI_DEFAULT_FILE)) {
            ini_run_copy(INI_DEFAULT_FILE, INI_FACTORY_FILE, true);
            restored = true;
            factory = factory_version();
        }
        if (factory == 0) {
            LOG_REPORT(MAIN_EX, SUB_OP_INI, "Restore default ini fail");
            return -1;
        }
    }
    if (factory > live) {
        LOG_REPORT(MAIN_WN, SUB_OP_INI, "Upgrade ini:%d -> %d", live, factory);
        migrate(restored);
    }
    ini_run_copy(INI_LIVE_FILE, INI_LAST_GOOD_FILE, false);
    ini_run_sync();
    return 0;
}

static void copy_text(char* field, size_t size, const char* text)
{
    if (text) snprintf(field, size, "%s", text);
}

/* The OEM partition's file names the company, the model and the OEM number; none of it reaches the file. */
static int oem_override(void)
{
    SysInfo* sys = &g_systemConf.sysInfo;
    log_info("[INI]---> Check oem(%d)", sys->oem);
    if (ini_file_exists(INI_OEM_FILE)) {
        log_info("oem import");
        INI_HANDLE oem = qz_ini_open(INI_OEM_FILE);
        if (!oem) {
            LOG_REPORT(MAIN_EX, SUB_OP_INI, "OEM ini open fail");
            return -1;
        }
        sys->oem = qz_ini_getint(oem, "sys:oem", 1);
        copy_text(sys->company, sizeof(sys->company), qz_ini_getstr(oem, "sys:company"));
        copy_text(sys->oemModel, sizeof(sys->oemModel), qz_ini_getstr(oem, "sys:model"));
        qz_ini_close(oem);
        ini_build_software(sys->software, (int)sizeof(sys->software), sys->oem);
        return 0;
    }
    if (sys->oem > 0) {
        sys->oem = 0;
        qz_ini_setint(g_configHandle, "sys:oem", 0);
    }
    return 0;
}

/* The log stores the classes up to the level: a level above the last class stores all, below 0 none. */
int ini_log_level_of(int level)
{
    if (level < (int)MAIN_ALL) return MAIN_ALL;
    if (level > (int)MAIN_DE) return MAIN_DE;
    return level;
}

/* ---- Life cycle ------------------------------------------------------------------------------------------- */

int fun_ini_init(void)
{
    if (g_initFlag) return -1;
    g_initFlag = 1;
    /* The lock outlives the store: services stopped after the store (Ethernet) may still call a setter,
     * which then finds the store closed under the lock instead of a destroyed lock. */
    static bool lockReady = false;
    if (!lockReady) {
        MUTEX_INIT(&g_configLock);
        lockReady = true;
    }
    /* The event log stores nothing until a level is set: use the default level for the records of the
     * start-up, and the configured one once the file is in order. */
    fun_log_set_level(MAIN_OP);

    INI_RESET_E reset = reset_handling();
    qz_ini_init(reset);
    g_configHandle = qz_ini_open(INI_LIVE_FILE);
    check_config_valid();
    check_config_version(reset);
    ini_load_config(g_configHandle, &g_systemConf);
    oem_override();
    fun_ini_set_demotion_limit(1);
    fun_log_set_level((LOG_MAIN_E)ini_log_level_of(qz_ini_getint(g_configHandle, "others:log_level", MAIN_OP)));
    return 0;
}

int fun_ini_deinit(void)
{
    if (!g_initFlag) return -1;
    /* A setter that got the lock first finishes; one that waits for it finds the store closed. */
    MUTEX_LOCK(&g_configLock);
    g_initFlag = 0;
    close_live();
    MUTEX_UNLOCK(&g_configLock);
    qz_ini_deinit();
    return 0;
}
