/* System resources, continued: the SSH server and the cellular status. */
#include <string.h>

#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

/* A port the system keeps for itself; the store refuses it too. */
const int64_t kReservedSshPort = 2020;

// The same table serves both directions: the reader shows these two members and the setter takes
// them, with 0 to 1 and 1 to 65535 as the bounds of an accepted value, so port 0 is refused.
const WebField g_securityFields[] = {
    WEB_NUM(SecurityInfo, sshEnable, "sshEnable", 0, 1, 0),
    WEB_NUM(SecurityInfo, sshPort, "sshPort", 1, 65535, 0),
};

/* The cellular status reply: every key from the modem's status but the traffic counter, which is the one
 * of the cellular settings. */
const WebField g_cellularStatusFields[] = {
    WEB_TEXT(CellularStatus, isp, "isp", 0),
    WEB_TEXT(CellularStatus, connectStatus, "connectStatus", 0),
    WEB_TEXT(CellularStatus, simStatus, "simStatus", 0),
    WEB_NUM(CellularStatus, signalStrength, "signalStrength", 0, 0, 0),
    WEB_TEXT(CellularStatus, imei, "imei", 0),
    WEB_TEXT(CellularStatus, imsi, "imsi", 0),
    WEB_TEXT(CellularStatus, iccid, "iccid", 0),
    WEB_TEXT(CellularStatus, ipAddr, "ipAddr", 0),
    WEB_TEXT(CellularStatus, subMask, "subMask", 0),
    WEB_TEXT(CellularStatus, gateway, "gateway", 0),
    WEB_TEXT(CellularStatus, dns, "dns", 0),
    WEB_NUM_AT(1, CellularInfo, traffic, "dataMonthly", 0, 0, 0),
};

}  // namespace

int get_security_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    SecurityInfo info;
    int ret = fun_ini_get_security(&info);
    if (ret != 0) return web_store_failed("get_security_info", ret);
    void* records[] = {&info};
    return web_reply_fields(reply, records, g_securityFields, WEB_FIELD_COUNT(g_securityFields));
}

int set_security_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    SecurityInfo stored;
    int ret = fun_ini_get_security(&stored);
    if (ret != 0) return web_store_failed("set_security_info", ret);
    // The request is laid over a copy, so that a key it leaves out keeps its stored value and the
    // checks below can compare old with new.
    SecurityInfo next = stored;
    void* records[] = {&next};
    const char* bad = nullptr;
    if (web_take_request(text, records, g_securityFields, WEB_FIELD_COUNT(g_securityFields), &bad) != 0) return web_refuse(reply, "set_security_info", bad);
    // Only a move to the reserved port is refused here: from 22 to 2020 fails, while a record that
    // already holds 2020 passes this check and can still have its sshEnable switched.
    if (next.sshPort != stored.sshPort && next.sshPort == kReservedSshPort)
        return web_refuse(reply, "set_security_info", "sshPort");
    // A request that changes nothing is answered as done, without a write, a call to the SSH
    // service or an event-log entry.
    if (next.sshEnable == stored.sshEnable && next.sshPort == stored.sshPort) return web_reply_ok(reply);

    // The record is stored before the running server is touched, so a negative result ends the
    // request with the server still on its old settings.
    ret = fun_ini_set_security(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_security", ret);
    fun_sys_set_ssh(next.sshEnable, (int)next.sshPort);
    LOG_REPORT(MAIN_OP, SUB_API_SET_SECURITY, "Enable:%d;Port:%d", next.sshEnable, (int)next.sshPort);
    return web_reply_ok(reply);
}

/* Never reached: the router answers "/api/status/device" before the table. */
int get_status_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }

int get_cellular_status_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    CellularStatus status;
    int ret = fun_ini_get_cellular_status(&status);
    if (ret != 0) return web_store_failed("fun_ini_get_cellular_status", ret);
    CellularInfo cellular;
    // The whole cellular record is loaded for its traffic counter alone. The wipe is set up before
    // the load so that the failure return clears it too.
    SecretWipe wipe{&cellular, sizeof(cellular)};
    ret = fun_ini_get_cellular(&cellular);
    if (ret != 0) return web_store_failed("fun_ini_get_cellular", ret);
    // The order matters: the WEB_NUM_AT(1, ...) row reads the second record, the plain rows the
    // first.
    void* records[] = {&status, &cellular};
    return web_reply_fields(reply, records, g_cellularStatusFields, WEB_FIELD_COUNT(g_cellularStatusFields));
}
