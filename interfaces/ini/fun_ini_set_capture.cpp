/* Section setters of the picture and capture settings. The capture setter keeps its own order: settings the
 * MCU or the pipeline uses count for the result, the HTTP, plate and post-capture settings do not, and a
 * few values are checked (speed limits refused, post-capture count and interval replaced). */
#include "av_log.h"
#include "fun_ini_internal.h"

// Inclusive upper bound for both speed limits: 70 is stored, 71 is refused and the old limit
// stays.
#define SPEED_LIMIT_MAX 70
// Inclusive as well: a new count of 1 to 11 is kept, while 0 or 12 is replaced by 3.
#define POST_CAPTURE_NUM_MAX 11u
#define POST_CAPTURE_NUM_DEFAULT 3u
// A new interval of 1 to 60 is kept, while 0 or 61 is replaced by 10.
#define POST_CAPTURE_INTERVAL_MAX 60u
#define POST_CAPTURE_INTERVAL_DEFAULT 10u

// Stores the picture settings under the lock and reports two kinds of change separately. The
// result tells whether one of the general picture fields changed; the three exposure fields do not
// count there and raise CFG_EXPOSURE instead. A call that changes maxGain alone therefore answers
// 0 and still notifies.
int fun_ini_set_image(ImageInfo* info)
{
    // Declared outside the lambda and captured by reference, because it is needed after the locked
    // part has ended.
    bool exposure = false;
    int result = ini_locked(info, [&] {
        ImageInfo* s = &g_systemConf.imageInfo;
        bool changed = ini_store_number(&s->brightness, info->brightness, "image:brightness");
        // The |= form evaluates its right side even when changed is already true. A
        // short-circuiting || would skip the remaining stores after the first changed field.
        changed |= ini_store_number(&s->contrast, info->contrast, "image:contrast");
        changed |= ini_store_number(&s->saturation, info->saturation, "image:saturation");
        changed |= ini_store_number(&s->sharpness, info->sharpness, "image:sharpness");
        changed |= ini_store_number(&s->denoise, info->denoise, "image:denoise");
        changed |= ini_store_number(&s->dnMode, info->dnMode, "image:dn_mode");
        changed |= ini_store_number(&s->dayToNight, info->dayToNight, "image:day_to_night");
        changed |= ini_store_number(&s->nightToDay, info->nightToDay, "image:night_to_day");
        changed |= ini_store_number(&s->irStrength, info->irStrength, "image:ir_strength");
        changed |= ini_store_number(&s->showTimestamp, info->showTimestamp, "image:show_time");
        changed |= ini_store_number(&s->showDeviceName, info->showDeviceName, "image:show_device");
        // Collected in exposure instead of changed, so a new exposure setting does not turn the
        // result into 1.
        exposure |= ini_store_number(&s->exposureEnable, info->exposureEnable, "image:exposure_enable");
        exposure |= ini_store_number(&s->maxShutter, info->maxShutter, "image:max_shutter");
        exposure |= ini_store_number(&s->maxGain, info->maxGain, "image:max_gain");
        return changed ? 1 : 0;
    });
    // Sent after ini_locked has returned, so the listeners are not called from inside the locked
    // lambda.
    if (exposure) ini_notify(CFG_EXPOSURE);
    return result;
}

namespace {

/* Step 2: the radar speed limits, refused when out of range or when the low one is not below the high one. */
bool store_speed_limits(CaptureInfo* s, const CaptureInfo* info)
{
    // A high limit of 0 switches the comparison off, so low 30 with high 0 passes. Otherwise low
    // must be strictly smaller: 30 with 30 is refused, and then neither limit is touched.
    if (info->highSpeedLimit != 0 && info->lowSpeedLimit >= info->highSpeedLimit) {
        log_warn("lowSpeedLimit(%d) must be less than highSpeedLimit(%d)", info->lowSpeedLimit, info->highSpeedLimit);
        return false;
    }
    bool changed = false;
    // The range is only looked at for a limit that differs from the stored one, so repeating the
    // current value logs no warning.
    if (info->lowSpeedLimit != s->lowSpeedLimit) {
        if (info->lowSpeedLimit <= SPEED_LIMIT_MAX) {
            changed |= ini_store_number(&s->lowSpeedLimit, info->lowSpeedLimit, "capture:low_speed");
        } else {
            log_warn("lowSpeedLimit(%d) must be in range [%d, %d]", info->lowSpeedLimit, 0, SPEED_LIMIT_MAX);
        }
    }
    // Handled apart from the low limit: a refusal above does not keep this one from being stored,
    // nor the other way round.
    if (info->highSpeedLimit != s->highSpeedLimit) {
        if (info->highSpeedLimit <= SPEED_LIMIT_MAX) {
            changed |= ini_store_number(&s->highSpeedLimit, info->highSpeedLimit, "capture:high_speed");
        } else {
            log_warn("highSpeedLimit(%d) must be in range [%d, %d]", info->highSpeedLimit, 0, SPEED_LIMIT_MAX);
        }
    }
    return changed;
}

/* Step 5: the post-capture burst; invalid values are replaced, in the caller's record as well. */
void store_post_capture(CaptureInfo* s, CaptureInfo* info)
{
    // The result is dropped here and in the stores below, which is why the function returns
    // nothing and the burst settings never affect the capture result.
    ini_store_number(&s->postCaptureEnable, info->postCaptureEnable, "capture:post_capture_enable");
    if (info->postCaptureNum != s->postCaptureNum) {
        if (info->postCaptureNum == 0 || info->postCaptureNum > POST_CAPTURE_NUM_MAX) {
            log_warn("[POST_CAPTURE] postCaptureNum %u is invalid, set to %u", info->postCaptureNum,
                     POST_CAPTURE_NUM_DEFAULT);
            // Written into the caller's record before the store, so record, file and caller end up
            // with the same number. With 5 stored and 15 given, 15 exceeds 11, info becomes 3 and
            // 3 is stored.
            info->postCaptureNum = POST_CAPTURE_NUM_DEFAULT;
        }
        ini_store_number(&s->postCaptureNum, info->postCaptureNum, "capture:post_capture_num");
    }
    if (info->postCaptureInterval != s->postCaptureInterval) {
        if (info->postCaptureInterval == 0 || info->postCaptureInterval > POST_CAPTURE_INTERVAL_MAX) {
            log_warn("[POST_CAPTURE] postCaptureInterval %u is invalid, set to %u", info->postCaptureInterval,
                     POST_CAPTURE_INTERVAL_DEFAULT);
            // Same replacement as for the count: with 20 stored and 90 given, info becomes 10 and
            // 10 is stored.
            info->postCaptureInterval = POST_CAPTURE_INTERVAL_DEFAULT;
        }
        ini_store_number(&s->postCaptureInterval, info->postCaptureInterval, "capture:post_capture_interval");
    }
}

}  // namespace

// Runs all the stores in one locked pass. The result is 1 when a counted field changed, and
// CFG_PUSH is raised only for a new upload mode. The record is not const in effect: an invalid
// post-capture count or interval comes back replaced, so callers should not reuse it as an
// untouched copy of their input.
int fun_ini_set_capture(CaptureInfo* info)
{
    bool pushChanged = false;
    int result = ini_locked(info, [&] {
        CaptureInfo* s = &g_systemConf.captureInfo;
        bool changed = ini_store_number(&s->imageType, info->imageType, "capture:image_type");
        changed |= ini_store_number(&s->width, info->width, "capture:width");
        changed |= ini_store_number(&s->height, info->height, "capture:height");
        changed |= ini_store_number(&s->sensitivity, info->sensitivity, "capture:sensitivity");
        changed |= ini_store_number(&s->indicator, info->indicator, "capture:indicator");
        changed |= ini_store_number(&s->radarSensitivity, info->radarSensitivity, "capture:radar_sensitivity");

        // A refused limit yields false and does not stop the pass; the fields before and after it
        // are stored all the same.
        changed |= store_speed_limits(s, info);

        changed |= ini_store_number(&s->continuous, info->continuous, "capture:continuous");
        changed |= ini_store_number(&s->intervalUnit, info->intervalUnit, "capture:interval_unit");
        changed |= ini_store_number(&s->interval, info->interval, "capture:interval");
        // Kept in its own flag as well as in changed, since a new upload mode counts for the
        // result and also decides the notification below.
        pushChanged = ini_store_number(&s->uploadMode, info->uploadMode, "capture:upload_mode");
        changed |= pushChanged;
        changed |= ini_store_number(&s->frequency, info->frequency, "capture:frequency");
        changed |= ini_store_screened(s->time1, info->time1, "capture:time_1");
        changed |= ini_store_screened(s->time2, info->time2, "capture:time_2");
        changed |= ini_store_number(&s->postType, info->postType, "capture:post_type");
        changed |= ini_store_number(&s->postDelete, info->postDelete, "capture:post_delete");
        changed |= ini_store_screened(s->host, info->host, "capture:host");
        changed |= ini_store_number(&s->port, info->port, "capture:port");
        changed |= ini_store_screened(s->userName, info->userName, "capture:user_name");
        changed |= ini_store_screened(s->password, info->password, "capture:password");

        // These four results are dropped on purpose of the rule above: a new httpUrl alone is
        // stored but leaves the result at 0.
        ini_store_screened(s->httpUrl, info->httpUrl, "capture:http_url");
        ini_store_number(&s->httpPort, info->httpPort, "capture:http_port");
        ini_store_screened(s->httpUserName, info->httpUserName, "capture:http_user_name");
        ini_store_screened(s->httpPassword, info->httpPassword, "capture:http_password");
        // The crop window counts again, although it stands between groups that do not.
        changed |= ini_store_number(&s->cropX, info->cropX, "capture:crop_x");
        changed |= ini_store_number(&s->cropY, info->cropY, "capture:crop_y");
        changed |= ini_store_number(&s->cropW, info->cropW, "capture:crop_w");
        changed |= ini_store_number(&s->cropH, info->cropH, "capture:crop_h");

        store_post_capture(s, info);

        ini_store_screened(s->plateUrl, info->plateUrl, "capture:plate_url");
        ini_store_screened(s->plateToken, info->plateToken, "capture:plate_token");
        ini_store_screened(s->plateRegions, info->plateRegions, "capture:plate_regions");
        ini_store_screened(s->plateId, info->plateId, "capture:plate_id");
        ini_store_number(&s->plateMMC, info->plateMMC, "capture:plate_mmc");

        // Quality and both encode types count, httpEncodeType included, unlike the other HTTP
        // settings.
        changed |= ini_store_number(&s->imageQuality, info->imageQuality, "capture:imageQuality");
        changed |= ini_store_number(&s->mqttEncodeType, info->mqttEncodeType, "capture:mqttEncodeType");
        changed |= ini_store_number(&s->httpEncodeType, info->httpEncodeType, "capture:httpEncodeType");
        return changed ? 1 : 0;
    });
    // pushChanged keeps its initial false unless the lambda ran and found a new upload mode.
    if (pushChanged) ini_notify(CFG_PUSH);
    return result;
}
