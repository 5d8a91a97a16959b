/* Work module ("work"): loaded at every power-up, when it registers its MCU handlers (active in every mode),
 * starts the task server and listens to network and settings changes. Work mode itself starts when the
 * MCU's mode switch carries the work bit: the capture threads start, MQTT and the timed upload begin. */
#include "md_work.h"

#include "av_base.h"
#include "av_log.h"
#include "fun_cli.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_mqtt.h"
#include "fun_sys.h"
#include "module.h"
#include "msg_server.h"

// Ties the module's life cycle to its shared state and turns network and settings events into
// queued tasks, MCU messages and MQTT restarts. Loading starts no capture: the mode-switch handler
// calls on_work_init for that, and on_work_deinit stops the threads again. The listeners pass
// connection work by name to delivery_task, so it does not run on the thread of the service that
// reports the event. The g_workConfig defined here is the state shared with the handlers, the
// capture threads and the tasks.
MdWorkConfig g_workConfig;

namespace {

void show_status(const char* argument)
{
    (void)argument;
    MdWorkConfig& w = g_workConfig;
    log_debug("[Work]-> captureInitFlag = %d ", (int)w.captureInitFlag);
    log_debug("[Work]-> isGpsSync = %d ", (int)w.isGpsSync);
    log_debug("[Work]-> idleFlag = %d ", (int)w.idleFlag);
    log_debug("[Work]-> shutdownFlag = %d ", (int)w.shutdownFlag);
    // Unlike the other values this one is read from the pad now, and an unreadable pad can log its
    // warning and change the once-per-episode flag in radar_has_target.
    log_debug("[Work]-> radar_has_target = %d ", radar_has_target());
    log_debug("[Work]-> pcStartTime = %llu ", (unsigned long long)w.pcStartTime);
    log_debug("[Work]-> DiscardAfterTimeMs = %llu ", (unsigned long long)w.DiscardAfterTimeMs);
}

void show_task(const char* argument)
{
    (void)argument;
    task_dump();
}

const cli_info g_work_cli[] = {
    {"work", "show status", show_status},
    {"work", "show task", show_task},
};

int load_module(void)
{
    MdWorkConfig& w = g_workConfig;
    if (w.loaded) return MD_LOAD_ALREADY;
    w.loaded = 1;
    // The field starts as false, with which work_picture_is_dropped rejects every picture. True
    // lets them through until the MCU reports its own schedule.
    w.bTriggerEnable = AV_TRUE;
    w.idleFlag = 1;
    tf_request_register(g_work_msg_listener, g_work_msg_listener_count);
    task_init(task_idel_cb, 1000, 80);
    fun_net_register_cb(net_state_change);
    fun_ini_register_listener(config_change_listen);
    fun_cli_register(g_work_cli, (int)AV_ARRAY_SIZE(g_work_cli));
    return MD_SUCC;
}

int unload_module(void)
{
    MdWorkConfig& w = g_workConfig;
    log_debug("[Work]---> unload_module");
    if (!w.loaded) return MD_UNLOAD_ALREADY;
    w.loaded = 0;
    // Handlers such as handle_push start the capture threads without work mode. on_work_deinit
    // then returns -1 and stops nothing, so the threads are stopped directly.
    if (on_work_deinit() != 0) destory_work_thread();
    qzplatform_check_deinit();
    // Reading and clearing in one step means the MCU gets this answer only when a sync was still
    // pending.
    if (w.isGpsSync.exchange(0)) send_msg_logged(TF_REQ_SYNC_GPS, nullptr, 0);
    check_net_valid();
    log_debug("[Work]---> task_uninit");
    task_uninit();
    tf_request_unregister(g_work_msg_listener, g_work_msg_listener_count);
    log_debug("[Work]---> unload_module end");
    fun_cli_unregister(g_work_cli, (int)AV_ARRAY_SIZE(g_work_cli));
    return MD_SUCC;
}

int refresh_module(void) { return 0; }

const ModuleInfo __mod_info = {"work", MD_TYPE_WORK, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace

int on_work_init(void)
{
    MdWorkConfig& w = g_workConfig;
    // A repeated mode switch with the work bit set ends here, so the upload and the MCU
    // information request are not started again.
    if (w.initFlag) return 0;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Init");
    w.initFlag = 1;
    capture_init();
    bool callWake = fun_sys_check_wake() == 0;
    if (callWake) {
        w.wakeSource = 1;
        send_msg_logged(TF_REQ_MCU_INFO, nullptr, 0);
    }
    // Trigger posting brings up MQTT and the timed upload whatever the wake was. Without it only a
    // call wake connects, and any other start leaves just the capture running.
    if (fun_ini_post_is_trigger()) {
        mqtt_connecting();
        delivery_task("Timing", nullptr);
    } else if (callWake) {
        mqtt_connecting();
    }
    return 0;
}

int on_work_deinit(void)
{
    MdWorkConfig& w = g_workConfig;
    // The -1 tells unload_module that nothing was stopped here; the mode-switch handler ignores
    // it.
    if (!w.initFlag) return -1;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Deinit");
    w.initFlag = 0;
    destory_work_thread();
    return 0;
}

void mqtt_connecting(void)
{
    MdWorkConfig& w = g_workConfig;
    // Of two threads calling at once, only one sees 0 and queues MqttInit. After a successful
    // delivery the flag is still set on return, so further calls do nothing until it is cleared.
    if (w.mqttConnecting.exchange(1)) return;
    /* A start that could not be queued must not block every later one. */
    if (delivery_task("MqttInit", nullptr) != 0) w.mqttConnecting = 0;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "MQTT connecting...");
}

void mqtt_disconnecting(void)
{
    delivery_task("MqttDeinit", nullptr);
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "MQTT disconnecting...");
}

int network_is_ready(void)
{
    if (!fun_net_is_ready()) return 0;
    // With this report enabled the MQTT state is not asked at all: a ready network is enough, even
    // when posting goes by MQTT.
    if (fun_ini_get_zel_data_report_enable()) return 1;
    if (fun_ini_post_is_mqtt()) return fun_mqtt_is_ready() ? 1 : 0;
    return 1;
}

int mqtt_is_ready(void) { return fun_mqtt_is_ready() && fun_net_is_ready() ? 1 : 0; }

void net_state_change(NET_STATE_E state)
{
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Network state=%d", (int)state);
    switch (state) {
    case NET_DISCONNECT:
        mqtt_disconnecting();
        break;
    case NET_CONNECT:
        mqtt_connecting();
        break;
    case NET_SWITCH:
        delivery_task("MqttUpdate", nullptr);
        break;
    case NET_REINIT:
        delivery_task("NetReinit", nullptr);
        break;
    }
}

void config_change_listen(CFG_LISTEN_E event, void* arg)
{
    (void)arg;
    switch (event) {
    case CFG_PUSH:
        // With trigger posting the upload is queued at once; otherwise the MCU is sent the push
        // interval instead.
        if (fun_ini_post_is_trigger())
            delivery_task("Timing", nullptr);
        else
            send_msg_interval_push_config(0);
        break;
    case CFG_STORAGE:
        break;
    case CFG_SD_FORMAT:
    case CFG_SD_REMOVE:
        task_cancel("Timing");
        break;
    case CFG_MQTT_UPDATE:
        fun_cellular_update_mqtt();
        delivery_task("MqttUpdate", nullptr);
        break;
    case CFG_TOPIC_UPDATE:
        delivery_task("TopicUpdate", nullptr);
        break;
    case CFG_MQTT_LOST:
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "MQTT lost, to reconnect");
        // The stop is queued before the start. The start is skipped while mqttConnecting is still
        // set from an earlier one.
        mqtt_disconnecting();
        mqtt_connecting();
        break;
    case CFG_GPS:
        // The power-on message goes out before the position is requested. isGpsSync stays
        // untouched, because this request comes from the settings and not from the MCU.
        send_msg_logged(TF_REQ_GPS_POWER_ON, nullptr, 0);
        mqtt_connecting();
        work_request_gps();
        break;
    case CFG_EXPOSURE: {
        ImageInfo image{};
        fun_ini_get_image(&image);
        fun_iav_set_expos_limit(fun_ini_get_len_type(), image.maxShutter, image.maxGain);
        break;
    }
    case CFG_SYNC_TIME:
        delivery_task("UpdateNtp", nullptr);
        break;
    case CFG_ZEL_UPDATE:
        // Raised before either MQTT task is queued, so it is already set when they run.
        g_workConfig.platformRestartFlag = 1;
        mqtt_disconnecting();
        fun_cellular_update_mqtt();
        mqtt_connecting();
        break;
    }
}
