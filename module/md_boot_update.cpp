/* MCU re-flash: the message link is paused, the MCU is reset into its boot loader by a pulse on its reset
 * line, the image goes over the same port by YMODEM, and the link is resumed. A transfer takes the port for
 * a few seconds (about 0.1 s per 128-byte block on a healthy line); a silent boot loader costs about 1 s. */
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "av_system.h"
#include "av_time.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fun_ymodem.h"
#include "md_boot.h"
#include "msg_server.h"

namespace {

/* One re-flash at a time: the port carries one transfer (check thread, update thread or console). */
std::mutex g_updateLock;

}  // namespace

const char* get_mcu_version(void)
{
    static const std::string version(MCU_IMAGE_NAME, MCU_VERSION_LEN);
    return version.c_str();
}

int mcu_version_is_current(const uint8_t* data, int len)
{
    if (!data || len <= 0) return 0;
    const char* expected = get_mcu_version();
    size_t n = strnlen(reinterpret_cast<const char*>(data), (size_t)len);
    return n == strlen(expected) && memcmp(data, expected, n) == 0 ? 1 : 0;
}

int hardware_reset_scm(void)
{
    fun_io_gpio_write(GPIO_MCU_RST, 1);
    av_sleep(1);
    fun_io_gpio_write(GPIO_MCU_RST, 0);
    return 0;
}

int update_bin(void)
{
    const ymodem_func_t hooks = {send_char, receive_char, nullptr};
    ymodem_set_func(&hooks);
    /* Frames the MCU sent before it went into reset are still in the port; read as the boot loader's
     * answer they would fail the transfer. */
    msg_flush_input();
    return ymodem_send();
}

int mcu_update_image(void)
{
    std::lock_guard<std::mutex> lock(g_updateLock);
    msg_enable(0);
    hardware_reset_scm();
    int ok = update_bin();
    msg_enable(1);
    if (ok) {
        LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "MCU upgrade success");
        return 1;
    }
    LOG_REPORT(MAIN_EX, SUB_OP_BOOT, "MCU upgrade fail");
    /* The reboot flag makes the run that the reboot ends close with the MCU reset pulse rather than the
     * power-off word, so the MCU restarts with the system instead of switching it off. */
    fun_sys_reboot();
    av_system("reboot");
    return 0;
}
