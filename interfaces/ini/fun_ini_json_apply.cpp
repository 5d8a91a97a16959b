/* The second half of an import: a checked document, laid over the import's copy of the record, is handed
 * to the section setters object by object in document order, and each change is carried out where the
 * system needs it: MCU messages, restart flags of the network links, the image signal processor's
 * strengths, the time zone and the clock sent to the MCU. Runs on the caller's thread (web server or MQTT),
 * outside the configuration lock; each setter takes the lock itself. */
#include <string.h>

#include "TF_Config.h"
#include "av_log.h"
#include "av_time.h"
#include "fun_eth.h"
#include "fun_iav.h"
#include "fun_ini_json.h"
#include "fun_sys.h"
#include "fun_wifi.h"
#include "msg_server.h"

int fun_eth_update_flag(void);
int fun_wifi_restart_flag(void);

namespace {

#define ZONE_FILE_SIZE 128

void apply_system(IniImport* w)
{
    if (fun_ini_set_sys(&w->snap.sysInfo) == 1) send_msg_sys_config(&w->snap.sysInfo);
}

void apply_security(IniImport* w)
{
    fun_ini_set_security(&w->snap.securityInfo);
    /* Always: a refused port restarts the server on the stored one, which the setter wrote back. */
    fun_sys_set_ssh(w->snap.securityInfo.sshEnable, (int)w->snap.securityInfo.sshPort);
}

void apply_eth(IniImport* w)
{
    if (fun_ini_set_eth(&w->snap.ethInfo) == 1) fun_eth_update_flag();
}

void apply_wifi(IniImport* w)
{
    if (fun_ini_set_wifi(&w->snap.wifiInfo) == 1) fun_wifi_restart_flag();
}

void apply_cellular(IniImport* w)
{
    const CellularInfo& now = w->snap.cellularInfo;
    const CellularInfo& was = w->before.cellularInfo;
    if (fun_ini_set_cellular(&w->snap.cellularInfo) == 1) {
        fun_sys_update_cellular();
    } else if (now.mtu != was.mtu) {
        fun_sys_update_cellular_mtu();
    }
    if (now.remoteWake != was.remoteWake || now.callWake != was.callWake) {
        Req4gWakeupSet req;
        memset(&req, 0, sizeof(req));
        req.call = (uint8_t)now.callWake;
        req.mqtt = (uint8_t)now.remoteWake;
        send_msg_logged(TF_REQ_G4_WAKEUP_SET, &req, (int)sizeof(req));
    }
}

void apply_image(IniImport* w)
{
    const ImageInfo& image = w->snap.imageInfo;
    if (fun_ini_set_image(&w->snap.imageInfo) != 1) return;
    send_msg_image_config(&image);
    fun_iav_set_brightness_strength(image.brightness);
    fun_iav_set_contrast_strength(image.contrast);
    fun_iav_set_saturation_strength(image.saturation);
    fun_iav_set_sharpen_strength(image.sharpness);
    fun_iav_set_2dnr_strength(image.denoise);
}

void apply_capture(IniImport* w)
{
    int result = fun_ini_set_capture(&w->snap.captureInfo);
    fun_ini_set_capture_timeout(w->captureTimeout);
    fun_ini_set_detect_timeout(w->captureTimeout);
    if (result == 1) {
        fun_sys_update_capture();
        send_msg_capture_config(&w->snap.captureInfo);
    }
}

void apply_mqtt(IniImport* w)
{
    fun_ini_set_mqtt(&w->snap.mqttInfo, 0);
    fun_ini_set_topic(&w->snap.mqttInfo);
}

void apply_alarm_roi(IniImport* w)
{
    w->snap.alarmRoi.threshold = ini_json_threshold_of(w->tenths);
    fun_iav_set_alarm_interval((AV_U32)w->intervalMs);
    if (fun_ini_set_alarm_roi(&w->snap.alarmRoi) == 1) fun_sys_update_alarm();
}

void apply_schedule(IniImport* w)
{
    fun_ini_set_trigger_schedule(w->trigger);
    send_msg_schedule();
}

void apply_day_section(IniImport* w)
{
    if (w->daySection) fun_ini_set_day_section(&w->snap.daySection);
}

void apply_date_time(IniImport* w)
{
    const DateTimeInfo& dt = w->snap.dateTimeInfo;
    bool automatic = dt.syncMode == 0;
    if (fun_ini_set_date_time(&w->snap.dateTimeInfo) == 1) {
        char zoneFile[ZONE_FILE_SIZE];
        if (automatic && fun_sys_translate_timezone(dt.timezone, dt.zonename, zoneFile, sizeof(zoneFile)) == 0)
            av_set_timezone(zoneFile);
        else
            av_set_timezone(dt.timezone);
    }
    if (automatic) {
        AvTimespec now;
        memset(&now, 0, sizeof(now));
        av_get_time(&now);
        send_msg_set_time((uint32_t)now.sec, dt.timezone);
    }
}

void apply_zel(IniImport* w) { fun_ini_set_zel(&w->snap.zelInfo); }

void apply_gps(IniImport* w)
{
    if (w->snap.gpsInfo.mode == GPS_UPDATE_MANUAL) fun_ini_set_status(&w->snap.statusInfo);
    fun_ini_set_gps(&w->snap.gpsInfo);
}

/* In the order of g_iniJsonObjects. */
void (*const g_apply[INI_JSON_OBJECTS])(IniImport*) = {
    apply_system,  apply_security,     apply_eth,        apply_wifi,       apply_cellular,
    apply_image,   apply_capture,      apply_mqtt,       apply_alarm_roi,  apply_schedule,
    apply_day_section, apply_date_time, apply_zel,       apply_gps,
};

}  // namespace

void ini_json_apply(IniImport* work)
{
    for (int i = 0; i < INI_JSON_OBJECTS; i++) {
        if (!work->present[i]) continue;
        log_info("[INI]-> %s ", g_iniJsonObjects[i].name);
        g_apply[i](work);
    }
}
