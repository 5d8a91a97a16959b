/* The modem's wake-up channels (its own MQTT client and TCP listener, which keep the sleeping camera
 * reachable): not built yet. The events and reports already reach their entry points here; a message on the
 * wake topic, a TCP connection and an SMS are passed to the MCU, and a drop of the modem's MQTT connection
 * recycles the client as an event on cellular_thread. */
#include "av_log.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"
#include "msg_server.h"

namespace {
void not_built(void) { log_once(LOG_WARN, "[4G]---> modem wake-up channels not built"); }
}  // namespace

void init_mqtt_client_info(void) {}

int sfun_cellular_update_mqtt_at(void)
{
    not_built();
    return -1;
}

void sfun_cellular_reset_mqtt_connnection(void) {}
int cellular_mqtt_waiting(void) { return 0; }
void process_create_tcp_client(void) { not_built(); }
void process_check_and_create_mqtt_client(void) { not_built(); }
void create_new_mqtt_client(void) { not_built(); }
void close_mqtt_client(void) { not_built(); }
void process_mqtt_connect(void) { not_built(); }
void process_mqtt_subscribe(void) { not_built(); }

void cellular_on_mqtt_report(RilResponseInfo* resp)
{
    switch (resp->type) {
    case RIL_URC_RESP_TYPE_MQTT_CONN_STATE_CHANGE:
        log_debug("onMqttConnectionStateChange , resultCode = (%d)", resp->resultCode);
        evt_queue(EVENT_TYPE_MQTT_CLOSE_NETWORK, close_mqtt_client, 0);
        break;
    case RIL_URC_RESP_TYPE_MQTT_RECV_MSG:
        log_info("onMqttRecvMsg ... ");
        send_msg_soc_mqtt_wakeup(0);
        break;
    case RIL_URC_RESP_TYPE_TCP_CLIENT_CONNECT_REQ: send_msg_soc_mqtt_wakeup(3); break;
    case RIL_URC_RESP_TYPE_TCP_SOCKET_CREATE_FAILED:
        evt_queue(EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER, process_create_tcp_client, 2000);
        break;
    default: log_debug("resultCode = (%d)", resp->resultCode); break;
    }
}

int fun_cellular_update_mqtt(void)
{
    not_built();
    return -1;
}
