/* Export of the whole configuration as one JSON document (cJSON): a copy of the record and of the three
 * values kept only in the live file is taken under the configuration lock, then the document is built
 * from the copy in the order of the key table. Secrets (passwords, PIN, Wi-Fi key, plate token) are left
 * out: the document is downloaded as a file and published to the broker, and an import without them keeps
 * the stored ones. Costs: one copy of the record on the stack and the cJSON tree and text (about 10 KiB). */
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <string>

#include "av_codec.h"
#include "fun_ini_json.h"

namespace {

/* What the export reads: the record and the values of the live file, as one consistent copy. */
struct ExportSource {
    SystemConfig conf;
    int captureTimeout;
    int intervalMs;
    char trigger[INI_JSON_TRIGGER_SIZE];
};

int take_source(ExportSource* src)
{
    return ini_locked_open([&] {
        src->conf = g_systemConf;
        src->captureTimeout = qz_ini_getint(g_configHandle, "others:capture_timeout", 3);
        src->intervalMs = qz_ini_getint(g_configHandle, "capture:intervalMs", 300);
        const char* trigger = qz_ini_getstr(g_configHandle, "schedule:trigger");
        snprintf(src->trigger, sizeof(src->trigger), "%s", trigger ? trigger : "");
        av_replace_char(src->trigger, ',', ';');
        return 0;
    });
}

void add_text(cJSON* object, const char* name, const char* text, size_t size)
{
    std::string value(text, strnlen(text, size));
    cJSON_AddStringToObject(object, name, value.c_str());
}

cJSON* region_object(const Region_T& region)
{
    cJSON* item = cJSON_CreateObject();
    if (!item) return nullptr;
    cJSON_AddNumberToObject(item, "id", region.id);
    cJSON_AddNumberToObject(item, "enable", region.enable);
    cJSON* points = cJSON_AddArrayToObject(item, "point");
    for (int i = 0; points && i < INI_JSON_CORNERS; i++) {
        cJSON* point = cJSON_CreateObject();
        if (!point) break;
        cJSON_AddNumberToObject(point, "x", (double)region.point[i].x);
        cJSON_AddNumberToObject(point, "y", (double)region.point[i].y);
        cJSON_AddItemToArray(points, point);
    }
    return item;
}

void add_regions(cJSON* object, const AlarmRoiInfo& roi)
{
    cJSON* regions = cJSON_AddArrayToObject(object, "region");
    for (int r = 0; regions && r < INI_JSON_REGIONS; r++) {
        if (roi.region[r].enable == 0) continue;
        cJSON* item = region_object(roi.region[r]);
        if (item) cJSON_AddItemToArray(regions, item);
    }
}

void add_day_sections(cJSON* object, const DaySection& days)
{
    cJSON* months = cJSON_AddArrayToObject(object, "section");
    for (int m = 0; months && m < INI_JSON_MONTHS; m++) {
        cJSON* item = cJSON_CreateObject();
        if (!item) break;
        const SoltTime& t = days.time[m];
        cJSON_AddNumberToObject(item, "month", m);
        cJSON_AddNumberToObject(item, "hourStart", t.hourStart);
        cJSON_AddNumberToObject(item, "minStart", t.minStart);
        cJSON_AddNumberToObject(item, "hourStop", t.hourStop);
        cJSON_AddNumberToObject(item, "minStop", t.minStop);
        cJSON_AddItemToArray(months, item);
    }
}

void add_special(cJSON* object, const IniJsonKey& key, const ExportSource& src)
{
    switch (key.special) {
    case JS_CAPTURE_TIMEOUT:
        cJSON_AddNumberToObject(object, key.name, src.captureTimeout);
        break;
    case JS_THRESHOLD:
        cJSON_AddNumberToObject(object, key.name, ini_json_threshold_tenths(src.conf.alarmRoi.threshold));
        break;
    case JS_ALARM_INTERVAL:
        cJSON_AddNumberToObject(object, key.name, src.intervalMs);
        break;
    case JS_REGION:
        add_regions(object, src.conf.alarmRoi);
        break;
    case JS_TRIGGER:
        add_text(object, key.name, src.trigger, sizeof(src.trigger));
        break;
    case JS_DAY_SECTION:
        add_day_sections(object, src.conf.daySection);
        break;
    case JS_NONE:
        break;
    }
}

void add_object(cJSON* root, const IniJsonObject& desc, const ExportSource& src)
{
    cJSON* object = cJSON_CreateObject();
    if (!object) return;
    cJSON_AddItemToObject(root, desc.name, object);
    bool manualGps = src.conf.gpsInfo.mode == GPS_UPDATE_MANUAL;
    for (size_t i = 0; i < desc.count; i++) {
        const IniJsonKey& key = desc.keys[i];
        if (key.flags & JF_SECRET) continue;
        if ((key.flags & JF_GPS_MANUAL) && !manualGps) continue;
        if (key.type == JT_SPECIAL) {
            add_special(object, key, src);
        } else if (key.type == JT_TEXT) {
            add_text(object, key.name, ini_json_text(&src.conf, &key), key.size);
        } else {
            cJSON_AddNumberToObject(object, key.name, (double)ini_json_get_number(&src.conf, &key));
        }
    }
}

}  // namespace

int fun_ini_export_cfg(char* dataBuf, int size, int unformatFlag)
{
    if (!g_initFlag) return -1;
    if (!dataBuf || size <= 0) return -3;
    ExportSource src;
    if (take_source(&src) != 0) {
        explicit_bzero(&src, sizeof(src));
        return -1;
    }
    cJSON* root = cJSON_CreateObject();
    for (int i = 0; root && i < INI_JSON_OBJECTS; i++) add_object(root, g_iniJsonObjects[i], src);
    explicit_bzero(&src, sizeof(src));

    char* printed = root ? (unformatFlag ? cJSON_PrintUnformatted(root) : cJSON_Print(root)) : nullptr;
    cJSON_Delete(root);
    dataBuf[0] = '\0';
    if (!printed) return 0;
    size_t length = strnlen(printed, (size_t)size - 1);
    memcpy(dataBuf, printed, length);
    dataBuf[length] = '\0';
    cJSON_free(printed);
    return (int)length;
}
