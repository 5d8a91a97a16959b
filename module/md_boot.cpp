/* Boot module ("boot"). Loaded at every power-up with the others: it checks the MCU's firmware version and
 * has the MCU re-flashed when it differs or does not answer. Boot mode itself starts when the MCU's mode
 * switch carries the boot bit: it prepares the system (debug image, OEM settings, web pages, time zone,
 * device information, modem, GPS, clock), answers the MCU's settings requests and ends the run by asking
 * for configuration mode and power-off.
 *
 * Threads: the handlers run on the link's receiver thread; "McuCheck" polls the version for about 21 s;
 * "McuUpdateHandler" re-flashes after a different answer; the GPS callback and the network listener run on
 * the cellular service's threads; the debug commands on the console's thread. McuCheck sleeps on a wake-up,
 * so the version answer and a stop end it at once: a handler never waits out its sleep. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "av_codec.h"
#include "av_base.h"
#include "av_log.h"
#include "av_thread.h"
#include "av_time.h"
#include "av_wake.h"
#include "fun_cli.h"
#include "fun_firmware.h"
#include "fun_ini.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fw_env.h"
#include "md_boot.h"
#include "fun_cellular.h"
#include "fun_net.h"
#include "fun_ntp.h"
#include "module.h"
#include "msg_server.h"
#include "ota.h"
#include "task_server.h"

namespace {

const char kDebugImage[] = "/mnt/mmc/debug/KXImage";
const char kDebugFlag[] = "/mnt/mmc/debug/socDebugFlag";
const char kModemFirmware[] = "/mnt/mmc/EG/QFirehose";
/* Leading bytes of the debug image that the header check reads. */
const size_t kDebugHeadSize = 4096;
/* McuCheck: a request on every even count from 20 down to 0, one count a second. */
const int kCheckCounter = 20;
const unsigned int kCheckStepMs = 1000;

struct MdBootConfig {
    std::atomic<int> loaded{0};
    std::atomic<int> initFlag{0};
    AvThread mcuUpdateThread{};
    /* Set while McuCheck polls; whoever clears it (the version answer, or McuCheck giving up) owns the
     * outcome, so an answer and a re-flash never both happen. */
    std::atomic<int> mcuCheckFlag{0};
    AvThread mcuCheckThread{};
    std::atomic<int> isGpsOver{0};
    std::atomic<int> mcuCheckStatus{MCU_SELFCHECK_NONE};
    /* Raised to end McuCheck's sleep (an answer or a stop). */
    AvWake checkWake = AV_WAKE_NONE;
    /* Re-flashes decided on and not yet ended: raised by whoever decides, before it lets go of the check. */
    std::atomic<int> reflashBusy{0};
};

MdBootConfig g_bootConfig;

/* Raised while the self-check state is SUCCESS, for the detection thread's wait. Made before main: the
 * pipeline starts before the modules load. */
struct ReadyWake {
    AvWake wake = AV_WAKE_NONE;
    ReadyWake() { av_wake_init(&wake); }
};
ReadyWake g_readyWake;

void set_status(MCU_SELFCHECK_STATE_E state)
{
    g_bootConfig.mcuCheckStatus = state;
    if (state == MCU_SELFCHECK_SUCCESS)
        av_wake_raise(&g_readyWake.wake);
    else
        av_wake_clear(&g_readyWake.wake);
}

/* Guards starting and joining the two threads (each is joined once, from whichever thread gets there). */
std::mutex g_threadLock;

void join_thread(AvThread* thread)
{
    std::lock_guard<std::mutex> lock(g_threadLock);
    av_thread_destroy(thread);
}

void stop_mcu_check(void)
{
    g_bootConfig.mcuCheckFlag = 0;
    av_wake_raise(&g_bootConfig.checkWake);
    join_thread(&g_bootConfig.mcuCheckThread);
}

void report_handled(int type) { LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "-> %s", tf_req_name(type)); }

/* ---- MCU version check ------------------------------------------------------------------------------- */

void* mcu_check_thread(void*)
{
    int counter = kCheckCounter;
    while (true) {
        if (!g_bootConfig.mcuCheckFlag) return nullptr;
        if (counter % 2 == 0) msg_get_mcu_version();
        int taken = counter--;
        if (taken < 0) break;
        av_wake_sleep(&g_bootConfig.checkWake, kCheckStepMs);
    }
    /* No answer. Clearing the flag before the re-flash makes a late answer a no-op. */
    g_bootConfig.reflashBusy++;
    if (g_bootConfig.mcuCheckFlag.exchange(0)) {
        LOG_REPORT(MAIN_EX, SUB_OP_BOOT, "MCU check fail,update(%s)", get_mcu_version());
        mcu_update_image();
    }
    g_bootConfig.reflashBusy--;
    return nullptr;
}

void* mcu_update_thread(void*)
{
    mcu_update_image();
    g_bootConfig.reflashBusy--; /* raised by the handler that started this thread */
    return nullptr;
}

TF_Result handle_mcu_version(TinyFrame*, TF_Msg* msg)
{
    MdBootConfig& b = g_bootConfig;
    b.reflashBusy++; /* until the answer is judged: the check's end is not yet an idle moment */
    if (!b.mcuCheckFlag.exchange(0)) {
        b.reflashBusy--;
        log_warn("[Boot]-> Check stop!");
        return TF_STAY;
    }
    /* The check thread leaves its sleep at once; the join only waits for it to return. */
    av_wake_raise(&b.checkWake);
    join_thread(&b.mcuCheckThread);
    report_handled(TF_REQ_MCU_VERSION);
    if (mcu_version_is_current(msg->data, msg->len)) {
        LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "MCU is newest version(%s)", get_mcu_version());
        msg_sent_mcu_update();
        set_status(MCU_SELFCHECK_SUCCESS);
        b.reflashBusy--;
        return TF_STAY;
    }
    char reported[64];
    av_printable_copy(reported, sizeof reported, msg->data, msg->len);
    LOG_REPORT(MAIN_OP, SUB_OP_BOOT, "MCU upgrade:%s->%s", reported, get_mcu_version());
    std::lock_guard<std::mutex> lock(g_threadLock);
    if (av_thread_create(&b.mcuUpdateThread, 0, "McuUpdateHandler", mcu_update_thread, nullptr, 0) != 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_BOOT, "Failed to create McuUpdateHandler thread");
        set_status(MCU_SELFCHECK_SUCCESS);
        b.reflashBusy--;
    }
    return TF_STAY;
}

/* ---- Boot mode ----------------------------------------------------------------------------------------- */

/* The clock from NTP once the link is ready: a task of its own, since the network listener runs on the
 * thread that reports the change (which is told NET_CONNECT before the link carries traffic). */
int execute_boot_ntp(void*)
{
    for (int i = 0; i < 100 && !fun_net_is_ready(); i++) av_msleep(100);
    if (!fun_net_is_ready()) return TASK_NOT_READY;
    return fun_ntp_update() == 0 ? TASK_SUCCESS : TASK_FAILURE;
}

void boot_net_state_change(NET_STATE_E state)
{
    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "Network state=%d", (int)state);
    if (state == NET_CONNECT && fun_ini_is_time_sync_auto())
        task_submit("BootNtp", 2, nullptr, execute_boot_ntp, nullptr, nullptr, 0);
}

void send_current_time(const char* timezone)
{
    AvTimespec now;
    av_get_time(&now);
    send_msg_set_time((uint32_t)now.sec, timezone);
}

void celeular_gps_cb(uint32_t time, const char* latitude, const char* longitude, const char* altitude)
{
    g_bootConfig.isGpsOver = 1;
    const char* lat = latitude ? latitude : "";
    const char* lon = longitude ? longitude : "";
    const char* alt = altitude ? altitude : "";
    const char* timezone = fun_ini_get_time_zone();
    DateTimeInfo dateTime;
    memset(&dateTime, 0, sizeof dateTime);
    fun_ini_get_date_time(&dateTime);

    if (fun_sys_check_gps_valid((uint64_t)time, lat, lon, alt) == 0) {
        log_debug("[BOOT] fun_sys_check_gps_valid success!");
        fun_cellular_set_gps_retry_config(1);
        LOG_REPORT(MAIN_OP, SUB_OP_GPS, "%d;%s;%s;%s", (int)time, lat, lon, alt);
        GpsInfo gps;
        memset(&gps, 0, sizeof gps);
        fun_ini_get_gps(&gps);
        if (gps.mode != GPS_UPDATE_MANUAL) {
            StatusInfo status;
            memset(&status, 0, sizeof status);
            fun_ini_get_status(&status);
            snprintf(status.latitude, sizeof status.latitude, "%.31s", lat);
            snprintf(status.longtitude, sizeof status.longtitude, "%.31s", lon);
            snprintf(status.altitude, sizeof status.altitude, "%.31s", alt);
            fun_ini_set_status(&status);
            AvTimespec now;
            av_get_time(&now);
            av_time_to_string_date(now.sec, gps.updateTime, sizeof gps.updateTime);
            fun_ini_set_gps(&gps);
            if (!fun_ini_is_ntp_succ()) {
                if (dateTime.syncMode == 0 && av_time_check_gps_timestamp(time)) {
                    LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "celeular_gps_cb(%llu)", (unsigned long long)time);
                    AvTimespec gpsTime = {time, 0};
                    av_set_systime(&gpsTime);
                    fun_iav_sync_pts((AV_U64)time * 1000000ULL);
                    send_msg_set_time(time, timezone);
                    send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
                    return;
                }
                if (dateTime.syncMode == 0) LOG_REPORT(MAIN_WN, SUB_OP_GPS, "Timestamp invalid");
                send_current_time(timezone);
            }
        }
    } else {
        if (time)
            LOG_REPORT(MAIN_WN, SUB_OP_GPS, "Illegal=%u;%.31s%.31s;%.31s", (unsigned)time, lat, lon, alt);
        else
            LOG_REPORT(MAIN_WN, SUB_OP_GPS, "Timeout");
        if (!fun_ini_is_ntp_succ()) send_current_time(timezone);
        log_debug("[BOOT] fun_sys_check_gps_valid fail!");
        fun_cellular_set_gps_retry_config(0);
    }
    send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
}

void set_time_zone(const DateTimeInfo* dateTime)
{
    char zoneFile[128] = {0};
    if (dateTime->syncMode == 0 &&
        fun_sys_translate_timezone(dateTime->timezone, dateTime->zonename, zoneFile, sizeof zoneFile) == 0) {
        av_set_timezone(zoneFile);
    } else if (dateTime->timezone[0]) {
        av_set_timezone(dateTime->timezone);
    }
}

void on_boot_init(void)
{
    if (g_bootConfig.initFlag) return;
    DateTimeInfo dateTime;
    memset(&dateTime, 0, sizeof dateTime);
    fun_ini_get_date_time(&dateTime);
    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "Init");
    g_bootConfig.initFlag = 1;

    if (access(kModemFirmware, F_OK) == 0) {
        stop_mcu_check();
        if (fun_sys_check_QF() == 0) {
            /* The MCU restarts the system with the new modem firmware. */
            hardware_reset_scm();
            return;
        }
    }
    if (fun_sys_oem_burn() == 0) LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "OEM burn success");
    set_time_zone(&dateTime);
    if (fun_sys_update_chip_info() == -1) {
        char hardware[32] = {0};
        fw_get_env("hw_version", hardware, sizeof hardware);
        if (hardware[0]) fun_ini_update_hardware(hardware);
    }

    ReqRadarCtrl radar;
    memset(&radar, 0, sizeof radar);
    radar.enable = (uint8_t)fun_ini_get_radar_enable();
    send_msg_logged(TF_REQ_RADAR_ENABLE, &radar, sizeof radar);

    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "Restore to config mode");
    send_msg_logged(TF_REQ_CONFIG_MODE, nullptr, 0);

    fun_net_register_cb(boot_net_state_change);
    fun_cellular_init(1);
    int gps = fun_cellular_gps_location(celeular_gps_cb);
    if (gps != 0) {
        /* No GPS result will come: the MCU's "boot over" then gets the ready message at once. */
        log_warn("[Boot]---> GPS request refused(%d)", gps);
        g_bootConfig.isGpsOver = 1;
    }
}

void on_boot_deinit(void)
{
    if (!g_bootConfig.initFlag) return;
    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "Deinit");
    g_bootConfig.initFlag = 0;
}

/* 0 when the debug image on the card passes the header checks of any image; otherwise reports why. */
int check_debug_image(void)
{
    uint8_t head[kDebugHeadSize];
    size_t n = 0;
    /* A plain file only: a pipe on the card would stop the start-up here, a link would lead off the card. */
    int fd = open(kDebugImage, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        while (n < sizeof head) {
            ssize_t got = read(fd, head + n, sizeof head - n);
            if (got <= 0) break;
            n += (size_t)got;
        }
        close(fd);
    }
    char buildTime[FW_BUILD_TIME_MAX + 1];
    int verdict = fun_firmware_check_header(head, n, fun_ini_is_demotion_limit(), buildTime, sizeof buildTime);
    char shown[FW_BUILD_TIME_MAX + 1];
    av_printable_copy(shown, sizeof shown, buildTime, sizeof buildTime);
    switch (verdict) {
    case FW_HEADER_OK:
        return 0;
    case FW_HEADER_NO_BUILD_TIME:
        LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "[Debug]-> BuildTime is NULL!");
        break;
    case FW_HEADER_DOWNGRADE:
        LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "Upgrade limit:%s -> %s", FW_RUNNING_BUILD_DATE, shown);
        break;
    default:
        LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "Check head error");
        break;
    }
    return -1;
}

TF_Result handle_switch_mode(TinyFrame*, TF_Msg* msg)
{
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof req, msg);
    if (!(req.mode & SOC_MODE_BOOT)) {
        on_boot_deinit();
        return TF_NEXT;
    }
    log_info("-> TF_REQ_SWITCH_MODE(Boot), mode=0x%x", (unsigned)req.mode);

    if (access(kDebugImage, F_OK) == 0 && check_debug_image() == 0) {
        log_warn("[Debug]---> upgrade debug start!");
        uint32_t newCrc = 0;
        if (ota_burn_debug(kDebugImage, fun_ini_get_image_crc(), &newCrc) == 0) {
            fun_ini_set_image_crc(newCrc);
            fun_sys_reboot();
            return TF_STAY;
        }
    }
    if (access(kDebugFlag, F_OK) == 0) {
        log_warn("[Debug]---> soc debug start!");
        send_msg_logged(TF_REQ_SOC_DEBUG, nullptr, 0);
        return TF_NEXT;
    }
    fun_ini_set_gps_retry_num(3);
    LOG_REPORT(MAIN_OP, SUB_OP_GPS, "<- BOOT fun_ini_set_gps_retry_nums 3");
    on_boot_init();
    return TF_NEXT;
}

/* ---- Other MCU requests -------------------------------------------------------------------------------- */

TF_Result handle_boot_over(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    /* With the clock set by NTP the GPS callback still to come sends the ready message itself. */
    if (!g_bootConfig.isGpsOver && fun_ini_is_ntp_succ()) return TF_STAY;
    send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_capture_config(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    CaptureInfo info;
    memset(&info, 0, sizeof info);
    fun_ini_get_capture(&info);
    send_msg_capture_config(&info);
    return TF_STAY;
}

TF_Result handle_day_night_config(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    ImageInfo info;
    memset(&info, 0, sizeof info);
    fun_ini_get_image(&info);
    send_msg_image_config(&info);
    return TF_STAY;
}

TF_Result handle_sys_config(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    SysInfo info;
    memset(&info, 0, sizeof info);
    fun_ini_get_sys(&info);
    send_msg_sys_config(&info);
    return TF_STAY;
}

TF_Result handle_sync_time(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    ReqSyncTime req;
    tf_copy_payload(&req, sizeof req, msg);
    LOG_REPORT(MAIN_OP, SUB_OP_BOOT, "Sync time=%u", (unsigned)req.timeStamp);
    /* Only a plausible stamp sets the clock; an MCU that lost its own clock must not spoil ours. */
    if (!av_time_is_invalid(req.timeStamp)) {
        LOG_REPORT(MAIN_WN, SUB_OP_BOOT, "handle_sync_time(%llu)", (unsigned long long)req.timeStamp);
        AvTimespec ts = {req.timeStamp, 0};
        if (av_set_systime(&ts) == 0) fun_iav_sync_pts((AV_U64)req.timeStamp * 1000000ULL);
    }
    send_msg_logged(TF_REQ_SYNC_TIME, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_out_low_power(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    send_msg_logged(TF_REQ_OUT_LOW_POWER, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_connect_typec(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    fun_sys_set_typec_connect(1);
    send_msg_logged(TF_REQ_CONNECT_TYPEC, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_disconnect_typec(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    fun_sys_set_typec_connect(0);
    send_msg_logged(TF_REQ_DISCONNECT_TYPEC, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_mcu_self_check(TinyFrame*, TF_Msg* msg)
{
    ReqSlefCheck req;
    tf_copy_payload(&req, sizeof req, msg);
    char name[sizeof req.name + 1];
    av_printable_copy(name, sizeof name, req.name, sizeof req.name);
    log_info("-> [%s] self check is [%s]", name, req.result ? "\x1b[32mOK\x1b[0m" : "\x1b[31mDead\x1b[0m");
    if (req.result == 0) {
        send_msg_led_ctrl(1);
        LOG_REPORT(MAIN_EX, SUB_OP_BOOT, "%s is Dead", name);
    }
    return TF_STAY;
}

TF_Result handle_hardware_info(TinyFrame*, TF_Msg* msg)
{
    report_handled(msg->type);
    TF_HW_INFO_S info;
    tf_copy_payload(&info, sizeof info, msg);
    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "voltameter=%d", (int)info.fg);
    fun_ini_set_voltameter((int)info.fg);
    return TF_STAY;
}

const TF_Listener_info g_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
    {TF_REQ_MCU_VERSION, handle_mcu_version},
    {TF_REQ_BOOT_OVER, handle_boot_over},
    {TF_REQ_GET_CAPTURE_CONFIG, handle_capture_config},
    {TF_REQ_GET_DAY_NIGHT_CONFIG, handle_day_night_config},
    {TF_REQ_GET_SYS_CONFIG, handle_sys_config},
    {TF_REQ_SYNC_TIME, handle_sync_time},
    {TF_REQ_OUT_LOW_POWER, handle_out_low_power},
    {TF_REQ_CONNECT_TYPEC, handle_connect_typec},
    {TF_REQ_DISCONNECT_TYPEC, handle_disconnect_typec},
    {TF_REQ_SELF_CHECK, handle_mcu_self_check},
    {TF_REQ_HW_INFO, handle_hardware_info},
};

/* ---- Debug commands (module "boot") -------------------------------------------------------------------- */

int argument_number(const char* argument) { return argument ? (int)strtol(argument, nullptr, 10) : 0; }

void cli_update_mcu(const char*)
{
    printf("update mcu\n");
    /* The version check of this power-up is over once the MCU is flashed by hand: left running, it would
     * count the transfer's silence as no answer and flash the MCU once more. */
    g_bootConfig.reflashBusy++;
    stop_mcu_check();
    mcu_update_image();
    g_bootConfig.reflashBusy--;
}

void cli_set_4g(const char* argument)
{
    int n = argument_number(argument);
    printf("GPIO_4G_VBUS = %d\n", n);
    fun_cellular_vbus_ctrl(n);
}

void cli_reboot(const char*)
{
    printf("cli_reboot\n");
    hardware_reset_scm();
}

void cli_set_wakeup(const char* argument)
{
    int n = argument_number(argument);
    printf("[Boot]---> set 4G wakeup check time = %d\n", n);
    fun_ini_set_wake_interval(n);
}

void cli_soc_debug(const char*)
{
    printf("<- TF_REQ_SOC_DEBUG\n");
    send_msg_by_TF(TF_REQ_SOC_DEBUG, nullptr, 0);
}

void cli_set_heartbeat(const char* argument) { send_msg_heartbeat_timeout((uint32_t)argument_number(argument)); }

const cli_info g_cli_rows[] = {
    {"boot", "update mcu", cli_update_mcu},   {"boot", "set 4g", cli_set_4g},
    {"boot", "set reboot", cli_reboot},       {"boot", "set wakeup", cli_set_wakeup},
    {"boot", "soc debug", cli_soc_debug},     {"boot", "set heartbeat", cli_set_heartbeat},
};

/* ---- Module hooks -------------------------------------------------------------------------------------- */

int load_module(void)
{
    if (g_bootConfig.loaded) return MD_LOAD_ALREADY;
    g_bootConfig.loaded = 1;
    tf_request_register(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    fun_cli_register(g_cli_rows, (int)AV_ARRAY_SIZE(g_cli_rows));
    set_status(MCU_SELFCHECK_NONE);
    if (av_wake_fd(&g_bootConfig.checkWake) < 0) av_wake_init(&g_bootConfig.checkWake);
    av_wake_clear(&g_bootConfig.checkWake);
    /* Raised before the thread exists, so an unload right after the load stops and joins it. */
    g_bootConfig.mcuCheckFlag = 1;
    std::lock_guard<std::mutex> lock(g_threadLock);
    if (av_thread_create(&g_bootConfig.mcuCheckThread, 0, "McuCheck", mcu_check_thread, nullptr, 0) != 0) {
        g_bootConfig.mcuCheckFlag = 0;
        log_error("[Boot]---> Failed to create McuCheck thread");
    }
    return MD_SUCC;
}

int unload_module(void)
{
    log_info("[Boot]---> unload_module");
    if (!g_bootConfig.loaded) return MD_UNLOAD_ALREADY;
    g_bootConfig.loaded = 0;
    tf_request_unregister(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    on_boot_deinit();
    fun_cli_unregister(g_cli_rows, (int)AV_ARRAY_SIZE(g_cli_rows));
    /* No thread outlives the module: a re-flash under way is let finish. */
    stop_mcu_check();
    join_thread(&g_bootConfig.mcuUpdateThread);
    return MD_SUCC;
}

/* Busy in boot mode, and while the version check polls or a re-flash is on: the run must not end before a
 * silent MCU is flashed. */
int is_idle(void) { return g_bootConfig.initFlag || mcu_check_is_busy() ? 0 : 1; }

int refresh_module(void) { return 0; }

const ModuleInfo __mod_info = {"boot", MD_TYPE_BOOT, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace

MCU_SELFCHECK_STATE_E mcu_get_selfcheck_staus(void) { return (MCU_SELFCHECK_STATE_E)g_bootConfig.mcuCheckStatus.load(); }

void mcu_set_selfcheck_staus(MCU_SELFCHECK_STATE_E state) { set_status(state); }

int mcu_wait_selfcheck_success(const AvWake* stop, unsigned int milliseconds)
{
    if (g_bootConfig.mcuCheckStatus == MCU_SELFCHECK_SUCCESS) return 1;
    struct pollfd p[2] = {{av_wake_fd(&g_readyWake.wake), POLLIN, 0}, {av_wake_fd(stop), POLLIN, 0}};
    if (poll(p, 2, (int)milliseconds) < 0 && errno != EINTR) av_msleep(milliseconds);
    return g_bootConfig.mcuCheckStatus == MCU_SELFCHECK_SUCCESS ? 1 : 0;
}

int mcu_check_is_busy(void) { return g_bootConfig.mcuCheckFlag || g_bootConfig.reflashBusy > 0 ? 1 : 0; }
