/* What the settings resources of the JSON API share: field tables that describe a resource's keys once
 * (record field, type, bounds, checks) for both its get reply and its set, the request checks, and the
 * replies and log lines every settings handler writes.
 *
 * A set starts from the stored records and takes each key the request carries, so a set that carries only
 * some keys keeps the stored values of the others. Every taken value is checked first (type, length,
 * bounds, the texts' characters): one bad value refuses the whole request before anything is stored or
 * sent. Secret fields (passwords, keys, PINs, tokens) go out as empty texts, and an empty text in a set
 * keeps the stored secret, so a get followed by a set of the same object never wipes one. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "web_api_internal.h"

/* ---- Field tables ---------------------------------------------------------------------------------------- */

typedef enum {
    WEB_FIELD_U8 = 0,
    WEB_FIELD_U16,
    WEB_FIELD_U32,
    WEB_FIELD_S32,
    WEB_FIELD_TEXT, /* char[size]: at most size - 1 characters */
} WEB_FIELD_TYPE_E;

enum {
    WEB_FIELD_SECRET = 1u << 0,    /* shown as ""; an empty text in a set keeps the stored one */
    WEB_FIELD_NO_MARK = 1u << 1,   /* refused when it holds '#' or ';' */
    WEB_FIELD_IPV4 = 1u << 2,      /* empty or a dotted IPv4 address (web_is_ipv4) */
    WEB_FIELD_NEEDED = 1u << 3,    /* with WEB_FIELD_IPV4: not empty either */
    WEB_FIELD_CLOCK = 1u << 4,     /* empty or a time of day "H:MM" */
    WEB_FIELD_PORT = 1u << 5,      /* a text: empty or a TCP port 1 to 65535 in decimal */
    WEB_FIELD_SHOW_ONLY = 1u << 6, /* in the get reply only */
    WEB_FIELD_TAKE_ONLY = 1u << 7, /* taken by the set only */
};

typedef struct {
    const char* key;
    uint8_t record; /* index into the records handed to the helpers */
    WEB_FIELD_TYPE_E type;
    size_t offset;
    size_t size;
    int64_t min; /* numbers: the accepted values */
    int64_t max;
    uint32_t flags;
} WebField;

template <typename T, bool = std::is_enum_v<T>> struct WebFieldBase {
    using type = T;
};
template <typename T> struct WebFieldBase<T, true> {
    using type = std::underlying_type_t<T>;
};

template <typename T> constexpr WEB_FIELD_TYPE_E web_field_type()
{
    if constexpr (std::is_array_v<T>) {
        static_assert(std::is_same_v<std::remove_extent_t<T>, char>, "text fields are char arrays");
        return WEB_FIELD_TEXT;
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "numeric fields are integers");
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "8, 16 or 32-bit fields");
        if constexpr (sizeof(T) == 1) return WEB_FIELD_U8;
        if constexpr (sizeof(T) == 2) return WEB_FIELD_U16;
        if constexpr (std::is_signed_v<typename WebFieldBase<T>::type>) return WEB_FIELD_S32;
        return WEB_FIELD_U32;
    }
}

/* A numeric field of record index rec (the record type Rec) with the accepted values lo to hi. */
#define WEB_NUM_AT(rec, Rec, member, key, lo, hi, flags) \
    {key, rec, web_field_type<decltype(Rec::member)>(), offsetof(Rec, member), sizeof(Rec::member), lo, hi, flags}
/* A text field of record index rec. */
#define WEB_TEXT_AT(rec, Rec, member, key, flags) \
    {key, rec, web_field_type<decltype(Rec::member)>(), offsetof(Rec, member), sizeof(Rec::member), 0, 0, flags}
#define WEB_NUM(Rec, member, key, lo, hi, flags) WEB_NUM_AT(0, Rec, member, key, lo, hi, flags)
#define WEB_TEXT(Rec, member, key, flags) WEB_TEXT_AT(0, Rec, member, key, flags)

#define WEB_FIELD_COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Adds the shown fields of the records to the object, in table order; secrets as empty texts. */
void web_fields_show(cJSON* object, void* const* records, const WebField* fields, size_t count);
/* Takes the fields the request object carries into the records (which hold the stored values). 0; -1 at the
 * first bad value, whose key goes to *bad (the records may then hold part of the request: store nothing). */
int web_fields_take(const cJSON* object, void* const* records, const WebField* fields, size_t count,
                    const char** bad);
/* The set request's fields taken as web_fields_take does; -1 also when the text is no JSON object. */
int web_take_request(const char* text, void* const* records, const WebField* fields, size_t count, const char** bad);
/* The records' shown fields as the reply; API_SUCCESS, or API_FAILURE when the reply cannot be built. */
int web_reply_fields(WebRespData* reply, void* const* records, const WebField* fields, size_t count);
/* 1 when the text passes the field's checks (characters, '#' and ';', address, clock or port form). */
int web_field_text_ok(const WebField* field, const char* text);

/* ---- Request checks --------------------------------------------------------------------------------------- */

/* The set request as a JSON object, or null when it is none (a malformed or empty body, a bare value). */
cJSON* web_parse_object(const char* text);
/* 0 when the text reads as four decimal integers joined by "." and nothing after (as "%d%c%d%c%d%c%d%c"
 * reads it: signs, leading zeros and blanks before a number are let through) each within 0 to 255; -1 for
 * any other text and for null. */
int check_ip_validity(const char* text);
/* 0 when the coordinate text holds only digits, a leading '-' and at most one '.' (an empty text passes);
 * more than pointNum decimals are cut off in place. -1 for any other text, null or a negative pointNum. */
int check_gps_validity(char* gps, int pointNum);
/* 1 for a dotted IPv4 address of four decimal numbers 0 to 255 made of digits and dots only, else 0. */
int web_is_ipv4(const char* text);
/* 1 for a printable text (no control characters) that the settings file can hold, else 0. */
int web_text_printable(const char* text);

/* ---- Replies and log lines ---------------------------------------------------------------------------------- */

/* The store-failure line "[API]---> {name} failed(code)"; returns code. */
int web_store_failed(const char* name, int code);
/* A store write that failed: the store-failure line, the failure object; API_FAILURE. */
int web_store_write_failed(WebRespData* reply, const char* name, int code);
/* A refused request: the warning names the handler and the key, the reply is the failure object, and the
 * result API_SUCCESS (nothing was stored or sent). */
int web_refuse(WebRespData* reply, const char* handler, const char* key);
/* The OK object; API_SUCCESS. */
int web_reply_ok(WebRespData* reply);
/* The object as the reply; API_SUCCESS, or API_FAILURE when it cannot be printed whole (the reply is then
 * the failure object). */
int web_reply_object(WebRespData* reply, const cJSON* object);
