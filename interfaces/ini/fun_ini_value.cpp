/* One-value readers and writers of the configuration store. Readers answer from the record without the lock
 * (pointers into the record stay valid for the whole run; their text may change under a concurrent setter).
 * Writers of scalars take no lock either and answer the INI library's result; the few writers that keep a
 * text or a value other readers compare take the configuration lock. */
#include <string.h>

#include "fun_ini_internal.h"
#include "fun_log.h"

// Six pairs of hex digits and five separators, as in aa:bb:cc:dd:ee:ff: 12 + 5 characters, without
// the terminator.
#define ETH_MAC_LENGTH 17

/* ---- Readers of the record ------------------------------------------------------------------------------ */

static const SystemConfig& conf(void) { return g_systemConf; }

const char* fun_ini_get_device_name(void) { return conf().sysInfo.deviceName; }
const char* fun_ini_get_device_mac(void) { return conf().sysInfo.mac; }
const char* fun_ini_get_device_mac_brief(void) { return conf().sysInfo.macBrief; }
const char* fun_ini_get_sys_software(void) { return conf().sysInfo.software; }
const char* fun_ini_get_imei(void) { return conf().sysInfo.imeiCode; }
const char* fun_ini_get_time_zone(void) { return conf().dateTimeInfo.timezone; }

// Returns the address only when its text has exactly 17 characters and nullptr otherwise, so an
// empty field gives nullptr. Callers must check for that, unlike with the plain text readers
// above. Only the length is tested, not the characters.
const char* fun_ini_get_eth_mac(void)
{
    const char* mac = conf().sysInfo.ethMac;
    // The field size bounds the scan, so it ends inside the array even when no terminator is
    // found.
    return strnlen(mac, sizeof(conf().sysInfo.ethMac)) == ETH_MAC_LENGTH ? mac : nullptr;
}

// A nonzero oem flag selects the OEM model text, even if that text is empty.
const char* fun_ini_get_model(void) { return conf().sysInfo.oem ? conf().sysInfo.oemModel : conf().sysInfo.model; }

int fun_ini_get_len_type(void) { return conf().hardwareInfo.lenType; }
int fun_ini_get_voltameter(void) { return conf().hardwareInfo.voltameterType; }
int fun_ini_is_ntp_succ(void) { return conf().dateTimeInfo.isNtpSucc; }
int fun_ini_get_dst(void) { return conf().dateTimeInfo.daylightSaving; }
int fun_ini_is_sync_time_end(void) { return conf().syncTimeEnd; }
// Inverts the stored mode: syncMode 0 means automatic and gives 1, any other mode gives 0.
int fun_ini_is_time_sync_auto(void) { return conf().dateTimeInfo.syncMode == 0 ? 1 : 0; }

int fun_ini_get_cellular_mtu(void) { return conf().cellularInfo.mtu; }
int fun_ini_is_remote_wake(void) { return conf().cellularInfo.remoteWake; }
int fun_ini_is_call_wake(void) { return conf().cellularInfo.callWake; }
int fun_ini_get_cellular_traffic(void) { return conf().cellularInfo.traffic; }
// The stored cellular switch counts only while Ethernet is enabled. With Ethernet off the answer
// is 1 whatever the switch says.
int fun_ini_is_cellular_enable(void) { return conf().ethInfo.enable ? conf().cellularInfo.enable : 1; }

int fun_ini_show_osd_time(void) { return conf().imageInfo.showTimestamp; }
int fun_ini_show_osd_device(void) { return conf().imageInfo.showDeviceName; }

const char* fun_ini_get_http_url(void) { return conf().captureInfo.httpUrl; }
const char* fun_ini_get_http_name(void) { return conf().captureInfo.httpUserName; }
const char* fun_ini_get_http_password(void) { return conf().captureInfo.httpPassword; }
int fun_ini_is_capture_indicator(void) { return conf().captureInfo.indicator; }
int fun_ini_get_post_type(void) { return conf().captureInfo.postType; }
int fun_ini_is_image_crop(void) { return conf().captureInfo.imageType == IMAGE_CROP ? 1 : 0; }
int fun_ini_post_is_http(void) { return conf().captureInfo.postType == PUSH_HTTP ? 1 : 0; }
int fun_ini_post_is_mqtt(void) { return conf().captureInfo.postType == PUSH_MQTT ? 1 : 0; }
// Looks at uploadMode, while the two readers above look at postType. The trigger answer is
// therefore independent of the HTTP or MQTT choice.
int fun_ini_post_is_trigger(void) { return conf().captureInfo.uploadMode == PUSH_TRIGGER ? 1 : 0; }
int fun_ini_post_is_enable(void) { return 1; }
int fun_ini_is_post_delete(void) { return 1; }

// Picks the encode type that belongs to the current post type. Plate pushes share the HTTP
// setting, and a post type without a case gives 0.
int fun_ini_get_encoding_type(void)
{
    const CaptureInfo& c = conf().captureInfo;
    switch (c.postType) {
    case PUSH_MQTT:
        return (int)c.mqttEncodeType;
    case PUSH_HTTP:
    case PUSH_PLATE:
        return (int)c.httpEncodeType;
    default:
        return 0;
    }
}

int fun_ini_topic_snapshot_enable(void) { return conf().mqttInfo.snapshotEnable; }
int fun_ini_topic_alarm_enable(void) { return conf().mqttInfo.alarmEnable; }
int fun_ini_topic_status_enable(void) { return conf().mqttInfo.statusEnable; }
const char* fun_ini_get_topic_snapshot(void) { return conf().mqttInfo.snapshotTopic; }
const char* fun_ini_get_topic_alarm(void) { return conf().mqttInfo.alarmTopic; }
const char* fun_ini_get_topic_status(void) { return conf().mqttInfo.statusTopic; }
const char* fun_ini_get_topic_config(void) { return conf().mqttInfo.configTopic; }
const char* fun_ini_get_topic_config_resp(void) { return conf().mqttInfo.configRespTopic; }
int fun_ini_mqtt_is_update(void) { return 0; }

int fun_ini_is_post_capture_enable(void) { return conf().captureInfo.postCaptureEnable; }
int fun_ini_get_post_capture_num(void) { return (int)conf().captureInfo.postCaptureNum; }
int fun_ini_get_post_capture_interval(void) { return (int)conf().captureInfo.postCaptureInterval; }

int fun_ini_get_mqtt_connect_timeout(void) { return (int)conf().mqttConnectTimeout; }
int fun_ini_get_mqtt_push_timeout(void) { return (int)conf().mqttPushTimeout; }
int fun_ini_get_curl_connect_timeout(void) { return (int)conf().curlConnectTimeout; }
int fun_ini_get_curl_push_timeout(void) { return (int)conf().curlPushTimeout; }
int fun_ini_get_mqtt_timeout(void) { return (int)conf().mqttTimeout; }
// The webTimeout field belongs to the key others:network_timeout and is set by
// fun_ini_set_network_timeout. fun_ini_set_web_timeout writes a different key and leaves this
// field alone.
int fun_ini_get_network_timeout(void) { return (int)conf().webTimeout; }

int fun_ini_is_typec_detect(void) { return (int)conf().typecDetect; }
int fun_ini_is_demotion_limit(void) { return (int)conf().demotionLimit; }
// Stays unsigned, so all 32 bits of the checksum reach the caller without a sign change.
uint32_t fun_ini_get_image_crc(void) { return conf().imageCrc; }
int fun_ini_get_net_fail_count(void) { return (int)conf().netFailCount; }
int fun_ini_get_gps_retry_num(void) { return conf().gpsRetryNum; }
int fun_ini_get_gps_update_flag(void) { return (int)conf().gpsUpdateFlag; }
int fun_ini_get_gps_sync_num(void) { return conf().gpsSyncNum; }

// Only the exact value 1 counts as enabled; another nonzero value gives 0.
int fun_ini_get_zel_takeover_enable(void) { return conf().zelInfo.takeOverPlatform == 1 ? 1 : 0; }

// Data reporting depends on the platform takeover: both fields must be exactly 1. With
// dataReportTakeover 1 and takeOverPlatform 0 the answer is 0.
int fun_ini_get_zel_data_report_enable(void)
{
    return conf().zelInfo.takeOverPlatform == 1 && conf().zelInfo.dataReportTakeover == 1 ? 1 : 0;
}

/* ---- Writers: record and file ---------------------------------------------------------------------------- */

namespace {

// Common path of the scalar writers: one integer goes to the file under the given key, and the
// library's result goes back to the caller. The record is not touched here.
int write_key(const char* key, int value)
{
    // A named local, so the object exists until the write has returned; its destructor runs only
    // after the return value is computed.
    IniLive live;
    return qz_ini_setint(live.get(), key, value);
}

// Updates the record first and the file second, so readers see the new value even when the write
// reports a failure. Field and value share the type T, so an argument of a different type does not
// compile instead of being converted silently.
template <typename T> int keep_and_write(T* field, T value, const char* key)
{
    *field = value;
    // Large unsigned values go to the file as negative numbers with the same 32 bits: 4294967295
    // becomes -1.
    return write_key(key, (int)value);
}

}  // namespace

int fun_ini_set_mqtt_connect_timeout(uint32_t sec)
{
    return keep_and_write(&g_systemConf.mqttConnectTimeout, sec, "others:mqtt_connect_timeout");
}

int fun_ini_set_mqtt_push_timeout(uint32_t sec)
{
    return keep_and_write(&g_systemConf.mqttPushTimeout, sec, "others:mqtt_push_timeout");
}

int fun_ini_set_curl_connect_timeout(uint32_t sec)
{
    return keep_and_write(&g_systemConf.curlConnectTimeout, sec, "others:curl_connect_timeout");
}

int fun_ini_set_curl_push_timeout(uint32_t sec)
{
    return keep_and_write(&g_systemConf.curlPushTimeout, sec, "others:curl_push_timeout");
}

// The key name differs from the field name: mqttTimeout is kept under others:send_timeout.
int fun_ini_set_mqtt_timeout(uint32_t us) { return keep_and_write(&g_systemConf.mqttTimeout, us, "others:send_timeout"); }

int fun_ini_set_network_timeout(uint32_t sec)
{
    return keep_and_write(&g_systemConf.webTimeout, sec, "others:network_timeout");
}

int fun_ini_set_typec_detect(uint32_t enable)
{
    return keep_and_write(&g_systemConf.typecDetect, enable, "others:typec_detect");
}

// A checksum above 2147483647 is stored as a negative number in the file, while the record keeps
// the unsigned value.
int fun_ini_set_image_crc(uint32_t crc) { return keep_and_write(&g_systemConf.imageCrc, crc, "others:image_crc"); }

// The field is signed, so a negative number keeps its sign in both record and file.
int fun_ini_set_gps_retry_num(int32_t num)
{
    return keep_and_write(&g_systemConf.gpsRetryNum, num, "others:gps_retry_num");
}

/* ---- Writers: file only ---------------------------------------------------------------------------------- */

int fun_ini_set_web_timeout(int sec) { return write_key("others:web_timeout", sec); }
int fun_ini_set_wake_interval(int mintue) { return write_key("others:wake_interval", mintue); }
int fun_ini_set_push_interval(int mintue) { return write_key("others:push_interval", mintue); }
int fun_ini_set_radar_enable(int enable) { return write_key("others:radar_enable", enable); }
int fun_ini_set_push_enable(int enable) { return write_key("others:push_enable", enable); }
int fun_ini_set_capture_timeout(int timeout) { return write_key("others:capture_timeout", timeout); }
int fun_ini_set_detect_timeout(int timeout) { return write_key("others:detect_timeout", timeout); }
int fun_ini_set_curl_debug(int enable) { return write_key("others:curl_debug", enable); }
int fun_ini_set_radar_debug(int enable) { return write_key("others:radar_debug", enable); }
int fun_ini_set_storage_recover(int recover) { return write_key("others:sd_recover", recover); }
// Belongs to the capture section of the file, unlike its neighbours, but does not pass through
// fun_ini_set_capture.
int fun_ini_set_capture_interval_ms(int intervalMs) { return write_key("capture:intervalMs", intervalMs); }
// fun_ini_get_net_fail_count reads the record, which this write does not change, so the reader
// does not reflect the new count at once.
int fun_ini_set_net_fail_count(int count) { return write_key("others:net_fail_count", count); }
// Clears the mark by writing 0; the key itself stays in the file.
int fun_ini_clean_apn_update(void) { return write_key("cellular:apn_update", 0); }

// Changes the running logger and the file in one call. The logger gets the level mapped by
// ini_log_level_of, the file gets the caller's number unmapped.
int fun_ini_set_log_level(int level)
{
    // Applied before the write, so the new level is in force even if the write fails; the result
    // tells only about the file.
    fun_log_set_level((LOG_MAIN_E)ini_log_level_of(level));
    return write_key("others:log_level", level);
}

/* ---- Writers: record only -------------------------------------------------------------------------------- */

int fun_ini_set_ntp_succ(int succ)
{
    // Narrowed to eight bits, so pass 0 or 1: a multiple of 256 would read back as 0.
    g_systemConf.dateTimeInfo.isNtpSucc = (uint8_t)succ;
    return 0;
}

int fun_ini_set_sync_time_end(int end)
{
    g_systemConf.syncTimeEnd = end;
    return 0;
}

int fun_ini_set_demotion_limit(int enable)
{
    g_systemConf.demotionLimit = (uint32_t)enable;
    return 0;
}

int fun_ini_set_gps_sync_num(int32_t num)
{
    g_systemConf.gpsSyncNum = num;
    return 0;
}

// Accepts the flag only in automatic mode and stores GPS_SYNC_NONE in its place otherwise. It
// answers 0 in both cases, so a caller that needs to know must read the flag back. Set the GPS
// mode first, since the choice uses the mode in the record at this moment.
int fun_ini_set_gps_update_flag(int flag)
{
    g_systemConf.gpsUpdateFlag = g_systemConf.gpsInfo.mode == GPS_UPDATE_AUTO ? (uint32_t)flag : (uint32_t)GPS_SYNC_NONE;
    return 0;
}

/* ---- Writers under the lock ------------------------------------------------------------------------------ */

int fun_ini_set_voltameter(int voltameterType)
{
    // Written on each call without a comparison. The field sits in hardwareInfo but its key is in
    // the sys section, and the library's result is not passed on.
    return ini_locked_open([&] {
        g_systemConf.hardwareInfo.voltameterType = voltameterType;
        qz_ini_setint(g_configHandle, "sys:voltameter", voltameterType);
        return 0;
    });
}

// Replaces the IMEI in record and file. The argument must not be the pointer from
// fun_ini_get_imei, because snprintf would then copy the field onto itself, which the C standard
// leaves undefined.
int fun_ini_update_imei(const char* imeiCode)
{
    // Tested before the lock is requested, so a null argument changes nothing.
    if (!imeiCode) return -1;
    return ini_locked_open([&] {
        SysInfo* s = &g_systemConf.sysInfo;
        // A text too long for the field is cut and still terminated. The next line writes the
        // field, not the argument, so the file holds the same cut text.
        snprintf(s->imeiCode, sizeof(s->imeiCode), "%s", imeiCode);
        qz_ini_setstr(g_configHandle, "sys:imei_code", s->imeiCode);
        return 0;
    });
}

// Goes through ini_store_number under the lock instead of keep_and_write. The locked part answers
// 0 whether or not the value differed, and the result of the file write is not reported.
int fun_ini_set_cellular_traffic(int traffic)
{
    return ini_locked_open([&] {
        ini_store_number(&g_systemConf.cellularInfo.traffic, (int32_t)traffic, "cellular:traffic");
        return 0;
    });
}

// Stores the reset value only; the traffic field is left as it is.
int fun_ini_set_cellular_init_bill(int reset)
{
    return ini_locked_open([&] {
        ini_store_number(&g_systemConf.cellularInfo.reset, (int32_t)reset, "cellular:reset");
        return 0;
    });
}
