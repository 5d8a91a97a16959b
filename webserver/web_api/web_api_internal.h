/* Inside the JSON API: route matching, authentication, the login lock and the neighbours the API reads.
 * Not for the channels; they use web_api.h. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "web_api.h"

/* Owns a cJSON tree (or null) for the length of a scope. */
struct JsonGuard {
    cJSON* json;
    explicit JsonGuard(cJSON* j) : json(j) {}
    ~JsonGuard() { cJSON_Delete(json); }
    JsonGuard(const JsonGuard&) = delete;
    JsonGuard& operator=(const JsonGuard&) = delete;
};

/* Clears a buffer that held a secret when the scope ends, in a way the compiler keeps. */
struct SecretWipe {
    void* data;
    size_t size;
    ~SecretWipe() { explicit_bzero(data, size); }
};

/* ---- Neighbours ------------------------------------------------------------------------------------------ */

/* What the API reads from other services and the clock. The default reads the store, the system flags, the
 * transfer layer and the monotonic clock; a test or a fuzz harness hands its own. */
typedef struct {
    int (*getUser)(UserInfo* info);
    int (*getSys)(SysInfo* info);
    const char* (*getMacBrief)(void);
    int (*getWebTimeout)(void);     /* seconds */
    int (*isTimeoutDisabled)(void); /* non-zero while the Type-C connection disables the time-out */
    int (*getDownloadStatus)(void); /* UPGRADE_STATUS_E */
    uint64_t (*nowMs)(void);        /* milliseconds of a clock that never jumps */
} WebApiSource;

const WebApiSource* web_api_source(void);
/* Replaces the neighbours (the record must outlive its use); null restores the default. */
void web_api_set_source(const WebApiSource* source);

/* ---- Route matching -------------------------------------------------------------------------------------- */

typedef enum {
    WEB_ROUTE_NONE = 0,     /* MQTT: no route carries the name */
    WEB_ROUTE_RESULT,       /* the router answers with result (HTTP: after authentication) */
    WEB_ROUTE_GET,          /* get handler */
    WEB_ROUTE_SET,          /* set handler (with the callback when isCgi) */
    WEB_ROUTE_PUBLIC,       /* public handler, no authentication */
    WEB_ROUTE_STORAGE,      /* storage handler with the query */
    WEB_ROUTE_UPLOAD,       /* TLS file upload into file */
    WEB_ROUTE_EXPORT_CFG,   /* record the configuration export, then API_DOWNLOAD_CFG */
    WEB_ROUTE_MQTT_ANSWER,  /* MQTT name answered by the router itself with result */
} WEB_ROUTE_E;

typedef struct {
    WEB_ROUTE_E kind;
    uint8_t auth;   /* HTTP Basic credentials required */
    int result;     /* WEB_ROUTE_RESULT, WEB_ROUTE_MQTT_ANSWER */
    WebGetHandler getHandler;
    WebSetHandler setHandler;
    uint8_t isCgi;
    WebPublicHandler publicHandler;
    WebStorageHandler storageHandler;
    const char* file; /* WEB_ROUTE_UPLOAD */
    int (*action)(WebRespData* reply); /* WEB_ROUTE_MQTT_ANSWER: done before answering, or null */
} WebRoute;

/* Where an HTTP request goes; every path leads somewhere (API_WEB_ROOT at the end). */
void web_api_match_http(const WebRequest* req, WebRoute* route);
/* Where an MQTT API name goes; WEB_ROUTE_NONE when nothing carries it. */
void web_api_match_mqtt(const char* name, WebRoute* route);

/* The families of HTTP paths: each looks the path up in its table and fills the route. */
void web_resp_entry_match(const WebRequest* req, WebRoute* route);
void web_public_entry_match(const WebRequest* req, WebRoute* route);
void web_storage_entry_match(const WebRequest* req, WebRoute* route);
/* The row of the MQTT table that carries the name, or WEB_ROUTE_NONE. */
void web_mqtt_entry_match(const char* name, WebRoute* route);

/* 1 when the request text equals text exactly; with nocase, letters compare without case. */
int web_str_equal(WebStr str, const char* text, int nocase);

/* The first row of a path table whose tag equals the whole path, compared without case; null when none. */
template <typename Row, size_t N> const Row* web_find_tag(const Row (&rows)[N], WebStr path)
{
    for (const Row& row : rows) {
        if (web_str_equal(path, row.tag, 1)) return &row;
    }
    return nullptr;
}

/* ---- Authentication and the login lock ------------------------------------------------------------------- */

/* 1 when a and b hold the same bytes; the time taken depends on neither content (each at most 63 bytes). */
int web_secure_equal(const char* a, size_t aLen, const char* b, size_t bLen);

#define WEB_AUTH_TRIES 4
#define WEB_AUTH_LOCK_MS 1800000ULL

/* Milliseconds the login stays locked, 0 when it is not (an expired lock gives back all tries). */
uint64_t web_auth_lock_remaining(void);
/* One failed attempt: a try less; the lock starts when none is left. */
void web_auth_count_failure(void);
/* A successful attempt gives back all tries. */
void web_auth_count_success(void);
uint8_t web_auth_tries_left(void);
/* Back to the state of the start (all tries, no lock). */
void web_auth_lock_reset(void);

/* ---- Router steps ---------------------------------------------------------------------------------------- */

/* Writes the body into path (replacing the file whole), replies OK and raises g_uploadCaFlag; API_SUCCESS, or
 * API_BAD_REQUEST for an empty body or a file that cannot be written. */
int save_file(const char* path, const WebRequest* hm, WebRespData* reply);
/* Records the configuration export as an operation. */
void web_api_record_export_cfg(void);
/* Turns a handler's result into the channel's answer: API_NO_SUPPORT (a handler not built yet) is answered as
 * a route that is not carried. */
int web_api_http_result(int result, WebRespData* resp);
