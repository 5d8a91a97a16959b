/* Device option resources: the small resources that each carry one or a few options, most of them single
 * keys of the settings' "others" section read from the file on each use. The one-key options (log level,
 * radar, posting, Type-C detection, downgrade limit) differ only in data and share one table. The SD card
 * state and mode, the wake interval, the MCU's heartbeat time-out and debug switches, the platform options
 * and the time-outs have handlers of their own.
 *
 * Each setter with a record writes it after its reply, also when the value did not change. */
#include <string.h>

#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_idle.h"
#include "web_api_settings.h"

namespace {

// The bounds and the value read from a request are 64 bits wide, so a number too large for its
// target can be refused before it is narrowed.
const int64_t kS32Max = INT32_MAX;
const int64_t kU32Max = UINT32_MAX;

/* ---- One-key options ------------------------------------------------------------------------------------ */

struct OptionRow {
    // Also handed to the refusal and to the failed-write report, so it identifies the option
    // there.
    const char* handler; /* for the log lines */
    // The JSON key, the same in the reply of a get and in the request of a set.
    const char* key;
    // Besides answering a get, it supplies the starting value of a set when storedDefault is true.
    int (*get)(void);
    // A negative result means the write failed; anything else counts as success.
    int (*set)(int value);
    bool storedDefault; /* absent: keep the stored value, else fixedDefault */
    // Looked at only when storedDefault is false.
    int fixedDefault;
    int64_t min;
    int64_t max;
    LOG_SUB_E source;
    const char* label; /* record "<label>:%d" */
};

// Adapter for the table: the store's setter takes an unsigned number, and a function pointer must
// match its type exactly. The row's range of 0 to 1 makes the cast harmless.
int set_typec(int value) { return fun_ini_set_typec_detect((uint32_t)value); }

/* The log levels are the event classes, from none (0) to debug (4). */
const OptionRow g_logLevel = {"set_log_level", "level", fun_ini_get_log_level, fun_ini_set_log_level, true, 0, MAIN_ALL, MAIN_DE,
                              SUB_API_LOG, "Level"};
const OptionRow g_radar = {"set_radar_info", "enable", fun_ini_get_radar_enable, fun_ini_set_radar_enable, true, 0, 0, 1,
                           SUB_API_SET_RADAR, "Enable"};
// The one row with a fixed default: a request without "enable" switches posting on, even when it
// is stored as off.
const OptionRow g_push = {"set_push_info", "enable", fun_ini_get_push_enable, fun_ini_set_push_enable, false, 1, 0, 1,
                          SUB_API_SET_PUSH, "Enable"};
const OptionRow g_typec = {"set_typec_info", "isDetect", fun_ini_is_typec_detect, set_typec, true, 0, 0, 1,
                           SUB_API_SET_TYPEC, "IsDetect"};
// Used by set_demotion_limit; no get handler here shows this row.
const OptionRow g_demotion = {"set_demotion_limit", "enable", fun_ini_is_demotion_limit, fun_ini_set_demotion_limit,
                              true, 0, 0, 1, SUB_API_DEMOTION_LIMIT, "EnableLimit"};

// Reads the option through the row's getter at the time of the call and replies with an object of
// that single key.
int show_option(WebRespData* reply, const OptionRow& row)
{
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddNumberToObject(root.json, row.key, row.get());
    return web_reply_object(reply, root.json);
}

// Shared body of the one-key setters: choose the starting value, let the request replace it,
// store, reply, record.
int set_option(WebRespData* reply, const char* text, const OptionRow& row)
{
    // Must be set before parsing, because a missing key leaves it as it is. With radar stored as
    // 1, an empty object writes 1 again; for posting it writes the fixed 1.
    int64_t value = row.storedDefault ? row.get() : row.fixedDefault;
    {
        // The inner block releases the parsed request before the store is written; only the number
        // outlives it.
        JsonGuard root(web_parse_object(text));
        // Text that is not a JSON object takes the same way out as a bad value, so the refusal
        // names the option's key in both cases.
        if (!root.json || web_json_get_int(root.json, row.key, row.min, row.max, &value) == WEB_KEY_BAD)
            return web_refuse(reply, row.handler, row.key);
    }
    // The cast loses nothing, as the ranges of all rows lie well within an int.
    int ret = row.set((int)value);
    if (ret < 0) return web_store_write_failed(reply, row.handler, ret);
    response_ok(reply);
    LOG_REPORT(MAIN_OP, row.source, "%s:%d", row.label, (int)value);
    return API_SUCCESS;
}

/* A request's numbers over their defaults (one table row each); 0, or -1 with the first bad key. */
int take_numbers(const char* text, void* record, const WebField* fields, size_t count, const char** bad)
{
    // A list of one record, the form the table functions expect.
    void* records[] = {record};
    return web_take_request(text, records, fields, count, bad);
}

}  // namespace

int get_log_level(WebRespData* reply, const char*, void*) { return show_option(reply, g_logLevel); }
int set_log_level(WebRespData* reply, const char* text, void*, MsgCallback) { return set_option(reply, text, g_logLevel); }
int get_radar_info(WebRespData* reply, const char*, void*) { return show_option(reply, g_radar); }
int set_radar_info(WebRespData* reply, const char* text, void*, MsgCallback) { return set_option(reply, text, g_radar); }
int get_push_info(WebRespData* reply, const char*, void*) { return show_option(reply, g_push); }
int set_push_info(WebRespData* reply, const char* text, void*, MsgCallback) { return set_option(reply, text, g_push); }
int get_typec_info(WebRespData* reply, const char*, void*) { return show_option(reply, g_typec); }
int set_typec_info(WebRespData* reply, const char* text, void*, MsgCallback) { return set_option(reply, text, g_typec); }
int set_demotion_limit(WebRespData* reply, const char* text, void*, MsgCallback)
{
    return set_option(reply, text, g_demotion);
}

/* ---- SD card state and storage mode ---------------------------------------------------------------------- */

int get_storage_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    StorageInfo info;
    // A failed load is still reported, but its result is replaced by the one that does not count
    // as activity, like the other returns of this handler.
    int ret = fun_ini_get_storage(&info);
    if (ret != 0) {
        web_store_failed("get_storage_info", ret);
        return API_FAIL_WITHOUT_COUNT;
    }
    unsigned long long capacity = 0, freeSpace = 0;
    unsigned char status = 0;
    // The live card state replaces the stored figures only when the query succeeds; otherwise the
    // reply carries what the store returned. "mode" comes from the store in either case.
    if (fun_storage_status(&capacity, &freeSpace, &status) == 0) {
        info.status = status;
        // Divides by 1024 and drops the remainder: 1048576 becomes 1024, and 2047 becomes 1.
        info.capacity = capacity >> 10;
        info.freeSpace = freeSpace >> 10;
    }
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAIL_WITHOUT_COUNT;
    cJSON_AddNumberToObject(root.json, "status", info.status);
    cJSON_AddNumberToObject(root.json, "mode", info.mode);
    // cJSON keeps numbers as doubles, which hold whole numbers exactly up to 2 to the power of 53.
    cJSON_AddNumberToObject(root.json, "capacity", (double)info.capacity);
    cJSON_AddNumberToObject(root.json, "freeSpace", (double)info.freeSpace);
    /* The page polls the card: a poll is no user activity. */
    return web_reply_object(reply, root.json) == API_SUCCESS ? API_SUCC_WITHOUT_COUNT : API_FAIL_WITHOUT_COUNT;
}

int set_storage_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    // The table lists "mode" alone, so the status and sizes shown by the get are not taken from a
    // request.
    static const WebField kFields[] = {WEB_NUM(StorageInfo, mode, "mode", 0, 255, 0)};
    StorageInfo info;
    int ret = fun_ini_get_storage(&info);
    if (ret != 0) return web_store_failed("set_storage_info", ret);
    // Remembered now because the request is written over the same record in the next step.
    uint8_t storedMode = info.mode;
    const char* bad = nullptr;
    if (take_numbers(text, &info, kFields, WEB_FIELD_COUNT(kFields), &bad) != 0)
        return web_refuse(reply, "set_storage_info", bad);
    // An unchanged mode skips the write, yet the request is answered and recorded as a success all
    // the same.
    if (info.mode != storedMode) {
        ret = fun_ini_set_storage(&info);
        if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_storage", ret);
    }
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_STORAGE, "Mode:%d", info.mode);
    return API_SUCCESS;
}

/* ---- Wake interval and the MCU's heartbeat time-out ------------------------------------------------------ */

int get_heart_beat(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddNumberToObject(root.json, "interval", fun_ini_get_wake_interval());
    return web_reply_object(reply, root.json);
}

int set_heart_beat(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    // Loaded before the request is read, since the message to the MCU needs it: if this load
    // fails, the wake interval has not been touched.
    CaptureInfo capture;
    SecretWipe wipe{&capture, sizeof(capture)};
    int ret = fun_ini_get_capture(&capture);
    if (ret != 0) return web_store_failed("set_heart_beat", ret);
    int64_t interval = 60; /* minutes, when the request gives none */
    {
        JsonGuard root(web_parse_object(text));
        // Zero and negative intervals are refused. An absent key is no error and leaves the 60 set
        // above, not the interval stored earlier.
        if (!root.json || web_json_get_int(root.json, "interval", 1, kS32Max, &interval) == WEB_KEY_BAD)
            return web_refuse(reply, "set_heart_beat", "interval");
    }
    // A failed write returns before the message below, so the MCU is not told of a change that was
    // not stored.
    ret = fun_ini_set_wake_interval((int)interval);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_wake_interval", ret);
    /* The capture configuration carries the stored wake interval to the MCU. */
    send_msg_capture_config(&capture);
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_HEARTBEAT, "Interval:%d", (int)interval);
    return API_SUCCESS;
}

int set_soc_heartbeat(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    // Used when the request has no "interval". The value is only sent to the MCU; this handler
    // neither stores nor records it.
    int64_t interval = 90;
    {
        JsonGuard root(web_parse_object(text));
        // The upper bound is that of the unsigned 32-bit number the message takes, so the cast
        // below cannot cut the value.
        if (!root.json || web_json_get_int(root.json, "interval", 1, kU32Max, &interval) == WEB_KEY_BAD)
            return web_refuse(reply, "set_soc_heartbeat", "interval");
    }
    send_msg_heartbeat_timeout((uint32_t)interval);
    return web_reply_ok(reply);
}

/* ---- MCU debug switches ----------------------------------------------------------------------------------- */

namespace {

/* The four switches of the MCU's debug message, in payload order. */
typedef struct {
    // The only one of the four that is also kept in the settings.
    uint8_t radarDebug;
    uint8_t dnEnable;
    uint8_t irIntensity;
    uint8_t irCutStatus;
} DebugSwitches;

}  // namespace

int set_device_debug(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    static const WebField kFields[] = {
        WEB_NUM(DebugSwitches, radarDebug, "radarDebug", 0, 255, 0),
        WEB_NUM(DebugSwitches, dnEnable, "dnEnable", 0, 255, 0),
        WEB_NUM(DebugSwitches, irIntensity, "irIntensity", 0, 255, 0),
        WEB_NUM(DebugSwitches, irCutStatus, "irCutStatus", 0, 255, 0),
    };
    // Only the radar switch starts from its stored value; the other three start at 0. A request
    // with just "irIntensity" 50 thus sends the stored radar switch, 0, 50 and 0: leaving a key
    // out does not keep an earlier setting.
    DebugSwitches s = {(uint8_t)fun_ini_get_radar_debug(), 0, 0, 0};
    const char* bad = nullptr;
    if (take_numbers(text, &s, kFields, WEB_FIELD_COUNT(kFields), &bad) != 0)
        return web_refuse(reply, "set_device_debug", bad);
    response_ok(reply);
    fun_ini_set_radar_debug(s.radarDebug);
    TF_DEV_DEBUG_S debug;
    // Zeroes the whole message, so members not assigned below go out as 0.
    memset(&debug, 0, sizeof(debug));
    debug.radar.speedEnable = s.radarDebug;
    debug.dayNight.enable = s.dnEnable;
    debug.dayNight.irIntensity = s.irIntensity;
    debug.dayNight.irCutStatus = s.irCutStatus;
    send_msg_logged(TF_REQ_DEV_DEBUG, &debug, sizeof(debug));
    LOG_REPORT(MAIN_OP, SUB_API_DEBUG, "RadarDebug:%d;DnEnable:%d;irIntensity:%d;irCutStatus:%d", s.radarDebug,
               s.dnEnable, s.irIntensity, s.irCutStatus);
    return API_SUCCESS;
}

/* ---- Platform options ------------------------------------------------------------------------------------- */

int get_zel_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    // The reply takes three switches from the record; the broker address it also holds is not
    // shown.
    ZELInfo info;
    int ret = fun_ini_get_zel(&info);
    if (ret != 0) return web_store_failed("get_zel_info", ret);
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddNumberToObject(root.json, "autoProvision", info.autoProvision);
    cJSON_AddNumberToObject(root.json, "takeOverPlatform", info.takeOverPlatform);
    cJSON_AddNumberToObject(root.json, "dataReportTakeover", info.dataReportTakeover);
    return web_reply_object(reply, root.json);
}

int set_zel_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    static const WebField kFields[] = {
        WEB_NUM(ZELInfo, autoProvision, "autoProvision", 0, 1, 0),
        WEB_NUM(ZELInfo, takeOverPlatform, "takeOverPlatform", 0, 1, 0),
        WEB_NUM(ZELInfo, dataReportTakeover, "dataReportTakeover", 0, 1, 0),
    };
    ZELInfo stored;
    int ret = fun_ini_get_zel(&stored);
    if (ret != 0) return web_store_failed("set_zel_info", ret);
    // Copying the stored record carries along the members no key can set, such as the broker
    // address. The untouched original is needed below to recognise the end of a take-over.
    ZELInfo next = stored;
    next.takeOverPlatform = 0; /* take-over stays on only while the request asks for it */
    const char* bad = nullptr;
    if (take_numbers(text, &next, kFields, WEB_FIELD_COUNT(kFields), &bad) != 0)
        return web_refuse(reply, "set_zel_info", bad);
    // Clears the broker address only on the change from 1 to 0. With take-over stored as 1, a
    // request holding just "dataReportTakeover" ends it and empties the address; if it was already
    // 0, the address stays as stored.
    if (next.takeOverPlatform == 0 && stored.takeOverPlatform == 1) next.zelDmMQTTBroker[0] = '\0';
    ret = fun_ini_set_zel(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_zel", ret);
    return web_reply_ok(reply);
}

/* ---- Time-outs -------------------------------------------------------------------------------------------- */

namespace {

// Gathers five separately stored values into one record, so that the field table can show and
// check them like any other resource.
typedef struct {
    // The order of the members matters: stored_timeouts fills them by position.
    int32_t web;
    int32_t mqttConnect;
    int32_t mqttPush;
    int32_t curlConnect;
    int32_t curlPush;
} Timeouts;

// The lower bound of 1 refuses zero and negative time-outs; the upper bound is the largest value
// the signed members hold.
const WebField g_timeoutFields[] = {
    WEB_NUM(Timeouts, web, "webTimeout", 1, kS32Max, 0),
    WEB_NUM(Timeouts, mqttConnect, "mqttConnectTimeout", 1, kS32Max, 0),
    WEB_NUM(Timeouts, mqttPush, "mqttPushTimeout", 1, kS32Max, 0),
    WEB_NUM(Timeouts, curlConnect, "curlConnectTimeout", 1, kS32Max, 0),
    WEB_NUM(Timeouts, curlPush, "curlPushTimeout", 1, kS32Max, 0),
};

Timeouts stored_timeouts(void)
{
    // A positional list, in the order of the struct's members. All are of the same type, so a
    // swapped pair would compile without complaint and exchange two time-outs.
    return {fun_ini_get_web_timeout(), fun_ini_get_mqtt_connect_timeout(), fun_ini_get_mqtt_push_timeout(),
            fun_ini_get_curl_connect_timeout(), fun_ini_get_curl_push_timeout()};
}

}  // namespace

int get_device_timeout(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    Timeouts t = stored_timeouts();
    void* records[] = {&t};
    return web_reply_fields(reply, records, g_timeoutFields, WEB_FIELD_COUNT(g_timeoutFields));
}

int set_device_timeout(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    // Starting from the stored values lets a request name just the time-outs it changes; the
    // others are written back as they were.
    Timeouts t = stored_timeouts();
    const char* bad = nullptr;
    if (take_numbers(text, &t, g_timeoutFields, WEB_FIELD_COUNT(g_timeoutFields), &bad) != 0)
        return web_refuse(reply, "set_device_timeout", bad);
    int ret = fun_ini_set_web_timeout(t.web);
    // Each setter runs only if the one before returned 0, and ret keeps the result that stopped
    // the chain. If the third fails, the first two values are already stored and the last two
    // setters are not called.
    if (ret == 0) ret = fun_ini_set_mqtt_connect_timeout((uint32_t)t.mqttConnect);
    if (ret == 0) ret = fun_ini_set_mqtt_push_timeout((uint32_t)t.mqttPush);
    if (ret == 0) ret = fun_ini_set_curl_connect_timeout((uint32_t)t.curlConnect);
    if (ret == 0) ret = fun_ini_set_curl_push_timeout((uint32_t)t.curlPush);
    if (ret < 0) return web_store_write_failed(reply, "set_device_timeout", ret);
    // Called without a value and only once the new web time-out has been stored; a failed write
    // returns before it.
    web_set_idle_timeout();
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_TIMEOUT,
               "WebTimeout:%d;MqttConnectTimeout:%d;MqttPushTimeout:%d;CurlConnectTimeout:%d;CurlPushTimeout:%d", t.web,
               t.mqttConnect, t.mqttPush, t.curlConnect, t.curlPush);
    return API_SUCCESS;
}
