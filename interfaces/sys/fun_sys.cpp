/* Process-wide flags that other services raise and the main loop or the shutdown path acts on, with the
 * marker files that carry them across runs, the deferred re-apply of settings, the firmware burn at
 * shutdown, the OEM burn, the SSH server, the cellular MTU and the SD driver reload. Flags are written and
 * read from several threads (main loop, MCU receiver, web and MQTT); each is one atomic word. */
#include "fun_sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_time.h"
#include "av_wake.h"
#include "fun_cellular.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fun_sys_internal.h"
#include "fw_env.h"
#include "oem_burn.h"
#include "ota.h"

#define SSH_SERVER "dropbear"
#define WEB_DIR "/usr/customer/www"
#define OEM_WEB_ARCHIVE "/oem/web.tar.gz"
#define FACTORY_WEB_ARCHIVE "/usr/customer/www/web.tar.gz"

namespace {

std::atomic<int> g_shutdownFlag{0};
std::atomic<int> g_rebootFlag{0};
std::atomic<int> g_hardwaveResetFlag{0};
std::atomic<int> g_upgradeFlag{0};
std::atomic<int> g_upgradeResetFlag{0};
/* The settings reset asked for with the waiting upgrade; carried out once the burn succeeded. */
std::atomic<int> g_upgradeResetPending{0};
/* Capture re-apply requests: a counter, so that a request made while a re-apply runs is not cleared. */
std::atomic<unsigned> g_updateCaptureFlag{0};
std::atomic<int> g_updateAlarmFlag{0};
std::atomic<int> g_updateCellularFlag{0};
std::atomic<int> g_wakeupFlag{0};
std::atomic<int> g_isConnectTypeC{0};
std::atomic<int> isModprobe{0};

/* Raised with the shutdown flag, so that the main loop's wait ends at once; made before main, since a
 * signal may set the flag at any time, and kept for the whole process. */
struct ShutdownWake {
    AvWake wake = AV_WAKE_NONE;
    ShutdownWake() { av_wake_init(&wake); }
};
ShutdownWake g_shutdownWake;

void raise_shutdown(void)
{
    g_shutdownFlag = 1;
    av_wake_raise(&g_shutdownWake.wake);
}

const SysApplyOps kServiceOps = {fun_iav_set_stream_attr, fun_iav_set_snapshot_quality, fun_iav_set_alarm_attr,
                                 fun_cellular_update_config};
std::atomic<const SysApplyOps*> g_applyOps{&kServiceOps};

}  // namespace

void sys_set_apply_ops(const SysApplyOps* ops) { g_applyOps = ops ? ops : &kServiceOps; }

int fun_sys_touch(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("[SYS]---> touch %s failed", path);
        return -1;
    }
    close(fd);
    return 0;
}

/* ---- SSH server ------------------------------------------------------------------------------------- */

static bool valid_port(long port) { return port >= 1 && port <= 65535; }

static int start_ssh(long port)
{
    if (!valid_port(port)) {
        log_error("[sys]---> ssh port %ld refused", port);
        return -1;
    }
    char line[64];
    snprintf(line, sizeof line, "%s -p %d &", SSH_SERVER, (int)port);
    av_system(line);
    return 0;
}

static void stop_ssh(void)
{
    char line[64];
    snprintf(line, sizeof line, "killall -2 %s", SSH_SERVER);
    av_system(line);
}

int fun_sys_init(void)
{
    SecurityInfo security{};
    if (fun_ini_get_security(&security) == 0 && security.sshEnable) start_ssh((long)security.sshPort);
    return 0;
}

int fun_sys_deinit(void)
{
    stop_ssh();
    return 0;
}

int fun_sys_set_ssh(int enable, int port)
{
    stop_ssh();
    return enable ? start_ssh(port) : 0;
}

/* ---- Flags and marker files --------------------------------------------------------------------------- */

int fun_sys_shutdown(void)
{
    raise_shutdown();
    return 0;
}

int fun_sys_is_shutdown(void) { return g_shutdownFlag.load(); }

int fun_sys_wait_shutdown(unsigned int milliseconds)
{
    if (!g_shutdownFlag) av_wake_sleep(&g_shutdownWake.wake, milliseconds);
    return g_shutdownFlag.load();
}

int fun_sys_reboot(void)
{
    fun_sys_touch(SYS_REBOOT_FLAG_FILE);
    g_rebootFlag = 1;
    raise_shutdown();
    return 0;
}

int fun_sys_is_reboot(void) { return g_rebootFlag.load(); }

int fun_sys_hardwave_reset(void)
{
    fun_sys_touch(SYS_RESET_FLAG_FILE);
    fw_set_env("resetState", "enable");
    g_hardwaveResetFlag = 1;
    raise_shutdown();
    return 0;
}

int fun_sys_is_hardwave_reset(void) { return g_hardwaveResetFlag.load(); }

int fun_sys_reset(void)
{
    fun_sys_touch(SYS_RESET_FLAG_FILE);
    return fun_sys_reboot();
}

int fun_sys_check_reboot(void)
{
    printf("fun_sys_check_reboot\n");
    fflush(stdout);
    fun_io_gpio_write(GPIO_MCU_RST, 1);
    av_sleep(1);
    fun_io_gpio_write(GPIO_MCU_RST, 0);
    return 0;
}

int fun_sys_wake_ready(void)
{
    g_wakeupFlag = 1;
    return 0;
}

int fun_sys_check_wake_ready(void)
{
    if (g_wakeupFlag.exchange(0)) fun_sys_touch(SYS_WAKE_FLAG_FILE);
    return 0;
}

int fun_sys_check_wake(void)
{
    if (access(SYS_WAKE_FLAG_FILE, F_OK) != 0) return -1;
    unlink(SYS_WAKE_FLAG_FILE);
    log_debug("[SYS]---> cmd = rm %s", SYS_WAKE_FLAG_FILE);
    return 0;
}

int fun_sys_set_typec_connect(int typeC)
{
    g_isConnectTypeC = typeC;
    LOG_REPORT(MAIN_DE, SUB_OP_SYS, "TypeC status:%d", typeC);
    return 0;
}

int fun_sys_is_disable_timeout(void) { return fun_ini_is_typec_detect() ? g_isConnectTypeC.load() : 0; }

/* ---- Firmware upgrade and OEM burn ------------------------------------------------------------------ */

int fun_sys_upgrade_reset(int resetFlag)
{
    g_upgradeResetFlag = resetFlag ? 1 : 0;
    return 0;
}

int fun_sys_upgrade_ready(void)
{
    LOG_REPORT(MAIN_OP, SUB_OP_SYS, "Upgrade ready");
    g_upgradeFlag = 1;
    if (g_upgradeResetFlag.exchange(0)) g_upgradeResetPending = 1;
    return fun_sys_reboot();
}

/* The settings reset that goes with a burnt upgrade: the options kept over it (the web user and the
 * cellular settings), then the marker for the next start, so that a marker never stands without them. */
static void arm_upgrade_reset(void)
{
    ReserveOptions keep{};
    keep.keepUser = 1;
    keep.keepCellular = 1;
    int ret = fun_ini_export_reserve(&keep);
    if (ret != 0) log_error("[sys]---> {fun_ini_export_reserve} failed(%d)", ret);
    fun_sys_touch(SYS_RESET_FLAG_FILE);
}

int fun_sys_check_upgrade(void)
{
    if (!g_upgradeFlag) return 0;
    ZELInfo zel{};
    int zelRet = fun_ini_get_zel(&zel);
    ota_set_demotion_limit(fun_ini_is_demotion_limit());
    int result = ota_burn(SYS_UPGRADE_IMAGE);
    if (result != 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_SYS, "ota fail");
    } else if (g_upgradeResetPending.exchange(0)) {
        arm_upgrade_reset();
    }
    mem_drop_caches();
    if (zelRet == 0 && zel.upgradeInfo.bRebootPush) {
        zel.upgradeInfo.upgradeResult = result == 0 ? 1 : 0;
        fun_ini_set_zel(&zel);
    }
    return 0;
}

int fun_sys_oem_burn(void)
{
    int result = oem_burn();
    const char* archive = access(OEM_WEB_ARCHIVE, F_OK) == 0 ? OEM_WEB_ARCHIVE : FACTORY_WEB_ARCHIVE;
    char line[160];
    snprintf(line, sizeof line, "tar -zxvf %s -C %s", archive, WEB_DIR);
    LOG_REPORT(MAIN_DE, SUB_OP_SYS, "%s", line);
    av_system(line);
    return result;
}

/* ---- Deferred re-apply of settings -------------------------------------------------------------------- */

int fun_sys_update_capture(void)
{
    /* Never lands on 0, which means "nothing to do". */
    if (g_updateCaptureFlag.fetch_add(1) + 1 == 0) g_updateCaptureFlag.fetch_add(1);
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

int fun_sys_is_capture_update(void) { return g_updateCaptureFlag.load() != 0; }

static void apply_capture(const SysApplyOps* ops)
{
    CaptureInfo info{};
    int ret = fun_ini_get_capture(&info);
    if (ret != 0) {
        log_error("[Sys]---> {fun_ini_get_capture} failed(%d)", ret);
        return;
    }
    StreamAttr attr{};
    attr.width = info.width;
    attr.height = info.height;
    attr.crop.enable = info.imageType == IMAGE_CROP ? AV_TRUE : AV_FALSE;
    attr.crop.x = info.cropX;
    attr.crop.y = info.cropY;
    attr.crop.w = info.cropW;
    attr.crop.h = info.cropH;
    log_info("[sys]---> crop(%d, %d) = (%d, %d, %d, %d)", (int)attr.width, (int)attr.height, (int)attr.crop.x,
             (int)attr.crop.y, (int)attr.crop.w, (int)attr.crop.h);
    ops->set_stream_attr(ST_SNAPSHOT, &attr);
    ops->set_snapshot_quality((AV_S32)info.imageQuality);
}

static AV_POINT to_point(const Point_T& p) { return AV_POINT{p.x, p.y}; }

static void apply_alarm(const SysApplyOps* ops)
{
    AlarmRoiInfo info{};
    int ret = fun_ini_get_alarm_roi(&info);
    if (ret != 0) {
        log_error("[Sys]---> {fun_ini_get_alarm_roi} failed(%d)", ret);
        return;
    }
    AlarmAttr attr{};
    attr.threshold = info.threshold;
    /* A stored mode other than the two known ones watches the regions. */
    attr.mode = info.mode == ALARM_LINE ? ALARM_LINE : ALARM_ROI;
    for (int i = 0; i < 2; i++) {
        const Region_T& region = info.region[i];
        attr.roi[i].id = (AV_U8)(region.id & 0xFF);
        attr.roi[i].enable = region.enable ? AV_TRUE : AV_FALSE;
        attr.roi[i].rect.leftTop = to_point(region.point[0]);
        attr.roi[i].rect.rightTop = to_point(region.point[1]);
        attr.roi[i].rect.rightBottom = to_point(region.point[2]);
        attr.roi[i].rect.leftBottom = to_point(region.point[3]);
    }
    attr.line.x1 = info.lineX1;
    attr.line.y1 = info.lineY1;
    attr.line.x2 = info.lineX2;
    attr.line.y2 = info.lineY2;
    log_info("[sys]---> alarm(%d, %lf)", (int)info.mode, info.threshold);
    ops->set_alarm_attr(&attr);
}

int fun_sys_check_config(void)
{
    const SysApplyOps* ops = g_applyOps.load();
    unsigned seen = g_updateCaptureFlag.load();
    if (seen) {
        apply_capture(ops);
        /* The flag stays up while the re-apply runs; a request made meanwhile keeps it up for the next pass. */
        g_updateCaptureFlag.compare_exchange_strong(seen, 0);
    }
    if (g_updateAlarmFlag.exchange(0)) apply_alarm(ops);
    if (g_updateCellularFlag.exchange(0)) ops->update_cellular();
    return 0;
}

/* ---- Cellular MTU and SD driver --------------------------------------------------------------------- */

int fun_sys_update_cellular_mtu(void)
{
    int mtu = fun_ini_get_cellular_mtu();
    if (mtu < 68 || mtu > 65535) {
        log_error("[sys]---> cellular mtu %d refused", mtu);
        return -1;
    }
    char line[64];
    snprintf(line, sizeof line, "ifconfig wwan0 mtu %d", mtu);
    av_system(line);
    return 0;
}

int fun_sys_modprobe_mmc(uint8_t slotNums)
{
    if (isModprobe.exchange(1)) return 0;
    char line[64];
    snprintf(line, sizeof line, "rmmod kdrv_sdmmc");
    log_info("[sys]---> cmd = %s", line);
    av_system(line);
    snprintf(line, sizeof line, "modprobe kdrv_sdmmc koSlotNums=%d", (int)slotNums);
    log_info("[sys]---> cmd = %s", line);
    av_system(line);
    return 0;
}
