/* GPIO service. Called from many threads without a lock of its own: the bound service is thread-safe, and
 * the state record only changes at init and deinit. */
#include "fun_io.h"

#include <atomic>

#include "av_base.h"
#include "av_log.h"
#include "gpio_service.h"
#include "hdf.h"

namespace {

// Result of a read the driver fails, distinct from the -1 given when no service is bound.
const int kNoValue = 255;

struct IOInfo {
    std::atomic<AV_BOOL> bInit;
    std::atomic<const IGpioDriverService*> gpioService;
};

IOInfo g_stIOInfo = {{AV_FALSE}, {nullptr}};

// Null covers three states: before init, after deinit, and after an init whose bind failed, where
// the flag is true but the pointer is null.
const IGpioDriverService* bound_service(void)
{
    const IGpioDriverService* service = g_stIOInfo.bInit ? g_stIOInfo.gpioService.load() : nullptr;
    if (!service) log_error("io has no init, call fun_io_init() first");
    return service;
}

}  // namespace

int fun_io_init(void)
{
    hdf_start();
    const IGpioDriverService* service = static_cast<const IGpioDriverService*>(hdf_service_bind(GPIO_SERVICE_NAME));
    if (!service) log_error("GPIO service have not registered");
    // Stored before the flag, so a thread that sees bInit true on the first init also loads this
    // pointer, not the initial null.
    g_stIOInfo.gpioService = service;
    g_stIOInfo.bInit = AV_TRUE;
    return service ? 0 : -1;
}

int fun_io_deinit(void)
{
    hdf_stop();
    // The flag alone makes bound_service() return null; the pointer keeps its old value until the
    // next init.
    g_stIOInfo.bInit = AV_FALSE;
    return 0;
}

int fun_io_gpio_read(int pad)
{
    const IGpioDriverService* service = bound_service();
    if (!service) return -1;
    service->gpio_set_dir(pad, GPIO_DIR_IN);
    int value = kNoValue;
    // Set again because a failing call may already have written to value.
    if (service->gpio_get_value(pad, &value) != 0) value = kNoValue;
    return value;
}

int fun_io_gpio_write(int pad, int value)
{
    const IGpioDriverService* service = bound_service();
    if (!service) return -1;
    service->gpio_set_dir(pad, GPIO_DIR_OUT);
    return service->gpio_set_value(pad, value);
}
