/* Configuration store start-up and shutdown: the reset marker, the damage check with its restore from the
 * last good copy, the layout-version migration, the load of the record, the OEM override and the event-log
 * level. Runs once on the main thread, under the configuration lock, before any other thread reaches the
 * store. Whole-file operations are shell lines of fixed paths.
 *
 * A power loss at any instant of the start-up loses nothing: a factory reset keeps its marker until the
 * kept options are imported and on the storage, so an interrupted one is done again; a migration builds
 * the new file aside and renames it over the live one, and a migration found interrupted (its copy of the
 * old file still there) is done again from that copy.
 *
 * The live handle is replaced or closed only under the configuration lock and the handle's own write lock;
 * every use outside the configuration lock holds its read lock (IniLive). */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "av_file.h"
#include "av_log.h"
#include "av_system.h"
#include "fun_ini_internal.h"
#include "fun_log.h"

std::atomic<int> g_initFlag{0};
std::atomic<INI_HANDLE> g_configHandle{nullptr};
AvMutex g_configLock;
SystemConfig g_systemConf;

/* Guards the live handle's life: read-held for each use outside the configuration lock, write-held to
 * replace it. Taken after g_configLock, never before it, and never read-held twice by one thread; a waiting
 * writer goes first, so busy readers cannot hold off a shutdown. Lives as long as the process. */
static pthread_rwlock_t g_liveLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

IniLive::IniLive()
{
    pthread_rwlock_rdlock(&g_liveLock);
    handle_ = g_configHandle.load();
}

IniLive::~IniLive() { pthread_rwlock_unlock(&g_liveLock); }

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

/* A destination that is not a plain file (a FIFO would hold the copy for ever, a link lead it elsewhere) is
 * removed first; a source that is not a plain file is not copied. */
int ini_run_copy(const char* source, const char* destination, bool record)
{
    if (!av_shell_safe_path(source) || !av_shell_safe_path(destination)) return -1;
    if (!av_is_regular_file(source)) {
        log_error("[INI]---> %s is no plain file, not copied", source);
        return -1;
    }
    struct stat st;
    if (lstat(destination, &st) == 0 && !S_ISREG(st.st_mode)) {
        log_warn("[INI]---> %s is no plain file, removed", destination);
        if (unlink(destination) != 0) return -1;
    }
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

/* Replaces the live handle; the old one is closed once no reader holds it. g_configLock held. */
static void set_live(INI_HANDLE next)
{
    pthread_rwlock_wrlock(&g_liveLock);
    INI_HANDLE old = g_configHandle.exchange(next);
    pthread_rwlock_unlock(&g_liveLock);
    qz_ini_close(old);
}

static void close_live(void) { set_live(nullptr); }

static void reopen_live(void)
{
    close_live();
    set_live(qz_ini_open(INI_LIVE_FILE));
}

/* Removes a requested reset's live file and makes a missing live file from the factory file. The marker
 * stays (and is made when the live file was simply missing) until the kept options are imported and on the
 * storage: a start-up that stops before then does the whole reset again. */
static INI_RESET_E reset_handling(void)
{
    if (ini_file_exists(INI_RESET_FLAG_FILE) && ini_file_exists(INI_LIVE_FILE)) ini_run_remove(INI_LIVE_FILE, false);
    if (!ini_file_exists(INI_LIVE_FILE)) {
        if (!ini_file_exists(INI_RESET_FLAG_FILE)) {
            ini_run_touch(INI_RESET_FLAG_FILE);
            ini_run_sync(); /* on the storage before the live file is */
        }
        ini_run_copy(INI_FACTORY_FILE, INI_LIVE_FILE, true);
        ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
        return RESET_DO;
    }
    if (!ini_file_exists(INI_DEFAULT_FILE)) ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
    return RESET_NONE;
}

/* The reset is complete once the fresh live file with the kept options is on the storage. */
static void finish_reset(void)
{
    ini_run_sync();
    ini_run_remove(INI_RESET_FLAG_FILE, false);
    ini_run_sync();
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

static int file_version(const char* path, int def)
{
    INI_HANDLE file = qz_ini_open(path);
    int version = qz_ini_getint(file, "header:version", def);
    qz_ini_close(file);
    return version;
}

static int factory_version(void) { return file_version(INI_FACTORY_FILE, 0); }

/* The live file becomes a fresh factory copy holding the keys of the old file kept in bak.conf that outlive
 * the upgrade. The new file is made aside and renamed over the live one: until then the live file is the old
 * one, whole. False (live file unchanged) when a step failed. */
static bool migrate_from_copy(void)
{
    INI_HANDLE old = qz_ini_open(INI_MIGRATE_FILE);
    if (!old) return false;
    bool made = ini_run_copy(INI_FACTORY_FILE, INI_MIGRATE_TARGET, false) == 0;
    INI_HANDLE target = made ? qz_ini_open(INI_MIGRATE_TARGET) : nullptr;
    if (target) ini_migrate_keys(target, old);
    qz_ini_close(target);
    qz_ini_close(old);
    if (!target || !av_commit_file(INI_MIGRATE_TARGET, INI_LIVE_FILE)) {
        unlink(INI_MIGRATE_TARGET);
        return false;
    }
    return true;
}

/* The migration: the old file is kept whole in bak.conf (made aside, then renamed) unless an interrupted
 * migration left it there already; bak.conf goes once the new live file is in place. */
static void migrate(bool factoryRestored, bool again)
{
    close_live();
    bool kept = again || av_copy_file(INI_LIVE_FILE, INI_MIGRATE_FILE);
    if (!kept || !migrate_from_copy()) LOG_REPORT(MAIN_EX, SUB_OP_INI, "Upgrade ini fail");
    reopen_live();
    if (ini_file_exists(INI_MIGRATE_FILE)) ini_run_remove(INI_MIGRATE_FILE, false);
    if (!factoryRestored) ini_run_copy(INI_FACTORY_FILE, INI_DEFAULT_FILE, false);
    ini_run_sync();
}

/* A copy of the old file left by a migration that did not end: true when it is to be done again from it
 * (its layout is older than the factory file's); a copy that is not, is stale and removed. */
static bool migration_interrupted(int factory)
{
    if (!ini_file_exists(INI_MIGRATE_FILE)) return false;
    if (av_is_regular_file(INI_MIGRATE_FILE) && file_version(INI_MIGRATE_FILE, 1) < factory) return true;
    ini_run_remove(INI_MIGRATE_FILE, false);
    return false;
}

static int check_config_version(INI_RESET_E reset)
{
    if (reset == RESET_DO) {
        /* The settings of before the reset are gone, those of an interrupted migration with them. */
        if (ini_file_exists(INI_MIGRATE_FILE)) ini_run_remove(INI_MIGRATE_FILE, false);
        fun_ini_import_reserve();
        finish_reset();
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
    if (migration_interrupted(factory)) {
        int old = file_version(INI_MIGRATE_FILE, 1);
        LOG_REPORT(MAIN_WN, SUB_OP_INI, "Upgrade ini:%d -> %d", old, factory);
        log_warn("[INI]---> an interrupted upgrade is done again from %s", INI_MIGRATE_FILE);
        migrate(restored, true);
    } else if (factory > live) {
        LOG_REPORT(MAIN_WN, SUB_OP_INI, "Upgrade ini:%d -> %d", live, factory);
        migrate(restored, false);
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
    if (g_initFlag.exchange(1)) return -1;
    /* The lock outlives the store: services stopped after the store (Ethernet) may still call a setter,
     * which then finds the store closed under the lock instead of a destroyed lock. */
    static bool lockReady = false;
    if (!lockReady) {
        MUTEX_INIT(&g_configLock);
        lockReady = true;
    }
    /* Nothing else runs at start-up; the lock keeps a late caller of an earlier run out until the record is
     * whole. */
    MUTEX_LOCK(&g_configLock);
    /* The event log stores nothing until a level is set: use the default level for the records of the
     * start-up, and the configured one once the file is in order. */
    fun_log_set_level(MAIN_OP);

    INI_RESET_E reset = reset_handling();
    qz_ini_init(reset);
    set_live(qz_ini_open(INI_LIVE_FILE));
    check_config_valid();
    check_config_version(reset);
    ini_load_config(g_configHandle, &g_systemConf);
    oem_override();
    fun_ini_set_demotion_limit(1);
    fun_log_set_level((LOG_MAIN_E)ini_log_level_of(qz_ini_getint(g_configHandle, "others:log_level", MAIN_OP)));
    MUTEX_UNLOCK(&g_configLock);
    return 0;
}

int fun_ini_deinit(void)
{
    if (!g_initFlag) return -1;
    /* A setter that got the lock first finishes; one that waits for it finds the store closed. A reader of
     * the file holding the handle finishes before the handle goes. */
    MUTEX_LOCK(&g_configLock);
    g_initFlag = 0;
    close_live();
    qz_ini_deinit();
    MUTEX_UNLOCK(&g_configLock);
    return 0;
}
