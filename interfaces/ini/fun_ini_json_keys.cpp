/* The keys of the configuration document: for each of its 14 objects, in document order, the record field
 * each key stands for and the values an import accepts. Numbers are accepted within the field's width
 * unless the setting has a narrower range that the store, the MCU or the pipeline relies on (switches 0 or
 * 1, speed limits, post-capture count and interval, MTUs, picture strengths, ports). */
#include "fun_ini_json.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <type_traits>

namespace {

// Gives the integer type behind an enum and leaves other types as they are. The two cases are
// split by the second parameter because std::underlying_type may be applied only to an enum;
// asking it of a plain integer is not valid.
template <typename T, bool E = std::is_enum<T>::value> struct Base {
    using type = T;
};
template <typename T> struct Base<T, true> {
    using type = typename std::underlying_type<T>::type;
};

// Derives the type code from the field's declaration, so a field whose width or sign changes in
// the record is read and written correctly without touching the tables. A uint8_t gives JT_U8, an
// int JT_I32, and an enum follows its underlying type.
template <typename T> constexpr IniJsonType num_type()
{
    using B = typename Base<T>::type;
    // JT_U8 and JT_U16 carry no sign: an int8_t holding -1 would be read back as 255. A signed
    // narrow field therefore stops the build here.
    static_assert(sizeof(B) == 4 || std::is_unsigned<B>::value, "narrow fields are unsigned");
    return sizeof(B) == 1 ? JT_U8 : sizeof(B) == 2 ? JT_U16 : std::is_signed<B>::value ? JT_I32 : JT_U32;
}

// Largest value NUM accepts: 255 for a uint8_t, 65535 for a uint16_t, 2147483647 for a 32-bit
// field of either sign.
template <typename T> constexpr int64_t width_max()
{
    using B = typename Base<T>::type;
    /* Unsigned 32-bit fields are written to the file as int: their values stay below 2^31. */
    return sizeof(B) == 4 ? INT32_MAX : (int64_t)std::numeric_limits<B>::max();
}

template <typename T> constexpr int64_t width_min()
{
    using B = typename Base<T>::type;
    return std::is_signed<B>::value ? (int64_t)std::numeric_limits<B>::min() : 0;
}

// The null pointer is never followed, since decltype does not evaluate its operand; the same holds
// for sizeof in AT.
#define FIELD_TYPE(f) std::remove_reference<decltype(((SystemConfig*)nullptr)->f)>::type
// Fills two neighbouring columns of IniJsonKey, offset then size. Both are cast to 16 bits, and
// the cast also silences the compiler's narrowing check, so the fields named here must start below
// byte 65536 of the record.
#define AT(f) (uint16_t) offsetof(SystemConfig, f), (uint16_t)sizeof(((SystemConfig*)nullptr)->f)

/* A number within the field's width / within [lo, hi]. */
#define NUM(key, f) \
    {key, num_type<FIELD_TYPE(f)>(), 0, JC_NONE, JS_NONE, AT(f), width_min<FIELD_TYPE(f)>(), width_max<FIELD_TYPE(f)>()}
// The columns are positional: name, type, flags, check, special, offset, size, low, high. A change
// to the order of the members in IniJsonKey has to be repeated in these macros and in the rows
// written out by hand.
#define RANGE(key, f, lo, hi) {key, num_type<FIELD_TYPE(f)>(), 0, JC_NONE, JS_NONE, AT(f), lo, hi}
#define SWITCH(key, f) RANGE(key, f, 0, 1)
// Text has no numeric limits, hence the zeros; its bound is the size column, which the export also
// uses as the furthest byte it may read.
#define TEXT(key, f) {key, JT_TEXT, 0, JC_NONE, JS_NONE, AT(f), 0, 0}
#define CHECKED(key, f, check) {key, JT_TEXT, 0, check, JS_NONE, AT(f), 0, 0}
#define SECRET(key, f) {key, JT_TEXT, JF_SECRET, JC_NONE, JS_NONE, AT(f), 0, 0}
// Offset and size are 0 because the value is not a plain field of the record. Such a key must be
// dispatched on its special code, as add_special does: passed to ini_json_text it would point at
// the start of the record.
#define SPECIAL(key, which, lo, hi) {key, JT_SPECIAL, 0, JC_NONE, which, 0, 0, lo, hi}

#define MTU_MIN 68
#define MTU_MAX 65535
#define PORT_MAX 65535
#define STRENGTH_MAX 100 /* picture strengths of the image signal processor */
#define SPEED_LIMIT_MAX 70
#define POST_CAPTURE_NUM_MAX 11
#define POST_CAPTURE_INTERVAL_MAX 60

const IniJsonKey g_system[] = {
    TEXT("deviceName", sysInfo.deviceName),
    NUM("externalBatteryPack", sysInfo.externalBatteryPack),
};

const IniJsonKey g_security[] = {
    SWITCH("sshEnable", securityInfo.sshEnable),
    RANGE("sshPort", securityInfo.sshPort, 1, PORT_MAX),
};

// The row for enable is written by hand, so its JT_I32 is not derived from the field: four bytes
// are read at that offset whatever the declaration says. The export still writes this key, as it
// skips only secrets and, outside manual mode, the position.
const IniJsonKey g_eth[] = {
    SWITCH("mode", ethInfo.mode),
    CHECKED("ipAddr", ethInfo.ipAddr, JC_IPV4),
    CHECKED("netmask", ethInfo.netmask, JC_IPV4),
    CHECKED("gateway", ethInfo.gateway, JC_IPV4),
    CHECKED("dns", ethInfo.dns, JC_IPV4),
    RANGE("mtu", ethInfo.mtu, MTU_MIN, MTU_MAX),
    {"enable", JT_I32, JF_EXPORT_ONLY, JC_NONE, JS_NONE, AT(ethInfo.enable), 0, 0},
};

// The NUM rows are bounded by field width alone; nothing in this table knows which channels, modes
// or ciphers exist.
const IniJsonKey g_wifi[] = {
    NUM("module", wifiInfo.module),
    NUM("mode", wifiInfo.mode),
    NUM("protocol", wifiInfo.protocol),
    NUM("bandwidth", wifiInfo.bandwidth),
    NUM("channel", wifiInfo.channel),
    NUM("encryption", wifiInfo.encryption),
    NUM("clipher", wifiInfo.clipher),
    NUM("ipMode", wifiInfo.ipMode),
    SECRET("wlanKey", wifiInfo.wlanKey),
    TEXT("country", wifiInfo.country),
};

const IniJsonKey g_cellular[] = {
    SWITCH("enable", cellularInfo.enable),
    TEXT("apn", cellularInfo.apn),
    TEXT("userName", cellularInfo.userName),
    SECRET("password", cellularInfo.password),
    SECRET("pinCode", cellularInfo.pinCode),
    TEXT("accessNum", cellularInfo.accessNum),
    NUM("authType", cellularInfo.authType),
    NUM("networkType", cellularInfo.networkType),
    RANGE("mtu", cellularInfo.mtu, MTU_MIN, MTU_MAX),
    NUM("billDay", cellularInfo.billDay),
    SWITCH("remoteWake", cellularInfo.remoteWake),
    SWITCH("callWake", cellularInfo.callWake),
    SWITCH("pingEnable", cellularInfo.pingEnable),
    CHECKED("pingAddr", cellularInfo.pingAddr, JC_IPV4),
};

// Only the first five strengths are held to 0..100. irStrength is limited by its field width, not
// by STRENGTH_MAX.
const IniJsonKey g_image[] = {
    RANGE("brightness", imageInfo.brightness, 0, STRENGTH_MAX),
    RANGE("contrast", imageInfo.contrast, 0, STRENGTH_MAX),
    RANGE("saturation", imageInfo.saturation, 0, STRENGTH_MAX),
    RANGE("sharpness", imageInfo.sharpness, 0, STRENGTH_MAX),
    RANGE("denoise", imageInfo.denoise, 0, STRENGTH_MAX),
    NUM("dnMode", imageInfo.dnMode),
    NUM("dayToNight", imageInfo.dayToNight),
    NUM("nightToDay", imageInfo.nightToDay),
    NUM("irStrength", imageInfo.irStrength),
    SWITCH("showTimestamp", imageInfo.showTimestamp),
    SWITCH("showDeviceName", imageInfo.showDeviceName),
    SWITCH("exposureEnable", imageInfo.exposureEnable),
    NUM("maxShutter", imageInfo.maxShutter),
    NUM("maxGain", imageInfo.maxGain),
};

// Enum settings are bounded by the enumerators named in their rows, so one added beyond the upper
// name is not accepted until the row is changed. The two speed limits have separate ranges, and no
// row compares low with high. postCaptureNum starts at 1, so 0 is no way to switch the series off;
// postCaptureEnable does that.
const IniJsonKey g_capture[] = {
    RANGE("imageType", captureInfo.imageType, IMAGE_FULL, IMAGE_CROP),
    NUM("width", captureInfo.width),
    NUM("height", captureInfo.height),
    SWITCH("indicator", captureInfo.indicator),
    NUM("radarSensitivity", captureInfo.radarSensitivity),
    RANGE("lowSpeedLimit", captureInfo.lowSpeedLimit, 0, SPEED_LIMIT_MAX),
    RANGE("highSpeedLimit", captureInfo.highSpeedLimit, 0, SPEED_LIMIT_MAX),
    SPECIAL("captureTimeout", JS_CAPTURE_TIMEOUT, 0, INT32_MAX),
    NUM("continuous", captureInfo.continuous),
    NUM("intervalUnit", captureInfo.intervalUnit),
    NUM("interval", captureInfo.interval),
    RANGE("uploadMode", captureInfo.uploadMode, PUSH_TIMING, PUSH_TRIGGER),
    NUM("frequency", captureInfo.frequency),
    TEXT("time1", captureInfo.time1),
    TEXT("time2", captureInfo.time2),
    RANGE("postType", captureInfo.postType, PUSH_MQTT, PUSH_PLATE),
    SWITCH("postDelete", captureInfo.postDelete),
    TEXT("httpUrl", captureInfo.httpUrl),
    RANGE("httpPort", captureInfo.httpPort, 0, PORT_MAX),
    TEXT("httpUserName", captureInfo.httpUserName),
    SECRET("httpPassword", captureInfo.httpPassword),
    TEXT("plateUrl", captureInfo.plateUrl),
    SECRET("plateToken", captureInfo.plateToken),
    TEXT("plateRegions", captureInfo.plateRegions),
    TEXT("plateId", captureInfo.plateId),
    NUM("plateMMC", captureInfo.plateMMC),
    NUM("cropX", captureInfo.cropX),
    NUM("cropY", captureInfo.cropY),
    NUM("cropW", captureInfo.cropW),
    NUM("cropH", captureInfo.cropH),
    SWITCH("postCaptureEnable", captureInfo.postCaptureEnable),
    RANGE("postCaptureInterval", captureInfo.postCaptureInterval, 1, POST_CAPTURE_INTERVAL_MAX),
    RANGE("postCaptureNum", captureInfo.postCaptureNum, 1, POST_CAPTURE_NUM_MAX),
    NUM("imageQuality", captureInfo.imageQuality),
    RANGE("mqttEncodeType", captureInfo.mqttEncodeType, PUSH_JSON, PUSH_BINARY),
    RANGE("httpEncodeType", captureInfo.httpEncodeType, PUSH_JSON, PUSH_BINARY),
};

// The port is a text field here, so it is exported as a JSON string, unlike httpPort and sshPort,
// which are numbers. The key userName stands for the record field mqttInfo.name.
const IniJsonKey g_mqtt[] = {
    CHECKED("host", mqttInfo.host, JC_HOST),
    CHECKED("port", mqttInfo.port, JC_PORT),
    TEXT("userName", mqttInfo.name),
    SECRET("password", mqttInfo.password),
    SWITCH("tlsEnable", mqttInfo.tlsEnable),
    NUM("tlsType", mqttInfo.tlsType),
    NUM("keepalive", mqttInfo.keepalive),
    NUM("keepaliveSoc", mqttInfo.keepaliveSoc),
    SWITCH("snapshotEnable", mqttInfo.snapshotEnable),
    SWITCH("alarmEnable", mqttInfo.alarmEnable),
    SWITCH("statusEnable", mqttInfo.statusEnable),
    TEXT("snapshotTopic", mqttInfo.snapshotTopic),
    TEXT("alarmTopic", mqttInfo.alarmTopic),
    TEXT("statusTopic", mqttInfo.statusTopic),
    TEXT("configTopic", mqttInfo.configTopic),
    TEXT("configRespTopic", mqttInfo.configRespTopic),
};

// The threshold travels as a whole number of tenths, so 0.7 in the record is 7 in the document.
// The export writes the region array under a name fixed in add_regions, so renaming that key here
// alone would not change the exported document.
const IniJsonKey g_alarmRoi[] = {
    RANGE("mode", alarmRoi.mode, 0, INI_ALARM_MODE_MAX),
    SPECIAL("threshold", JS_THRESHOLD, 0, INI_JSON_THRESHOLD_MAX),
    SPECIAL("interval", JS_ALARM_INTERVAL, 0, INT32_MAX),
    NUM("lineX1", alarmRoi.lineX1),
    NUM("lineY1", alarmRoi.lineY1),
    NUM("lineX2", alarmRoi.lineX2),
    NUM("lineY2", alarmRoi.lineY2),
    SPECIAL("region", JS_REGION, 0, 0),
};

// The document separates the slots with ';' where the live file uses ',': "8:0:17:30:1,9:0:10:0:1"
// is exported as "8:0:17:30:1;9:0:10:0:1".
const IniJsonKey g_schedule[] = {
    SPECIAL("trigger", JS_TRIGGER, 0, 0),
};

// As with region, the exported name is fixed in the export code, in add_day_sections.
const IniJsonKey g_daySection[] = {
    SPECIAL("section", JS_DAY_SECTION, 0, 0),
};

const IniJsonKey g_dateTime[] = {
    CHECKED("timezone", dateTimeInfo.timezone, JC_ZONE_LABEL),
    TEXT("zonename", dateTimeInfo.zonename),
    SWITCH("daylightSaving", dateTimeInfo.daylightSaving),
    SWITCH("syncMode", dateTimeInfo.syncMode),
};

const IniJsonKey g_zel[] = {
    SWITCH("autoProvision", zelInfo.autoProvision),
    SWITCH("takeOverPlatform", zelInfo.takeOverPlatform),
    SWITCH("dataReportTakeover", zelInfo.dataReportTakeover),
};

const IniJsonKey g_gps[] = {
    RANGE("gpsUpdateMode", gpsInfo.mode, GPS_UPDATE_AUTO, GPS_UPDATE_MANUAL),
    {"latitude", JT_TEXT, JF_GPS_MANUAL, JC_LATITUDE, JS_NONE, AT(statusInfo.latitude), 0, 0},
    {"longtitude", JT_TEXT, JF_GPS_MANUAL, JC_LONGITUDE, JS_NONE, AT(statusInfo.longtitude), 0, 0},
    {"altitude", JT_TEXT, JF_GPS_MANUAL, JC_ALTITUDE, JS_NONE, AT(statusInfo.altitude), 0, 0},
};

// Needs the array itself: with a pointer, sizeof would give a wrong key count.
#define OBJECT(name, keys) {name, keys, sizeof(keys) / sizeof(keys[0])}

}  // namespace

// The order here is the order of the exported document. Surplus entries fail to compile, but a
// missing one would leave a zeroed entry with a null name that the export loop still visits, so
// INI_JSON_OBJECTS must match the list.
const IniJsonObject g_iniJsonObjects[INI_JSON_OBJECTS] = {
    OBJECT("system", g_system),     OBJECT("security", g_security), OBJECT("eth", g_eth),
    OBJECT("wifi", g_wifi),         OBJECT("cellular", g_cellular), OBJECT("image", g_image),
    OBJECT("capture", g_capture),   OBJECT("mqtt", g_mqtt),         OBJECT("alarmRoi", g_alarmRoi),
    OBJECT("schedule", g_schedule), OBJECT("daySection", g_daySection), OBJECT("dateTime", g_dateTime),
    OBJECT("zel", g_zel),           OBJECT("gps", g_gps),
};

/* ---- Field access -------------------------------------------------------------------------------------- */

int64_t ini_json_get_number(const SystemConfig* conf, const IniJsonKey* key)
{
    const uint8_t* at = (const uint8_t*)conf + key->offset;
    switch (key->type) {
    case JT_U8:
        return *at;
    case JT_U16: {
        uint16_t v;
        // Copied rather than read through a cast pointer, which keeps clear of alignment and
        // aliasing rules.
        memcpy(&v, at, sizeof v);
        return v;
    }
    case JT_U32: {
        uint32_t v;
        memcpy(&v, at, sizeof v);
        // Widened without a sign, so a stored 4294967295 is returned as that number and not as -1.
        return v;
    }
    case JT_I32: {
        int32_t v;
        memcpy(&v, at, sizeof v);
        return v;
    }
    default:
        return 0;
    }
}

// Narrows without checking, so the value must already lie within the key's limits: 300 written to
// a JT_U8 field would be stored as 44. Text and special keys leave the record untouched.
void ini_json_set_number(SystemConfig* conf, const IniJsonKey* key, int64_t value)
{
    uint8_t* at = (uint8_t*)conf + key->offset;
    switch (key->type) {
    case JT_U8:
        *at = (uint8_t)value;
        break;
    case JT_U16: {
        uint16_t v = (uint16_t)value;
        memcpy(at, &v, sizeof v);
        break;
    }
    case JT_U32: {
        uint32_t v = (uint32_t)value;
        memcpy(at, &v, sizeof v);
        break;
    }
    case JT_I32: {
        int32_t v = (int32_t)value;
        memcpy(at, &v, sizeof v);
        break;
    }
    default:
        break;
    }
}

// Points into the record itself, so it is valid only as long as conf and writes must stay within
// key->size. Readers should bound their scan by that size too, as the export does.
char* ini_json_text(SystemConfig* conf, const IniJsonKey* key) { return (char*)conf + key->offset; }
const char* ini_json_text(const SystemConfig* conf, const IniJsonKey* key) { return (const char*)conf + key->offset; }

/* ---- Threshold ------------------------------------------------------------------------------------------ */

/* Far above the error of a single-precision tenth (about 1e-7), far below a tenth. */
#define TENTHS_SLACK 1e-6

// Cuts to whole tenths, so 2.55 gives 25. The slack rescues tenths that passed through single
// precision: 0.7 stored as a float is about 0.69999999, ten times that is 6.9999999, and plain
// truncation would give 6 instead of 7.
int ini_json_threshold_tenths(double threshold)
{
    // NaN would pass both range tests below, because comparisons with it are false, and reach the
    // cast. Infinities also end here as 0 and are not clamped.
    if (!isfinite(threshold)) return 0;
    double tenths = threshold * 10.0;
    // Moves away from zero on both sides, so -6.9999999 becomes -7 just as the positive value
    // becomes 7.
    tenths += tenths >= 0 ? TENTHS_SLACK : -TENTHS_SLACK;
    // Clamped before the cast, since converting a double outside the range of int is undefined.
    if (tenths > INT32_MAX) return INT32_MAX;
    if (tenths < INT32_MIN) return INT32_MIN;
    return (int)tenths; /* toward zero */
}

// Inverse of the function above: 7 gives 0.7, and converting that back gives 7 again.
double ini_json_threshold_of(int tenths) { return tenths / 10.0; }
