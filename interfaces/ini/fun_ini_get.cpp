/* Readers of the configuration store: section getters that copy their section out under the configuration
 * lock, and the keys read from the live file on each use. */
#include "fun_ini_internal.h"

namespace {

// Both parameters share T, so a getter whose output struct differs from its section's type fails
// to compile. The section comes in by reference, which means its bytes are first read at the
// assignment, inside the lock, and not while the caller is building the arguments.
template <typename T> int copy_section(T* out, const T& section)
{
    // Checked ahead of the store's state, so a null pointer gives -3 even while the store is
    // closed.
    if (!out) return -3;
    // On -1 the caller's struct is left untouched and still holds whatever it held before, so the
    // result must be checked before the struct is used.
    if (!g_initFlag) return -1;
    // Keeps a setter that holds the same lock from changing the section halfway through the copy,
    // which would mix old and new fields.
    MUTEX_LOCK(&g_configLock);
    *out = section;
    MUTEX_UNLOCK(&g_configLock);
    return 0;
}

/* A key of the live file with its default; the default also while the store is closed. */
int file_int(const char* key, int def)
{
    // A named local, so it lives until the return value has been computed; the handle from get()
    // is used only within that span.
    IniLive live;
    return qz_ini_getint(live.get(), key, def);
}

}  // namespace

// Each getter here hands over a snapshot: later sets don't reach it, and changing it doesn't alter
// the store.
int fun_ini_get_user(UserInfo* info) { return copy_section(info, g_systemConf.userInfo); }
int fun_ini_get_sys(SysInfo* info) { return copy_section(info, g_systemConf.sysInfo); }
int fun_ini_get_security(SecurityInfo* info) { return copy_section(info, g_systemConf.securityInfo); }
int fun_ini_get_status(StatusInfo* info) { return copy_section(info, g_systemConf.statusInfo); }
int fun_ini_get_date_time(DateTimeInfo* info) { return copy_section(info, g_systemConf.dateTimeInfo); }
int fun_ini_get_eth(EthInfo* info) { return copy_section(info, g_systemConf.ethInfo); }
int fun_ini_get_wifi(WifiInfo* info) { return copy_section(info, g_systemConf.wifiInfo); }
int fun_ini_get_dhcp(DhcpInfo* info) { return copy_section(info, g_systemConf.dhcpInfo); }
int fun_ini_get_cellular(CellularInfo* info) { return copy_section(info, g_systemConf.cellularInfo); }
int fun_ini_get_cellular_status(CellularStatus* info) { return copy_section(info, g_systemConf.cellularStatus); }
int fun_ini_get_image(ImageInfo* info) { return copy_section(info, g_systemConf.imageInfo); }
int fun_ini_get_capture(CaptureInfo* info) { return copy_section(info, g_systemConf.captureInfo); }
int fun_ini_get_trigger_schedule(ScheduleTime* schedule) { return copy_section(schedule, g_systemConf.triggerSchedule); }
int fun_ini_get_day_section(DaySection* section) { return copy_section(section, g_systemConf.daySection); }
int fun_ini_get_push(PushInfo* info) { return copy_section(info, g_systemConf.pushInfo); }
int fun_ini_get_mqtt(MqttInfo* info) { return copy_section(info, g_systemConf.mqttInfo); }
int fun_ini_get_storage(StorageInfo* info) { return copy_section(info, g_systemConf.storageInfo); }
int fun_ini_get_alarm_roi(AlarmRoiInfo* info) { return copy_section(info, g_systemConf.alarmRoi); }
int fun_ini_get_zel(ZELInfo* info) { return copy_section(info, g_systemConf.zelInfo); }
int fun_ini_get_gps(GpsInfo* info) { return copy_section(info, g_systemConf.gpsInfo); }

// These getters have no error code: a missing key and a closed store both give the default, here
// 300, so callers can't tell either from a stored 300.
int fun_ini_get_web_timeout(void) { return file_int("others:web_timeout", 300); }
int fun_ini_get_wake_interval(void) { return file_int("others:wake_interval", 60); }
int fun_ini_get_push_interval(void) { return file_int("others:push_interval", 60); }
int fun_ini_get_radar_enable(void) { return file_int("others:radar_enable", 1); }
int fun_ini_get_push_enable(void) { return file_int("others:push_enable", 1); }
int fun_ini_get_capture_timeout(void) { return file_int("others:capture_timeout", 3); }
int fun_ini_get_detect_timeout(void) { return file_int("others:detect_timeout", 3); }
int fun_ini_get_curl_debug(void) { return file_int("others:curl_debug", 0); }
int fun_ini_get_log_level(void) { return file_int("others:log_level", 3); }
int fun_ini_get_radar_debug(void) { return file_int("others:radar_debug", 1); }
int fun_ini_is_storage_recover(void) { return file_int("others:sd_recover", 0); }
// Read from the file by key, not from the captureInfo section that fun_ini_get_capture copies;
// without the key the result is 1.
int fun_ini_get_capture_num(void) { return file_int("capture:num", 1); }
int fun_ini_get_capture_interval_ms(void) { return file_int("capture:intervalMs", 300); }
int fun_ini_is_apn_update(void) { return file_int("cellular:apn_update", 0); }
