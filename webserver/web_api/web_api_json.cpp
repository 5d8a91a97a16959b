/* Request values of the JSON API. Request texts come from outside the camera: each value is checked for its
 * type, its length or its range before a handler uses it, and a bad one is reported, never cut or wrapped. */
#include <math.h>
#include <string.h>

#include "web_api_internal.h"

cJSON* web_json_parse(const char* text)
{
    if (!text) return nullptr;
    return cJSON_ParseWithOpts(text, nullptr, 1);
}

WEB_KEY_E web_json_get_text(const cJSON* object, const char* key, char* out, size_t size)
{
    const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
    if (!item) return WEB_KEY_ABSENT;
    if (!cJSON_IsString(item) || !item->valuestring || !out || size == 0) return WEB_KEY_BAD;
    size_t len = strlen(item->valuestring);
    if (len >= size) return WEB_KEY_BAD;
    memcpy(out, item->valuestring, len + 1);
    return WEB_KEY_TAKEN;
}

WEB_KEY_E web_json_get_int(const cJSON* object, const char* key, int64_t min, int64_t max, int64_t* out)
{
    const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
    if (!item) return WEB_KEY_ABSENT;
    if (!cJSON_IsNumber(item) || !out) return WEB_KEY_BAD;
    double value = item->valuedouble;
    /* Beyond 2^53 a double no longer holds every whole number: such values are refused whatever the range. */
    if (!isfinite(value) || value != floor(value) || fabs(value) > 9007199254740992.0) return WEB_KEY_BAD;
    if (value < (double)min || value > (double)max) return WEB_KEY_BAD;
    *out = (int64_t)value;
    return WEB_KEY_TAKEN;
}
