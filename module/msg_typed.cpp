/* Typed senders of the MCU link: each fills its payload record from zero, then from the settings. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "av_log.h"
#include "av_time.h"
#include "fun_log.h"
#include "fun_mqtt.h"
#include "fun_sys.h"
#include "module.h"
#include "msg_server.h"

namespace {

// Turns settings and caller-supplied values into requests for the MCU. A sender with a payload
// record clears it, fills it from its argument or from the settings readers, and hands its bytes
// to the link; requests without data pass a null pointer and length 0. Text parsing and the
// capture record are kept apart from sending, so they can run without a link. The senders drop the
// result of the send itself: 0 does not tell that the link took the request, and -1 stands for a
// null argument or a wake feature that is switched off.
void copy_slot(ReqSoltTime* out, const SoltTime& in, int type)
{
    out->type = (uint8_t)type;
    out->hourStart = (uint8_t)in.hourStart;
    out->minStart = (uint8_t)in.minStart;
    out->hourStop = (uint8_t)in.hourStop;
    out->minStop = (uint8_t)in.minStop;
}

// Uses the process's local zone, not the label given to send_msg_set_time. tm_isdst is negative
// when the state is unknown, which counts as no summer time here.
int local_is_dst(void)
{
    AvTimespec now;
    av_get_time(&now);
    time_t t = (time_t)now.sec;
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_isdst > 0 ? 1 : 0;
}

}  // namespace

// "07:30" gives 7 * 60 + 30 = 450. Null text or text without both numbers gives 0, which a caller
// cannot tell from midnight.
int msg_minutes_of_day(const char* text)
{
    int hour = 0, minute = 0;
    if (!text || sscanf(text, "%d:%d", &hour, &minute) != 2) return 0;
    return hour * 60 + minute;
}

/* "UTC", a sign, hh:mm. A label too short to hold an hour gives 0 rather than reading past its end. */
int msg_time_zone_offset(const char* timezone, int isDst)
{
    if (!timezone || strlen(timezone) < 4) return 0;
    int hours = atoi(timezone + 3);
    // Summer time lowers the signed hour: "UTC-05:00" becomes -6 and the result is -360.
    if (isDst) hours -= 1;
    int minutes = 0;
    const char* colon = strchr(timezone, ':');
    if (colon) minutes = atoi(colon + 1);
    // This zone moves by half an hour only. The hour is already -11, so taking the 30 minutes away
    // gives -660, which is 30 from the standard -630; without this line it would be -690.
    if (strstr(timezone, "UTC-10:30") && isDst) minutes -= 30;
    // The minutes are parsed without a sign and must follow that of the hour: "UTC+05:30" gives
    // 330 and "UTC-03:30" gives -210.
    return hours >= 0 ? hours * 60 + minutes : hours * 60 - minutes;
}

// Reads no settings itself: the wake interval comes in as an argument, so the result depends on
// the arguments alone. Clearing the record first also gives fields not set here, and any padding,
// a fixed value.
void msg_build_capture_config(const CaptureInfo* info, int wakeInterval, CaptureConfig* out)
{
    memset(out, 0, sizeof(*out));
    out->task.uploadMode = info->uploadMode;
    out->task.frequency = info->frequency;
    out->task.time1 = (uint16_t)msg_minutes_of_day(info->time1);
    out->task.time2 = (uint16_t)msg_minutes_of_day(info->time2);
    out->task.continuous = info->continuous;
    out->task.interval = info->interval;
    out->task.wakeupTime = (uint32_t)wakeInterval;
    out->task.timingPushNow = info->pushNow;
    // The setting counts from 1 and the payload from 0: a setting of 3 is sent as 2.
    out->radar.sensitive = (uint8_t)(info->radarSensitivity - 1);
    out->radar.indicator = info->indicator;
    out->radar.lowSpeedLimit = info->lowSpeedLimit;
    out->radar.highSpeedLimit = info->highSpeedLimit;
}

int send_msg_capture_config(const CaptureInfo* info)
{
    if (!info) return -1;
    CaptureConfig cfg;
    msg_build_capture_config(info, fun_ini_get_wake_interval(), &cfg);
    send_msg_logged(TF_REQ_SET_CAPTURE_CONFIG, &cfg, sizeof(cfg));
    return 0;
}

int send_msg_image_config(const ImageInfo* info)
{
    if (!info) return -1;
    ReqDayNightConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.dayToNight = info->dayToNight;
    cfg.nightToDay = info->nightToDay;
    cfg.mode = info->dnMode;
    cfg.irStrength = info->irStrength;
    cfg.presentMode = 0;
    send_msg_logged(TF_REQ_SET_DAY_NIGHT_CONFIG, &cfg, sizeof(cfg));
    return 0;
}

int send_msg_sys_config(const SysInfo* info)
{
    if (!info) return -1;
    SysConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    // Only the low byte travels.
    cfg.externalBatteryPack = (uint8_t)(info->externalBatteryPack & 0xFF);
    send_msg_logged(TF_REQ_SET_SYS_CONFIG, &cfg, sizeof(cfg));
    return 0;
}

int send_msg_set_time(uint32_t timeStamp, const char* timezone)
{
    const char* tz = timezone ? timezone : "";
    // Sampled once, so that the logged hour and the offset sent rest on the same summer time
    // state.
    int isDst = local_is_dst();
    printf("send_msg_set_time");
    printf("str=%s\n", tz);
    printf("char=%c\n", strlen(tz) > 3 ? tz[3] : ' ');
    printf("tm_isdst=%d\n", isDst);
    fflush(stdout);

    // These hours and minutes are for the log only; the payload takes its offset from
    // msg_time_zone_offset. The length test keeps atoi inside a short label.
    int hours = strlen(tz) >= 4 ? atoi(tz + 3) - (isDst ? 1 : 0) : 0;
    const char* colon = strchr(tz, ':');
    int minutes = colon ? atoi(colon + 1) : 0;
    ReqSyncTime req;
    memset(&req, 0, sizeof(req));
    req.timeStamp = timeStamp;
    req.timeZoneMinOffset = msg_time_zone_offset(tz, isDst);
    log_info("[msg]-> hour=%d, minute=%d ", hours, minutes);
    log_info("[msg]-> timeZoneMinOffset=%d ", (int)req.timeZoneMinOffset);
    log_info("[msg]-> timeStamp=%d ", (int)req.timeStamp);
    send_msg_logged(TF_REQ_SET_TIME, &req, sizeof(req));
    return 0;
}

// Goes straight to send_msg_by_TF, so a heartbeat leaves no "<- " line in the log.
int send_msg_heartbeat(void)
{
    send_msg_by_TF(TF_REQ_KEEP_HEARTBEAT, nullptr, 0);
    return 0;
}

int send_msg_led_ctrl(int isAbnormal)
{
    ReqLedCtrl req;
    memset(&req, 0, sizeof(req));
    req.led = isAbnormal ? LED_RED : LED_GREEN;
    // Set for both colours: the argument chooses the colour and never turns the LED off.
    req.enable = 1;
    send_msg_by_TF(TF_REQ_LED_CTRL, &req, sizeof(req));
    return 0;
}

int send_msg_schedule(void)
{
    ScheduleTime schedule;
    memset(&schedule, 0, sizeof(schedule));
    fun_ini_get_trigger_schedule(&schedule);
    ReqScheduleTime req;
    memset(&req, 0, sizeof(req));
    // Each slot keeps the type stored in the settings, unlike the day sections, which all get one
    // type.
    for (int i = 0; i < 10; i++) copy_slot(&req.slot[i], schedule.slot[i], schedule.slot[i].type);
    send_msg_logged(TF_REQ_TRIGGER_TASK, &req, sizeof(req));
    return 0;
}

int send_msg_day_section(void)
{
    DaySection section;
    memset(&section, 0, sizeof(section));
    fun_ini_get_day_section(&section);
    ReqDayNightScheduleTime req;
    memset(&req, 0, sizeof(req));
    // Sections carry no type of their own in this copy, so all 12 go out as SCHEDULE_NIGHT, also
    // those the settings left at zero.
    for (int i = 0; i < 12; i++) copy_slot(&req.time[i], section.time[i], SCHEDULE_NIGHT);
    send_msg_logged(TF_REQ_DAY_NIGHT_TASK, &req, sizeof(req));
    return 0;
}

int send_msg_interval_push_config(int enable)
{
    ReqIntervalPush req;
    memset(&req, 0, sizeof(req));
    req.enable = (uint8_t)enable;
    req.time = 60;
    send_msg_logged(TF_REQ_INTERVAL_PUSH, &req, sizeof(req));
    return 0;
}

int send_msg_soc_mqtt_wakeup(int type)
{
    if (!fun_ini_is_remote_wake()) {
        LOG_REPORT(MAIN_WN, SUB_OP_MSG, "Remote wake is disable(%d)", type);
        return -1;
    }
    // Only type 0 is dropped when MQTT is already up; any other type sends the request regardless.
    if (type == 0 && fun_mqtt_is_ready()) {
        log_info("[Msg]---> Mqtt is ready");
        return 0;
    }
    send_msg_logged(TF_REQ_SOC_WAKEUP_MQTT, nullptr, 0);
    return 0;
}

int send_msg_mode_change_config(void)
{
    if (!fun_ini_is_call_wake()) {
        LOG_REPORT(MAIN_WN, SUB_OP_MSG, "Call wake is disable");
        return -1;
    }
    int idle = qz_module_is_idle("config");
    LOG_REPORT(MAIN_OP, SUB_OP_MSG, "Call to config(%d)", idle);
    // The order matters: both requests must be handed to the link before the shutdown is started.
    // When the module is not idle, nothing is sent and the module is refreshed instead.
    if (idle > 0) {
        fun_sys_wake_ready();
        send_msg_logged(TF_REQ_CONFIG_MODE, nullptr, 0);
        send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
        fun_sys_shutdown();
    } else {
        qz_module_refresh("config");
    }
    return 0;
}

int send_msg_heartbeat_timeout(uint32_t timeout)
{
    uint32_t value = timeout;
    // Written by hand because send_msg_by_TF prints no such line; this one also shows the value.
    log_info("<- TF_REQ_HEARTBEAT_TIMEOUT = %d", (int)timeout);
    send_msg_by_TF(TF_REQ_HEARTBEAT_TIMEOUT, &value, sizeof(value));
    return 0;
}
