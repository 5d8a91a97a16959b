/* The check of an imported configuration document, laid over the import's copy of the record as it goes.
 * The whole document is checked before anything is stored: every object present must be an object, every
 * key present must have its type (a whole number within its range, a text within its field that the INI
 * library takes and that passes its check, an array of at most its items), and the values that a setter
 * would refuse (speed limits out of order, the SSH port the system keeps) refuse the document too. Keys the
 * document does not hold keep the copy's values; keys the table does not know are passed over. The first
 * fault found ends the check, with the key's place in the document and why. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <string>

#include "fun_ini_json.h"

namespace {

/* An SSH port that the system keeps for itself. */
#define SSH_PORT_RESERVED 2020
#define REGION_ID_MAX 255
#define HOUR_MAX 24
#define MINUTE_MAX 59

struct Check {
    IniImport* work;
    std::string where; /* "object.key" of the value being checked */
    std::string why;

    bool fail(const std::string& text)
    {
        why = where + ": " + text;
        return false;
    }
};

/* Restores the place of the check when a nested value is done. */
struct Place {
    Check& check;
    size_t length;
    Place(Check& c, const std::string& part) : check(c), length(c.where.size()) { c.where += part; }
    ~Place() { check.where.resize(length); }
};

std::string range_text(int64_t lo, int64_t hi)
{
    return "out of range (" + std::to_string((long long)lo) + " to " + std::to_string((long long)hi) + ")";
}

bool take_whole(Check& c, const cJSON* item, int64_t lo, int64_t hi, int64_t* out)
{
    if (!cJSON_IsNumber(item)) return c.fail("not a number");
    double v = item->valuedouble;
    if (!isfinite(v) || v != floor(v)) return c.fail("not a whole number");
    if (v < (double)lo || v > (double)hi) return c.fail(range_text(lo, hi));
    *out = (int64_t)v;
    return true;
}

bool take_real(Check& c, const cJSON* item, double lo, double hi, float* out)
{
    if (!cJSON_IsNumber(item)) return c.fail("not a number");
    double v = item->valuedouble;
    if (!isfinite(v) || v < lo || v > hi) return c.fail("out of range (0 to 1)");
    *out = (float)v;
    return true;
}

const char* check_text_why(IniJsonCheck check)
{
    switch (check) {
    case JC_IPV4:
        return "not an IPv4 address";
    case JC_HOST:
        return "not a host name or IPv4 address";
    case JC_PORT:
        return "not a port number (1 to 65535)";
    case JC_ZONE_LABEL:
        return "not a time-zone label such as UTC+08:00";
    case JC_LATITUDE:
    case JC_LONGITUDE:
    case JC_ALTITUDE:
        return "not a coordinate in range";
    case JC_NONE:
        break;
    }
    return "holds a control character";
}

/* A text of at most size - 1 characters into out (size bytes). */
bool take_text(Check& c, const cJSON* item, IniJsonCheck check, char* out, size_t size)
{
    if (!cJSON_IsString(item) || !item->valuestring) return c.fail("not a text");
    size_t length = strlen(item->valuestring);
    if (length > size - 1) return c.fail("too long (at most " + std::to_string(size - 1) + " characters)");
    if (qz_ini_verify_str(item->valuestring) != 0) return c.fail("holds a control character");
    if (!ini_json_check_text(check, item->valuestring)) return c.fail(check_text_why(check));
    memcpy(out, item->valuestring, length + 1);
    return true;
}

/* An optional whole number of an object into out. */
template <typename T> bool take_member(Check& c, const cJSON* object, const char* name, int64_t lo, int64_t hi, T* out)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!item) return true;
    Place place(c, std::string(".") + name);
    int64_t v;
    if (!take_whole(c, item, lo, hi, &v)) return false;
    *out = (T)v;
    return true;
}

bool take_array(Check& c, const cJSON* item, int most)
{
    if (!cJSON_IsArray(item)) return c.fail("not an array");
    if (cJSON_GetArraySize(item) > most) return c.fail("more than " + std::to_string(most) + " items");
    return true;
}

bool take_object(Check& c, const cJSON* item)
{
    return cJSON_IsObject(item) ? true : c.fail("not an object");
}

/* Region items go to the regions in order, whatever their "id"; corners likewise. */
bool take_regions(Check& c, const cJSON* item, AlarmRoiInfo* roi)
{
    if (!take_array(c, item, INI_JSON_REGIONS)) return false;
    int r = 0;
    for (const cJSON* region = item->child; region; region = region->next, r++) {
        Place place(c, "[" + std::to_string(r) + "]");
        Region_T* to = &roi->region[r];
        if (!take_object(c, region)) return false;
        if (!take_member(c, region, "id", 0, REGION_ID_MAX, &to->id)) return false;
        if (!take_member(c, region, "enable", 0, 1, &to->enable)) return false;
        const cJSON* points = cJSON_GetObjectItemCaseSensitive(region, "point");
        if (!points) continue;
        Place pointsPlace(c, ".point");
        if (!take_array(c, points, INI_JSON_CORNERS)) return false;
        int p = 0;
        for (const cJSON* point = points->child; point; point = point->next, p++) {
            Place pointPlace(c, "[" + std::to_string(p) + "]");
            if (!take_object(c, point)) return false;
            const cJSON* x = cJSON_GetObjectItemCaseSensitive(point, "x");
            const cJSON* y = cJSON_GetObjectItemCaseSensitive(point, "y");
            if (x) {
                Place at(c, ".x");
                if (!take_real(c, x, 0.0, 1.0, &to->point[p].x)) return false;
            }
            if (y) {
                Place at(c, ".y");
                if (!take_real(c, y, 0.0, 1.0, &to->point[p].y)) return false;
            }
        }
    }
    return true;
}

/* Each item names its month; its numbers go into that month's window. */
bool take_day_sections(Check& c, const cJSON* item, DaySection* days)
{
    if (!take_array(c, item, INI_JSON_MONTHS)) return false;
    int i = 0;
    for (const cJSON* month = item->child; month; month = month->next, i++) {
        Place place(c, "[" + std::to_string(i) + "]");
        if (!take_object(c, month)) return false;
        const cJSON* number = cJSON_GetObjectItemCaseSensitive(month, "month");
        int64_t m;
        {
            Place at(c, ".month");
            if (!number) return c.fail("missing");
            if (!take_whole(c, number, 0, INI_JSON_MONTHS - 1, &m)) return false;
        }
        SoltTime* t = &days->time[m];
        if (!take_member(c, month, "hourStart", 0, HOUR_MAX, &t->hourStart)) return false;
        if (!take_member(c, month, "minStart", 0, MINUTE_MAX, &t->minStart)) return false;
        if (!take_member(c, month, "hourStop", 0, HOUR_MAX, &t->hourStop)) return false;
        if (!take_member(c, month, "minStop", 0, MINUTE_MAX, &t->minStop)) return false;
    }
    return true;
}

bool take_special(Check& c, const IniJsonKey& key, const cJSON* item)
{
    IniImport* w = c.work;
    int64_t v;
    switch (key.special) {
    case JS_CAPTURE_TIMEOUT:
        if (!take_whole(c, item, key.min, key.max, &v)) return false;
        w->captureTimeout = (int)v;
        return true;
    case JS_THRESHOLD:
        if (!take_whole(c, item, key.min, key.max, &v)) return false;
        w->tenths = (int)v;
        return true;
    case JS_ALARM_INTERVAL:
        if (!take_whole(c, item, key.min, key.max, &v)) return false;
        w->intervalMs = (int)v;
        return true;
    case JS_REGION:
        return take_regions(c, item, &w->snap.alarmRoi);
    case JS_TRIGGER:
        return take_text(c, item, JC_NONE, w->trigger, sizeof(w->trigger));
    case JS_DAY_SECTION:
        if (!take_day_sections(c, item, &w->snap.daySection)) return false;
        w->daySection = 1;
        return true;
    case JS_NONE:
        break;
    }
    return true;
}

/* A value equal to the stored one changes nothing: it is taken even where the stored value itself would not
 * pass the checks (a file edited by hand), so that a device's own document always imports. */
bool is_stored(const IniImport* w, const IniJsonKey& key, const cJSON* item)
{
    if (key.type == JT_TEXT) {
        return cJSON_IsString(item) && item->valuestring &&
               strncmp(item->valuestring, ini_json_text(&w->before, &key), key.size) == 0 &&
               strlen(item->valuestring) < key.size;
    }
    return cJSON_IsNumber(item) && item->valuedouble == (double)ini_json_get_number(&w->before, &key);
}

bool take_key(Check& c, const IniJsonKey& key, const cJSON* item)
{
    SystemConfig* snap = &c.work->snap;
    if (key.type == JT_SPECIAL) return take_special(c, key, item);
    bool stored = is_stored(c.work, key, item);
    if (key.type == JT_TEXT) {
        char text[INI_TEXT_FIELD_MAX];
        if (stored)
            snprintf(text, sizeof(text), "%s", item->valuestring);
        else if (!take_text(c, item, key.check, text, key.size))
            return false;
        /* The position is stored only in manual GPS mode ("gpsUpdateMode" comes first in its object). */
        if ((key.flags & JF_GPS_MANUAL) && snap->gpsInfo.mode != GPS_UPDATE_MANUAL) return true;
        memcpy(ini_json_text(snap, &key), text, strlen(text) + 1);
        return true;
    }
    int64_t v = ini_json_get_number(&c.work->before, &key);
    if (!stored && !take_whole(c, item, key.min, key.max, &v)) return false;
    ini_json_set_number(snap, &key, v);
    return true;
}

bool take_object_keys(Check& c, const IniJsonObject& desc, const cJSON* object)
{
    for (size_t i = 0; i < desc.count; i++) {
        const IniJsonKey& key = desc.keys[i];
        if (key.flags & JF_EXPORT_ONLY) continue;
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key.name);
        if (!item) continue;
        Place place(c, std::string(".") + key.name);
        if (!take_key(c, key, item)) return false;
    }
    return true;
}

/* Changes the setters would refuse, checked once the whole document is laid. */
bool check_refusals(Check& c)
{
    const IniImport* w = c.work;
    const CaptureInfo& cap = w->snap.captureInfo;
    const CaptureInfo& was = w->before.captureInfo;
    bool limitsChanged = cap.lowSpeedLimit != was.lowSpeedLimit || cap.highSpeedLimit != was.highSpeedLimit;
    if (limitsChanged && cap.highSpeedLimit != 0 && cap.lowSpeedLimit >= cap.highSpeedLimit) {
        c.where = "capture.lowSpeedLimit";
        return c.fail("must be below highSpeedLimit");
    }
    if (w->snap.securityInfo.sshPort == SSH_PORT_RESERVED && w->before.securityInfo.sshPort != SSH_PORT_RESERVED) {
        c.where = "security.sshPort";
        return c.fail("2020 is kept by the system");
    }
    return true;
}

}  // namespace

int ini_json_lay(const cJSON* root, IniImport* work, char* reason, size_t size)
{
    Check c;
    c.work = work;
    bool ok = true;
    if (!cJSON_IsObject(root)) {
        c.why = "the document is not a JSON object";
        ok = false;
    }
    for (int i = 0; ok && i < INI_JSON_OBJECTS; i++) {
        const IniJsonObject& desc = g_iniJsonObjects[i];
        const cJSON* object = cJSON_GetObjectItemCaseSensitive(root, desc.name);
        if (!object) continue;
        c.where = desc.name;
        ok = take_object(c, object) && take_object_keys(c, desc, object);
        work->present[i] = 1;
    }
    if (ok) ok = check_refusals(c);
    if (reason && size > 0) snprintf(reason, size, "%s", ok ? "" : c.why.c_str());
    return ok ? 0 : -1;
}
