/* Reply builders of the JSON API: every reply text the handlers write goes through translate_json_string,
 * which never hands out a cut (and so broken) JSON text. */
#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>

#include "av_log.h"
#include "av_time.h"
#include "web_api_internal.h"

namespace {

// The caller must have checked that len is below sizeof(reply->data), since nothing here bounds
// the copy. dataLen counts the terminator too: the 27 characters of kFail give a dataLen of 28.
void set_reply(WebRespData* reply, const char* text, size_t len)
{
    memcpy(reply->data, text, len);
    reply->data[len] = '\0';
    reply->dataLen = (int)len + 1;
}

// Builds the two-member object behind the fixed replies. The code and the text are independent, so
// a caller can pair a standard code with its own wording. When the object cannot be created, the
// reply keeps what it held before.
void reply_code_text(WebRespData* reply, int code, const char* text)
{
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return;
    cJSON_AddNumberToObject(root.json, "code", code);
    // A null text becomes an empty string, so the reply still carries a "result" member.
    cJSON_AddStringToObject(root.json, "result", text ? text : "");
    translate_json_string(root.json, reply);
}

/* One "startTime" or "endTime" member into field when it holds a valid date. */
void take_search_time(const cJSON* object, const char* key, uint32_t* field, char* shown, size_t shownSize)
{
    char text[32] = "";
    // A missing, unusable or empty value leaves both *field and shown as the caller set them,
    // which is why log_search_from starts its texts empty.
    if (web_json_get_text(object, key, text, sizeof(text)) != WEB_KEY_TAKEN || !text[0]) return;
    // Copied before the date is checked, so the log line also shows a text that was then not
    // accepted as a date.
    snprintf(shown, shownSize, "%s", text);
    uint64_t seconds = av_time_from_string_date(text);
    // Zero counts as no date, and the upper bound keeps the cast from wrapping: 4294967296 would
    // otherwise be stored as 0.
    if (seconds > 0 && seconds <= UINT32_MAX) *field = (uint32_t)seconds;
}

// Shared by the plain and the MQTT form of the request. Each bound is taken on its own, so a bad
// "startTime" does not stop "endTime" from being stored, and the two are not compared with each
// other.
void log_search_from(LogSearch* search, const cJSON* object)
{
    char start[32] = "", end[32] = "";
    take_search_time(object, "startTime", &search->startTime, start, sizeof(start));
    take_search_time(object, "endTime", &search->endTime, end, sizeof(end));
    log_debug("[API]---> {translate_log_search_info} startTime(%s) endTime(%s)", start, end);
}

}  // namespace

// Returns 0 only when the whole text is in the reply. With -1 the reply is either untouched (null
// argument, or printing failed) or holds the failure object (text too long), so a caller that
// needs a reply in every case must write one itself.
int translate_json_string(const cJSON* json, WebRespData* reply)
{
    if (!json || !reply) return -1;
    char* text = cJSON_PrintUnformatted(json);
    if (!text) return -1;
    size_t len = strlen(text);
    int result = 0;
    // Strictly less, because the terminator needs a byte as well: a text of sizeof(reply->data) -
    // 1 characters is the longest that fits.
    if (len < sizeof(reply->data)) {
        set_reply(reply, text, len);
    } else {
        log_error("[API]---> {translate_json_string} reply of %zu characters does not fit", len);
        static const char kFail[] = "{\"code\":-1,\"result\":\"Fail\"}";
        set_reply(reply, kFail, sizeof(kFail) - 1);
        result = -1;
    }
    // cJSON allocated the text, so it goes back through cJSON's own free, once either branch has
    // finished copying.
    cJSON_free(text);
    return result;
}

// All codes without a text of their own share "Fail"; in such replies only the number in "code"
// tells them apart. The results are string literals, so callers must not free them.
const char* response_msg(int code)
{
    switch (code) {
    case API_SUCCESS: return "OK";
    case API_NO_SUPPORT: return "Not support";
    case API_WAITING: return "Executing, please wait";
    default: return "Fail";
    }
}

void response_by_code(WebRespData* reply, int code) { reply_code_text(reply, code, response_msg(code)); }
void response_ok(WebRespData* reply) { response_by_code(reply, API_SUCCESS); }
void response_fail(WebRespData* reply) { response_by_code(reply, API_FAILURE); }
void translate_response_ok(WebRespData* reply) { response_ok(reply); }
void translate_response_fail(WebRespData* reply) { response_fail(reply); }
// The code is fixed to API_FAILURE and only the wording is the caller's; translate_cmd_msg does
// the same with API_SUCCESS.
void translate_fail_by_msg(WebRespData* reply, const char* text) { reply_code_text(reply, API_FAILURE, text); }
void translate_cmd_msg(WebRespData* reply, const char* text) { reply_code_text(reply, API_SUCCESS, text); }

// The result is 0 on every path, also when no object could be created and the reply was left
// alone.
int translate_ir_light_info(WebRespData* reply, int value)
{
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return 0;
    cJSON_AddNumberToObject(root.json, "sensorValue", value);
    translate_json_string(root.json, reply);
    return 0;
}

int translate_status_info(WebRespData* reply, StatusInfo info)
{
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return 0;
    /* The record's texts may come without a terminator from a peer: bounded copies. */
    char text[sizeof(info.uptime)];
    // The precision stops the read one byte before the field's end. A field of 16 bytes without a
    // terminator would give its first 15 characters.
    snprintf(text, sizeof(text), "%.*s", (int)sizeof(info.uptime) - 1, info.uptime);
    cJSON_AddStringToObject(root.json, "uptime", text);
    cJSON_AddNumberToObject(root.json, "batteryLevel", info.batteryLevel);
    cJSON_AddNumberToObject(root.json, "batteryHealth", info.batteryHealth);
    cJSON_AddNumberToObject(root.json, "powerSupply", info.powerSupply);
    // The buffer can be reused because cJSON copied the previous text when it was added. It is
    // sized after uptime, so snprintf would cut a longer text to that size.
    snprintf(text, sizeof(text), "%.*s", (int)sizeof(info.latitude) - 1, info.latitude);
    cJSON_AddStringToObject(root.json, "latitude", text);
    snprintf(text, sizeof(text), "%.*s", (int)sizeof(info.longtitude) - 1, info.longtitude);
    cJSON_AddStringToObject(root.json, "longtitude", text);
    snprintf(text, sizeof(text), "%.*s", (int)sizeof(info.altitude) - 1, info.altitude);
    cJSON_AddStringToObject(root.json, "altitude", text);
    translate_json_string(root.json, reply);
    return 0;
}

// Expects the times at the top level of the object. Bad JSON or a non-object leaves search
// unchanged.
void translate_log_search_info(LogSearch* search, const char* text)
{
    if (!search || !text) return;
    JsonGuard root(web_json_parse(text));
    if (cJSON_IsObject(root.json)) log_search_from(search, root.json);
}

// Expects the times one level down, as in {"data":{"startTime":"..."}}; times beside "data" are
// ignored.
void translate_mqtt_log_search_info(LogSearch* search, const char* msg)
{
    if (!search || !msg) return;
    JsonGuard root(web_json_parse(msg));
    // The name must match in case, so "Data" is not found. The result points into root's tree and
    // is usable only while root lives.
    const cJSON* data = cJSON_IsObject(root.json) ? cJSON_GetObjectItemCaseSensitive(root.json, "data") : nullptr;
    if (cJSON_IsObject(data)) log_search_from(search, data);
}
