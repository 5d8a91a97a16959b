/* The JSON API of the camera: one set of resource handlers reached over two channels, HTTP requests of the
 * configuration-mode web server and API messages that arrive over MQTT. This header holds what both channels
 * and their callers share: the request view handed to the router, the reply record, the API result codes, the
 * two routers and the reply builders.
 *
 * The request view knows no server library: the web server fills it from its own request, the MQTT side from
 * the message. Every text of the view is a pointer with a length, not necessarily NUL-terminated; the router
 * never reads past a length.
 *
 * Costs: a request is handled on the caller's thread; the router copies a JSON body once (at most
 * WEB_API_MAX_BODY bytes) and a reply is at most WEB_RESP_DATA_SIZE bytes in the caller's record. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "fun_ini.h"
#include "fun_log.h"

struct cJSON;

/* ---- Result codes (shared by both channels and their callers) ------------------------------------------ */

typedef enum {
    API_SUCCESS = 0,             /* handled; the reply text (if any) is ready */
    API_FAILURE = -1,            /* failed; reply text as written */
    API_NO_SUPPORT = -2,         /* reply code of an MQTT name that no route carries */
    API_DEMOTION_LIMIT = -3,     /* reply code of a refused firmware downgrade */
    API_WEB_ROOT = 1,            /* no API path: serve the static web pages */
    API_SNAPSHOT = 2,            /* take and send a live snapshot */
    API_IR_VALUE = 3,            /* ask the MCU for the light sensor value */
    API_DEV_STATUS = 4,          /* ask the MCU for battery data and answer the device status */
    API_SET_IMAGE = 5,           /* image request waiting on the MCU */
    API_SD_FORMAT = 6,           /* start the SD card format job */
    API_SET_CAPTURE = 7,         /* capture request waiting on the MCU */
    API_SYNC_GPS = 8,            /* start the GPS time and position sync */
    API_SYNC_AUTO_TIME = 9,      /* start the network time sync job */
    API_SD_SEARCH = 10,          /* picture search answered through the callback */
    API_SD_EXPORT = 11,          /* picture export answered through the callback */
    API_CMD_EXECUTE = 12,        /* command handed to the callback to be run */
    API_SD_REMOVE = 13,          /* start the SD card removal job */
    API_LOG_EXPORT = 21,         /* export the event log */
    API_MCU_LOG_EXPORT = 22,     /* ask the MCU for its log */
    API_CHECK_UPGRADE = 31,      /* start the firmware version check job */
    API_UPGRADE_ONLINE = 32,     /* a download or online upgrade was started: run its progress job */
    API_DFOTA_CELLULAR = 33,     /* a modem delta update was started: run its wait job */
    API_TEST_PUSH = 41,          /* test push: answered OK, then the test-push job */
    API_SUCC_WITHOUT_COUNT = 42, /* success that is no user activity for the web idle timer */
    API_FAIL_WITHOUT_COUNT = 43, /* failure that is no user activity */
    API_FILTER = 44,             /* MQTT message meant for another device: no reply, no activity */
    API_MJPEG_STREAM = 51,       /* start the MJPEG preview stream */
    API_DOWNLOAD_CFG = 61,       /* send the configuration as a JSON download */
    API_WAITING = 101,           /* reply code "Executing, please wait" */
    API_REQ_OK = 200,            /* HTTP status values used as results */
    API_BAD_REQUEST = 400,       /* no route, or a refused request (a written reply text is the body) */
    API_UNAUTHORIZED = 401,      /* failed authentication or a refused user change */
    API_FORBIDDEN = 403,
    API_NOT_FOUND = 404,
    API_SERVER_ERROR = 500,      /* the handler could not do the work */
    API_NOT_IMPLEMENTED = 501,
} API_RESULT_E;

/* ---- The request view ------------------------------------------------------------------------------------ */

typedef enum { WEB_TRANSPORT_HTTP = 0, WEB_TRANSPORT_MQTT = 1 } WEB_TRANSPORT_E;

/* A text of the request: len bytes at ptr (ptr may be null when len is 0). */
typedef struct {
    const char* ptr;
    size_t len;
} WebStr;

typedef struct {
    WebStr name;
    WebStr value;
} WebHeader;

typedef struct {
    WEB_TRANSPORT_E transport;
    WebStr method;  /* HTTP: the request method as sent */
    WebStr path;    /* HTTP: the path as sent (not decoded), without the query */
    WebStr query;   /* HTTP: the query string after '?', without it */
    const WebHeader* headers; /* HTTP: headerCount headers in the order received */
    size_t headerCount;
    WebStr body;    /* HTTP: the request body; MQTT: the whole message */
} WebRequest;

/* The first header of that name (compared without case), or null. */
const WebStr* web_request_header(const WebRequest* req, const char* name);

/* Largest JSON body the router hands to a handler; a longer one is refused. */
#define WEB_API_MAX_BODY 65536

/* ---- Replies and callbacks ------------------------------------------------------------------------------- */

#define WEB_RESP_DATA_SIZE 4096

/* The reply text of one request. The caller clears it before each request. */
typedef struct {
    char data[WEB_RESP_DATA_SIZE]; /* NUL-terminated */
    int dataLen;                   /* the text's length plus one; 0: no reply text written */
} WebRespData;

/* The channel's callback for answers or follow-ups a handler cannot write into its reply:
 * (connection or null, API result code, data, data length in bytes). Called only when one was given. */
typedef void (*MsgCallback)(void* connection, int code, const void* data, int dataLen);

/* Handler kinds; all return an API result code. The request text is NUL-terminated; over MQTT a get handler
 * is given null and a set handler the compact JSON text of the message's "data" member. The connection is
 * the HTTP connection, null over MQTT. */
typedef int (*WebGetHandler)(WebRespData* reply, const char* text, void* connection);
typedef int (*WebSetHandler)(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
typedef int (*WebPublicHandler)(WebRespData* reply, const char* body);
typedef int (*WebStorageHandler)(const char* query, int queryLen, void* connection, MsgCallback callback);

/* ---- Route rows ------------------------------------------------------------------------------------------ */

#define WEB_TAG_SIZE 64

typedef struct {
    char tag[WEB_TAG_SIZE]; /* the path */
    WebGetHandler getHandler;
    WebSetHandler setHandler;
    uint8_t isCgi; /* 1: the set handler is given the caller's callback */
} WebRespEntry;

typedef struct {
    char tag[WEB_TAG_SIZE];
    WebPublicHandler handler;
} WebPublicRespEntry;

typedef struct {
    char tag[WEB_TAG_SIZE];
    WebStorageHandler handler;
} WebStorageRespEntry;

typedef struct {
    char tagGet[WEB_TAG_SIZE]; /* "none" without a get handler */
    WebGetHandler getHandler;
    char tagPost[WEB_TAG_SIZE]; /* "none" without a set handler */
    WebSetHandler setHandler;
} WebMqttRespEntry;

#define WEB_RESP_ROWS 40
#define WEB_PUBLIC_ROWS 2
#define WEB_STORAGE_ROWS 2
#define WEB_MQTT_ROWS 40

extern const WebRespEntry g_respHandlers[WEB_RESP_ROWS];
extern const WebPublicRespEntry g_publicRespHandlers[WEB_PUBLIC_ROWS];
extern const WebStorageRespEntry g_storageRespHandlers[WEB_STORAGE_ROWS];
extern const WebMqttRespEntry g_respMattHandlers[WEB_MQTT_ROWS];

/* Set to 1 after a TLS file was uploaded; the MQTT settings setters hand it to the store and clear it. */
extern std::atomic<uint8_t> g_uploadCaFlag;

/* ---- Routers --------------------------------------------------------------------------------------------- */

/* 0 when the request carries HTTP Basic credentials equal to the stored web user and password and the login
 * is not locked; else API_UNAUTHORIZED. Wrong credentials count as a failed login attempt. The channels call
 * it for what the router does not see (upload bodies). */
int check_auth(const WebRequest* hm);

/* One complete HTTP request (web server thread). API_FAILURE for a null request. */
int handle_mg_request(void* connection, const WebRequest* hm, WebRespData* resp, MsgCallback callback);
/* One API message over MQTT: msg is the whole payload, NUL-terminated; the message's API name is copied into
 * name (a buffer of 64 characters) for the reply envelope. API_FILTER for a message of another device. */
int handle_mqtt_api_request(char* name, WebRespData* resp, const char* msg, MsgCallback callback);
/* Either router by the view's transport; over MQTT the body is the message (it need not be NUL-terminated),
 * and name a buffer of 64 characters (may be null over HTTP). */
int web_api_handle(void* connection, const WebRequest* req, char* name, WebRespData* resp, MsgCallback callback);

/* 1 when a request that ended with this result counts as user activity for the web idle timer: over HTTP
 * every result but API_WEB_ROOT (static files), API_SUCC_WITHOUT_COUNT and API_FAIL_WITHOUT_COUNT; over MQTT
 * every result but API_FILTER. */
int web_api_is_activity(WEB_TRANSPORT_E transport, int result);
/* Restarts the web idle time-out when the result counts as activity; the channels call it after each request. */
void web_api_note_activity(WEB_TRANSPORT_E transport, int result);

/* ---- Reply builders (each overwrites data and dataLen of the reply and touches nothing else) ------------- */

/* Prints the value compactly into the reply; 0. A text that does not fit the reply (4,095 characters) is
 * never cut into broken JSON: the reply becomes the failure object and the result is -1. When the value
 * cannot be printed the reply stays as it was, -1. */
int translate_json_string(const cJSON* json, WebRespData* reply);
/* 0 "OK", -2 "Not support", 101 "Executing, please wait", any other code "Fail". */
const char* response_msg(int code);
/* {"code": code, "result": response_msg(code)}. */
void response_by_code(WebRespData* reply, int code);
void response_ok(WebRespData* reply);   /* {"code":0,"result":"OK"} */
void response_fail(WebRespData* reply); /* {"code":-1,"result":"Fail"} */
void translate_response_ok(WebRespData* reply);
void translate_response_fail(WebRespData* reply);
void translate_fail_by_msg(WebRespData* reply, const char* text); /* {"code":-1,"result": text} */
void translate_cmd_msg(WebRespData* reply, const char* text);     /* {"code":0,"result": text} */
int translate_ir_light_info(WebRespData* reply, int value);       /* {"sensorValue": value}; 0 */
/* The device status object {"uptime", "batteryLevel", "batteryHealth", "powerSupply", "latitude",
 * "longtitude", "altitude"}; 0. */
int translate_status_info(WebRespData* reply, StatusInfo info);
/* "startTime" and "endTime" ("YYYY-MM-DD hh:mm:ss") of a JSON text into the search; a field whose text is
 * absent, empty, not a string or no valid date keeps what the caller set. */
void translate_log_search_info(LogSearch* search, const char* text);
/* The same on the "data" member of a whole MQTT message. */
void translate_mqtt_log_search_info(LogSearch* search, const char* msg);

/* ---- Reading request values (outside input: every value is checked before it is used) ------------------- */

typedef enum {
    WEB_KEY_ABSENT = 0, /* no such key: keep the stored value */
    WEB_KEY_TAKEN = 1,  /* the value was checked and stored in out */
    WEB_KEY_BAD = -1,   /* present but of another type, too long or out of range: refuse the request */
} WEB_KEY_E;

/* A JSON text parsed whole (nothing but blanks may follow the value); null when malformed. Free with
 * cJSON_Delete. */
cJSON* web_json_parse(const char* text);
/* A string of at most size - 1 characters into out. out is untouched unless the key is taken. */
WEB_KEY_E web_json_get_text(const cJSON* object, const char* key, char* out, size_t size);
/* A number that is a whole value within [min, max] into out. out is untouched unless the key is taken. */
WEB_KEY_E web_json_get_int(const cJSON* object, const char* key, int64_t min, int64_t max, int64_t* out);

/* ---- HTTP reply bytes ------------------------------------------------------------------------------------- */

/* "HTTP/1.1 <status> <reason>\r\nContent-Length: <n>\r\n\r\n" followed by the text and "\n", n counting both,
 * into out (replacing it). Statuses 200, 400, 401, 403, 404 and 500. 0, or -1 for another status. */
int web_http_text(int status, const char* text, size_t textLen, std::string* out);
/* The text reply of a reply record: its text up to the first NUL, at most dataLen - 1 bytes. */
int web_http_resp(int status, const WebRespData* resp, std::string* out);
/* The fixed page of status 400, 401, 403, 404 or 500 with its status line. 0, or -1 for another status. */
int web_http_page(int status, std::string* out);
