/* Picture settings of the image pipeline. The image signal processor and encoder settings are not applied
 * yet: the calls are accepted and change nothing; the day/night mode is the one read from the description. */
#include "av_log.h"
#include "fun_iav.h"
#include "fun_iav_priv.h"

int fun_iav_set_stream_attr(StreamId id, StreamAttr* attr)
{
    (void)id;
    (void)attr;
    log_once(LOG_WARN, "[IAV]---> stream attributes are not applied yet");
    return 0;
}

int fun_iav_set_snapshot_quality(AV_S32 quality)
{
    (void)quality;
    log_once(LOG_WARN, "[IAV]---> snapshot quality is not applied yet");
    return 0;
}

int fun_iav_set_adc_type(AV_U8 type)
{
    (void)type;
    return 0;
}

int fun_iav_set_expos_limit(AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain)
{
    (void)lentype;
    (void)maxShutter;
    (void)maxGain;
    log_once(LOG_WARN, "[IAV]---> exposure limits are not applied yet");
    return 0;
}

DayNightMode fun_iav_get_daynight_mode(void) { return g_stIavInfo.colorMode; }

int fun_iav_load_daynight_bin(DayNightMode mode)
{
    g_stIavInfo.colorMode = mode;
    log_once(LOG_WARN, "[IAV]---> day/night tuning files are not loaded yet");
    return 0;
}
