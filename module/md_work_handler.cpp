/* The work module's MCU handlers, active in every mode, and the work GPS callback. Handlers run on the MCU
 * receiver thread: they set flags, read and store settings and send MCU messages; slow work is delivered as
 * tasks. Every payload is copied into a zeroed record of its own size first, so a short frame reads zeros
 * and never past its end. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "av_codec.h"
#include "av_log.h"
#include "av_mem.h"
#include "av_time.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "md_work.h"
#include "msg_server.h"

namespace {

// Answers the MCU's messages by changing shared flags, queueing tasks and sending replies, and
// finishes GPS requests. The receiver finds each handler through g_work_msg_listener; a handler
// copies its payload, acts, and returns TF_STAY, or TF_NEXT where other modules must see the
// message too. Several handlers start capture and MQTT themselves, so they also work outside work
// mode. GPS requests from here and from the settings listener meet in work_request_gps, and both a
// position and a refusal end in celeular_gps_cb, which always reports back to the MCU.
const struct {
    uint32_t mask;
    const char* text;
} wkupSources[] = {
    {1, "PUSH_TASK_WKUP;"},      {2, "SAVE_PIC_TASK_WKUP;"}, {4, "G4_HEART_BEAT_WKUP;"},   {8, "SYNC_TINE_WKUP;"},
    {16, "SYNC_GPS_WKUP;"},      {32, "TYPEC_WKUP;"},        {64, "LOW_POWER_WKUP;"},      {128, "RADAR_WKUP;"},
    {256, "G4_RI_SHORT_WKUP;"},  {512, "G4_RI_LONG_WKUP;"},  {1024, "MODE_CHANGE_WKUP;"}, {2048, "MCU_RESTART_WKUP;"},
};

// All twelve names together take 186 characters, 187 with the terminator, so even a mask with
// every known bit fits uncut. Check this sum when adding rows.
const int kWkupTextSize = 256;

void report_received(TF_Msg* msg) { LOG_REPORT(MAIN_DE, SUB_OP_WORK, "-> %s", tf_req_name(msg ? msg->type : 0)); }

TF_Result handle_switch_mode(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof(req), msg);
    // Only the work bit is tested, so other mode bits may be set beside it. An empty payload reads
    // as mode 0 and therefore stops work mode.
    if (req.mode & SOC_MODE_WORK) {
        log_info("-> TF_REQ_SWITCH_MODE(Work), mode=0x%x", (unsigned)req.mode);
        on_work_init();
    } else {
        on_work_deinit();
    }
    // The message is passed on whichever branch ran, so other listeners can follow the mode change
    // as well.
    return TF_NEXT;
}

TF_Result handle_push(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    // Does nothing when the threads already run. initFlag is left alone, so a push alone does not
    // count as work mode.
    capture_init();
    mqtt_connecting();
    delivery_task("Timing", nullptr);
    return TF_STAY;
}

TF_Result handle_radar_capture(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    return TF_STAY;
}

TF_Result handle_save_picture(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    // The MCU waits for a TF_REQ_SAVE_PICTURE answer on every path. With the radar disabled no
    // picture is taken and the answer goes out at once; the (1) and (2) in the logs tell the two
    // immediate answers apart.
    if (!fun_ini_get_radar_enable()) {
        LOG_REPORT(MAIN_DE, SUB_OP_WORK, "<- TF_REQ_SAVE_PICTURE(1)");
        send_msg_by_TF(TF_REQ_SAVE_PICTURE, nullptr, 0);
        return TF_STAY;
    }
    FrameInfor* frame = fun_iav_get_last_frame(ST_SNAPSHOT);
    if (frame && frame->data && frame->size > 0) {
        capture_init();
        // In trigger posting the upload is queued ahead of the Capture task. In other posting
        // modes the picture is only captured here.
        if (fun_ini_post_is_trigger()) {
            mqtt_connecting();
            delivery_task("Timing", nullptr);
        }
        delivery_task("Capture", frame); /* its end answers the MCU */
        return TF_STAY;
    }
    LOG_REPORT(MAIN_EX, SUB_OP_WORK, "Snapshot fail");
    // No task takes over a frame that came without data or with size 0, so it has to be given back
    // here.
    fun_iav_release_frame(frame);
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "<- TF_REQ_SAVE_PICTURE(2)");
    send_msg_by_TF(TF_REQ_SAVE_PICTURE, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_sync_gps(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    // Must be set before work_request_gps: a refused request runs the callback inside that call,
    // and the callback clears the flag. Set afterwards, it would stay at 1 with no sync left to
    // end it.
    g_workConfig.isGpsSync = 1;
    capture_init();
    if (fun_ini_is_time_sync_auto()) delivery_task("UpdateNtp", nullptr);
    work_request_gps();
    return TF_STAY;
}

TF_Result handle_low_power(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    delivery_task("LowPower", nullptr);
    return TF_STAY;
}

TF_Result handle_radar_state(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    return TF_STAY;
}

TF_Result handle_heart_beat(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    MdWorkConfig& w = g_workConfig;
    LOG_REPORT(MAIN_OP, SUB_OP_WORK, "-> %s", tf_req_name(msg ? msg->type : 0));
    capture_init();
    mqtt_connecting();
    fun_push_heart_beat_flag();
    w.wakeSource = 2;
    // The bit is added to the mask already stored, so other wake sources survive. The next device
    // run status replaces the whole mask.
    w.wkupSource |= 1u << G4_HEART_BEAT_WKUP;
    // The MCU's reply comes back through handle_mcu_info, which queues the Status task.
    send_msg_logged(TF_REQ_MCU_INFO, nullptr, 0);
    delivery_task("CheckDB", nullptr);
    if (fun_ini_is_time_sync_auto()) delivery_task("UpdateNtp", nullptr);
    return TF_STAY;
}

TF_Result handle_mcu_info(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    ReqMcuInfo info;
    tf_copy_payload(&info, sizeof(info), msg);
    /* The task owns and frees its copy; the reports below use the local one. Without a copy the task still
     * runs and answers the MCU. */
    ReqMcuInfo* record = (ReqMcuInfo*)MEM_CALLOC(sizeof(ReqMcuInfo));
    if (record) memcpy(record, &info, sizeof(info));
    delivery_task("Status", record);

    // The signal strength comes from the stored cellular status, not from the MCU's message. The
    // braces zero the record before it is filled.
    CellularStatus cellular{};
    fun_ini_get_cellular_status(&cellular);
    LOG_REPORT(MAIN_WN, SUB_OP_WORK, "Signal Strength=%d", (int)cellular.signalStrength);
    LOG_REPORT(MAIN_WN, SUB_OP_BATTERY, "soc=%d;capacity=%d;voltage=%d;healthy=%d;powerGoodStat=%d", info.soc,
               info.capacity, info.voltage, info.healthy, info.powerGoodStat);
    LOG_REPORT(MAIN_WN, SUB_OP_BATTERY, "chargeCurrent=%d;chargeStat=%d;chargeVoltage=%d", info.chargeCurrent,
               info.chargeStat, info.chargeVoltage);
    LOG_REPORT(MAIN_WN, SUB_OP_BATTERY, "chargeICBatteryVoltage=%d;chargeICInputVoltage=%d;chargeICInputCurrent=%d",
               info.chargeICBatteryVoltage, info.chargeICInputVoltage, info.chargeICInputCurrent);
    return TF_STAY;
}

TF_Result handle_4g_wakeup_set(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    CellularInfo cellular{};
    fun_ini_get_cellular(&cellular);
    Req4gWakeupSet answer;
    // The whole struct is sent as raw bytes, so fields not set below and any padding go out as
    // zeros.
    memset(&answer, 0, sizeof(answer));
    answer.call = (uint8_t)cellular.callWake;
    answer.mqtt = (uint8_t)cellular.remoteWake;
    send_msg_logged(TF_REQ_G4_WAKEUP_SET, &answer, (int)sizeof(answer));
    return TF_STAY;
}

TF_Result handle_4g_wakeup_mqtt(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    // The source is recorded before the MCU information is requested, so it is in place when the
    // reply is handled.
    g_workConfig.wakeSource = 0;
    send_msg_logged(TF_REQ_MCU_INFO, nullptr, 0);
    fun_ini_mqtt_update(1);
    capture_init();
    mqtt_connecting();
    return TF_NEXT; /* the configuration module's handler of the same message runs too */
}

TF_Result handle_trigger_status(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    RegTriggerStatus req;
    tf_copy_payload(&req, sizeof(req), msg);
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "-> TF_REQ_TRIGGER_STATUS:%d", req.enable);
    // While this is false, work_picture_is_dropped rejects each detection picture whatever its
    // time. An empty payload reads as 0 and switches the schedule off.
    g_workConfig.bTriggerEnable = req.enable ? AV_TRUE : AV_FALSE;
    return TF_STAY;
}

TF_Result handle_device_run_status(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    TF_DEV_RUN_STATUS_S status;
    tf_copy_payload(&status, sizeof(status), msg);
    char names[kWkupTextSize];
    work_wkup_source_text(status.wkupSource, names, (int)sizeof(names));
    LOG_REPORT(MAIN_OP, SUB_OP_WORK, "wkupSource=%s;triggerSchedule=%d;typec=%d;wifi=%d", names,
               status.triggerSchedule, status.typec, status.wifi);
    // This overwrites the mask, including a heartbeat bit added by handle_heart_beat, so the MCU's
    // latest report wins.
    g_workConfig.wkupSource = status.wkupSource;
    // The same switch as in handle_trigger_status; whichever message arrives last decides.
    g_workConfig.bTriggerEnable = status.triggerSchedule ? AV_TRUE : AV_FALSE;
    fun_sys_set_typec_connect(status.typec);
    if (status.wifi) fun_sys_modprobe_mmc(2);
    return TF_STAY;
}

TF_Result handle_mcu_log(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    TF_MCU_LOG_S log;
    tf_copy_payload(&log, sizeof(log), msg);
    // One byte more than the field, so a log that fills it completely still leaves room for the
    // terminator.
    char text[sizeof(log.radarTrigger) + 1];
    av_printable_copy(text, sizeof text, log.radarTrigger, sizeof(log.radarTrigger));
    fun_mqtt_push_mcu_log(text);
    return TF_STAY;
}

TF_Result handle_radar_msg(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    report_received(msg);
    TF_RADAR_TARGET_INFO_S info;
    tf_copy_payload(&info, sizeof(info), msg);
    LOG_REPORT(MAIN_OP, SUB_OP_RADAR, "speed:%d;timeStamp:%u", info.speed, info.timeStamp);
    return TF_STAY;
}

void local_time_text(char* out, size_t size)
{
    AvTimespec now{};
    av_get_time(&now);
    time_t t = (time_t)now.sec;
    struct tm tm;
    localtime_r(&t, &tm);
    // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as
    // 2024-01.
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
}

/* A valid fix: keep the position and, when nothing better set the clock, take the GPS time. */
void gps_fix_taken(uint32_t time, const char* latitude, const char* longitude, const char* altitude,
                   const DateTimeInfo& dateTime)
{
    GpsInfo gps{};
    fun_ini_get_gps(&gps);
    // In manual mode the received fix changes neither the stored position nor the clock. The
    // caller still answers the MCU, since this return leaves only the helper.
    if (gps.mode == GPS_UPDATE_MANUAL) return;
    StatusInfo status{};
    // The whole status is read, changed and written back, so the fields other than the position
    // keep their values.
    fun_ini_get_status(&status);
    // The precision limits each text to 31 characters, and snprintf also cuts it to the size of
    // the field.
    snprintf(status.latitude, sizeof status.latitude, "%.31s", latitude);
    snprintf(status.longtitude, sizeof status.longtitude, "%.31s", longitude);
    snprintf(status.altitude, sizeof status.altitude, "%.31s", altitude);
    fun_ini_set_status(&status);
    local_time_text(gps.updateTime, sizeof gps.updateTime);
    fun_ini_set_gps(&gps);
    // GPS time is used only in sync mode 0 and only while NTP has not succeeded; otherwise the
    // clock stays as it is.
    if (dateTime.syncMode != 0 || fun_ini_is_ntp_succ()) return;
    if (av_time_check_gps_timestamp(time)) {
        LOG_REPORT(MAIN_WN, SUB_OP_WORK, "celeular_gps_cb(%llu)", (unsigned long long)time);
        AvTimespec ts = {time, 0};
        av_set_systime(&ts);
        // Seconds become microseconds, which needs 64 bits: 1700000000 s gives 1700000000000000.
        // The media timestamps thus follow the clock just set.
        fun_iav_sync_pts((AV_U64)time * 1000000ULL);
        send_msg_set_time(time, fun_ini_get_time_zone());
    } else {
        LOG_REPORT(MAIN_WN, SUB_OP_GPS, "Timestamp invalid");
    }
}

}  // namespace

// A new message needs only a row here, as the count below follows the array. The header's extern
// declarations make both constants visible to load_module, which a namespace-scope const would not
// be by default.
const TF_Listener_info g_work_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
    {TF_REQ_PUSH, handle_push},
    {TF_REQ_RADAR, handle_radar_capture},
    {TF_REQ_SAVE_PICTURE, handle_save_picture},
    {TF_REQ_SYNC_GPS, handle_sync_gps},
    {TF_REQ_LOW_POWER, handle_low_power},
    {TF_REQ_RADAR_STATE, handle_radar_state},
    {TF_REQ_G4_HEART_BEAT, handle_heart_beat},
    {TF_REQ_MCU_INFO, handle_mcu_info},
    {TF_REQ_G4_WAKEUP_SET, handle_4g_wakeup_set},
    {TF_REQ_G4_WAKEUP_MQTT, handle_4g_wakeup_mqtt},
    {TF_REQ_TRIGGER_STATUS, handle_trigger_status},
    {TF_REQ_DEV_RUN_STATUS, handle_device_run_status},
    {TF_REQ_SOC_POWER_OFF_READY, handle_soc_shutdown},
    {TF_REQ_MCU_LOG, handle_mcu_log},
    {TF_REQ_RADAR_TARGET_INFO, handle_radar_msg},
};
const int g_work_msg_listener_count = (int)AV_ARRAY_SIZE(g_work_msg_listener);

int work_request_gps(void)
{
    int ret = fun_cellular_gps_location(celeular_gps_cb);
    if (ret == 0) return 0;
    /* No callback will come: the sync ends now as after a GPS time-out, and the MCU hears its answer. */
    log_warn("[Work]---> GPS request refused(%d)", ret);
    // Runs the callback directly on the caller's thread, so its replies are sent before this
    // function returns. The callback turns the null texts into empty ones.
    celeular_gps_cb(0, nullptr, nullptr, nullptr);
    return -1;
}

int work_wkup_source_text(uint32_t mask, char* out, int size)
{
    if (!out || size <= 0) return 0;
    // Terminated first, so a mask without known bits yields an empty text and length 0.
    out[0] = '\0';
    int length = 0;
    for (const auto& row : wkupSources) {
        if (!(mask & row.mask)) continue;
        int n = snprintf(out + length, (size_t)(size - length), "%s", row.text);
        if (n < 0) break;
        // snprintf returns the length it wanted, not what it wrote. Mask 5 gives 15 + 19 = 34
        // characters; with size 20 only 5 bytes remain for the second name, 19 >= 5 holds, and the
        // length becomes 19, matching the cut text.
        if (n >= size - length) {
            length = size - 1;
            break;
        }
        length += n;
    }
    return length;
}

// Runs on the cellular service's thread, or on the requester's own when the request was refused,
// so it must cope with both and with null texts.
void celeular_gps_cb(uint32_t time, const char* latitude, const char* longitude, const char* altitude)
{
    const char* lat = latitude ? latitude : "";
    const char* lon = longitude ? longitude : "";
    const char* alt = altitude ? altitude : "";
    DateTimeInfo dateTime{};
    fun_ini_get_date_time(&dateTime);
    g_workConfig.isGpsSync = 0;
    int n = fun_ini_get_gps_sync_num();

    // 0 means a valid fix here, as opposed to the 1 of the readiness checks.
    if (fun_sys_check_gps_valid(time, lat, lon, alt) == 0) {
        log_debug("[WORK] fun_sys_check_gps_valid success!");
        fun_cellular_set_gps_retry_config(1);
        LOG_REPORT(MAIN_OP, SUB_OP_GPS, "%d;%s;%s;%s", (int)time, lat, lon, alt);
        gps_fix_taken(time, lat, lon, alt, dateTime);
        // Sent after the fix has been processed, so a new position is already stored when the MCU
        // gets its answer.
        send_msg_logged(TF_REQ_SYNC_GPS, nullptr, 0);
        if (n > 0) {
            log_debug("[WORK] fun_sys_check_gps_valid GPS_SYNC_SUCCESS  sync num:%d", n);
            fun_ini_set_gps_update_flag(GPS_SYNC_SUCCESS);
        }
        return;
    }

    // A time other than 0 means a position arrived but failed the check; time 0 is logged as no
    // answer at all.
    if (time)
        LOG_REPORT(MAIN_WN, SUB_OP_GPS, "Illegal=%u;%s%s;%s", time, lat, lon, alt);
    else
        LOG_REPORT(MAIN_DE, SUB_OP_GPS, "Timeout");
    send_msg_logged(TF_REQ_SYNC_GPS, nullptr, 0);
    // Without a valid fix the system clock is left alone, but the MCU still receives its current
    // value under the same conditions that would have allowed GPS time.
    if (dateTime.syncMode == 0 && !fun_ini_is_ntp_succ()) {
        /* The MCU gets the offset with the daylight saving now in force. */
        AvTimespec now{};
        av_get_time(&now);
        send_msg_set_time((uint32_t)now.sec, fun_ini_get_time_zone());
    }
    log_debug("[WORK] fun_sys_check_gps_valid fail!");
    // With a sync number of 1 or more the time-out is recorded and the retry setting is 1, as
    // after a success. With 0 or less the setting becomes 0 and no time-out is recorded.
    if (n >= 1) {
        fun_cellular_set_gps_retry_config(1);
        fun_ini_set_gps_update_flag(GPS_SYNC_TIMEOUT);
        log_debug("[WORK] fun_sys_check_gps_valid GPS_SYNC_TIMEOUT  sync num:%d", n);
    } else {
        fun_cellular_set_gps_retry_config(0);
    }
}
