/* Link arbitration. Ethernet is not managed yet (it never has a link here); the modem's registration
 * changes come in through the cellular service and are passed to the one network-state callback. */
#include "fun_net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "av_time.h"
#include "fun_cellular.h"
#include "fun_ini.h"
#include "fun_log.h"

namespace {
std::atomic<OnNetChange> g_netCallback{nullptr};
std::atomic<int> g_isNetReady{0};

void pass(NET_STATE_E state)
{
    OnNetChange cb = g_netCallback.load();
    if (cb) cb(state);
}

/* Up and running with an IPv4 address and netmask. */
int check_interface(const char* ifname)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    struct ifreq req;
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
    int ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING) &&
             ioctl(fd, SIOCGIFADDR, &req) == 0 && ioctl(fd, SIOCGIFNETMASK, &req) == 0;
    close(fd);
    return ok ? 1 : 0;
}

void net_wait_available(int timeout)
{
    uint64_t end = av_get_monotonic_ms() + (uint64_t)timeout * 1000;
    while (av_get_monotonic_ms() < end) {
        if (check_interface("wwan0")) {
            av_msleep(300);
            return;
        }
        av_msleep(10);
    }
}

void cellular_timeout_cb(void) { LOG_REPORT(MAIN_WN, SUB_OP_CELLULAR, "Timeout"); }

void cellular_connect_change(uint8_t isConnect)
{
    if (!isConnect) {
        LOG_REPORT(MAIN_WN, SUB_OP_CELLULAR, "Disconnect");
        g_isNetReady = 0;
        pass(NET_DISCONNECT);
        return;
    }
    LOG_REPORT(MAIN_OP, SUB_OP_CELLULAR, "Connected");
    LOG_REPORT(MAIN_DE, SUB_OP_CELLULAR, "Data Usage Monthly:%d", fun_ini_get_cellular_traffic());
    pass(NET_CONNECT);
    net_wait_available(3);
    g_isNetReady = 1;
}
}  // namespace

int fun_net_register_cb(OnNetChange netCb)
{
    g_netCallback = netCb;
    fun_cellular_register_cb(cellular_timeout_cb, cellular_connect_change);
    return 0;
}

int fun_net_is_ready(void) { return g_isNetReady.load(); }
