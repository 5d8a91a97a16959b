/* The field tables and request checks of the settings resources. A table row says where a key lives in a
 * record and what it may hold; the same row shows the key in the get reply and takes it from a set. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "av_log.h"
#include "qz_ini.h"
#include "web_api_settings.h"

namespace {

// Sizes the stack buffers of web_fields_show and web_fields_take. The show side copies up to
// f.size - 1 characters without comparing against it, so a wider text field needs this raised
// first.
const size_t kTextMax = 512; /* the widest text field of a settings record */

// The record index is not checked: the caller's records array must have an entry for each index
// its table uses.
uint8_t* field_at(void* const* records, const WebField& f) { return (uint8_t*)records[f.record] + f.offset; }

// Multi-byte values go through memcpy, so the address needs no particular alignment. One- and
// two-byte fields are read as unsigned, so a stored int8_t of -1 would be shown as 255.
int64_t number_of(const uint8_t* p, WEB_FIELD_TYPE_E type)
{
    switch (type) {
    case WEB_FIELD_U8: return *p;
    case WEB_FIELD_U16: { uint16_t v; memcpy(&v, p, sizeof(v)); return v; }
    case WEB_FIELD_U32: { uint32_t v; memcpy(&v, p, sizeof(v)); return v; }
    case WEB_FIELD_S32: { int32_t v; memcpy(&v, p, sizeof(v)); return v; }
    default: return 0;
    }
}

// The casts narrow without a check, so the value must already be within the row's min and max, and
// those within the type: 300 in an 8-bit field would be stored as 44.
void set_number(uint8_t* p, WEB_FIELD_TYPE_E type, int64_t value)
{
    switch (type) {
    case WEB_FIELD_U8: *p = (uint8_t)value; break;
    case WEB_FIELD_U16: { uint16_t v = (uint16_t)value; memcpy(p, &v, sizeof(v)); break; }
    case WEB_FIELD_U32: { uint32_t v = (uint32_t)value; memcpy(p, &v, sizeof(v)); break; }
    case WEB_FIELD_S32: { int32_t v = (int32_t)value; memcpy(p, &v, sizeof(v)); break; }
    default: break;
    }
}

/* "H:MM" or "HH:MM" within a day. */
bool clock_ok(const char* text)
{
    const char* colon = strchr(text, ':');
    if (!colon) return false;
    size_t hourLen = (size_t)(colon - text), len = strlen(text);
    // The 3 stands for the colon and exactly two minute digits: "7:05" has hourLen 1 and length 4
    // and passes, "7:5" has length 3 and is refused.
    if (hourLen < 1 || hourLen > 2 || len != hourLen + 3) return false;
    for (size_t i = 0; i < len; i++) {
        if (i != hourLen && !isdigit((unsigned char)text[i])) return false;
    }
    // The first atoi stops at the colon, so it reads the hour alone.
    return atoi(text) <= 23 && atoi(colon + 1) <= 59;
}

bool port_ok(const char* text)
{
    size_t len = strlen(text);
    // Five digits are enough for 65535 and keep strtol far from overflow.
    if (len == 0 || len > 5) return false;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    long port = strtol(text, nullptr, 10);
    // A leading zero is refused, so "080" fails although its value is in range.
    return text[0] != '0' && port >= 1 && port <= 65535;
}

}  // namespace

int web_text_printable(const char* text) { return text && qz_ini_verify_str(text) == 0 ? 1 : 0; }

int web_field_text_ok(const WebField* field, const char* text)
{
    if (!field || !web_text_printable(text)) return 0;
    if ((field->flags & WEB_FIELD_NO_MARK) && strpbrk(text, "#;")) return 0;
    // An empty text is settled here, so the form checks below see only non-empty ones. A field
    // with several form flags must pass each of them.
    if (!text[0]) return (field->flags & WEB_FIELD_NEEDED) ? 0 : 1;
    if ((field->flags & WEB_FIELD_IPV4) && !web_is_ipv4(text)) return 0;
    if ((field->flags & WEB_FIELD_CLOCK) && !clock_ok(text)) return 0;
    if ((field->flags & WEB_FIELD_PORT) && !port_ok(text)) return 0;
    return 1;
}

void web_fields_show(cJSON* object, void* const* records, const WebField* fields, size_t count)
{
    char text[kTextMax];
    for (size_t i = 0; i < count; i++) {
        const WebField& f = fields[i];
        if (f.flags & WEB_FIELD_TAKE_ONLY) continue;
        const uint8_t* p = field_at(records, f);
        if (f.type != WEB_FIELD_TEXT) {
            // A double holds every 8, 16 and 32-bit integer exactly, so no digit is lost.
            cJSON_AddNumberToObject(object, f.key, (double)number_of(p, f.type));
            continue;
        }
        /* A stored text ends within its field, whatever the record held. */
        size_t len = (f.flags & WEB_FIELD_SECRET) ? 0 : strnlen((const char*)p, f.size - 1);
        memcpy(text, p, len);
        text[len] = '\0';
        cJSON_AddStringToObject(object, f.key, text);
    }
}

// Values are written as the loop goes, so callers should pass working copies of the records. A key
// that is neither taken nor bad leaves its field alone and the loop moves on.
int web_fields_take(const cJSON* object, void* const* records, const WebField* fields, size_t count,
                    const char** bad)
{
    char text[kTextMax];
    for (size_t i = 0; i < count; i++) {
        const WebField& f = fields[i];
        if (f.flags & WEB_FIELD_SHOW_ONLY) continue;
        uint8_t* p = field_at(records, f);
        WEB_KEY_E got;
        if (f.type == WEB_FIELD_TEXT) {
            // The limit is the smaller of field and buffer, so an accepted text and its terminator
            // fit both.
            got = web_json_get_text(object, f.key, text, f.size < sizeof(text) ? f.size : sizeof(text));
            if (got == WEB_KEY_TAKEN && !web_field_text_ok(&f, text)) got = WEB_KEY_BAD;
            // web_fields_show sends secrets as "", so an empty one coming back means unchanged and
            // must not overwrite the stored text.
            if (got == WEB_KEY_TAKEN && !((f.flags & WEB_FIELD_SECRET) && !text[0]))
                memcpy(p, text, strlen(text) + 1);
        } else {
            int64_t value = 0;
            got = web_json_get_int(object, f.key, f.min, f.max, &value);
            if (got == WEB_KEY_TAKEN) set_number(p, f.type, value);
        }
        if (got == WEB_KEY_BAD) {
            if (bad) *bad = f.key;
            return -1;
        }
    }
    return 0;
}

// When the text is no object, *bad is not written. Callers should set it to null beforehand;
// web_refuse then logs "the request" instead of a key.
int web_take_request(const char* text, void* const* records, const WebField* fields, size_t count, const char** bad)
{
    JsonGuard root(web_parse_object(text));
    if (!root.json) return -1;
    return web_fields_take(root.json, records, fields, count, bad);
}

int web_reply_fields(WebRespData* reply, void* const* records, const WebField* fields, size_t count)
{
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    web_fields_show(root.json, records, fields, count);
    return web_reply_object(reply, root.json);
}

// The caller owns the returned tree and must delete it, for instance through a JsonGuard. A parsed
// value of another type is deleted here.
cJSON* web_parse_object(const char* text)
{
    cJSON* root = web_json_parse(text);
    if (cJSON_IsObject(root)) return root;
    cJSON_Delete(root);
    return nullptr;
}

int check_ip_validity(const char* text)
{
    if (!text) return -1;
    int a = 0, b = 0, c = 0, d = 0;
    char s1 = 0, s2 = 0, s3 = 0, rest = 0;
    if (sscanf(text, "%d%c%d%c%d%c%d%c", &a, &s1, &b, &s2, &c, &s3, &d, &rest) != 7) return -1;
    if (s1 != '.' || s2 != '.' || s3 != '.') return -1;
    for (int n : {a, b, c, d}) {
        if (n < 0 || n > 255) return -1;
    }
    return 0;
}

int web_is_ipv4(const char* text)
{
    if (!text || !text[0] || strlen(text) > 15) return 0;
    for (const char* p = text; *p; p++) {
        if ((*p < '0' || *p > '9') && *p != '.') return 0;
    }
    return check_ip_validity(text) == 0 ? 1 : 0;
}

// Hands the code back so that a caller can log and return in one statement.
int web_store_failed(const char* name, int code)
{
    log_error("[API]---> {%s} failed(%d)", name, code);
    return code;
}

// The store's own code goes only to the log; the caller gets API_FAILURE whatever it was.
int web_store_write_failed(WebRespData* reply, const char* name, int code)
{
    web_store_failed(name, code);
    response_fail(reply);
    return API_FAILURE;
}

int web_refuse(WebRespData* reply, const char* handler, const char* key)
{
    log_warn("[API]---> {%s} refused: bad value of %s", handler, key ? key : "the request");
    response_fail(reply);
    return API_SUCCESS;
}

int web_reply_ok(WebRespData* reply)
{
    response_ok(reply);
    return API_SUCCESS;
}

// A null object leaves the reply untouched, while an object too long to fit leaves the failure
// object in it; both return API_FAILURE.
int web_reply_object(WebRespData* reply, const cJSON* object)
{
    if (!object) return API_FAILURE;
    return translate_json_string(object, reply) == 0 ? API_SUCCESS : API_FAILURE;
}
