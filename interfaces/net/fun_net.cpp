/* Link arbitration. No link is managed yet: the callback is kept and no network is ever up. */
#include "fun_net.h"

#include <atomic>

namespace {
std::atomic<OnNetChange> g_netCallback{nullptr};
}

int fun_net_register_cb(OnNetChange netCb)
{
    g_netCallback = netCb;
    return 0;
}

int fun_net_is_ready(void) { return 0; }
