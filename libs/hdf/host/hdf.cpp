/* Driver-service framework on a host: the services are compiled in and found by name. */
#include "hdf.h"

#include <string.h>

#include <atomic>

#include "gpio_service.h"
#include "hdf_host.h"
#include "sd_host.h"

namespace {

struct ServiceRow {
    const char* name;
    // Untyped: the name alone tells a caller which interface to cast to.
    const void* ops;
};

const ServiceRow kServices[] = {
    {GPIO_SERVICE_NAME, &g_hdfGpioService},
    {SD_SERVICE_NAME, &g_hdfSdService},
};

// Atomic because service operations and the card watcher read it without a common lock.
std::atomic<int> g_running{0};

}  // namespace

int hdf_is_running(void) { return g_running.load(); }

int hdf_start(void)
{
    g_running = 1;
    return 0;
}

int hdf_stop(void)
{
    // Clears only the flag: pad levels, the mount and subscriptions stay, and an operation already
    // past its check still completes.
    g_running = 0;
    return 0;
}

void* hdf_service_bind(const char* name)
{
    if (!name || !g_running) return nullptr;
    for (const ServiceRow& row : kServices)
        if (strcmp(row.name, name) == 0) return const_cast<void*>(row.ops);
    return nullptr;
}
