/* Schedule resources: the trigger schedule (slots "hs:ms:he:me:type" separated by ';') and the day window of
 * each month. Both go to the MCU after every set, changed or not, so that the MCU's copy is always the
 * stored one. */
#include <string.h>

#include "fun_ini.h"
#include "fun_log.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

// Serves the get and set requests of two stored records as JSON. A get reads the record and builds
// the reply from it. A set loads the stored record first, lays the request over that copy, writes
// it back and only then sends the message, answers and logs. Keys missing from a request therefore
// keep their stored values, and a refused request leaves the store untouched, since all changes
// are made on stack copies.
const size_t kScheduleSize = 256;
// Months count from 0 in requests and replies, so January is 0, December is 11, and the number
// indexes the stored array directly.
const int kMonths = 12;

/* The schedule text holds numbers and the separators of its slots only. */
bool schedule_text_ok(const char* text)
{
    // Only the characters are judged: "8:0:17:30:1;" passes, "8-17" stops at the '-', and an empty
    // text passes.
    for (const char* p = text; *p; p++) {
        if ((*p < '0' || *p > '9') && *p != ':' && *p != ';' && *p != ',') return false;
    }
    return true;
}

// One table drives both directions, reading requests and building replies. Each number is checked
// alone, so a start later than its stop is accepted.
const WebField g_dayFields[] = {
    WEB_NUM(SoltTime, hourStart, "hourStart", 0, 23, 0),
    WEB_NUM(SoltTime, minStart, "minStart", 0, 59, 0),
    WEB_NUM(SoltTime, hourStop, "hourStop", 0, 23, 0),
    WEB_NUM(SoltTime, minStop, "minStop", 0, 59, 0),
};

/* The "daySection" member over the stored months: each element names its month and gives the numbers to
 * change; an element without a month is passed over. False for a bad value. */
bool take_days(const cJSON* days, DaySection* section)
{
    if (!cJSON_IsArray(days)) return false;
    int count = cJSON_GetArraySize(days);
    // An empty array changes nothing, and elements after the twelfth are not read.
    for (int i = 0; i < count && i < kMonths; i++) {
        const cJSON* element = cJSON_GetArrayItem(days, i);
        if (!cJSON_IsObject(element)) return false;
        int64_t month = -1;
        WEB_KEY_E got = web_json_get_int(element, "month", 0, kMonths - 1, &month);
        // This refusal keeps the index below inside the array: month 12 must never reach it.
        if (got == WEB_KEY_BAD) return false;
        if (got == WEB_KEY_ABSENT) continue;
        // Working on a copy keeps a month whole if one of its numbers is bad. A month named twice
        // takes the second element over the first.
        SoltTime slot = section->time[month];
        void* records[] = {&slot};
        if (web_fields_take(element, records, g_dayFields, WEB_FIELD_COUNT(g_dayFields), nullptr) != 0) return false;
        section->time[month] = slot;
    }
    return true;
}

}  // namespace

int get_schedule(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    char schedule[kScheduleSize];
    int ret = fun_ini_get_trigger_schedule_str(schedule, (int)sizeof(schedule));
    if (ret != 0) return web_store_failed("get_schedule", ret);
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddStringToObject(root.json, "trigger", schedule);
    return web_reply_object(reply, root.json);
}

int set_schedule(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    char schedule[kScheduleSize];
    int ret = fun_ini_get_trigger_schedule_str(schedule, (int)sizeof(schedule));
    if (ret != 0) return web_store_failed("set_schedule", ret);
    {
        JsonGuard root(web_parse_object(text));
        WEB_KEY_E got = root.json ? web_json_get_text(root.json, "trigger", schedule, sizeof(schedule)) : WEB_KEY_BAD;
        // An absent key leaves the stored text in the buffer, and that text passes the same check.
        if (got == WEB_KEY_BAD || !schedule_text_ok(schedule)) return web_refuse(reply, "set_schedule", "trigger");
    }
    char shown[kScheduleSize];
    // Copied before the store call, so the log line does not depend on what that call does to the
    // buffer.
    snprintf(shown, sizeof(shown), "%s", schedule);
    ret = fun_ini_set_trigger_schedule(schedule);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_trigger_schedule", ret);
    // The message takes no schedule argument, so the new text must already be stored here.
    send_msg_schedule();
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_SCHEDULE, "Trigger=%s", shown);
    return API_SUCCESS;
}

int get_day_section(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    DaySection section;
    int ret = fun_ini_get_day_section(&section);
    if (ret != 0) return web_store_failed("get_day_section", ret);
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON* days = cJSON_AddArrayToObject(root.json, "daySection");
    for (int month = 0; days && month < kMonths; month++) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddItemToArray(days, item);
        cJSON_AddNumberToObject(item, "month", month);
        void* records[] = {&section.time[month]};
        web_fields_show(item, records, g_dayFields, WEB_FIELD_COUNT(g_dayFields));
    }
    return web_reply_object(reply, root.json);
}

int set_day_section(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    DaySection section;
    int ret = fun_ini_get_day_section(&section);
    if (ret != 0) return web_store_failed("set_day_section", ret);
    {
        JsonGuard root(web_parse_object(text));
        const cJSON* days = root.json ? cJSON_GetObjectItemCaseSensitive(root.json, "daySection") : nullptr;
        // A missing "daySection" is accepted and the record is stored unchanged. After a bad
        // element, the months already altered are dropped with the local copy.
        if (!root.json || (days && !take_days(days, &section))) return web_refuse(reply, "set_day_section", "daySection");
    }
    ret = fun_ini_set_day_section(&section);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_day_section", ret);
    send_msg_day_section();
    response_ok(reply);
    // Shares its log code with the trigger schedule; the text tells the two apart.
    LOG_REPORT(MAIN_OP, SUB_API_SET_SCHEDULE, "Day section");
    return API_SUCCESS;
}
