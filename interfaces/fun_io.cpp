/* GPIO service. The pads are driven through the driver-service framework once it is in place; until then
 * writes are logged and reads answer "no target". */
#include "fun_io.h"

#include "av_log.h"

namespace {
int g_ioInit = 0;
}

int fun_io_init(void)
{
    g_ioInit = 1;
    return 0;
}

int fun_io_deinit(void)
{
    g_ioInit = 0;
    return 0;
}

int fun_io_gpio_read(int pad)
{
    (void)pad;
    if (!g_ioInit) {
        log_error("io has no init, call fun_io_init() first");
        return -1;
    }
    return 0;
}

int fun_io_gpio_write(int pad, int value)
{
    if (!g_ioInit) {
        log_error("io has no init, call fun_io_init() first");
        return -1;
    }
    log_info("[IO]---> gpio %d = %d", pad, value);
    return 0;
}
