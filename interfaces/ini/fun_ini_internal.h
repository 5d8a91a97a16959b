/* Inside the configuration store: its state, the file names and the steps its files share. Not for other
 * services; they use fun_ini.h. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "av_thread.h"
#include "fun_ini.h"
#include "qz_ini.h"

#define INI_LIVE_FILE "/config/sys.conf"
#define INI_FACTORY_FILE "/usr/customer/config/sys.conf"
#define INI_DEFAULT_FILE "/config/def.conf"
#define INI_LAST_GOOD_FILE "/config/tmp.conf"
#define INI_MIGRATE_FILE "/config/bak.conf"
#define INI_MIGRATE_TARGET "/config/sys.conf.new" /* the migrated file while it is made */
#define INI_RESERVE_FILE "/config/reserve.conf"
#define INI_RESET_FLAG_FILE "/config/ResetFlag"
#define INI_OEM_FILE "/oem/oem.conf"

/* The detection modes of "alarm_roi:mode" the detector knows: 0 the regions, 1 the crossing line. */
#define INI_ALARM_MODE_MAX 1

/* Integrity sentinels of a sound file. */
#define INI_HEADER_CODE 11223344
#define INI_FOOTER_CODE 44332211

/* The firmware this store belongs to. */
#define INI_BUILD_TYPE "C"
#define INI_FIRMWARE_VERSION "21.1.0.8"
#define INI_REVISION "r6"
#define INI_MANUFACTURING_DATE "260420"

/* State of the store: one instance, reached only by the store's own files. */
extern std::atomic<int> g_initFlag;               /* 1 while the store is open */
extern std::atomic<INI_HANDLE> g_configHandle;    /* the live file; null while closed */
extern AvMutex g_configLock;                      /* guards g_systemConf and the replacing of the handle */
extern SystemConfig g_systemConf;

/* The live handle for uses outside the configuration lock: while the reference lives the handle is neither
 * closed nor replaced (get() is null while the store is closed). Hold it only around the INI calls. */
class IniLive {
public:
    IniLive();
    ~IniLive();
    IniLive(const IniLive&) = delete;
    IniLive& operator=(const IniLive&) = delete;
    INI_HANDLE get() const { return handle_; }

private:
    INI_HANDLE handle_;
};

/* Runs a shell line of fixed paths through av_system; with record, the line is also reported as an event
 * (class MAIN_OP, source SUB_OP_INI). -1 without running when a path holds anything but plain characters. */
int ini_run_copy(const char* source, const char* destination, bool record);
int ini_run_remove(const char* path, bool record);
int ini_run_touch(const char* path);
int ini_run_sync(void);
bool ini_file_exists(const char* path);

/* The load of the whole record from the live file, in the store's fixed order (no lock). Corrections of bad
 * values are written back through handle. */
void ini_load_config(INI_HANDLE handle, SystemConfig* conf);
/* Device information of "sys:dev_info": Ethernet presence, lens and light, then the lens-dependent exposure
 * limits read from the file. */
void ini_decode_dev_info(INI_HANDLE handle, SystemConfig* conf);
/* "C_21.1.0.8-r6"; with oem >= 0 the third number of the version is replaced by it ("C_21.1.3.8-r6"). */
void ini_build_software(char* out, int size, int oem);

/* Text forms of the schedule and region keys. */
void ini_parse_trigger(const char* text, ScheduleTime* schedule);
void ini_parse_day_section(const char* text, SoltTime* slot);
void ini_parse_region(const char* text, Region_T* region);
/* A small sscanf: "%d" (clamped to the int range) and "%f" conversions with literal characters between
 * them; blanks are skipped before a number. Returns the number of values stored, as sscanf counts them. */
int ini_scan(const char* text, const char* format, void* const* out, int count);

/* The kept-option bits of the reserve file: 0 (bits 0 without a file), -1 when it cannot be opened. */
int ini_read_reserve_options(int32_t* bits);

/* The default web password setting of the firmware, decoded; false when it is missing or malformed. */
bool ini_default_web_password(INI_HANDLE handle, char* out, int size);
/* Sets the system root password from the root prefix setting and the web password (chpasswd on its
 * standard input). 0, or -1 when it was not set. */
int ini_set_root_password(INI_HANDLE handle, const char* webPassword);

/* Writes all of data to a child's standard input (a stream of av_vpopen) without raising SIGPIPE; false when
 * not all was written (EPIPE when the child is gone). */
bool ini_write_to_child(FILE* stream, const char* data, size_t length);

/* Copies the keys that outlive a layout upgrade from the old file into the new one. */
void ini_migrate_keys(INI_HANDLE dst, INI_HANDLE src);
int ini_migrate_key_count(void);

/* ---- Accessors ---------------------------------------------------------------------------------------- */

/* The event-log level of a configured level: a level above the last class stores all, below 0 none. */
int ini_log_level_of(int level);

/* Hands an event to the registered listener, if any. Never called while g_configLock is held. */
void ini_notify(CFG_LISTEN_E event);
bool ini_has_listener(void);

/* Runs body under g_configLock while the store is open: -1 when the store is not open (also when it closed
 * while the caller waited for the lock), else the body's result. */
template <typename Body> int ini_locked_open(Body body)
{
    if (!g_initFlag) return -1;
    MUTEX_LOCK(&g_configLock);
    int result = g_initFlag ? body() : -1;
    MUTEX_UNLOCK(&g_configLock);
    return result;
}

/* As ini_locked_open, with -3 first for a null record. */
template <typename Body> int ini_locked(const void* record, Body body)
{
    return record ? ini_locked_open(body) : -3;
}

/* The field stores of the setters, called under g_configLock: each stores a given value that differs from
 * the stored one, writes its key through to the live file and answers whether it stored. */
template <typename T> bool ini_store_number(T* stored, T given, const char* key)
{
    if (*stored == given) return false;
    *stored = given;
    qz_ini_setint(g_configHandle, key, (int)given);
    return true;
}

/* The widest text field of the record (the MQTT topics). */
#define INI_TEXT_FIELD_MAX 512

/* A text cut to size - 1 characters; a given text need not be terminated within its field. With screen,
 * only a text that fun_ini_verify_str accepts. */
bool ini_store_text(char* stored, size_t size, const char* given, const char* key, bool screen);

template <size_t N> bool ini_store_plain(char (&stored)[N], const char (&given)[N], const char* key)
{
    static_assert(N <= INI_TEXT_FIELD_MAX, "a text field wider than the store's texts");
    return ini_store_text(stored, N, given, key, false);
}

template <size_t N> bool ini_store_screened(char (&stored)[N], const char (&given)[N], const char* key)
{
    static_assert(N <= INI_TEXT_FIELD_MAX, "a text field wider than the store's texts");
    return ini_store_text(stored, N, given, key, true);
}
