/* MQTT connection resource (over HTTP only): the broker's address, credentials, client id, QoS and TLS. A
 * change, or a TLS file uploaded meanwhile, makes the MQTT client reconnect (the store raises the event).
 * The store keeps no client id from here. */
#include <string.h>

#include "fun_ini.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

const WebField g_mqttFields[] = {
    WEB_NUM(MqttInfo, QOS, "QOS", 0, 2, 0),
    WEB_TEXT(MqttInfo, name, "name", 0),
    WEB_TEXT(MqttInfo, password, "password", WEB_FIELD_SECRET),
    WEB_TEXT(MqttInfo, host, "host", 0),
    WEB_TEXT(MqttInfo, port, "port", WEB_FIELD_PORT),
    WEB_TEXT(MqttInfo, id, "id", 0),
    WEB_NUM(MqttInfo, tlsEnable, "tlsEnable", 0, 1, 0),
    WEB_NUM(MqttInfo, tlsType, "tlsType", 0, 255, 0),
};

}  // namespace

int get_mqtt_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    MqttInfo info;
    SecretWipe wipe{&info, sizeof(info)};
    int ret = fun_ini_get_mqtt(&info);
    if (ret != 0) return web_store_failed("get_mqtt_info", ret);
    void* records[] = {&info};
    return web_reply_fields(reply, records, g_mqttFields, WEB_FIELD_COUNT(g_mqttFields));
}

int set_mqtt_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    MqttInfo info;
    SecretWipe wipe{&info, sizeof(info)};
    int ret = fun_ini_get_mqtt(&info);
    if (ret != 0) return web_store_failed("set_mqtt_info", ret);
    void* records[] = {&info};
    const char* bad = nullptr;
    if (web_take_request(text, records, g_mqttFields, WEB_FIELD_COUNT(g_mqttFields), &bad) != 0) return web_refuse(reply, "set_mqtt_info", bad);
    /* The upload flag is handed on but left for the capture set to clear. */
    ret = fun_ini_set_mqtt(&info, g_uploadCaFlag.load());
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_mqtt", ret);
    return web_reply_ok(reply);
}
