/* Image resource: the image signal processor's strengths, day/night switching, the stamp on the picture and
 * the night exposure limits. A change of a picture setting goes to the MCU (day/night configuration) and to
 * the processor (the five strengths); the exposure limits reach the pipeline through the store's change
 * event. The capture resource is in web_api_image_capture.cpp. */
#include <string.h>

#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

/* What the image resource shows besides the record. */
typedef struct {
    int32_t lenType;
} ImageExtra;

// One table serves both directions: get_image_info builds the reply from it and set_image_info
// checks the request against it, so a changed key or range affects both. Record 0 is the ImageInfo
// and record 1 the ImageExtra, and the records arrays in both handlers must keep that order.
const WebField g_imageFields[] = {
    WEB_NUM(ImageInfo, brightness, "brightness", 0, 100, 0),
    WEB_NUM(ImageInfo, contrast, "contrast", 0, 100, 0),
    WEB_NUM(ImageInfo, saturation, "saturation", 0, 100, 0),
    WEB_NUM(ImageInfo, sharpness, "sharpness", 0, 100, 0),
    WEB_NUM(ImageInfo, denoise, "denoise", 0, 100, 0),
    WEB_NUM(ImageInfo, dnMode, "dnMode", 0, 255, 0),
    WEB_NUM(ImageInfo, dayToNight, "dayToNight", 0, 255, 0),
    WEB_NUM(ImageInfo, nightToDay, "nightToDay", 0, 255, 0),
    WEB_NUM(ImageInfo, irStrength, "irStrength", 0, 255, 0),
    WEB_NUM(ImageInfo, showTimestamp, "showTimestamp", 0, 1, 0),
    WEB_NUM(ImageInfo, showDeviceName, "showDeviceName", 0, 1, 0),
    WEB_NUM(ImageInfo, exposureEnable, "exposureEnable", 0, 1, 0),
    WEB_NUM(ImageInfo, maxShutter, "maxShutter", 1, 61, 0),
    WEB_NUM(ImageInfo, maxGain, "maxGain", 0, 50, 0),
    WEB_NUM_AT(1, ImageExtra, lenType, "lenType", 0, 0, WEB_FIELD_SHOW_ONLY),
};

// Takes the new values as a and the earlier ones as s. The settings are logged in four groups, and
// one changed value writes its whole group: moving only brightness from 50 to 60 logs all five
// strengths once and nothing else.
void record_image_changes(const ImageInfo& a, const ImageInfo& s)
{
    if (a.brightness != s.brightness || a.contrast != s.contrast || a.saturation != s.saturation ||
        a.sharpness != s.sharpness || a.denoise != s.denoise)
        LOG_REPORT(MAIN_OP, SUB_API_SET_IMAGE, "Brightness:%d;Contrast:%d;Saturation:%d;Sharpness:%d;Denoise:%d",
                   a.brightness, a.contrast, a.saturation, a.sharpness, a.denoise);
    if (a.dnMode != s.dnMode || a.dayToNight != s.dayToNight || a.nightToDay != s.nightToDay ||
        a.irStrength != s.irStrength)
        LOG_REPORT(MAIN_OP, SUB_API_SET_IMAGE, "dnMode:%d;DayToNight:%d;NightToDay:%d;irStrength:%d", a.dnMode,
                   a.dayToNight, a.nightToDay, a.irStrength);
    if (a.exposureEnable != s.exposureEnable || a.maxShutter != s.maxShutter || a.maxGain != s.maxGain)
        LOG_REPORT(MAIN_OP, SUB_API_SET_IMAGE, "ExposureEnable:%d;MaxShutter:%d;MaxGain:%d", a.exposureEnable,
                   (int)a.maxShutter, (int)a.maxGain);
    if (a.showTimestamp != s.showTimestamp || a.showDeviceName != s.showDeviceName)
        LOG_REPORT(MAIN_OP, SUB_API_SET_IMAGE, "ShowTimestamp:%d;showDeviceName:%d", a.showTimestamp,
                   a.showDeviceName);
}

}  // namespace

int get_image_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    ImageInfo info;
    int ret = fun_ini_get_image(&info);
    if (ret != 0) return web_store_failed("get_image_info", ret);
    // The lens type does not belong to ImageInfo and has its own read, so it travels in the second
    // record.
    ImageExtra extra = {fun_ini_get_len_type()};
    void* records[] = {&info, &extra};
    return web_reply_fields(reply, records, g_imageFields, WEB_FIELD_COUNT(g_imageFields));
}

int set_image_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    ImageInfo stored;
    int ret = fun_ini_get_image(&stored);
    if (ret != 0) return web_store_failed("set_image_info", ret);
    // Starting from the stored record means a setting the request leaves alone keeps its value,
    // while stored itself stays unchanged for the comparison at the end.
    ImageInfo next = stored;
    // Only fills slot 1 for the shared table; nothing from it is saved.
    ImageExtra extra = {0};
    void* records[] = {&next, &extra};
    const char* bad = nullptr;
    if (web_take_request(text, records, g_imageFields, WEB_FIELD_COUNT(g_imageFields), &bad) != 0) return web_refuse(reply, "set_image_info", bad);
    ret = fun_ini_set_image(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_image", ret);
    // The store answers below 0 for a failed write and 1 for a changed record. Sending the same
    // values again therefore still replies OK but disturbs neither the MCU nor the processor.
    if (ret == 1) {
        send_msg_image_config(&next);
        fun_iav_set_brightness_strength(next.brightness);
        fun_iav_set_contrast_strength(next.contrast);
        fun_iav_set_saturation_strength(next.saturation);
        fun_iav_set_sharpen_strength(next.sharpness);
        fun_iav_set_2dnr_strength(next.denoise);
    }
    response_ok(reply);
    // Runs only once the write has succeeded, so refused or failed requests leave no change
    // record.
    record_image_changes(next, stored);
    return API_SUCCESS;
}
