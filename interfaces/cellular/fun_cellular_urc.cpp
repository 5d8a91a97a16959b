/* The modem's reports (on the radio layer's report thread): SIM and PIN, network selection, APN,
 * registration and its loss, calls and SMS; and the cellular settings re-applied on cellular_thread.
 *
 * The PIN is offered at most once while the SIM asks for it, never again in the run after the SIM refused it
 * (until the PIN setting changes), and never automatically when the SIM has fewer than two attempts left
 * (the SIM itself remembers failed attempts over restarts: the last attempt is kept for a person). No PIN,
 * password or user name is written to a log. */
#include <stdio.h>
#include <string.h>

#include "av_log.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"
#include "fun_log.h"
#include "msg_server.h"
#include "ril.h"

namespace {

// Also set when too few attempts are left, so a repeated request neither offers the PIN nor logs
// that warning again. Ready, not ready, a PUK request, a changed PIN setting and
// cellular_pin_reset clear it.
std::atomic<int> g_pinOffered{0};  /* offered while the SIM asks for it */
std::atomic<int> g_pinRejected{0}; /* the SIM refused the stored PIN */
// Lifts the two-attempt minimum in on_cpin_required: a newly entered PIN may use the last attempt.
// Stays set until cellular_pin_reset.
std::atomic<int> g_pinChanged{0};  /* the PIN setting changed in this run */

// Texts longer than their ApnInfo field are cut by snprintf, still terminated. An authType outside
// 0 to 3 becomes 0: 3 stays 3, while 4 or -1 gives 0.
void build_apn(const CellularInfo& c, ApnInfo* apn)
{
    memset(apn, 0, sizeof *apn);
    snprintf(apn->apn_name, sizeof apn->apn_name, "%s", c.apn);
    apn->apn_type = APN_IP_TYPE_IPV4;
    snprintf(apn->user_name, sizeof apn->user_name, "%s", c.userName);
    snprintf(apn->passwd, sizeof apn->passwd, "%s", c.password);
    apn->auth_type = (ApnAuthType)(c.authType >= 0 && c.authType <= 3 ? c.authType : 0);
}

void set_apn(const CellularInfo& c)
{
    ApnInfo apn;
    build_apn(c, &apn);
    int ret = ril_setApnInfo(ril_getDefaultPdpContextId(), &apn);
    if (ret != 0) log_error("ril_setApnInfo failed ret = (%d)", ret);
    // explicit_bzero, because a plain memset of a local about to go out of scope may be optimised
    // away and leave the password on the stack.
    explicit_bzero(&apn, sizeof apn);
}

void notify(uint8_t isConnect)
{
    // Loaded once, so the test and the call use the same pointer even when another thread replaces
    // the callback in between.
    OnConnectChange cb = g_cellularConfig.connectStateCallback.load();
    if (cb) cb(isConnect);
}

/* ---- Reports ------------------------------------------------------------------------------------------ */

void on_modem_reset(RilResponseInfo*) { evt_queue(EVENT_TYPE_RESET_MODEM, process_modem_reset, 0); }

// Removes the pending registration notice before reporting 0. Unlike onNetworkDeregisteredUrc it
// leaves the dial-up, ping and wwan0 events queued.
void on_cfun_off(RilResponseInfo*)
{
    g_cellularConfig.isNetworkRegistered = 0;
    evt_remove_event(&g_event_list, EVENT_TYPE_NOTIFY_NETWORK_REGISTERED);
    notify(0);
}

void on_cpin_required(RilResponseInfo*)
{
    CellularInfo c = cellular_settings();
    if (!c.pinCode[0]) {
        log_warn("the SIM asks for its PIN, no PIN is configured");
        return;
    }
    if (g_pinRejected) {
        log_warn("the SIM asks for its PIN, the configured PIN was refused: not offered again");
        return;
    }
    // Test and set in one step: the first request finds 0 and goes on, the next finds 1 and
    // returns without spending another attempt.
    if (g_pinOffered.exchange(1)) return;
    int left = ril_getPinRemainTimes();
    // With 1 attempt left the PIN is held back unless its setting changed in this run; with 2 it
    // is offered. A negative count does not block the offer.
    if (left >= 0 && left < 2 && !g_pinChanged) {
        log_warn("the SIM asks for its PIN with %d attempt left: the PIN is not offered", left);
        return;
    }
    log_info("the SIM asks for its PIN: offering the configured PIN");
    ril_setPin(c.pinCode, (int)strlen(c.pinCode));
    explicit_bzero(&c, sizeof c);
}

// Leaves g_pinRejected alone, so a refused PIN stays withheld if the SIM asks for it again.
void on_cpuk_required(RilResponseInfo*) { g_pinOffered = 0; }

void on_pin_incorrect(RilResponseInfo*)
{
    g_pinRejected = 1;
    log_warn("the SIM refused the configured PIN");
}

// The PIN request is over, so a later one in the same run may be answered again. The network mode
// is then sent in the modem's numbering: setting 1 goes out as 3.
void on_cpin_ready(RilResponseInfo*)
{
    g_pinOffered = 0;
    CellularInfo c = cellular_settings();
    log_info("onCpinReady,try to set network select mode  selectType = (%d)", c.networkType);
    ril_setNetworkSelectType(convertNetworkType(c.networkType));
}

// Writes the APN here, before the dial-up event is queued, so dialling finds it set. The rest is
// spread over cellular_thread at 0, 100, 200 and 500 ms; a repeated report adds no second event
// while one of that type is pending.
void onNetworkRegisteredUrc(RilResponseInfo*)
{
    log_info("*************************onNetworkRegisteredUrc************************");
    g_cellularConfig.isNetworkRegistered = 1;
    CellularInfo c = cellular_settings();
    if (c.apn[0]) set_apn(c);
    // This is the effective enable. When it is 0 only dialling is left out: the wake-up events and
    // the registration notice are still queued.
    if (c.enable) evt_queue(EVENT_TYPE_START_QUECTEL_CM, process_start_quectel_cm, 0);
    evt_queue(EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER, process_create_tcp_client, 100);
    sfun_cellular_update_mqtt_at();
    sfun_cellular_reset_mqtt_connnection();
    evt_queue(EVENT_TYPE_MQTT_CLIENT, process_check_and_create_mqtt_client, 200);
    if (g_cellularConfig.connectStateCallback.load())
        evt_queue(EVENT_TYPE_NOTIFY_NETWORK_REGISTERED, process_notify_network_registered, 500);
    else
        log_warn(" onNetworkRegisteredUrc the connectStateCallback is null");
    explicit_bzero(&c, sizeof c);
}

void onNetworkDeregisteredUrc(RilResponseInfo* resp)
{
    // Only a SIM that is no longer ready allows a new PIN offer; a plain loss of registration
    // keeps the mark.
    if (resp && resp->type == RIL_URC_RESP_TYPE_CPIN_NOT_READY) g_pinOffered = 0;
    g_cellularConfig.isNetworkRegistered = 0;
    /* The registration notice still pending goes too: the listener must not hear 1 after this 0. */
    static const EventType_E kRemoved[] = {
        EVENT_TYPE_PING_DETECT,      EVENT_TYPE_START_QUECTEL_CM,          EVENT_TYPE_WWAN0_CHECK,
        EVENT_TYPE_WWAN0_IP_CHECK,   EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER, EVENT_TYPE_MQTT_CLIENT,
        EVENT_TYPE_MQTT_OPEN_NETWORK, EVENT_TYPE_MQTT_CONNECT,             EVENT_TYPE_MQTT_SUBSCIBE,
        EVENT_TYPE_NOTIFY_NETWORK_REGISTERED,
    };
    // Done before the stop is queued, so a pending start cannot dial again after it. A pending
    // MQTT close is not in the list and still runs.
    for (EventType_E type : kRemoved) evt_remove_event(&g_event_list, type);
    evt_queue(EVENT_TYPE_STOP_QUECTEL_CM, process_stop_quectel_cm, 0);
    notify(0);
}

// The number tells the wake-up's source: 1 for an SMS, where cellular_on_mqtt_report passes 0 for
// an MQTT message and 3 for a TCP connection.
void on_sms(RilResponseInfo*) { send_msg_soc_mqtt_wakeup(1); }

void on_call_state(RilResponseInfo* resp)
{
    if (resp->resultCode != 4) return;
    log_info(" [cellular] receive incomming call ");
    send_msg_mode_change_config();
}

/* Reactions by report type; a type without a row (answers, unknown values) does nothing. */
const struct {
    // One row per type: ril_urc_callback stops at the first match, so a second row for the same
    // type would never run.
    RilResponseType type;
    void (*handle)(RilResponseInfo* resp);
} kReports[] = {
    {RIL_URC_RESP_TYPE_MODEM_RESET, on_modem_reset},
    {RIL_URC_RESP_TYPE_CFUN_OFF, on_cfun_off},
    {RIL_URC_RESP_TYPE_CPIN_REQUIRED, on_cpin_required},
    {RIL_URC_RESP_TYPE_CPUK_REQUIRED, on_cpuk_required},
    {RIL_URC_RESP_TYPE_CPIN_READY, on_cpin_ready},
    {RIL_URC_RESP_TYPE_CPIN_NOT_READY, onNetworkDeregisteredUrc},
    {RIL_URC_RESP_TYPE_PIN_INCORRECT, on_pin_incorrect},
    {RIL_URC_RESP_TYPE_NETWORK_REGISTERED, onNetworkRegisteredUrc},
    {RIL_URC_RESP_TYPE_NETWORK_DEREGISTERED, onNetworkDeregisteredUrc},
    {RIL_URC_RESP_TYPE_MQTT_CONN_STATE_CHANGE, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_MQTT_OPEN_NETWORK_RESULT, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_MQTT_CLOSE_NETWORK_RESULT, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_MQTT_RECV_MSG, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_MQTT_CONN_RESULT, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_MQTT_SUBSCRIBE_RESULT, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_TCP_CLIENT_CONNECT_REQ, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_TCP_SOCKET_CREATE_FAILED, cellular_on_mqtt_report},
    {RIL_URC_RESP_TYPE_SMS_RECV_MSG, on_sms},
    {RIL_URC_RESP_TYPE_CALL_STATE_CHANGE, on_call_state},
};

// Covers the settings build_apn copies. A setting added there must be compared here too, or its
// change would not reach the modem.
bool apn_changed(const CellularInfo& a, const CellularInfo& b)
{
    return strcmp(a.apn, b.apn) != 0 || strcmp(a.userName, b.userName) != 0 || strcmp(a.password, b.password) != 0 ||
           a.authType != b.authType;
}

}  // namespace

int convertNetworkType(int networkType)
{
    switch (networkType) {
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

void cellular_pin_reset(void)
{
    g_pinOffered = 0;
    g_pinRejected = 0;
    g_pinChanged = 0;
}

// Handlers run inside this call on the report thread, so longer work such as dialling is queued as
// an event. They may rely on resp not being null.
void ril_urc_callback(RilResponseInfo* resp)
{
    if (!resp) return;
    log_info("ril_urc_callback  type = (%d)", (int)resp->type);
    for (const auto& row : kReports) {
        if (row.type == resp->type) {
            row.handle(resp);
            return;
        }
    }
}

void process_notify_network_registered(void) { notify(1); }

// Compares the stored settings with the service's copy, applies the differences and then replaces
// the copy. The old copy must be read before that, or no change would be seen.
void process_update_cellular_config(void)
{
    CellularConfig_t& g = g_cellularConfig;
    CellularInfo next;
    memset(&next, 0, sizeof next);
    fun_ini_get_cellular(&next);
    int enable = fun_ini_is_cellular_enable();
    log_debug("cellular.enable = %d ", next.enable);
    log_debug("fun_ini_is_cellular_enable = %d ", enable);
    CellularInfo old = cellular_settings();

    if (enable) {
        // Without registration nothing is queued here; onNetworkRegisteredUrc dials later from the
        // saved enable.
        if (!g.isDialed && g.isNetworkRegistered) evt_queue(EVENT_TYPE_START_QUECTEL_CM, process_start_quectel_cm, 0);
    } else {
        evt_queue(EVENT_TYPE_STOP_QUECTEL_CM, process_stop_quectel_cm, 0);
    }
    if (next.networkType != old.networkType) {
        log_info("network select type change from %d to %d  ", old.networkType, next.networkType);
        ril_setNetworkSelectType(convertNetworkType(next.networkType));
    }
    log_debug("pCellular.pingEnable = %d ", next.pingEnable);
    if (next.pingEnable) {
        // Without a dialled link no ping is queued. A ping already pending keeps its due time,
        // since the new event is refused.
        if (g.isDialed) {
            g.pingFailedCount = 0;
            evt_queue(EVENT_TYPE_PING_DETECT, process_ping_detect, 1000);
        }
    } else {
        log_info("stop Ping Detect ");
        g.pingFailedCount = 0;
        evt_remove_event(&g_event_list, EVENT_TYPE_PING_DETECT);
    }
    if (next.mtu != old.mtu && g.isDialed) cellular_set_mtu(next.mtu);
    bool pinChanged = strcmp(next.pinCode, old.pinCode) != 0;
    if (pinChanged) {
        log_info("the PIN setting changed");
        g_pinRejected = 0;
        g_pinOffered = 0;
        g_pinChanged = 1;
    }
    bool apnChanged = apn_changed(next, old);
    if (apnChanged) set_apn(next);
    // Readers of the copy, such as onNetworkRegisteredUrc, expect the effective enable, not the
    // stored one.
    next.enable = enable;
    // Replaced before the reset below, so a PIN request that follows the reset reads the new PIN.
    cellular_set_settings(&next);
    explicit_bzero(&next, sizeof next);
    explicit_bzero(&old, sizeof old);
    // Uses the results saved above, because both settings copies are already wiped.
    if (pinChanged || apnChanged) {
        LOG_REPORT(MAIN_OP, SUB_OP_CELLULAR, "apn or pin code configs changes, need to reset modem...");
        sfun_reset_modem();
    }
}
