/* The MQTT router: every API message {"devMac", "api", "data"} of the request topic comes here. A message
 * for another device is dropped. The names below are answered by the router itself; any other name is looked
 * up in the MQTT table. A name no route carries is answered "Not support". Runs on the MQTT client's thread,
 * beside the web server's; the handlers share state only through the store's locked accessors. */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "av_codec.h"
#include "av_log.h"
#include "fun_ini.h"
#include "web_api_internal.h"

namespace {

int reply_waiting(WebRespData* reply)
{
    response_by_code(reply, API_WAITING);
    return 0;
}

int sd_format(WebRespData* reply)
{
    fun_ini_storage_formating();
    return reply_waiting(reply);
}

int sd_remove(WebRespData* reply)
{
    fun_ini_storage_remove();
    return reply_waiting(reply);
}

int export_cfg(WebRespData* reply)
{
    (void)reply;
    web_api_record_export_cfg();
    return 0;
}

struct MqttAnswer {
    const char* name;
    int result;
    int (*action)(WebRespData* reply); /* done before answering, or null */
};

const MqttAnswer g_mqttAnswers[] = {
    {"get.device.status", API_DEV_STATUS, nullptr},
    {"cmd.sd.format", API_SD_FORMAT, sd_format},
    {"cmd.sd.remove", API_SD_REMOVE, sd_remove},
    {"upgrade.check", API_CHECK_UPGRADE, nullptr},
    {"log.export", API_LOG_EXPORT, nullptr},
    {"mcu.log.export", API_MCU_LOG_EXPORT, reply_waiting},
    {"cmd.snapshot", API_SNAPSHOT, nullptr},
    {"get.ir.value", API_IR_VALUE, nullptr},
    {"download.cfg", API_DOWNLOAD_CFG, export_cfg},
};

const size_t kNameSize = 64;
const size_t kMacCompare = 12;

/* The message is for this device when its "devMac" starts with the device's short MAC (without case). */
bool for_this_device(const cJSON* root)
{
    const cJSON* devMac = cJSON_GetObjectItemCaseSensitive(root, "devMac");
    if (!cJSON_IsString(devMac) || !devMac->valuestring || !devMac->valuestring[0]) return false;
    const char* mac = web_api_source()->getMacBrief();
    if (!mac) return false;
    char given[kNameSize];
    snprintf(given, sizeof(given), "%s", devMac->valuestring);
    return strncasecmp(given, mac, kMacCompare) == 0;
}

/* An API name goes back in the reply envelope: only names made of letters, digits, '.', '_' and '-' are
 * taken; any other stays empty (and no route carries it). */
void copy_name(const cJSON* root, char* name)
{
    name[0] = '\0';
    const cJSON* api = cJSON_GetObjectItemCaseSensitive(root, "api");
    if (!cJSON_IsString(api) || !api->valuestring) return;
    const char* text = api->valuestring;
    size_t len = strnlen(text, kNameSize);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!isalnum(c) && c != '.' && c != '_' && c != '-') {
            char shown[kNameSize];
            av_printable_copy(shown, sizeof(shown), text, len);
            log_warn("[API]---> refused api name %s", shown);
            return;
        }
    }
    snprintf(name, kNameSize, "%.*s", (int)(kNameSize - 1), text);
}

int run_set(const WebRoute& route, const cJSON* root, WebRespData* resp, MsgCallback callback, bool* ran)
{
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
    char* text = data ? cJSON_PrintUnformatted(data) : nullptr;
    if (!text) return API_FAILURE;
    int result = route.setHandler(resp, text, nullptr, callback);
    cJSON_free(text);
    *ran = true;
    return result;
}

/* The whole message of len bytes (need not be NUL-terminated). */
int route_message(char* name, WebRespData* resp, const char* msg, size_t len, MsgCallback callback)
{
    if (name) name[0] = '\0';
    if (!resp || !msg) return API_FAILURE;
    JsonGuard root(cJSON_ParseWithLength(msg, len));
    if (!cJSON_IsObject(root.json) || !for_this_device(root.json)) return API_FILTER;

    char apiName[kNameSize];
    copy_name(root.json, apiName);
    if (name) snprintf(name, kNameSize, "%s", apiName);
    log_info("[API]---> cmd = %s", apiName);

    WebRoute route;
    web_api_match_mqtt(apiName, &route);
    bool ran = false;
    int result = API_FAILURE;
    switch (route.kind) {
    case WEB_ROUTE_MQTT_ANSWER:
        if (route.action) route.action(resp);
        return route.result;
    case WEB_ROUTE_GET:
        result = route.getHandler(resp, nullptr, nullptr);
        ran = true;
        break;
    case WEB_ROUTE_SET:
        result = run_set(route, root.json, resp, callback, &ran);
        break;
    default:
        result = API_NO_SUPPORT;
        break;
    }
    if (result == API_NO_SUPPORT) {
        response_by_code(resp, API_NO_SUPPORT);
        return API_FAILURE;
    }
    /* The delta update's handler writes its own reply; its wait job follows. */
    if (ran && strcmp(apiName, "dfota.cellular") == 0) return API_DFOTA_CELLULAR;
    if (result == API_FAILURE) response_fail(resp);
    return result;
}

}  // namespace

void web_api_match_mqtt(const char* name, WebRoute* route)
{
    memset(route, 0, sizeof(*route));
    if (!name) return;
    for (const MqttAnswer& answer : g_mqttAnswers) {
        if (strcmp(answer.name, name) == 0) {
            route->kind = WEB_ROUTE_MQTT_ANSWER;
            route->result = answer.result;
            route->action = answer.action;
            return;
        }
    }
    web_mqtt_entry_match(name, route);
}

int handle_mqtt_api_request(char* name, WebRespData* resp, const char* msg, MsgCallback callback)
{
    return route_message(name, resp, msg, msg ? strlen(msg) : 0, callback);
}

int web_api_handle(void* connection, const WebRequest* req, char* name, WebRespData* resp, MsgCallback callback)
{
    if (!req) return API_FAILURE;
    if (req->transport == WEB_TRANSPORT_MQTT) {
        const char* msg = req->body.ptr ? req->body.ptr : "";
        return route_message(name, resp, msg, req->body.ptr ? req->body.len : 0, callback);
    }
    return handle_mg_request(connection, req, resp, callback);
}
