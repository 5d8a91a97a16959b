/* Image pipeline, picture settings: the strengths (brightness, contrast, saturation, sharpness, 2D noise
 * reduction) on the image signal processor, the exposure limits, the snapshot stream's JPEG quality and
 * the day/night tuning files. Each applied value is written back into the pipeline description, from
 * which the next start sets the pipeline up. The setters may run on the web, MQTT, main and MCU receiver
 * threads; one lock orders them. */
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "av_log.h"
#include "fun_iav_priv.h"
#include "fun_iav_settings.h"
#include "mi_isp.h"
#include "mi_venc.h"

namespace {

// Picture setters turn a strength into a hardware value, hand it to signal processor channel 0 or
// the snapshot encoder, and store the computed value under a config key. They refuse to work until
// bInit is set. Strengths are held to 0..100, made a ratio by ratio_of and mapped by
// av_calc_set_val onto a range whose middle is the default. Saturation and exposure also depend on
// the colorMode stored at the time of the call, which fun_iav_load_daynight_bin sets. Hardware and
// config results are joined by result, so 0 means that both succeeded.
const MI_U32 kIspChn = 0;
const MI_VENC_CHN kSnapshotVenc = 0;
/* The key the board's tuning files were made with. */
const MI_U32 kTuningKey = 0x51A7E0C3;
const char kDayTuning[] = "/misc/isp_api_day0.bin";
const char kNightTuning[] = "/misc/isp_api_night0.bin";
// The shutter setting has 60 steps above its minimum, so (shutter - 1) / 60 runs over exactly
// 0..1; the gain setting runs over 0..1 as gain / 50. Changing a limit means changing the divisor
// in iav_exposure_limit too.
const AV_U32 kShutterMin = 1, kShutterMax = 61;
const AV_U32 kGainMax = 50;

/* Serialises the setters: the processor's records are read, changed and written back. */
std::mutex g_imageLock;

/* The automatic tables as the processor had them at the first setting since start: every later setting
 * scales from these, never from its own last result. Under g_imageLock. */
struct KeptTables {
    // Each flag stays false until its own table has been copied, so sharpness and noise reduction
    // are captured independently, each at its first successful read.
    bool sharpness = false;
    MI_ISP_IQ_SharpnessParam_t sharp[MI_ISP_AUTO_NUM];
    bool nrDeSpike = false;
    MI_ISP_IQ_NRDeSpikeParam_t nr[MI_ISP_AUTO_NUM];
};
KeptTables g_kept;

// Receives the computed level, not the caller's 0..100 strength, and is also called after the
// hardware refused the value, so the two can differ until the next start.
int write_key(const char* key, int value)
{
    if (qz_ini_setint(g_stIavInfo.config, key, value) == 0) return 0;
    log_error("[IAV]---> %s=%d not written", key, value);
    return -1;
}

// A strength outside the range is corrected and logged, not rejected: 130 gives 1.0, -5 gives 0.0.
double ratio_of(const char* what, AV_S32 strength)
{
    AV_S32 used = iav_clamp_strength(strength);
    if (used != strength) log_warn("[IAV]---> %s strength %d outside 0..100, %d used", what, (int)strength, (int)used);
    return used / 100.0;
}

// Nothing is rolled back: -1 can mean that the picture changed but the config did not, or the
// reverse.
int result(MI_S32 sdk, int written) { return sdk == MI_SUCCESS && written == 0 ? 0 : -1; }

/* Brightness and contrast: the strength as a manual level from (0, 50, 100). */
int set_level_strength(const char* what, MI_S32 (*set)(MI_U32, MI_ISP_IQ_LevelAttr_t*), const char* failText,
                       const char* key, AV_S32 strength)
{
    if (!g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_imageLock);
    // The three points lie on one straight line, so the level equals the strength: 25 gives 0 + 2
    // x 0.25 x 50 = 25.
    AV_S32 level = av_calc_set_val(0, 50, 100, ratio_of(what, strength));
    MI_ISP_IQ_LevelAttr_t attr;
    // The processor's record is not read first, so fields not set below go out as zero.
    memset(&attr, 0, sizeof attr);
    attr.bEnable = 1;
    attr.enOpType = SS_OP_TYP_MANUAL;
    attr.stManual.u32Lev = (MI_U32)level;
    MI_S32 ret = set(kIspChn, &attr);
    if (ret != MI_SUCCESS) log_error("%s%d", failText, ret);
    return result(ret, write_key(key, level));
}

// Lets the callers tell a failed read from a failed set: after a failed read there is no scaled
// table to take a config value from, so they skip write_key.
const int kNotRead = 1;

/* Sharpness and noise reduction: reads the processor's record (kNotRead, printed, when it cannot), keeps
 * its automatic table at the first call, scales every entry from the kept one and writes the record back in
 * automatic mode; 0, or the setter's failure (printed). */
template <typename Attr, typename Param, typename Scale>
int set_auto_table(MI_S32 (*get)(MI_U32, Attr*), MI_S32 (*set)(MI_U32, Attr*), const char* getText,
                   const char* setText, bool* kept, Param (&keptTable)[MI_ISP_AUTO_NUM], Scale scale, Attr* attr)
{
    memset(attr, 0, sizeof *attr);
    MI_S32 ret = get(kIspChn, attr);
    if (ret != MI_SUCCESS) {
        log_error("%s%d", getText, ret);
        return kNotRead;
    }
    if (!*kept) {
        // The parameter is a reference to an array, so sizeof covers the whole table; with a plain
        // pointer it would copy only a pointer's worth.
        memcpy(keptTable, attr->stAuto, sizeof keptTable);
        *kept = true;
    }
    // Scaling from the kept table makes repeated calls stable. With a kept entry of 100 and a
    // minimum of 50, strength 25 gives 75 every time; scaling the previous result would give 62
    // the second time.
    for (int i = 0; i < MI_ISP_AUTO_NUM; i++) scale(keptTable[i], &attr->stAuto[i]);
    attr->bEnable = 1;
    attr->enOpType = SS_OP_TYP_AUTO;
    ret = set(kIspChn, attr);
    if (ret != MI_SUCCESS) log_error("%s%d", setText, ret);
    return ret;
}

AV_U32 clamp_u32(const char* what, AV_U32 value, AV_U32 lo, AV_U32 hi)
{
    AV_U32 used = value < lo ? lo : value > hi ? hi : value;
    if (used != value) log_warn("[IAV]---> %s %u outside %u..%u, %u used", what, value, lo, hi, used);
    return used;
}

}  // namespace

// Two straight segments meet at defVal when the ratio is 0.5, so the halves can have different
// slopes. For (5, 50, 125), ratio 0.25 gives 5 + 0.5 x 45 = 27.5, returned as 27, and 0.75 gives
// 50 + 0.5 x 75 = 87.5, returned as 87.
AV_S32 av_calc_set_val(AV_S32 minVal, AV_S32 defVal, AV_S32 maxVal, double ratio)
{
    // The comparison is negated because any ordered comparison with NaN is false; a NaN reaching
    // the integer cast below would be undefined behaviour.
    if (!(ratio >= 0.0)) ratio = 0.0; /* also NaN */
    if (ratio > 1.0) ratio = 1.0;
    double v = ratio <= 0.5 ? minVal + 2.0 * ratio * ((double)defVal - minVal)
                            : defVal + 2.0 * (ratio - 0.5) * ((double)maxVal - defVal);
    return (AV_S32)v;
}

AV_S32 iav_clamp_strength(AV_S32 strength) { return strength < 0 ? 0 : strength > 100 ? 100 : strength; }

// A value that is neither low nor medium gets the highest factor, 70.
AV_U32 iav_quality_factor(AV_S32 quality)
{
    if (quality == IQ_LOW) return 20;
    if (quality == IQ_MEDIUM) return 40;
    return 70;
}

// Any mode other than night selects the day file. The result points to static storage and must not
// be freed.
const char* iav_daynight_file(int mode) { return mode == DNM_NIGHT ? kNightTuning : kDayTuning; }

// By day the two maxima are fixed and maxShutter, maxGain and lentype have no effect. By night
// they are interpolated: lens type 0 with shutter 31 and gain 25 has both ratios at 0.5 and gets
// 3000 and 8192; shutter 61 and gain 50 give 6000 and 65536.
void iav_exposure_limit(bool night, AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain, MI_ISP_AE_ExposureLimit_t* out)
{
    memset(out, 0, sizeof *out);
    // Equal minimum and maximum pin the aperture value and the processor gain, which leaves
    // shutter time and sensor gain as the quantities that can vary.
    out->u32MinShutterUS = 100;
    out->u32MinFNx10 = 18;
    out->u32MaxFNx10 = 18;
    out->u32MinSensorGain = 1024;
    out->u32MinISPGain = 1024;
    out->u32MaxISPGain = 1024;
    if (!night) {
        out->u32MaxShutterUS = 4000;
        out->u32MaxSensorGain = 65536;
        return;
    }
    AV_S32 middle = 4096, top = 16384; /* lens type 1 and unknown ones */
    if (lentype == 0) middle = 8192, top = 65536;
    if (lentype == 2) middle = 6144, top = 32768;
    // Clamped again here because this function can be called without fun_iav_set_expos_limit,
    // which has already clamped its arguments.
    AV_U32 shutter = maxShutter < kShutterMin ? kShutterMin : maxShutter > kShutterMax ? kShutterMax : maxShutter;
    AV_U32 gain = maxGain > kGainMax ? kGainMax : maxGain;
    out->u32MaxShutterUS = (MI_U32)av_calc_set_val(100, 3000, 6000, (shutter - 1.0) / 60.0);
    out->u32MaxSensorGain = (MI_U32)av_calc_set_val(1024, middle, top, gain / 50.0);
}

int fun_iav_set_brightness_strength(AV_S32 strength)
{
    return set_level_strength("brightness", MI_ISP_IQ_SetBrightness, "brigth MI_ISP_IQ_SetBrightness=",
                              "config:r_BrightnessStrength", strength);
}

int fun_iav_set_contrast_strength(AV_S32 strength)
{
    return set_level_strength("contrast", MI_ISP_IQ_SetContrast, "contrast MI_ISP_IQ_SetContrast=",
                              "config:r_ContrastStrength", strength);
}

int fun_iav_set_saturation_strength(AV_S32 strength)
{
    if (!g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_imageLock);
    AV_S32 level = av_calc_set_val(5, 50, 125, ratio_of("saturation", strength));
    g_stIavInfo.satuStregth = level;
    MI_ISP_IQ_SaturationAttr_t attr;
    /* The fields not set here keep the processor's values (zero when they cannot be read). */
    if (MI_ISP_IQ_GetSaturation(kIspChn, &attr) != MI_SUCCESS) memset(&attr, 0, sizeof attr);
    attr.bEnable = 1;
    attr.enOpType = SS_OP_TYP_MANUAL;
    // By night the processor gets 0, a picture without colour, while satuStregth and the config
    // keep the computed level. The level is at most 125, so it fits the 8-bit field.
    attr.stManual.u8SatAllStr = (MI_U8)(g_stIavInfo.colorMode == DNM_NIGHT ? 0 : level);
    MI_S32 ret = MI_ISP_IQ_SetSaturation(kIspChn, &attr);
    if (ret != MI_SUCCESS) log_error("saturation MI_ISP_IQ_SetSaturation=%d", ret);
    return result(ret, write_key("config:r_SaturationStrength", level));
}

int fun_iav_set_sharpen_strength(AV_S32 strength)
{
    if (!g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_imageLock);
    double ratio = ratio_of("sharpness", strength);
    MI_ISP_IQ_SharpnessAttr_t attr;
    int ret = set_auto_table(MI_ISP_IQ_GetSharpness, MI_ISP_IQ_SetSharpness, "get sharpen  MI_ISP_IQ_GetSharpness=",
                             "set sharpen MI_ISP_IQ_SetSharpness=", &g_kept.sharpness, g_kept.sharp,
                             [ratio](const MI_ISP_IQ_SharpnessParam_t& from, MI_ISP_IQ_SharpnessParam_t* to) {
                                 // The kept entry is the value at strength 50: for an entry of 90,
                                 // strength 0 gives 50, strength 50 gives 90 and strength 100
                                 // gives 255.
                                 for (int k = 0; k < 6; k++)
                                     to->u8SclLUT[k] = (MI_U8)av_calc_set_val(50, from.u8SclLUT[k], 255, ratio);
                             },
                             &attr);
    if (ret == kNotRead) return -1;
    // The first entry of the first table row stands for the whole scaled table in the config.
    return result(ret, write_key("config:r_SharpenStrength", attr.stAuto[0].u8SclLUT[0]));
}

int fun_iav_set_2dnr_strength(AV_S32 strength)
{
    if (!g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_imageLock);
    double ratio = ratio_of("2dnr", strength);
    MI_ISP_IQ_NRDeSpikeAttr_t attr;
    int ret = set_auto_table(MI_ISP_IQ_GetNRDeSpike, MI_ISP_IQ_SetNRDeSpike, "get 2dnr  MI_ISP_IQ_GetNRDeSpike=",
                             "set 2ndr MI_ISP_IQ_SetNRDeSpike=", &g_kept.nrDeSpike, g_kept.nr,
                             [ratio](const MI_ISP_IQ_NRDeSpikeParam_t& from, MI_ISP_IQ_NRDeSpikeParam_t* to) {
                                 // With a kept ratio of 8, strength 25 gives 4 and strength 75
                                 // gives 8 + 0.5 x 7 = 11.5, stored as 11.
                                 to->u8BlendRatio = (MI_U8)av_calc_set_val(0, from.u8BlendRatio, 15, ratio);
                             },
                             &attr);
    if (ret == kNotRead) return -1;
    return result(ret, write_key("config:r_2dnrStrength", attr.stAuto[0].u8BlendRatio));
}

int fun_iav_set_expos_limit(AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain)
{
    if (!g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_imageLock);
    AV_U32 shutter = clamp_u32("max shutter", maxShutter, kShutterMin, kShutterMax);
    AV_U32 gain = clamp_u32("max gain", maxGain, 0, kGainMax);
    g_stIavInfo.maxShutter = shutter;
    g_stIavInfo.maxGain = gain;
    MI_ISP_AE_ExposureLimit_t night, applied;
    // The night limits are computed even by day because they are what the config stores. By day
    // with shutter 61, the processor gets 4000 while the config gets 6000.
    iav_exposure_limit(true, lentype, shutter, gain, &night);
    bool isNight = g_stIavInfo.colorMode == DNM_NIGHT;
    iav_exposure_limit(isNight, lentype, shutter, gain, &applied);
    MI_S32 ret = MI_ISP_AE_SetExposureLimit(kIspChn, &applied);
    if (ret != MI_SUCCESS) log_error("[IAV]---> MI_ISP_AE_SetExposureLimit=%d", ret);
    log_warn("expos limit shutter:%d gain:%d", (int)applied.u32MaxShutterUS, (int)applied.u32MaxSensorGain);
    int written = write_key("config:r_MaxShutterUS", (int)night.u32MaxShutterUS);
    // Combining with |= attempts both writes and keeps a failure of either.
    written |= write_key("config:r_MaxSensorGain", (int)night.u32MaxSensorGain);
    return result(ret, written);
}

int fun_iav_set_snapshot_quality(AV_S32 quality)
{
    if (!g_stIavInfo.bInit) return -1;
    // This record belongs to the encoder, so the encoder lock is taken here instead of
    // g_imageLock.
    std::lock_guard<std::mutex> g(iav_encoder_lock());
    AV_U32 factor = iav_quality_factor(quality);
    MI_VENC_ParamJpeg_t param;
    memset(&param, 0, sizeof param);
    // The current parameters are read first so that changing the quality factor leaves the other
    // JPEG fields as they were.
    MI_S32 ret = MI_VENC_GetJpegParam(kSnapshotVenc, &param);
    if (ret != MI_SUCCESS) {
        log_error("ST_SNAPSHOT MI_VENC_GetJpegParam=%d", ret);
    } else {
        param.u32Qfactor = factor;
        ret = MI_VENC_SetJpegParam(kSnapshotVenc, &param);
        if (ret != MI_SUCCESS) log_error("ST_SNAPSHOT MI_VENC_SetJpegParam=%d", ret);
    }
    /* Kept for the next start even when the encoder refused it now. */
    return result(ret, write_key("config:r_Video0Maxqp", (int)factor));
}

// Touches only the config; no hardware call is made, so a running pipeline is not changed from
// here.
int fun_iav_set_adc_type(AV_U8 type)
{
    if (!g_stIavInfo.bInit) return -1;
    return write_key("config:r_AdcType", type);
}

int fun_iav_load_daynight_bin(DayNightMode mode)
{
    if (!g_stIavInfo.bInit) return -1;
    int asked = (int)mode;
    DayNightMode used = asked == DNM_NIGHT ? DNM_NIGHT : DNM_DAY;
    if (asked != DNM_DAY && asked != DNM_NIGHT) log_warn("[IAV]---> day/night mode %d unknown, day used", asked);
    std::lock_guard<std::mutex> g(g_imageLock);
    // The mode is stored and written to the config before the file is loaded, so a failed load
    // returns -1 with the new mode already in force for saturation and exposure.
    g_stIavInfo.colorMode = used;
    int written = write_key("config:r_DayNightMode", used);
    // The loader is given a writable copy instead of the constant path.
    char path[64];
    snprintf(path, sizeof path, "%s", iav_daynight_file(used));
    MI_S32 ret = MI_ISP_API_CmdLoadBinFile(kIspChn, path, kTuningKey);
    if (ret != MI_SUCCESS) log_error("[IAV]---> load %s failed 0x%x", path, ret);
    return result(ret, written);
}

// Reads an atomic without the lock, so it can already report the new mode while its tuning file is
// still loading.
DayNightMode fun_iav_get_daynight_mode(void) { return g_stIavInfo.colorMode; }

int fun_iav_set_daynight_mode(DayNightMode mode)
{
    (void)mode;
    return 0;
}
