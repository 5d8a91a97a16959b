/* Time and position resources: the clock (time zone, daylight saving, automatic or manual setting, the manual
 * date and time) and the GPS position (automatic from the modem's GNSS, or a manual position).
 *
 * Setting the clock by hand sets the system clock, the media clock and the MCU's clock at once; automatic
 * time with a network up, and a GPS update, hand the waiting to a long job of the caller. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "av_time.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_net.h"
#include "fun_sys.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

// Reads and changes the clock settings and the position. Both setters load the stored records, lay
// the request over them in local variables and check the result before the first write, so a
// refused request stores nothing. Only after a successful write do the clock, the process time
// zone and the MCU follow. When work remains for the caller, a setter returns API_SYNC_AUTO_TIME
// or API_SYNC_GPS without writing the reply itself; otherwise it answers at once.
const size_t kDateTextSize = 32;
const size_t kZoneFileSize = 128;

/* The clock resource's values that are not in the record. */
typedef struct {
    char date[16];
    char time[16];
    char timeManual[32];
} ClockNow;

/* "UTC", or "UTC" with a signed offset of hours and optional minutes, such as "UTC-10:30". */
bool zone_label_ok(const char* text)
{
    if (strncmp(text, "UTC", 3) != 0) return false;
    const char* p = text + 3;
    if (!*p) return true;
    if (*p != '+' && *p != '-') return false;
    p++;
    // The loop reads up to three digits so that a third one is noticed and refused. "UTC-10:30"
    // gives hours 10 and minutes 30 and passes; "UTC+123" stops at three digits and "UTC+15"
    // exceeds 14, so both fail.
    int digits = 0, hours = 0;
    while (isdigit((unsigned char)*p) && digits < 3) hours = hours * 10 + (*p++ - '0'), digits++;
    if (digits < 1 || digits > 2 || hours > 14) return false;
    if (!*p) return true;
    // Exactly two minute digits must end the text; the && chain stops at a terminator, so
    // "UTC+5:3" fails without reading past its end.
    return p[0] == ':' && isdigit((unsigned char)p[1]) && isdigit((unsigned char)p[2]) && p[3] == '\0' &&
           (p[1] - '0') * 10 + (p[2] - '0') <= 59;
}

// "timeManual" has two rows: a reply shows the present time from ClockNow, while a request writes
// the manual time of the stored record. The text read back is therefore the running clock, not the
// last manual setting.
const WebField g_clockFields[] = {
    WEB_TEXT_AT(1, ClockNow, date, "date", WEB_FIELD_SHOW_ONLY),
    WEB_TEXT_AT(1, ClockNow, time, "time", WEB_FIELD_SHOW_ONLY),
    WEB_TEXT(DateTimeInfo, timezone, "timezone", 0),
    WEB_TEXT(DateTimeInfo, zonename, "zonename", 0),
    WEB_TEXT_AT(1, ClockNow, timeManual, "timeManual", WEB_FIELD_SHOW_ONLY),
    WEB_TEXT(DateTimeInfo, timeManual, "timeManual", WEB_FIELD_TAKE_ONLY),
    WEB_NUM(DateTimeInfo, daylightSaving, "daylightSaving", 0, 1, 0),
    WEB_NUM(DateTimeInfo, syncMode, "syncMode", 0, 1, 0),
};

uint64_t now_seconds(void)
{
    AvTimespec ts = {0, 0};
    av_get_time(&ts);
    return ts.sec;
}

/* The process time zone after a change: the zone file in automatic mode when the zone database knows the
 * label, else the label itself. */
void apply_time_zone(const DateTimeInfo& info)
{
    char zoneFile[kZoneFileSize];
    // Zero is automatic mode. The zone file name is used only after the translation has reported
    // success.
    if (info.syncMode == 0 && fun_sys_translate_timezone(info.timezone, info.zonename, zoneFile, (int)sizeof(zoneFile)) == 0)
        av_set_timezone(zoneFile);
    else
        av_set_timezone(info.timezone);
}

void set_clock_by_hand(uint64_t seconds, const char* timezone)
{
    LOG_REPORT(MAIN_WN, SUB_API_SET_TIME, "set_date_time_info(%llu)", (unsigned long long)seconds);
    AvTimespec ts = {seconds, 0};
    av_set_systime(&ts);
    // Seconds become microseconds; the cast comes first so that the product is formed in 64 bits.
    fun_iav_sync_pts((AV_U64)seconds * 1000000ULL);
    send_msg_set_time((uint32_t)seconds, timezone);
}

}  // namespace

int get_date_time_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    DateTimeInfo info;
    int ret = fun_ini_get_date_time(&info);
    if (ret != 0) return web_store_failed("get_date_time_info", ret);
    ClockNow now;
    memset(&now, 0, sizeof(now));
    char stamp[kDateTextSize] = "";
    av_time_to_string_date(now_seconds(), stamp, (int)sizeof(stamp));
    snprintf(now.timeManual, sizeof(now.timeManual), "%s", stamp);
    // The stamp is split by position: from "2024-05-01 08:30:00" the first 10 characters are the
    // date and those from index 11 the time. A stamp of 11 characters or fewer gives an empty
    // time.
    snprintf(now.date, sizeof(now.date), "%.10s", stamp);
    snprintf(now.time, sizeof(now.time), "%s", strlen(stamp) > 11 ? stamp + 11 : "");
    void* records[] = {&info, &now};
    return web_reply_fields(reply, records, g_clockFields, WEB_FIELD_COUNT(g_clockFields));
}

int set_date_time_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    DateTimeInfo stored;
    int ret = fun_ini_get_date_time(&stored);
    if (ret != 0) return web_store_failed("set_date_time_info", ret);
    DateTimeInfo next = stored;
    // Fills the place of record 1, which the table's show-only rows refer to; no value is taken
    // into it.
    ClockNow unused;
    void* records[] = {&next, &unused};
    const char* bad = nullptr;
    if (web_take_request(text, records, g_clockFields, WEB_FIELD_COUNT(g_clockFields), &bad) != 0) return web_refuse(reply, "set_date_time_info", bad);
    if (!zone_label_ok(next.timezone)) return web_refuse(reply, "set_date_time_info", "timezone");
    bool manual = next.syncMode != 0;
    uint64_t manualSeconds = 0;
    // Automatic mode accepts an empty manual time, but a non-empty one, even if it comes from the
    // stored record, must still convert. The converter's 0 counts as failure.
    if (manual || next.timeManual[0]) {
        /* A manual time that is no date would set the clock to nothing sensible. */
        manualSeconds = av_time_from_string_date(next.timeManual);
        if (manualSeconds == 0) return web_refuse(reply, "set_date_time_info", "timeManual");
    }

    ret = fun_ini_set_date_time(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_date_time", ret);
    // The process zone is changed only for the result 1; other non-negative results go on without
    // touching it.
    if (ret == 1) apply_time_zone(next);
    bool zoneChanged = strcmp(next.timezone, stored.timezone) != 0 || strcmp(next.zonename, stored.zonename) != 0;
    // A manual request sets the clocks even if its settings equal the stored ones. In automatic
    // mode the MCU gets a message only for a changed zone, with the present time.
    if (manual)
        set_clock_by_hand(manualSeconds, next.timezone);
    else if (zoneChanged)
        send_msg_set_time((uint32_t)now_seconds(), next.timezone);

    if (next.daylightSaving != stored.daylightSaving || next.syncMode != stored.syncMode || zoneChanged)
        LOG_REPORT(MAIN_OP, SUB_API_SET_TIME, "DST:%d;syncMode:%d;timezone:%s;zonename:%s", next.daylightSaving,
                   next.syncMode, next.timezone, next.zonename);
    if (strcmp(next.timeManual, stored.timeManual) != 0)
        LOG_REPORT(MAIN_OP, SUB_API_SET_TIME, "Manual:%s", next.timeManual);

    // The settings are already stored here. Without a network there is nothing to wait for, and
    // the request is answered as done.
    if (!manual && fun_net_is_ready()) return API_SYNC_AUTO_TIME;
    return web_reply_ok(reply);
}

/* ---- Position ------------------------------------------------------------------------------------------- */

int check_gps_validity(char* gps, int pointNum)
{
    // Checks the characters and cuts surplus decimals in place, without rounding: "12.3456789"
    // with pointNum 6 becomes "12.345678". An empty text, "-" and "." pass, so the caller has to
    // judge those itself.
    if (!gps || pointNum < 0) return -1;
    char* dot = nullptr;
    for (char* p = gps; *p; p++) {
        if (isdigit((unsigned char)*p)) continue;
        if (*p == '-' && p == gps) continue;
        if (*p == '.' && !dot) {
            dot = p;
            continue;
        }
        return -1;
    }
    if (dot && strlen(dot + 1) > (size_t)pointNum) dot[1 + pointNum] = '\0';
    return 0;
}

namespace {

struct Coordinate {
    const char* key;
    // Lets one function write any of the three texts. Its buffer is sized by latitude, so each
    // target needs at least that much room.
    size_t offset; /* in StatusInfo */
    int decimals;
    double min;
    double max;
    bool needed; /* an empty text is refused */
};

const Coordinate g_coordinates[] = {
    {"latitude", offsetof(StatusInfo, latitude), 6, -90.0, 90.0, true},
    {"longitude", offsetof(StatusInfo, longtitude), 6, -180.0, 180.0, true},
    {"altitude", offsetof(StatusInfo, altitude), 1, -11000.0, 90000.0, false},
};

/* A manual coordinate over the stored one; false for a bad value. */
bool take_coordinate(const cJSON* root, const Coordinate& c, StatusInfo* status)
{
    char text[sizeof(StatusInfo::latitude)];
    WEB_KEY_E got = web_json_get_text(root, c.key, text, sizeof(text));
    // A missing key keeps the stored coordinate, so a request may move the latitude alone.
    if (got == WEB_KEY_ABSENT) return true;
    if (got == WEB_KEY_BAD || check_gps_validity(text, c.decimals) != 0) return false;
    if (!text[0] && c.needed) return false;
    // Catches "-", "." and "-.", which pass the character check but hold no number.
    if (text[0] && !strpbrk(text, "0123456789")) return false;
    // An empty altitude counts as 0 for the range check but is stored as empty text. The range is
    // tested after the cut: "90.0000001" becomes "90.000000" and passes as a latitude, "90.000001"
    // does not.
    double value = text[0] ? strtod(text, nullptr) : 0.0;
    if (value < c.min || value > c.max) return false;
    memcpy((char*)status + c.offset, text, strlen(text) + 1);
    return true;
}

}  // namespace

int get_gps_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    StatusInfo status;
    int ret = fun_ini_get_status(&status);
    if (ret != 0) return web_store_failed("fun_ini_get_status", ret);
    GpsInfo gps;
    ret = fun_ini_get_gps(&gps);
    if (ret != 0) return web_store_failed("fun_ini_get_gps", ret);
    static const WebField kFields[] = {
        WEB_NUM_AT(1, GpsInfo, mode, "mode", 0, 0, 0),
        WEB_TEXT_AT(1, GpsInfo, updateTime, "updateTime", 0),
        WEB_TEXT(StatusInfo, latitude, "latitude", 0),
        WEB_TEXT(StatusInfo, longtitude, "longitude", 0),
        WEB_TEXT(StatusInfo, altitude, "altitude", 0),
    };
    void* records[] = {&status, &gps};
    return web_reply_fields(reply, records, kFields, WEB_FIELD_COUNT(kFields));
}

int set_gps_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    StatusInfo status;
    int ret = fun_ini_get_status(&status);
    if (ret != 0) return web_store_failed("fun_ini_get_status", ret);
    GpsInfo gps;
    ret = fun_ini_get_gps(&gps);
    if (ret != 0) return web_store_failed("fun_ini_get_gps", ret);

    // Without a "mode" key the stored mode decides how the request is treated; without "update" no
    // GPS update is asked for.
    int64_t mode = gps.mode, update = 0;
    {
        JsonGuard root(web_parse_object(text));
        if (!root.json) return web_refuse(reply, "set_gps_info", nullptr);
        if (web_json_get_int(root.json, "mode", GPS_UPDATE_AUTO, GPS_UPDATE_MANUAL, &mode) == WEB_KEY_BAD)
            return web_refuse(reply, "set_gps_info", "mode");
        // The upper bound makes the later cast to int lossless.
        if (web_json_get_int(root.json, "update", 0, INT32_MAX, &update) == WEB_KEY_BAD)
            return web_refuse(reply, "set_gps_info", "update");
        /* Coordinates are taken only for a manual position; the modem's fix fills them otherwise. */
        if (mode == GPS_UPDATE_MANUAL) {
            for (const Coordinate& c : g_coordinates) {
                // Accepted values go into the local record only, so a bad altitude also discards a
                // latitude taken before it.
                if (!take_coordinate(root.json, c, &status)) return web_refuse(reply, "set_gps_info", c.key);
            }
        }
    }
    gps.mode = (int32_t)mode;
    if (mode == GPS_UPDATE_MANUAL) {
        char stamp[kDateTextSize] = "";
        av_time_to_string_date(now_seconds(), stamp, (int)sizeof(stamp));
        snprintf(gps.updateTime, sizeof(gps.updateTime), "%s", stamp);
        // The position is stored before the mode, so a failure here leaves the stored mode and
        // update time as they were.
        ret = fun_ini_set_status(&status);
        if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_status", ret);
    }
    ret = fun_ini_set_gps(&gps);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_gps", ret);

    if (mode == GPS_UPDATE_AUTO && update != 0) {
        int value = (int)update;
        // The pointer refers to a local variable and is valid only during this call. API_SYNC_GPS
        // is returned with or without a callback.
        if (callback) callback(connection, API_SYNC_GPS, &value, (int)sizeof(value));
        return API_SYNC_GPS;
    }
    return web_reply_ok(reply);
}
