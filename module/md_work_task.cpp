/* The work tasks: the table of named jobs the work module delivers to the task server, with their MCU
 * answers and the disposal of their data. Execute hooks run on the task worker; cleanups of finished jobs
 * run there too, cleanups of cancelled jobs run under the server's lock on the cancelling thread (so on
 * TASK_CANCEL they only send or free, and never submit); overflow hooks run on the submitting thread.
 *
 * The uploads, pushes, MQTT and clock work of the execute hooks are not built yet: those hooks say so and
 * succeed. Every answer to the MCU and every release of a picture or record is in place, so the MCU hears
 * the end of each job and no memory is lost. */
#include <string.h>

#include <atomic>

#include "av_log.h"
#include "av_mem.h"
#include "fun_iav.h"
#include "fun_log.h"
#include "md_work.h"
#include "msg_server.h"

namespace {

int not_built(const char* name)
{
    log_warn("[Work]---> Task(%s) is not built yet", name);
    return TASK_SUCCESS;
}

/* ---- "Timing": stored pictures, one per run; the MCU hears TF_REQ_PUSH once, at the end ---- */

void overflow_push_timing(void* priv)
{
    (void)priv;
    send_msg_logged(TF_REQ_PUSH, nullptr, 0);
}

int execute_push_timing(void* priv)
{
    (void)priv;
    return not_built("timing");
}

void cleanup_push_timing(task_t* task, int result)
{
    if (result == TASK_CONTINUE) {
        task_submit(task->name, task->priority, task->priv, task->execute, task->cleanup, overflow_push_timing, 1);
        return;
    }
    send_msg_logged(TF_REQ_PUSH, nullptr, 0);
}

/* ---- "Trigger": a detection picture (AlarmCache); no MCU answer ---- */

int execute_push_trigger(void* priv)
{
    AlarmCache* picture = (AlarmCache*)priv;
    if (!picture) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(trigger)-> Data is NULL");
        return -1;
    }
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task(trigger)-> objName: %.31s", picture->objName);
    return not_built("trigger");
}

void cleanup_push_trigger(task_t* task, int result)
{
    (void)result;
    fun_iav_alarm_cache_free((AlarmCache*)task->priv);
}

void overflow_push_trigger(void* priv) { fun_iav_alarm_cache_free((AlarmCache*)priv); }

/* ---- "Capture": a snapshot frame; answers TF_REQ_SAVE_PICTURE ---- */

int execute_push_capture(void* priv)
{
    if (!priv) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(capture)-> Data is NULL");
        return -1;
    }
    return not_built("capture");
}

void cleanup_push_capture(task_t* task, int result)
{
    (void)result;
    send_msg_logged(TF_REQ_SAVE_PICTURE, nullptr, 0);
    fun_iav_release_frame((FrameInfor*)task->priv);
}

void overflow_push_capture(void* priv)
{
    send_msg_logged(TF_REQ_SAVE_PICTURE, nullptr, 0);
    fun_iav_release_frame((FrameInfor*)priv);
}

/* ---- "Status": the MCU's status record (ReqMcuInfo); answers TF_REQ_G4_HEART_BEAT ---- */

int execute_push_status(void* priv)
{
    if (!priv) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(status)-> Data is NULL");
        return -1;
    }
    if (!network_is_ready()) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(status)-> Network is down");
        return -1;
    }
    return not_built("status");
}

void overflow_push_status(void* priv)
{
    send_msg_logged(TF_REQ_G4_HEART_BEAT, nullptr, 0);
    MEM_FREE(priv);
}

void cleanup_push_status(task_t* task, int result)
{
    (void)result;
    overflow_push_status(task->priv);
}

/* ---- "LowPower": the low-power alarm; answers TF_REQ_LOW_POWER ---- */

int execute_push_low_power(void* priv)
{
    (void)priv;
    if (!network_is_ready()) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(status)-> Network is down");
        return -1;
    }
    return not_built("alarm");
}

void overflow_push_low_power(void* priv)
{
    (void)priv;
    send_msg_logged(TF_REQ_LOW_POWER, nullptr, 0);
}

void cleanup_push_low_power(task_t* task, int result)
{
    (void)result;
    overflow_push_low_power(task->priv);
}

/* ---- MQTT, network and checks ---- */

int execute_mqtt_init(void* priv)
{
    (void)priv;
    return not_built("mqtt init");
}

void cleanup_mqtt_init(task_t* task, int result)
{
    (void)task;
    if (result != 0)
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Task(mqtt)-> Init fail:%d", fun_net_is_ready());
    else
        fun_check_alarm();
    g_workConfig.mqttConnecting = 0;
}

int execute_mqtt_deinit(void* priv)
{
    (void)priv;
    return not_built("mqtt deinit");
}

int execute_mqtt_update(void* priv)
{
    (void)priv;
    return not_built("mqtt update");
}

void cleanup_mqtt_update(task_t* task, int result)
{
    (void)task;
    if (result == TASK_CANCEL) return; /* under the server's lock: no new job */
    if (fun_net_is_ready()) mqtt_connecting();
}

int execute_topic_update(void* priv)
{
    (void)priv;
    return not_built("topic update");
}

int execute_net_reinit(void* priv)
{
    (void)priv;
    return not_built("net reinit");
}

void cleanup_net_reinit(task_t* task, int result)
{
    (void)task;
    if (result == TASK_CANCEL) return; /* under the server's lock: no new job */
    mqtt_connecting();
}

int execute_check_db(void* priv)
{
    (void)priv;
    return not_built("check db");
}

int execute_update_ntp(void* priv)
{
    (void)priv;
    return not_built("update ntp");
}

void cleanup_update_ntp(task_t* task, int result)
{
    (void)task;
    if (result == 0) return;
    send_msg_logged(TF_REQ_GPS_POWER_ON, nullptr, 0);
    work_request_gps();
}

}  // namespace

const TaskHandler g_task_listener[] = {
    {"Timing", 4, 1, execute_push_timing, cleanup_push_timing, overflow_push_timing},
    {"Trigger", 3, 0, execute_push_trigger, cleanup_push_trigger, overflow_push_trigger},
    {"Capture", 3, 0, execute_push_capture, cleanup_push_capture, overflow_push_capture},
    {"Status", 2, 1, execute_push_status, cleanup_push_status, overflow_push_status},
    {"LowPower", 1, 1, execute_push_low_power, cleanup_push_low_power, overflow_push_low_power},
    {"MqttInit", 0, 1, execute_mqtt_init, cleanup_mqtt_init, nullptr},
    {"MqttDeinit", 0, 1, execute_mqtt_deinit, nullptr, nullptr},
    {"MqttUpdate", 0, 1, execute_mqtt_update, cleanup_mqtt_update, nullptr},
    {"TopicUpdate", 0, 1, execute_topic_update, nullptr, nullptr},
    {"NetReinit", 0, 1, execute_net_reinit, cleanup_net_reinit, nullptr},
    {"CheckDB", 2, 0, execute_check_db, nullptr, nullptr},
    {"UpdateNtp", 2, 0, execute_update_ntp, cleanup_update_ntp, nullptr},
};
const int sTaskCount = (int)AV_ARRAY_SIZE(g_task_listener);

int delivery_task(const char* name, void* priv)
{
    if (!name) return -1;
    for (int i = 0; i < sTaskCount; i++) {
        const TaskHandler& row = g_task_listener[i];
        if (strcmp(row.name, name) != 0) continue;
        g_workConfig.idleFlag = 0;
        return task_submit(row.name, row.priority, priv, row.executeCb, row.cleanupCb, row.overflowCb, row.isUrgent);
    }
    return -1;
}

int qzplatform_check_deinit(void)
{
    MdWorkConfig& w = g_workConfig;
    if (!w.platformThreadRunning.exchange(0)) return -1;
    av_thread_destroy(&w.qzPlatformThread);
    return 0;
}
