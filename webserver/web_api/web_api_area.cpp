/* Detection area resource: the detection mode, its sensitivity (carried on the API in tenths), the minimum
 * interval between detection pictures, two regions of four corners and the crossing line. A change is handed
 * to the pipeline (the interval) and flagged for the main loop (the area). Corners are fractions of the
 * picture and are kept within 0 to 1. The MQTT connection and the schedules are in web_api_area_mqtt.cpp
 * and web_api_area_schedule.cpp. */
#include <math.h>
#include <string.h>

#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

const int kRegions = 2;
const int kCorners = 4;
const int64_t kU32Max = UINT32_MAX;
const int64_t kS32Max = INT32_MAX;

/* The values of the resource beside the regions. */
typedef struct {
    uint32_t mode;
    int32_t tenths;
    int32_t interval; /* ms */
    uint32_t lineX1;
    uint32_t lineY1;
    uint32_t lineX2;
    uint32_t lineY2;
} AreaValues;

const WebField g_areaFields[] = {
    WEB_NUM(AreaValues, mode, "mode", 0, 1, 0),
    WEB_NUM(AreaValues, tenths, "threshold", 0, 10, 0),
    WEB_NUM(AreaValues, interval, "interval", 0, kS32Max, 0),
    WEB_NUM(AreaValues, lineX1, "lineX1", 0, kU32Max, 0),
    WEB_NUM(AreaValues, lineY1, "lineY1", 0, kU32Max, 0),
    WEB_NUM(AreaValues, lineX2, "lineX2", 0, kU32Max, 0),
    WEB_NUM(AreaValues, lineY2, "lineY2", 0, kU32Max, 0),
};

/* The stored sensitivity in tenths, cut toward zero (a stored 0.75 is 7); the small margin keeps a value
 * that a set of n tenths stored (n / 10) at n. */
int32_t tenths_of(double threshold) { return (int32_t)(threshold * 10.0 + 1e-9); }

AreaValues values_of(const AlarmRoiInfo& roi, int interval)
{
    return {roi.mode, tenths_of(roi.threshold), interval, roi.lineX1, roi.lineY1, roi.lineX2, roi.lineY2};
}

float clamp_corner(double value) { return (float)(value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value); }

/* One corner coordinate of a point object: absent keeps it, a finite number is taken (within 0 to 1). */
bool take_coordinate(const cJSON* point, const char* key, float* out)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(point, key);
    if (!item) return true;
    if (!cJSON_IsNumber(item) || !isfinite(item->valuedouble)) return false;
    *out = clamp_corner(item->valuedouble);
    return true;
}

/* One region element over the stored region; false for a bad value. */
bool take_region(const cJSON* element, Region_T* region)
{
    if (!cJSON_IsObject(element)) return false;
    int64_t value = 0;
    WEB_KEY_E got = web_json_get_int(element, "id", 0, 255, &value);
    if (got == WEB_KEY_BAD) return false;
    if (got == WEB_KEY_TAKEN) region->id = (int32_t)value;
    got = web_json_get_int(element, "enable", 0, 1, &value);
    if (got == WEB_KEY_BAD) return false;
    if (got == WEB_KEY_TAKEN) region->enable = (int32_t)value;
    const cJSON* points = cJSON_GetObjectItemCaseSensitive(element, "point");
    if (!points) return true;
    if (!cJSON_IsArray(points)) return false;
    int count = cJSON_GetArraySize(points);
    for (int j = 0; j < count && j < kCorners; j++) {
        const cJSON* point = cJSON_GetArrayItem(points, j);
        if (!cJSON_IsObject(point)) return false;
        if (!take_coordinate(point, "x", &region->point[j].x)) return false;
        if (!take_coordinate(point, "y", &region->point[j].y)) return false;
    }
    return true;
}

/* The "region" member over the stored regions: element i updates region i. False for a bad value. */
bool take_regions(const cJSON* regions, AlarmRoiInfo* roi)
{
    if (!cJSON_IsArray(regions)) return false;
    int count = cJSON_GetArraySize(regions);
    for (int i = 0; i < count && i < kRegions; i++) {
        if (!take_region(cJSON_GetArrayItem(regions, i), &roi->region[i])) return false;
    }
    return true;
}

bool regions_differ(const AlarmRoiInfo& a, const AlarmRoiInfo& b)
{
    for (int i = 0; i < kRegions; i++) {
        const Region_T &x = a.region[i], &y = b.region[i];
        if (x.id != y.id || x.enable != y.enable) return true;
        for (int j = 0; j < kCorners; j++) {
            if (x.point[j].x != y.point[j].x || x.point[j].y != y.point[j].y) return true;
        }
    }
    return false;
}

cJSON* region_array(const AlarmRoiInfo& roi)
{
    cJSON* array = cJSON_CreateArray();
    for (int i = 0; array && i < kRegions; i++) {
        const Region_T& r = roi.region[i];
        if (r.enable == 0) continue;
        cJSON* item = cJSON_CreateObject();
        cJSON_AddItemToArray(array, item);
        cJSON_AddNumberToObject(item, "id", r.id);
        cJSON_AddNumberToObject(item, "enable", r.enable);
        cJSON* points = cJSON_AddArrayToObject(item, "point");
        for (int j = 0; j < kCorners; j++) {
            cJSON* point = cJSON_CreateObject();
            cJSON_AddItemToArray(points, point);
            cJSON_AddNumberToObject(point, "x", r.point[j].x);
            cJSON_AddNumberToObject(point, "y", r.point[j].y);
        }
    }
    return array;
}

void record_area_changes(const AreaValues& a, const AreaValues& s)
{
    if (a.mode != s.mode || a.tenths != s.tenths || a.interval != s.interval)
        LOG_REPORT(MAIN_OP, SUB_API_SET_ROI, "Mode:%d;Sensitivity:%d;IntervalMs:%d", (int)a.mode, a.tenths,
                   a.interval);
    if (a.lineX1 != s.lineX1 || a.lineY1 != s.lineY1 || a.lineX2 != s.lineX2 || a.lineY2 != s.lineY2)
        LOG_REPORT(MAIN_OP, SUB_API_SET_ROI, "lineX1:%d;lineY1:%d;lineX2:%d;lineY2:%d", (int)a.lineX1,
                   (int)a.lineY1, (int)a.lineX2, (int)a.lineY2);
}

}  // namespace

int get_alarm_roi(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    AlarmRoiInfo roi;
    int ret = fun_ini_get_alarm_roi(&roi);
    if (ret != 0) return web_store_failed("get_alarm_roi", ret);
    AreaValues values = values_of(roi, (int32_t)fun_iav_get_alarm_interval());
    void* records[] = {&values};
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    web_fields_show(root.json, records, g_areaFields, WEB_FIELD_COUNT(g_areaFields));
    cJSON_AddItemToObject(root.json, "region", region_array(roi));
    return web_reply_object(reply, root.json);
}

int set_alarm_roi(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    AlarmRoiInfo stored;
    int ret = fun_ini_get_alarm_roi(&stored);
    if (ret != 0) return web_store_failed("set_alarm_roi", ret);
    const AreaValues storedValues = values_of(stored, fun_ini_get_capture_interval_ms());
    AreaValues values = storedValues;
    AlarmRoiInfo next = stored;
    char* regionText = nullptr;
    {
        JsonGuard root(web_parse_object(text));
        void* records[] = {&values};
        const char* bad = nullptr;
        if (!root.json || web_fields_take(root.json, records, g_areaFields, WEB_FIELD_COUNT(g_areaFields), &bad))
            return web_refuse(reply, "set_alarm_roi", bad);
        const cJSON* regions = cJSON_GetObjectItemCaseSensitive(root.json, "region");
        if (regions && !take_regions(regions, &next)) return web_refuse(reply, "set_alarm_roi", "region");
        if (regions && regions_differ(next, stored)) regionText = cJSON_PrintUnformatted(regions);
    }
    next.mode = values.mode;
    /* A sensitivity the request did not change keeps its stored value exactly. */
    if (values.tenths != storedValues.tenths) next.threshold = values.tenths / 10.0;
    next.lineX1 = values.lineX1;
    next.lineY1 = values.lineY1;
    next.lineX2 = values.lineX2;
    next.lineY2 = values.lineY2;

    if (regionText) {
        LOG_REPORT(MAIN_OP, SUB_API_SET_ROI, "%s", regionText);
        cJSON_free(regionText);
    }
    fun_iav_set_alarm_interval((AV_U32)values.interval);
    ret = fun_ini_set_alarm_roi(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_alarm_roi", ret);
    if (ret > 0) fun_sys_update_alarm();
    response_ok(reply);
    record_area_changes(values, storedValues);
    return API_SUCCESS;
}
