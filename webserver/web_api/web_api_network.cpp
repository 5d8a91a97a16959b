/* Network resources: Ethernet, the Wi-Fi access point of configuration mode, its DHCP server, the cellular
 * link. A set stores through the store's section setter and then raises what makes the change take effect:
 * the Ethernet or Wi-Fi restart flag (applied by the main loop), the cellular re-dial flag or the new MTU, and
 * the modem wake-ups the MCU is to honour. Every address is checked as a dotted IPv4 address before it is
 * stored, so that a later command line never meets a value it has to refuse. */
#include <ctype.h>
#include <string.h>

#include "fun_eth.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fun_wifi.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

/* The Ethernet and Wi-Fi services flag their restarts for the main loop; a build without them has nothing
 * to restart. */
int fun_eth_update_flag(void) __attribute__((weak));
int fun_wifi_restart_flag(void) __attribute__((weak));

namespace {

// The smallest MTU that IPv4 permits and the usual Ethernet payload size; the Ethernet and the
// cellular table share both bounds.
const int64_t kMtuMin = 68;
const int64_t kMtuMax = 1500;
// Held in 64 bits like the other bounds, since UINT32_MAX does not fit a signed 32-bit number.
const int64_t kS32Max = INT32_MAX;
const int64_t kU32Max = UINT32_MAX;

/* WPA passphrases are 8 to 63 characters. */
const size_t kWpaKeyMin = 8;
const uint8_t kWpaFirst = 3; /* WIFI_ENCRYPTION_WPA_PSK to WIFI_ENCRYPTION_WPA_WPA2_PSK */
const uint8_t kWpaLast = 5;

// Shorthands for the flag sets the tables below repeat. The cellular addresses carry both flags,
// the Ethernet and DHCP ones only the address check.
const uint32_t kAddr = WEB_FIELD_IPV4;
const uint32_t kCellText = WEB_FIELD_NO_MARK;
const uint32_t kCellAddr = WEB_FIELD_NO_MARK | WEB_FIELD_IPV4;

// The same table drives the reply of the get and the checks of the set, so a key added here
// appears in both. The "enable" row is for showing only; the set handler decides its stored value
// itself.
const WebField g_ethFields[] = {
    WEB_NUM(EthInfo, mode, "mode", 0, 1, 0),
    WEB_TEXT(EthInfo, ipAddr, "ipAddr", kAddr),
    WEB_TEXT(EthInfo, netmask, "netmask", kAddr),
    WEB_TEXT(EthInfo, gateway, "gateway", kAddr),
    WEB_TEXT(EthInfo, dns, "dns", kAddr),
    WEB_NUM(EthInfo, mtu, "mtu", kMtuMin, kMtuMax, 0),
    WEB_NUM(EthInfo, enable, "enable", 0, 0, WEB_FIELD_SHOW_ONLY),
};

// The ranges check each key alone. The rule that ties "encryption" to the length of "wlanKey"
// needs both values and is kept in set_wifi_info.
const WebField g_wifiFields[] = {
    WEB_NUM(WifiInfo, enable, "enable", 0, 1, 0),
    WEB_NUM(WifiInfo, module, "module", 0, 255, 0),
    WEB_NUM(WifiInfo, mode, "mode", 0, 1, 0),
    WEB_NUM(WifiInfo, protocol, "protocol", 0, 2, 0),
    WEB_NUM(WifiInfo, bandwidth, "bandwidth", 0, 1, 0),
    WEB_NUM(WifiInfo, channel, "channel", 0, 14, 0),
    WEB_NUM(WifiInfo, encryption, "encryption", 0, 5, 0),
    WEB_NUM(WifiInfo, clipher, "clipher", 0, 2, 0),
    WEB_NUM(WifiInfo, ipMode, "ipMode", 0, 1, 0),
    WEB_TEXT(WifiInfo, ssid, "ssid", WEB_FIELD_NO_MARK),
    WEB_TEXT(WifiInfo, wlanKey, "wlanKey", WEB_FIELD_NO_MARK | WEB_FIELD_SECRET),
    WEB_TEXT(WifiInfo, country, "country", WEB_FIELD_NO_MARK),
};

// The "interface" row carries no flag, so its characters are checked separately by interface_ok
// once the request has been taken.
const WebField g_dhcpFields[] = {
    WEB_NUM(DhcpInfo, leaseTime, "leaseTime", 0, kU32Max, 0),
    WEB_TEXT(DhcpInfo, interface, "interface", 0),
    WEB_TEXT(DhcpInfo, ipAddr, "ipAddr", kAddr),
    WEB_TEXT(DhcpInfo, startIpAddr, "startIpAddr", kAddr),
    WEB_TEXT(DhcpInfo, stopIpAddr, "stopIpAddr", kAddr),
    WEB_TEXT(DhcpInfo, netmask, "netmask", kAddr),
    WEB_TEXT(DhcpInfo, firstDns, "firstDns", kAddr),
    WEB_TEXT(DhcpInfo, secondDns, "secondDns", kAddr),
};

// The password and the PIN carry the secret flag on top of the common text flag. "pingAddr" is the
// one row here also marked as needed.
const WebField g_cellularFields[] = {
    WEB_NUM(CellularInfo, enable, "enable", 0, 1, 0),
    WEB_TEXT(CellularInfo, apn, "apn", kCellText),
    WEB_TEXT(CellularInfo, userName, "userName", kCellText),
    WEB_TEXT(CellularInfo, password, "password", kCellText | WEB_FIELD_SECRET),
    WEB_TEXT(CellularInfo, pinCode, "pinCode", kCellText | WEB_FIELD_SECRET),
    WEB_TEXT(CellularInfo, accessNum, "accessNum", kCellText),
    WEB_NUM(CellularInfo, authType, "authType", 0, 255, 0),
    WEB_NUM(CellularInfo, networkType, "networkType", 0, 255, 0),
    WEB_NUM(CellularInfo, mtu, "mtu", kMtuMin, kMtuMax, 0),
    WEB_NUM(CellularInfo, billDay, "billDay", 0, 31, 0),
    WEB_NUM(CellularInfo, remoteWake, "remoteWake", 0, 1, 0),
    WEB_NUM(CellularInfo, callWake, "callWake", 0, 1, 0),
    WEB_NUM(CellularInfo, pingEnable, "pingEnable", 0, 1, 0),
    WEB_TEXT(CellularInfo, pingAddr, "pingAddr", kCellAddr | WEB_FIELD_NEEDED),
    WEB_NUM(CellularInfo, redial, "redial", 0, kS32Max, 0),
    WEB_NUM(CellularInfo, reset, "reset", 0, kS32Max, 0),
    WEB_NUM(CellularInfo, lastBill, "lastBill", 0, kS32Max, 0),
    WEB_NUM(CellularInfo, traffic, "traffic", 0, kS32Max, 0),
    WEB_TEXT(CellularInfo, ipAddr, "ipAddr", kCellAddr),
    WEB_TEXT(CellularInfo, gateway, "gateway", kCellAddr),
    WEB_TEXT(CellularInfo, dns, "dns", kCellAddr),
};

/* The reply of one record and its table. */
template <typename Record> int show_record(WebRespData* reply, Record* record, const WebField* fields, size_t count)
{
    // The table functions take a list of record pointers; a single record becomes a list of one.
    void* records[] = {record};
    return web_reply_fields(reply, records, fields, count);
}

/* The request taken over the stored record; 0, or -1 with the first bad key. */
template <typename Record>
int take_record(const char* text, Record* record, const WebField* fields, size_t count, const char** bad)
{
    // The request is written straight into the caller's record, so after a refusal that record may
    // no longer equal the stored one and must not be saved.
    void* records[] = {record};
    return web_take_request(text, records, fields, count, bad);
}

/* An interface name of letters and digits, as the DHCP server's configuration takes it. */
bool interface_ok(const char* name)
{
    size_t len = strlen(name);
    // Fifteen characters is the longest interface name Linux takes, its buffer being 16 with the
    // final NUL. So "eth0" passes, while an empty name, "br-lan" and "eth0.1" are refused.
    if (len == 0 || len > 15) return false;
    for (size_t i = 0; i < len; i++) {
        // The cast matters where char is signed: a byte above 127 would reach isalnum as a
        // negative number, which is undefined.
        if (!isalnum((unsigned char)name[i])) return false;
    }
    return true;
}

}  // namespace

int get_eth_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    EthInfo info;
    int ret = fun_ini_get_eth(&info);
    if (ret != 0) return web_store_failed("get_eth_info", ret);
    return show_record(reply, &info, g_ethFields, WEB_FIELD_COUNT(g_ethFields));
}

int set_eth_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    // The stored record is loaded first and the request laid over it, so the checks below see the
    // complete result: a request that only changes "mode" to static is judged with the address and
    // mask already stored.
    EthInfo info;
    int ret = fun_ini_get_eth(&info);
    if (ret != 0) return web_store_failed("set_eth_info", ret);
    const char* bad = nullptr;
    if (take_record(text, &info, g_ethFields, WEB_FIELD_COUNT(g_ethFields), &bad) != 0)
        return web_refuse(reply, "set_eth_info", bad);
    /* A static address needs its address and mask. */
    if (info.mode == ETH_STATIC && (!info.ipAddr[0] || !info.netmask[0]))
        return web_refuse(reply, "set_eth_info", info.ipAddr[0] ? "netmask" : "ipAddr");
    // Stored as 0 on every successful set, whatever the record held before.
    info.enable = 0;
    ret = fun_ini_set_eth(&info);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_eth", ret);
    // Only a positive result raises the restart flag; 0 goes straight on to the reply. A weak
    // function that no module defines has a null address, so it has to be tested before the call.
    if (ret > 0 && fun_eth_update_flag) fun_eth_update_flag();
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_ETH, "Mode:%d;IP:%s;MTU:%d", (int)info.mode, info.ipAddr, info.mtu);
    return API_SUCCESS;
}

int get_wifi_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    WifiInfo info;
    // Declared directly after the record it points to: locals are destroyed in reverse order, so
    // the guard ends while the record still exists, on every return path.
    SecretWipe wipe{&info, sizeof(info)};
    int ret = fun_ini_get_wifi(&info);
    if (ret != 0) return web_store_failed("get_wifi_info", ret);
    return show_record(reply, &info, g_wifiFields, WEB_FIELD_COUNT(g_wifiFields));
}

int set_wifi_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    WifiInfo info;
    SecretWipe wipe{&info, sizeof(info)};
    int ret = fun_ini_get_wifi(&info);
    if (ret != 0) return web_store_failed("set_wifi_info", ret);
    const char* bad = nullptr;
    if (take_record(text, &info, g_wifiFields, WEB_FIELD_COUNT(g_wifiFields), &bad) != 0)
        return web_refuse(reply, "set_wifi_info", bad);
    // Runs on the merged record. With encryption 4 a key of 7 characters is refused and one of 8
    // passes; with encryption 0 the length is not looked at. Switching only "encryption" from 0 to
    // 4 is therefore refused, naming "wlanKey", when the stored key is too short.
    if (info.encryption >= kWpaFirst && info.encryption <= kWpaLast && strlen(info.wlanKey) < kWpaKeyMin)
        return web_refuse(reply, "set_wifi_info", "wlanKey");
    ret = fun_ini_set_wifi(&info);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_wifi", ret);
    // Here exactly 1 asks for the restart, unlike the Ethernet handler, which accepts any positive
    // result.
    if (ret == 1 && fun_wifi_restart_flag) fun_wifi_restart_flag();
    response_ok(reply);
    // The record names two radio settings and leaves out the network name and the key.
    LOG_REPORT(MAIN_OP, SUB_API_SET_WIFI, "Protocol:%d;Bandwidth:%d", info.protocol, info.bandwidth);
    return API_SUCCESS;
}

int get_dhcp_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    DhcpInfo info;
    int ret = fun_ini_get_dhcp(&info);
    if (ret != 0) return web_store_failed("get_dhcp_info", ret);
    return show_record(reply, &info, g_dhcpFields, WEB_FIELD_COUNT(g_dhcpFields));
}

int set_dhcp_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    DhcpInfo info;
    int ret = fun_ini_get_dhcp(&info);
    if (ret != 0) return web_store_failed("set_dhcp_info", ret);
    const char* bad = nullptr;
    if (take_record(text, &info, g_dhcpFields, WEB_FIELD_COUNT(g_dhcpFields), &bad) != 0)
        return web_refuse(reply, "set_dhcp_info", bad);
    // Checks the merged value, so a request that leaves "interface" out still depends on the
    // stored name being well formed.
    if (!interface_ok(info.interface)) return web_refuse(reply, "set_dhcp_info", "interface");
    ret = fun_ini_set_dhcp(&info);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_dhcp", ret);
    // No restart flag is raised and no operation record is written for this resource.
    return web_reply_ok(reply);
}

int get_cellular_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    CellularInfo info;
    SecretWipe wipe{&info, sizeof(info)};
    int ret = fun_ini_get_cellular(&info);
    if (ret != 0) return web_store_failed("get_cellular_info", ret);
    return show_record(reply, &info, g_cellularFields, WEB_FIELD_COUNT(g_cellularFields));
}

int set_cellular_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    CellularInfo stored;
    SecretWipe wipeStored{&stored, sizeof(stored)};
    int ret = fun_ini_get_cellular(&stored);
    if (ret != 0) return web_store_failed("set_cellular_info", ret);
    // The untouched copy is what the later comparisons need: it decides the MTU update, the
    // wake-up message and the extra records. The copy duplicates the password and PIN too, hence a
    // second guard.
    CellularInfo next = stored;
    SecretWipe wipeNext{&next, sizeof(next)};
    const char* bad = nullptr;
    if (take_record(text, &next, g_cellularFields, WEB_FIELD_COUNT(g_cellularFields), &bad) != 0)
        return web_refuse(reply, "set_cellular_info", bad);

    ret = fun_ini_set_cellular(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_cellular", ret);
    // The two updates exclude each other. A result of 1 asks for the full cellular update and the
    // MTU is not raised separately; with any other success an MTU going from 1500 to 1400 raises
    // the MTU update alone, and an unchanged MTU raises nothing.
    if (ret == 1)
        fun_sys_update_cellular();
    else if (next.mtu != stored.mtu)
        fun_sys_update_cellular_mtu();
    // Kept in a variable because it decides twice: whether the MCU gets a message and whether the
    // change is recorded.
    bool wakeChanged = next.remoteWake != stored.remoteWake || next.callWake != stored.callWake;
    if (wakeChanged) {
        Req4gWakeupSet wake;
        // Clears the whole payload first, so that any byte not assigned below is sent as zero.
        memset(&wake, 0, sizeof(wake));
        // Both switches are sent even if only one changed, since the message carries the complete
        // pair. The table limits requested values to 0 or 1, which fit the byte.
        wake.call = (uint8_t)next.callWake;
        wake.mqtt = (uint8_t)next.remoteWake;
        send_msg_logged(TF_REQ_G4_WAKEUP_SET, &wake, sizeof(wake));
    }
    response_ok(reply);

    /* The password and the PIN never reach a record. */
    LOG_REPORT(MAIN_OP, SUB_API_SET_CELLULAR, "Enable:%d;APN:%s;UserName:%s;Passwd:%s;PinCode:%s;networkType:%d",
               next.enable, next.apn, next.userName, "", "", next.networkType);
    // The first record is written on every successful set; this one only when at least one of the
    // five compared values differs from the stored copy. A request that changes nothing but the
    // APN therefore leaves a single record.
    if (next.authType != stored.authType || next.networkType != stored.networkType || next.mtu != stored.mtu ||
        next.pingEnable != stored.pingEnable || strcmp(next.pingAddr, stored.pingAddr) != 0)
        LOG_REPORT(MAIN_OP, SUB_API_SET_CELLULAR, "Auth:%d;Network:%d;MTU:%d;PingEnable:%d;PingAddr:%s",
                   next.authType, next.networkType, next.mtu, next.pingEnable, next.pingAddr);
    if (wakeChanged)
        LOG_REPORT(MAIN_OP, SUB_API_SET_CELLULAR, "RemoteWake:%d;CallWake:%d", next.remoteWake, next.callWake);
    return API_SUCCESS;
}
