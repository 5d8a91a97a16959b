/* Dial-up and link health, as events on cellular_thread: the connection manager quectel-CM (which brings up
 * wwan0 and runs udhcpc on it), the wait for wwan0 and its MTU, the address check against the modem's data
 * context every 5 s, the ping through wwan0 every 5 s, the radio reset after four failed pings in a row and the
 * pause after a modem restart. The ping address comes from the settings and is placed into a shell line only
 * when it is a host name or a dotted IPv4 address. */
#include <ifaddrs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "av_log.h"
#include "av_system.h"
#include "av_time.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "ril.h"

namespace {

// Keeps the data link up through a chain of events that queue one another. A start launches the
// connection manager and queues the interface check, which repeats until wwan0 shows up and then
// queues the address check and, if enabled, the ping. Both of those requeue themselves; too many
// failures restart the manager or reset the radio. A stop clears isDialed and removes the link
// checks, so the next start begins a fresh chain. The handlers share the flags and failure
// counters in g_cellularConfig.
const char kConnectionManager[] = "quectel-CM";
/* The modem needs time to start again after it reported a restart. */
const int kModemResetPauseMs = 25000;
const int kFirstPingDelayMs = 10000;
const int kInterfaceWaitMs = 2000;

}  // namespace

int cellular_set_mtu(int mtu)
{
    // 68 is the smallest MTU IPv4 allows and 65535 the largest IP packet. A refused value leaves
    // the interface as it is.
    if (mtu < 68 || mtu > 65535) {
        log_error("[4G]---> wwan0 mtu %d refused", mtu);
        return -1;
    }
    char line[64];
    snprintf(line, sizeof line, "ifconfig %s mtu %d", CELLULAR_IFACE, mtu);
    cellular_system(line);
    return 0;
}

void process_start_quectel_cm(void)
{
    CellularConfig_t& g = g_cellularConfig;
    if (g.isDialed) {
        log_info("quectelCM has been started before, no need to start quectelCM ");
        return;
    }
    // Without registration nothing is queued here, so dialing depends on another call once the
    // modem has registered.
    if (!cellular_settings().enable || !g.isNetworkRegistered) return;
    log_info("need to start quectelCM ");
    int context = ril_getDefaultPdpContextId();
    // Clears leftovers first, so that two managers or DHCP clients never compete for the
    // interface.
    cellular_system("killall -q -15 quectel-CM");
    cellular_system("killall -q -15 udhcpc");
    char line[128];
    // Context 1 gives "quectel-CM -n 1 &". The ampersand lets the shell return at once; without it
    // the thread would hang for as long as the manager runs.
    snprintf(line, sizeof line, "%s -n %d &", kConnectionManager, context);
    cellular_system(line);
    // Records that the command was issued; whether the link really came up is left to the checks.
    g.isDialed = 1;
    evt_queue(EVENT_TYPE_WWAN0_CHECK, process_wwan0_check, kInterfaceWaitMs);
}

void process_stop_quectel_cm(void)
{
    log_info("begin to stop quectel-CM  ");
    cellular_system("killall -q -15 quectel-CM");
    cellular_system("killall -q -15 udhcpc");
    g_cellularConfig.isDialed = 0;
    // Pending checks must go, because the list keeps an old event over a new one of the same type,
    // and a restart would inherit the old deadlines.
    evt_remove_event(&g_event_list, EVENT_TYPE_PING_DETECT);
    evt_remove_event(&g_event_list, EVENT_TYPE_WWAN0_IP_CHECK);
    evt_remove_event(&g_event_list, EVENT_TYPE_WWAN0_CHECK);
}

int util_check_interface_exists(const char* name)
{
    log_debug("util_check_interface_exists ... ");
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        perror("getifaddrs");
        return -1;
    }
    int found = 0;
    for (struct ifaddrs* a = list; a && !found; a = a->ifa_next)
        if (a->ifa_name && strcmp(a->ifa_name, name) == 0) found = 1;
    freeifaddrs(list);
    if (!found) log_warn("interface = [%s], found = %d", name, found);
    return found;
}

void process_wwan0_check(void)
{
    CellularConfig_t& g = g_cellularConfig;
    if (util_check_interface_exists(CELLULAR_IFACE) == 0) {
        evt_queue(EVENT_TYPE_WWAN0_CHECK, process_wwan0_check, kInterfaceWaitMs);
        return;
    }
    g.isWwan0Exist = 1;
    CellularInfo c = cellular_settings();
    cellular_set_mtu(c.mtu);
    evt_queue(EVENT_TYPE_WWAN0_IP_CHECK, process_wwan0_ip_check, g.wwan0IpCheckInterval);
    if (c.pingEnable) {
        g.pingFailedCount = 0;
        evt_queue(EVENT_TYPE_PING_DETECT, process_ping_detect, kFirstPingDelayMs);
    }
}

void process_wwan0_ip_check(void)
{
    CellularConfig_t& g = g_cellularConfig;
    log_debug("try to check wwan0 IP ... ");
    if (util_check_interface_exists(CELLULAR_IFACE) == 0) log_warn("wwan0 is not exist ... ");
    // While unregistered, or when the interface has no address, the counter is neither raised nor
    // cleared; the check just comes round again.
    if (g.isNetworkRegistered) {
        char address[64] = {0};
        if (fun_sys_get_ip(CELLULAR_IFACE, address) != 0 || !address[0]) {
            log_info("get Wwan0 Ip failed... ");
        } else {
            char context[64] = {0};
            ril_getDefaultPdpContextIpAddr(context, sizeof context);
            // An empty context address counts as a mismatch. With a limit of 5, mismatches one to
            // five only wait for the next round and the sixth restarts the manager; one match in
            // between starts the count again.
            if (context[0] && strcmp(context, address) == 0) {
                g.wwan0IpCheckFailedCount = 0;
            } else if (++g.wwan0IpCheckFailedCount > g.maxWwan0IpCheckFailedCount) {
                log_info("check wwan0 IP failed try to restart quectelCM ");
                g.wwan0IpCheckFailedCount = 0;
                process_stop_quectel_cm();
                av_msleep(100);
                process_start_quectel_cm();
                // No requeue here: a successful start has queued the interface check, which brings
                // this one back.
                return;
            }
        }
    }
    evt_queue(EVENT_TYPE_WWAN0_IP_CHECK, process_wwan0_ip_check, g.wwan0IpCheckInterval);
}

int cellular_ping_statistics(const char* line, long* transmitted, long* received)
{
    // For "1 packets transmitted, 1 received, 0% packet loss" the first number ends exactly at
    // mark and the second is followed by " received". The outputs are written only if both parse,
    // so the caller's defaults survive other lines.
    const char* mark = line ? strstr(line, " packets transmitted,") : nullptr;
    if (!mark) return 0;
    char* end;
    long tx = strtol(line, &end, 10);
    if (end == line || end > mark) return 0;
    const char* p = mark + strlen(" packets transmitted,");
    long rx = strtol(p, &end, 10);
    if (end == p || strncmp(end, " received", 9) != 0) return 0;
    *transmitted = tx;
    *received = rx;
    return 1;
}

int icmp_detect(const char* ethCard, const char* icmpServer, int timeOut)
{
    if (!ethCard || strcmp(ethCard, CELLULAR_IFACE) != 0 || !av_shell_safe_host(icmpServer) || timeOut < 1 ||
        timeOut > 60)
        return -1;
    char line[256];
    snprintf(line, sizeof line, "ping -c 1 -I %s -s 56 -W %d %s", ethCard, timeOut, icmpServer);
    printf("[%s] %s\n", ethCard, line);
    fflush(stdout);
    FILE* pipe = av_vpopen(line, "r");
    if (!pipe) return -1;
    // These defaults stand for one lost packet, so output without a statistics line counts as a
    // failure.
    long transmitted = 1, received = 0;
    bool stats = false;
    char text[512];
    while (fgets(text, sizeof text, pipe)) {
        const char* time = strstr(text, "time=");
        if (time) log_info("ping %s \n", time);
        if (cellular_ping_statistics(text, &transmitted, &received)) {
            stats = true;
            break;
        }
    }
    av_vpclose(pipe);
    log_debug("[%s] --- %s ping statistics ---\n", ethCard, icmpServer);
    if (!stats || transmitted > 0)
        log_debug("[%s] %ld packets transmitted, %ld received, %d%% packet loss\n", ethCard, transmitted, received,
                  transmitted > 0 ? (int)(100 * (transmitted - received) / transmitted) : 0);
    // Only the received count decides; the "time=" line is merely logged.
    return received > 0 ? 0 : -1;
}

void process_ping_detect(void)
{
    CellularConfig_t& g = g_cellularConfig;
    CellularInfo c = cellular_settings();
    bool addressOk = c.pingAddr[0] && av_shell_safe_host(c.pingAddr);
    // Returning without a requeue ends the ping chain until process_wwan0_check starts it again.
    if (!c.pingEnable || !addressOk || !g.isDialed) {
        log_warn("{process_ping_detect} pingEnable = %d , isDialed %d", c.pingEnable, g.isDialed.load());
        return;
    }
    if (icmp_detect(CELLULAR_IFACE, c.pingAddr, g.pingTimeout) == 0) {
        log_debug("ping success  ping addr = %s ", c.pingAddr);
        g.pingFailedCount = 0;
        evt_queue(EVENT_TYPE_PING_DETECT, process_ping_detect, g.pingDetechInterval);
        return;
    }
    // With a limit of 3, failures one to three requeue and the fourth resets the radio. The reset
    // path queues no ping, as the next dial-up does that.
    int failed = ++g.pingFailedCount;
    if (failed > g.maxPingFailedCount) {
        LOG_REPORT(MAIN_OP, SUB_OP_CELLULAR, "ping failed count = %d , reset modem...", failed);
        g.pingFailedCount = 0;
        sfun_reset_modem();
        return;
    }
    evt_queue(EVENT_TYPE_PING_DETECT, process_ping_detect, g.pingDetechInterval);
    log_debug("ping failed counter = %d , ping addr = %s ", failed, c.pingAddr);
}

void sfun_reset_modem(void)
{
    process_stop_quectel_cm();
    ril_setCfun(0);
    // Cleared before the radio is switched on again; done afterwards, it could wipe out a fresh
    // registration.
    g_cellularConfig.isNetworkRegistered = 0;
    av_msleep(100);
    ril_setCfun(1);
}

void process_modem_reset(void)
{
    process_stop_quectel_cm();
    g_cellularConfig.isNetworkRegistered = 0;
    // A registration notice still waiting would otherwise tell the listener 1 after the 0 below.
    evt_remove_event(&g_event_list, EVENT_TYPE_NOTIFY_NETWORK_REGISTERED);
    // Loaded once, so the null test and the call use the same pointer even if the listener is
    // replaced meanwhile.
    OnConnectChange cb = g_cellularConfig.connectStateCallback.load();
    if (cb) cb(0);
    cellular_sleep_ms(kModemResetPauseMs);
}

int fun_is_net_error(void) { return g_cellularConfig.isWwan0Exist ? 0 : 1; }
