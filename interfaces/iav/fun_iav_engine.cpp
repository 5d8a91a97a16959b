/* Image pipeline, detection through the built-in engine instead of the detector library: one alert channel
 * (id 1) from the detection settings, tracked with region entry and direction; every alerting box of a class
 * other than 0 takes the snapshot frame of its time into the alarm cache as "car", under the same capture
 * interval as the library's reports. The pipeline selects the library; this branch runs only where the
 * detection thread is started with bDlaMode cleared. Runs on the detection thread. */
#include <stdio.h>
#include <string.h>

#include "av_log.h"
#include "fun_iav_priv.h"
#include "mi_ipu.h"
#include "sstar_alarm_api.h"

namespace {

const int kEngineChn = 1;
const MI_U32 kDispWidth = 1920;
const MI_U32 kDispHeight = 1080;
const char kFirmware[] = "/misc/ipu_firmware.bin";
const char kModel[] = "/misc/sypc5.480303_fixed.sim_sgsimg.img";
const char kObjName[] = "car";

/* A fraction of the display side as whole pixels; fractions outside 0..1 are held to it. */
MI_U32 display_pixels(float fraction, MI_U32 side)
{
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return side;
    return (MI_U32)(fraction * (float)side);
}

MI_S32 create_device_callback(MI_IPU_DevAttr_t* attr, char* firmwarePath)
{
    char fallback[sizeof kFirmware];
    snprintf(fallback, sizeof fallback, "%s", kFirmware);
    return MI_IPU_CreateDevice(attr, nullptr, firmwarePath && firmwarePath[0] ? firmwarePath : fallback, 0);
}

void destory_device_callback(void) { MI_IPU_DestroyDevice(); }

void alarm_callback(Box_t* results, MI_S32 count, MI_S32 chn)
{
    char name[sizeof kObjName];
    for (MI_S32 i = 0; i < count; i++) {
        const Box_t& b = results[i];
        if (b.alert != 1) continue;
        log_debug("alarm chn[%d] box[%u %u %u %u] cls[%u] flags[%d] orien[%d] pts[%llu]", (int)chn, b.x, b.y,
                 b.width, b.height, b.cls, (int)b.flags, (int)b.orien, (unsigned long long)b.pts);
        if (b.cls == 0) continue;
        snprintf(name, sizeof name, "%s", kObjName);
        detect_callback((int)chn, name, b.pts);
    }
}

int add_channel(void* manager, const AlarmAttr* attr)
{
    if (attr->mode == ALARM_ROI) {
        const AV_QUAD& q = attr->roi[0].rect;
        Box_t box;
        memset(&box, 0, sizeof box);
        box.x = display_pixels(q.leftTop.x, kDispWidth);
        box.y = display_pixels(q.leftTop.y, kDispHeight);
        box.width = display_pixels(q.rightBottom.x - q.leftTop.x, kDispWidth);
        box.height = display_pixels(q.rightBottom.y - q.leftTop.y, kDispHeight);
        return addAlarmChn(manager, kEngineChn, &box, 1) > 0 ? 0 : -1;
    }
    if (attr->mode == ALARM_LINE) {
        Line_t line = {attr->line.x1, attr->line.y1, attr->line.x2, attr->line.y2};
        return addAlarmLineChn(manager, kEngineChn, &line, 1) > 0 ? 0 : -1;
    }
    log_error("alarm mode error");
    return -1;
}

void remove_channel(void* manager, const AlarmAttr* attr)
{
    if (attr->mode == ALARM_LINE) {
        delAlarmLine(manager, kEngineChn);
        delAlarmLineChn(manager, kEngineChn);
    } else if (attr->mode == ALARM_ROI) {
        delAlarmRgn(manager, kEngineChn);
        delAlarmChn(manager, kEngineChn);
    }
}

}  // namespace

int alarm_engine_setup(const AlarmAttr* attr)
{
    IavInfo* s = &g_stIavInfo;
    s->alarmManager = nullptr;
    if (initManager(&s->alarmManager) != 0) {
        log_error("initManager failed");
        return -1;
    }
    if (add_channel(s->alarmManager, attr) != 0) {
        log_error("addAlarm failed");
        alarm_engine_teardown(attr);
        return -1;
    }
    setTracker(s->alarmManager, 1, 1, kEngineChn);
    AlarmInfo_t info;
    memset(&info, 0, sizeof info);
    snprintf(info.ipu_firmware_path, sizeof info.ipu_firmware_path, "%s", kFirmware);
    snprintf(info.Model, sizeof info.Model, "%s", kModel);
    info.threshold = alarm_clamp_threshold(attr->threshold);
    info.disp_size = {kDispWidth, kDispHeight};
    info.create_device_callback = create_device_callback;
    info.alarm_callback = alarm_callback;
    info.destory_device_callback = destory_device_callback;
    int ret = startAlarm(s->alarmManager, &info);
    if (ret != 0) {
        log_error("startAlarm failed %d", ret);
        alarm_engine_teardown(attr);
        return -1;
    }
    InputAttr_t input = getInputAttr(s->alarmManager);
    log_info("wh = [%d %d] ", (int)input.width, (int)input.height);
    return 0;
}

void alarm_engine_detect(const MI_SYS_BufInfo_t* buffer)
{
    if (doAlarmSMD(g_stIavInfo.alarmManager, buffer, kEngineChn) != 0) log_error("doAlarmSMD failed");
}

void alarm_engine_teardown(const AlarmAttr* attr)
{
    IavInfo* s = &g_stIavInfo;
    if (!s->alarmManager) return;
    remove_channel(s->alarmManager, attr);
    deInitManager(s->alarmManager);
    s->alarmManager = nullptr;
}
