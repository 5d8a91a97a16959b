/* Options kept over a factory reset: before the restart the web user and the cellular settings may be
 * written into /config/reserve.conf; after it they are copied back into the fresh live file, and the kept
 * bits are read into the record by the load, which then removes the file. */
#include "av_log.h"
#include "fun_ini_internal.h"

#define RESERVE_OPEN_ERROR "[reserve] qz_ini_open %s error"

static const char* const kUserTexts[] = {"name", "password"};
static const char* const kUserInts[] = {"level"};

/* The cellular group in its fixed order: true marks a text. */
struct ReserveKey {
    const char* key;
    bool text;
};
static const ReserveKey kCellularKeys[] = {
    {"enable", false},      {"apn", true},          {"user_name", true},   {"password", true},
    {"pin_code", true},     {"access_num", true},   {"auth_type", false},  {"network_type", false},
    {"mtu", false},         {"bill_day", false},    {"remote_wake", false}, {"call_wake", false},
    {"ping_enable", false}, {"ping_addr", true},
};

void fun_ini_copy_user(INI_HANDLE srcHandle, INI_HANDLE dstHandle)
{
    if (!srcHandle || !dstHandle) return;
    for (const char* key : kUserTexts) qz_ini_cp_str_with_section(dstHandle, srcHandle, "user", key);
    for (const char* key : kUserInts) qz_ini_cp_int_with_section(dstHandle, srcHandle, "user", key);
}

void fun_ini_copy_cellular(INI_HANDLE srcHandle, INI_HANDLE dstHandle)
{
    if (!srcHandle || !dstHandle) return;
    for (const ReserveKey& k : kCellularKeys) {
        if (k.text) {
            qz_ini_cp_str_with_section(dstHandle, srcHandle, "cellular", k.key);
        } else {
            qz_ini_cp_int_with_section(dstHandle, srcHandle, "cellular", k.key);
        }
    }
}

int fun_ini_check_reserve(const ReserveOptions* options)
{
    return options && (options->keepUser || options->keepCellular) ? 1 : 0;
}

int fun_ini_export_reserve(const ReserveOptions* options)
{
    if (!options) return -3;
    if (ini_file_exists(INI_RESERVE_FILE)) ini_run_remove(INI_RESERVE_FILE, false);
    if (!fun_ini_check_reserve(options)) return 0;
    ini_run_touch(INI_RESERVE_FILE);
    INI_HANDLE reserve = qz_ini_open(INI_RESERVE_FILE);
    if (!reserve) {
        log_error(RESERVE_OPEN_ERROR, INI_RESERVE_FILE);
        return -1;
    }
    int bits = 0;
    {
        IniLive live;
        if (options->keepUser) {
            bits |= KEEP_USER;
            fun_ini_copy_user(live.get(), reserve);
        }
        if (options->keepCellular) {
            bits |= KEEP_CELLULAR;
            fun_ini_copy_cellular(live.get(), reserve);
        }
    }
    qz_ini_set_int_with_section(reserve, "others", "reserve_options", bits);
    qz_ini_close(reserve);
    return 0;
}

int fun_ini_import_reserve(void)
{
    if (!ini_file_exists(INI_RESERVE_FILE)) return 0;
    INI_HANDLE reserve = qz_ini_open(INI_RESERVE_FILE);
    if (!reserve) {
        log_error(RESERVE_OPEN_ERROR, INI_RESERVE_FILE);
        return -1;
    }
    /* Both groups: one that was not kept is absent from the file and copies nothing. */
    fun_ini_copy_user(reserve, g_configHandle);
    fun_ini_copy_cellular(reserve, g_configHandle);
    qz_ini_close(reserve);
    return 0;
}

int ini_read_reserve_options(int32_t* bits)
{
    if (!ini_file_exists(INI_RESERVE_FILE)) return 0;
    INI_HANDLE reserve = qz_ini_open(INI_RESERVE_FILE);
    if (!reserve) {
        log_error(RESERVE_OPEN_ERROR, INI_RESERVE_FILE);
        return -1;
    }
    *bits = qz_ini_getint(reserve, "others:reserve_options", 0);
    qz_ini_close(reserve);
    return 0;
}

int fun_ini_get_reserve_options(void) { return ini_read_reserve_options(&g_systemConf.reserveOptions); }
