/* Process-wide flags that other services raise and the main loop or the shutdown path acts on, with the
 * marker files that carry them across runs. Flags are written and read from several threads. */
#include "fun_sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "av_log.h"
#include "av_time.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fw_env.h"

namespace {

// These flags stay up once raised: nothing here lowers the shutdown, reboot or hardware reset
// flag, so they last until the process ends.
std::atomic<int> g_shutdownFlag{0};
std::atomic<int> g_rebootFlag{0};
std::atomic<int> g_hardwaveResetFlag{0};
std::atomic<int> g_upgradeFlag{0};
std::atomic<int> g_upgradeResetFlag{0};
std::atomic<int> g_updateCaptureFlag{0};
std::atomic<int> g_updateAlarmFlag{0};
std::atomic<int> g_updateCellularFlag{0};
std::atomic<int> g_wakeupFlag{0};

}  // namespace

int fun_sys_touch(const char* path)
{
    // There is no O_TRUNC, so a marker that already exists keeps its content. O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("[SYS]---> touch %s failed", path);
        return -1;
    }
    close(fd);
    return 0;
}

int fun_sys_init(void) { return 0; }
int fun_sys_deinit(void) { return 0; }

int fun_sys_shutdown(void)
{
    g_shutdownFlag = 1;
    return 0;
}

int fun_sys_is_shutdown(void) { return g_shutdownFlag.load(); }

// The marker is written before the flags, so it is in place when another thread reacts. The reboot
// flag goes up before the shutdown flag: whoever sees the shutdown can already tell that it is a
// reboot. A failed marker is logged but does not stop the reboot.
int fun_sys_reboot(void)
{
    fun_sys_touch(SYS_REBOOT_FLAG_FILE);
    g_rebootFlag = 1;
    g_shutdownFlag = 1;
    return 0;
}

int fun_sys_is_reboot(void) { return g_rebootFlag.load(); }

int fun_sys_hardwave_reset(void)
{
    fun_sys_touch(SYS_RESET_FLAG_FILE);
    fw_set_env("resetState", "enable");
    g_shutdownFlag = 1;
    g_hardwaveResetFlag = 1;
    return 0;
}

int fun_sys_is_hardwave_reset(void) { return g_hardwaveResetFlag.load(); }

// Leaves both the reset and the reboot marker, and raises the reboot flag, not the hardwave one.
int fun_sys_reset(void)
{
    fun_sys_touch(SYS_RESET_FLAG_FILE);
    return fun_sys_reboot();
}

// Blocks the calling thread for the length of the pulse. The output is flushed first so that it is
// not left in the buffer if the pulse ends the run.
int fun_sys_check_reboot(void)
{
    printf("fun_sys_check_reboot\n");
    fflush(stdout);
    fun_io_gpio_write(GPIO_MCU_RST, 1);
    av_sleep(1);
    fun_io_gpio_write(GPIO_MCU_RST, 0);
    return 0;
}

int fun_sys_upgrade_reset(int resetFlag)
{
    g_upgradeResetFlag = resetFlag ? 1 : 0;
    return 0;
}

// Ends in fun_sys_reboot, so the reboot marker and the shutdown flag follow from it.
int fun_sys_upgrade_ready(void)
{
    LOG_REPORT(MAIN_OP, SUB_OP_SYS, "Upgrade ready");
    g_upgradeFlag = 1;
    return fun_sys_reboot();
}

int fun_sys_check_upgrade(void) { return 0; }

int fun_sys_update_capture(void)
{
    g_updateCaptureFlag = 1;
    return 0;
}

int fun_sys_update_alarm(void)
{
    g_updateAlarmFlag = 1;
    return 0;
}

int fun_sys_update_cellular(void)
{
    g_updateCellularFlag = 1;
    return 0;
}

int fun_sys_is_capture_update(void) { return g_updateCaptureFlag.load(); }

// Withdraws the three update requests; fun_sys_is_capture_update then answers 0 until the next
// fun_sys_update_capture.
int fun_sys_check_config(void)
{
    if (g_updateCaptureFlag) g_updateCaptureFlag = 0;
    if (g_updateAlarmFlag) g_updateAlarmFlag = 0;
    if (g_updateCellularFlag) g_updateCellularFlag = 0;
    return 0;
}

int fun_sys_wake_ready(void)
{
    g_wakeupFlag = 1;
    return 0;
}

int fun_sys_check_wake_ready(void)
{
    // Reading and clearing are one step, so several fun_sys_wake_ready calls before this check
    // lead to one touch.
    if (g_wakeupFlag.exchange(0)) fun_sys_touch(SYS_WAKE_FLAG_FILE);
    return 0;
}

// Returns 0 when the marker was there and consumes it, so the next call gives -1 unless the file
// was touched again.
int fun_sys_check_wake(void)
{
    if (access(SYS_WAKE_FLAG_FILE, F_OK) != 0) return -1;
    unlink(SYS_WAKE_FLAG_FILE);
    log_debug("[SYS]---> cmd = rm %s", SYS_WAKE_FLAG_FILE);
    return 0;
}

int fun_sys_upgrade_QF(void) { return 0; }
