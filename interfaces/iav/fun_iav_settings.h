/* Image pipeline, inside the service: the arithmetic of the picture settings and the stream attributes
 * (pure functions, reached by the unit tests), and the stream attributes' debug command. */
#pragma once

#include <mutex>

#include "fun_debug.h"
#include "fun_iav.h"
#include "mi_isp.h"
#include "mi_sys.h"

const AV_U32 IAV_SENSOR_WIDTH = 1920;
const AV_U32 IAV_SENSOR_HEIGHT = 1080;

/* A strength taken into 0..100. */
AV_S32 iav_clamp_strength(AV_S32 strength);
/* JPEG quality factor of an ImageQuality value: 20, 40, else 70. */
AV_U32 iav_quality_factor(AV_S32 quality);
/* Tuning file of a day/night mode: the night file for DNM_NIGHT, the day file otherwise. */
const char* iav_daynight_file(int mode);
/* Exposure limits for a mode and lens; maxShutter and maxGain are taken into 1..61 and 0..50. */
void iav_exposure_limit(bool night, AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain, MI_ISP_AE_ExposureLimit_t* out);

/* The scaler port's crop window and output size for a request: crop x, y and h made even and w a multiple
 * of 8, the output scaled by the crop. -1 (printed) when the request is refused: a size of 0 or beyond the
 * sensor picture, an empty crop window or one that leaves the sensor picture. */
int iav_plan_stream(const StreamAttr* attr, MI_SYS_WindowRect_t* crop, AV_U32* outWidth, AV_U32* outHeight);

/* Held while an encoder channel is reconfigured or its JPEG parameters change (fun_iav_stream.cpp). */
std::mutex& iav_encoder_lock(void);

/* Debug row "iav" "stream attr" (fun_iav_stream.cpp). */
extern const cli_info g_iavStreamCli[];
extern const int g_iavStreamCliCount;
