/* LTE modem service: start and stop, cellular_thread, the modem's USB supply and drivers, the radio layer.
 *
 * Start order: the settings copy, the event list, the wake-up channel record and cellular_thread exist
 * before the radio layer runs, because the layer reports the modem's current state as soon as it runs (a
 * modem that stayed registered while the system slept is reported registered at once, and that report
 * starts the dial-up). */
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "av_log.h"
#include "av_system.h"
#include "av_thread.h"
#include "av_time.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"
#include "fun_io.h"
#include "fun_log.h"
#include "msg_server.h"
#include "ril.h"

// Brings the modem service up and down around one worker thread. fun_cellular_init resets the
// shared state, starts cellular_thread, then powers the modem, waits for its AT port and runs the
// radio layer; fun_cellular_deinit takes these down again, thread first. While the service runs,
// work reaches the thread as timed events put in with evt_queue, and modem reports come in through
// ril_urc_callback. Flags and counters live in g_cellularConfig, while the settings are copied in
// and out under their own mutex.
CellularConfig_t g_cellularConfig;

namespace {

std::mutex g_cellular_lock; /* fun_cellular_init and fun_cellular_deinit */
std::mutex g_settingsLock;  /* the settings copy */
CellularInfo g_settings;
AvThread g_cellularThread;
// Says that g_cellularThread holds a created thread which still has to be destroyed;
// g_isCellularThreadRunning is the loop condition the thread itself polls.
std::atomic<int> g_threadExists{0};
std::atomic<int> g_isCellularThreadRunning{0};

/* The port appears after the USB supply is on: 101 sleeps of 100 ms at the most. */
const int kPortWaitSteps = 101;
const int kRilInitAttempts = 4;

/* The running flag is set before the thread is created: set here, a stop that came first would be lost. */
void* cellular_thread(void*)
{
    log_info("start ");
    while (g_isCellularThreadRunning) {
        process_timer_event();
        // A handler starts up to about 100 ms after its deadline, and later still when an earlier
        // handler takes long, since they share this thread.
        av_msleep(100);
    }
    // The thread ends the dial-up on its way out, so stop_thread needs no separate call for
    // quectel-CM.
    process_stop_quectel_cm();
    log_info("end ");
    return nullptr;
}

void stop_thread(void)
{
    if (!g_threadExists) return;
    // The flag has to fall before av_thread_destroy: it ends the loop and cuts cellular_sleep_ms
    // short. A handler already at work finishes first.
    g_isCellularThreadRunning = 0;
    av_thread_destroy(&g_cellularThread);
    g_threadExists = 0;
}

void mount_cellular(void)
{
    // exchange lets just the first caller load the drivers, even if two come at once.
    // init_cellular_config clears the flag, so a retried start runs modprobe again, which does no
    // harm for a loaded module.
    if (g_cellularConfig.isMountDrive.exchange(1)) return;
    cellular_system("modprobe ehci-hcd");
    cellular_system("modprobe option");
    cellular_system("modprobe qmi_wwan_q");
}

void init_cellular_config(void)
{
    // Has to run before cellular_thread is created, because the handlers take their intervals and
    // limits from here.
    CellularInfo info;
    cellular_read_settings(&info);
    cellular_set_settings(&info);
    CellularConfig_t& c = g_cellularConfig;
    c.isLowPower = 0;
    c.isMountDrive = 0;
    c.isRilRunning = 0;
    c.isNetworkRegistered = 0;
    c.isDialed = 0;
    c.pingDetechInterval = 5000;
    c.pingFailedCount = 0;
    c.maxPingFailedCount = 3;
    c.pingTimeout = 5;
    c.cellularInfoUpdateInterval = 10000;
    c.isWwan0Exist = 0;
    c.wwan0IpCheckInterval = 5000;
    c.maxWwan0IpCheckFailedCount = 5;
    c.wwan0IpCheckFailedCount = 0;
    cellular_pin_reset();
}

/* Lines of the radio layer: level 4 is debug (shown on request), the others are also recorded. */
void log_callback(int level, const char* msg)
{
    if (!msg) return;
    if (level != 4 || g_cellularConfig.enableLogOutputToConsole) log_info("RIL_LOG: %s ", msg);
    // The text goes through "%s" so that a percent sign in a modem line is not read as a format.
    if (level >= MAIN_EX && level <= MAIN_OP) fun_log_record((LOG_MAIN_E)level, SUB_OP_CELLULAR, "%s", msg);
}

int fun_ril_init(void)
{
    log_info("{fun_ril_init} start ");
    if (g_cellularConfig.isRilRunning) {
        log_info("{fun_ril_init} ril is already running before ");
        return 0;
    }
    fun_cellular_vbus_ctrl(1);
    // The port is tested before each sleep. Steps 0 to 100 sleep, about 10.1 s together; if the
    // test at step 101 still fails, the start is given up.
    for (int steps = 0; access(CELLULAR_AT_PORT, F_OK) != 0; steps++) {
        if (steps >= kPortWaitSteps) {
            log_info("{fun_ril_init} wait for /dev/ttyUSB2 ismount, for long time, init failed");
            return -1;
        }
        av_msleep(100);
    }
    for (int attempt = 1;; attempt++) {
        int ret = ril_init("");
        // Positive means that the radio layer was set up earlier, so the registration and ril_run
        // below are skipped.
        if (ret > 0) {
            log_info("ril has been init before successfully...");
            return 0;
        }
        if (ret == 0) break;
        // With four attempts, failures one to three leave 3, 2 and 1 and pause a second each; the
        // fourth leaves 4 - 4 = 0 and returns without a pause.
        int left = kRilInitAttempts - attempt;
        if (left <= 0) {
            log_error("ril_init failed ret = (%d), retryCount = %d", ret, left);
            return -1;
        }
        log_info("ril_init failed ret = (%d), retryCount = %d", ret, left);
        av_sleep(1);
    }
    log_info("ril_init successfully...");
    // Registered before ril_run, or the first reports would find no receiver.
    ril_registerResponseCallback(ril_urc_callback);
    log_info("{begin to run ril } ");
    int ret = ril_run();
    if (ret != 0) {
        log_error("ril_run failed ret = (%d)", ret);
        return ret;
    }
    ril_run_debug_thread();
    g_cellularConfig.isRilRunning = 1;
    log_info("{fun_ril_init} end ");
    return 0;
}

void fun_ril_uninit(void)
{
    if (ril_getCfunState() == 0) ril_setCfun(1);
    cellular_gnss_off();
    ril_exit_debug_thread();
    ril_setUrcCache(1);
    // Gives a pending MQTT exchange up to 500 * 10 ms = 5 s to finish before the radio layer goes
    // away.
    for (int i = 0; i < 500 && cellular_mqtt_waiting(); i++) av_msleep(10);
    if (g_cellularConfig.isRilRunning) {
        ril_uninit();
        g_cellularConfig.isRilRunning = 0;
    }
}

/* The modem's identity into the settings; a text the modem did not give leaves the stored one. */
void read_identity(void)
{
    // The buffers start empty, so a query that writes nothing is seen below as an empty text.
    char imei[64] = {0}, version[64] = {0}, detail[128] = {0};
    ril_getImei(imei, sizeof imei);
    ril_getModemVersion(version, sizeof version);
    ril_getModemVersionDetail(detail, sizeof detail);
    if (detail[0]) fun_ini_set_modem_version_detail(detail);
    log_debug("imei = %s ", imei);
    log_debug("modemVersion = %s ", version);
    log_debug("modemVersionDetail = %s ", detail);
    // The first four characters are dropped: "ABCD12" is stored as "12". The length test ensures
    // that at least one character remains.
    if (strlen(version) > 4) fun_ini_update_model(version + 4);
    if (imei[0]) fun_ini_update_imei(imei);
}

}  // namespace

/* ---- Shared inside the service ------------------------------------------------------------------------- */

CellularInfo cellular_settings(void)
{
    // Callers get their own copy, so a handler works with one consistent set even if the settings
    // change meanwhile; it sees the change at its next call.
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

void cellular_set_settings(const CellularInfo* info)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = *info;
}

void cellular_read_settings(CellularInfo* info)
{
    memset(info, 0, sizeof *info);
    fun_ini_get_cellular(info);
    // Set after fun_ini_get_cellular, so this separate switch decides whatever that call left in
    // the field.
    info->enable = fun_ini_is_cellular_enable();
}

int cellular_system(const char* line)
{
    log_debug("[4G]---> cmd = %s", line);
    return av_system(line);
}

void cellular_sleep_ms(int milliseconds)
{
    // Sleeps in whole steps of 100 ms, so 250 becomes 300. A stop of the service ends the wait
    // within about one step, and without a running thread it returns at once.
    for (int slept = 0; slept < milliseconds && g_isCellularThreadRunning; slept += 100) av_msleep(100);
}

/* ---- Public ---------------------------------------------------------------------------------------------- */

int fun_cellular_init(int isLowPower)
{
    // Held for the whole start, including the wait for the port, so a second caller blocks until
    // the outcome is known.
    std::lock_guard<std::mutex> lock(g_cellular_lock);
    log_info("{fun_cellular_init} begin isLowPower = %d", isLowPower);
    if (g_cellularConfig.isCellularInit) {
        log_info("cellular has been init before, do anything here");
        return 0;
    }
    init_cellular_config();
    evt_init_event_list(&g_event_list);
    init_mqtt_client_info();
    if (g_threadExists) {
        log_warn(" cellular_thread is already exist before");
    } else {
        g_isCellularThreadRunning = 1;
        if (av_thread_create(&g_cellularThread, 0, "cellular_thread", cellular_thread, nullptr, 0) != 0) {
            g_isCellularThreadRunning = 0;
            log_error("cellular_thread failed");
            return -1;
        }
        g_threadExists = 1;
    }
    ril_registerLogCallback(log_callback);
    if (fun_ril_init() < 0) {
        log_info("failed...");
        // Undoes the thread and its events but leaves isCellularInit at 0, which is what lets a
        // later call try again.
        stop_thread();
        evt_remove_all_event(&g_event_list);
        return -1;
    }
    g_cellularConfig.isCellularInit = 1;
    evt_queue(EVENT_TYPE_GET_CELLULAR_INFO, process_update_network_data, 10000);
    read_identity();
    log_info("end ");
    return 0;
}

int fun_cellular_deinit(void)
{
    std::lock_guard<std::mutex> lock(g_cellular_lock);
    log_info("{fun_cellular_deinit} begin ");
    stop_thread();
    // Comes after stop_thread because a handler still finishing may queue its own next run.
    evt_remove_all_event(&g_event_list);
    update_cellular_traffic();
    fun_ril_uninit();
    // The supply is cut last, once the radio layer has been shut down. Written directly, so unlike
    // fun_cellular_vbus_ctrl this sends no TF_REQ_G4_STATE.
    fun_io_gpio_write(GPIO_4G_VBUS, 0);
    log_info("{fun_cellular_deinit} end ");
    return 0;
}

int fun_cellular_register_cb(OnCellularTimeout timeoutCb, OnConnectChange connectCb)
{
    LOG_REPORT(MAIN_OP, SUB_OP_CELLULAR, "[cellular]fun_cellular_register_cb...");
    if (!connectCb) LOG_REPORT(MAIN_OP, SUB_OP_CELLULAR, "[cellular]fun_cellular_register_cb conectCb is null...");
    g_cellularConfig.cellularTimeoutCallback = timeoutCb;
    g_cellularConfig.connectStateCallback = connectCb;
    return 0;
}

int fun_cellular_is_sim_insert(void)
{
    RilSimState state = ril_getSimCardState();
    return state != SIM_STATE_REMOVED && state != SIM_STATE_UNKNOWN ? 1 : 0;
}

int fun_cellular_is_connected(void) { return ril_isNetworkRegistered() > 0 ? 1 : 0; }

int fun_cellular_vbus_ctrl(int enable)
{
    // The drivers are requested before the supply goes on, so that the modem's ports can appear
    // once it shows up on the USB bus.
    mount_cellular();
    fun_io_gpio_write(GPIO_4G_VBUS, enable ? 1 : 0);
    send_msg_logged(TF_REQ_G4_STATE, nullptr, 0);
    return 0;
}

int fun_cellular_update_config(void)
{
    // Runs at the thread's next pass. Further calls before that collapse into the one pending
    // event.
    evt_queue(EVENT_TYPE_UPDATE_CELLULAR_CONFIG, process_update_cellular_config, 0);
    return 0;
}

int fun_cellular_stop_for_dfota(void)
{
    ril_uninit();
    return 0;
}

int fun_set_debug(int flag)
{
    g_cellularConfig.enableLogOutputToConsole = flag;
    return 0;
}
