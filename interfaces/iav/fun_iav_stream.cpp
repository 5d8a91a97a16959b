/* Image pipeline, stream attributes: a stream's picture size and crop window changed while the system runs.
 * The stream thread stops (the caches keep their frames and take none meanwhile), the scaler port gets the
 * new size and crop, the encoder channel is destroyed and created again at the new size, and the thread
 * starts again; the new geometry goes into the pipeline description. A step that fails puts the previous
 * port and encoder settings back, so that frames keep flowing as before. Also the debug command
 * "iav stream attr". */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "av_log.h"
#include "fun_iav_priv.h"
#include "fun_iav_settings.h"
#include "fun_log.h"
#include "mi_venc.h"
#include "mi_vpe.h"

namespace {

/* One reconfiguration at a time, and no change of the JPEG parameters meanwhile. */
std::mutex g_encoderLock;

/* What a stream's port and encoder had before a change, to put back when a step fails. */
struct Previous {
    MI_VPE_PortMode_t mode;
    MI_SYS_WindowRect_t crop;
    MI_VENC_ChnAttr_t attr;
    // True only for a JPEG encoder whose parameters could be read; jpeg means nothing while this
    // is false.
    bool haveJpeg;
    MI_VENC_ParamJpeg_t jpeg;
};

// Logs the code and gives back -1, so a step can end with "return failed(ret)". It undoes nothing:
// restoring the port and the encoder is left to the caller.
int failed(MI_S32 ret)
{
    log_error("exec function failed 0x%x", ret);
    return -1;
}

// Same order as the change itself, size before crop, and the crop is skipped when the size is
// refused. A failure is only logged, since the caller is already returning -1.
void restore_port(const StreamInfo* st, Previous* prev)
{
    MI_S32 ret = MI_VPE_SetPortMode(st->inputChn, st->inputPort, &prev->mode);
    if (ret == MI_SUCCESS) ret = MI_VPE_SetPortCrop(st->inputChn, st->inputPort, &prev->crop);
    if (ret != MI_SUCCESS) log_error("stream %d: scaler port not put back (0x%x)", (int)st->id, ret);
}

/* The encoder channel as it was, after it was destroyed. */
void recreate_encoder(const StreamInfo* st, Previous* prev)
{
    MI_VENC_CHN chn = (MI_VENC_CHN)st->vencChn;
    MI_S32 ret = MI_VENC_CreateChn(chn, &prev->attr);
    if (ret == MI_SUCCESS && prev->haveJpeg) ret = MI_VENC_SetJpegParam(chn, &prev->jpeg);
    if (ret == MI_SUCCESS) ret = MI_VENC_StartRecvPic(chn);
    if (ret != MI_SUCCESS) {
        LOG_REPORT(MAIN_EX, SUB_ALL, "Stream %d has no encoder (0x%x)", (int)st->id, ret);
        return;
    }
    LOG_REPORT(MAIN_EX, SUB_ALL, "Stream %d attributes not changed, previous ones kept", (int)st->id);
}

/* The encoder's size fields for its type; false for a type without them. */
bool set_encoder_size(MI_VENC_ChnAttr_t* attr, AV_U32 width, AV_U32 height)
{
    // A reference into the caller's record, so the writes below change attr itself.
    MI_VENC_Attr_t& a = attr->stVeAttr;
    switch (a.eType) {
    case E_MI_VENC_MODTYPE_H264E:
    case E_MI_VENC_MODTYPE_H265E: {
        MI_VENC_AttrH26x_t& x = a.eType == E_MI_VENC_MODTYPE_H264E ? a.stAttrH264e : a.stAttrH265e;
        // The maximum moves with the size, so the channel is created with no room above the
        // requested picture.
        x.u32MaxPicWidth = x.u32PicWidth = width;
        x.u32MaxPicHeight = x.u32PicHeight = height;
        return true;
    }
    case E_MI_VENC_MODTYPE_JPEGE:
        a.stAttrJpeg.u32MaxPicWidth = a.stAttrJpeg.u32PicWidth = width;
        a.stAttrJpeg.u32MaxPicHeight = a.stAttrJpeg.u32PicHeight = height;
        return true;
    // Nothing has been written to attr here, and the caller gives up while the old channel still
    // exists.
    default:
        return false;
    }
}

// The keys are numbered by encoder channel, not by stream id: channel 1 writes
// "config:r_Video1Width" and its five companions. A key that fails is logged and the others are
// still written; the new geometry stays in force either way.
void venc_set_stream_info_to_cfg(const StreamInfo* st)
{
    static const char* const kKeys[] = {"config:r_Video%dVPECropx", "config:r_Video%dVPECropy",
                                        "config:r_Video%dVPECropw", "config:r_Video%dVPECroph",
                                        "config:r_Video%dWidth",    "config:r_Video%dHeight"};
    // Paired with kKeys by position, so both lists must keep the same order.
    const AV_U32 values[] = {st->cropX, st->cropY, st->cropW, st->cropH, st->width, st->height};
    for (size_t i = 0; i < AV_ARRAY_SIZE(kKeys); i++) {
        char key[64];
        snprintf(key, sizeof key, kKeys[i], (int)st->vencChn);
        if (qz_ini_setint(g_stIavInfo.config, key, (int)values[i]) != 0) log_error("[IAV]---> %s not written", key);
    }
}

/* Reconfigures the stopped stream; 0, or -1 with the previous settings back in place. */
int venc_vpe_restart(StreamInfo* st, const StreamAttr* attr)
{
    MI_SYS_WindowRect_t crop;
    AV_U32 outWidth, outHeight;
    // Planned before the first driver call: a refused request leaves port and encoder untouched,
    // with nothing to put back.
    if (iav_plan_stream(attr, &crop, &outWidth, &outHeight) != 0) return -1;
    Previous prev;
    memset(&prev, 0, sizeof prev);
    MI_S32 ret = MI_VPE_GetPortMode(st->inputChn, st->inputPort, &prev.mode);
    if (ret == MI_SUCCESS) ret = MI_VPE_GetPortCrop(st->inputChn, st->inputPort, &prev.crop);
    if (ret != MI_SUCCESS) return failed(ret);

    // Starts from the mode in force, so only the width and height differ from it.
    MI_VPE_PortMode_t mode = prev.mode;
    // The plan keeps the output within 1920x1080, so the 16-bit fields hold it without loss.
    mode.u16Width = (MI_U16)outWidth;
    mode.u16Height = (MI_U16)outHeight;
    ret = MI_VPE_SetPortMode(st->inputChn, st->inputPort, &mode);
    if (ret != MI_SUCCESS) return failed(ret);
    // Also called without a crop: the plan then gives an all-zero window, which replaces the one
    // set earlier.
    ret = MI_VPE_SetPortCrop(st->inputChn, st->inputPort, &crop);
    if (ret != MI_SUCCESS) {
        restore_port(st, &prev);
        return failed(ret);
    }

    MI_VENC_CHN chn = (MI_VENC_CHN)st->vencChn;
    ret = MI_VENC_GetChnAttr(chn, &prev.attr);
    if (ret != MI_SUCCESS) {
        restore_port(st, &prev);
        return failed(ret);
    }
    /* The type is checked before the channel is destroyed: an encoder of another type stays as it is. */
    MI_VENC_ChnAttr_t next = prev.attr;
    if (!set_encoder_size(&next, attr->width, attr->height)) {
        log_error("unsupport type %d", (int)next.stVeAttr.eType);
        restore_port(st, &prev);
        return -1;
    }
    // Read while the channel still exists, as destroying it loses the parameters. A failed read
    // does not stop the change; the new channel then keeps its default quality.
    prev.haveJpeg = prev.attr.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE &&
                    MI_VENC_GetJpegParam(chn, &prev.jpeg) == MI_SUCCESS;
    ret = MI_VENC_StopRecvPic(chn);
    if (ret == MI_SUCCESS) {
        ret = MI_VENC_DestroyChn(chn);
        // The old channel is still there, so it receives pictures again. The result of this call
        // is not kept: ret must go on holding the destroy error for the test below.
        if (ret != MI_SUCCESS) MI_VENC_StartRecvPic(chn);
    }
    if (ret != MI_SUCCESS) {
        restore_port(st, &prev);
        return failed(ret);
    }

    ret = MI_VENC_CreateChn(chn, &next);
    if (ret == MI_SUCCESS && prev.haveJpeg) {
        /* A new channel starts from the default quality: the one in force is kept. */
        MI_S32 kept = MI_VENC_SetJpegParam(chn, &prev.jpeg);
        // Kept apart from ret on purpose: a lost quality setting is logged but does not undo the
        // new size.
        if (kept != MI_SUCCESS) log_error("ST_SNAPSHOT MI_VENC_SetJpegParam=%d", kept);
    }
    if (ret == MI_SUCCESS) {
        ret = MI_VENC_StartRecvPic(chn);
        // The channel number has to be free again before recreate_encoder can create the previous
        // channel on it.
        if (ret != MI_SUCCESS) MI_VENC_DestroyChn(chn);
    }
    if (ret != MI_SUCCESS) {
        failed(ret);
        restore_port(st, &prev);
        recreate_encoder(st, &prev);
        return -1;
    }

    {
        // Taken for the six fields only, not for the driver calls, so readers under the same lock
        // see either the old geometry or the new one, not a mix.
        FrameLock lock(st);
        st->width = attr->width;
        st->height = attr->height;
        st->cropX = crop.u16X;
        st->cropY = crop.u16Y;
        st->cropW = crop.u16Width;
        st->cropH = crop.u16Height;
    }
    venc_set_stream_info_to_cfg(st);
    return 0;
}

void stream_attr_cmd(const char* argument)
{
    const char* arg = argument ? argument : "";
    StreamId id;
    if (strcasecmp(arg, "p") == 0) {
        id = ST_PREVIEW;
    } else if (strcasecmp(arg, "s") == 0) {
        id = ST_SNAPSHOT;
    } else {
        fun_cli_printf("invalid stream id\n");
        fun_cli_printf("usage: iav stream attr [p|s]\n");
        return;
    }
    IavInfo* s = &g_stIavInfo;
    StreamInfo* st = &s->streamInfo[id];
    StreamInfo copy;
    {
        // The record is copied under the lock and printed from the copy, so slow console output
        // does not hold up users of the stream.
        FrameLock lock(st);
        memcpy((void*)&copy, (const void*)st, sizeof copy);
    }
    // Taken after the frame lock is released, so the two are not nested here. These figures belong
    // to the whole pipeline and are the same for "p" and "s".
    MUTEX_LOCK(&s->alarmCacheMutex);
    AV_U32 alarmNum = s->alarmCacheFrameNum, alarmSize = s->alarmCacheSize;
    MUTEX_UNLOCK(&s->alarmCacheMutex);
    fun_cli_printf("width: %d\n", (int)copy.width);
    fun_cli_printf("height: %d\n", (int)copy.height);
    fun_cli_printf("cropX: %d\n", (int)copy.cropX);
    fun_cli_printf("cropY: %d\n", (int)copy.cropY);
    fun_cli_printf("cropW: %d\n", (int)copy.cropW);
    fun_cli_printf("cropH: %d\n", (int)copy.cropH);
    fun_cli_printf("srcFps: %d\n", (int)copy.srcFps);
    fun_cli_printf("desFps: %d\n", (int)copy.desFps);
    fun_cli_printf("maxFrameNum: %d\n", (int)copy.maxFrameNum);
    fun_cli_printf("inputChn: %d\n", (int)copy.inputChn);
    fun_cli_printf("inputPort: %d\n", (int)copy.inputPort);
    fun_cli_printf("vencChn: %d\n", (int)copy.vencChn);
    fun_cli_printf("seq: %lld\n", (long long)copy.seq);
    fun_cli_printf("frameNum: %d\n", (int)copy.frameNum);
    fun_cli_printf("cacheSize: %d\n", (int)copy.cacheSize);
    fun_cli_printf("alarmCacheFrameNum: %d\n", (int)alarmNum);
    fun_cli_printf("alarmCacheSize: %d\n", (int)alarmSize);
    fun_cli_printf("MaxAlarmCacheSize: %d\n", (int)s->MaxAlarmCacheSize);
}

}  // namespace

const cli_info g_iavStreamCli[] = {
    {"iav", "stream attr", stream_attr_cmd},
};
const int g_iavStreamCliCount = (int)AV_ARRAY_SIZE(g_iavStreamCli);

// Example: 1280x720 with crop 103, 51, 967, 541 gives the window 102, 50, 960, 540 and the output
// 1280 * 960 / 1920 = 640 by 720 * 540 / 1080 = 360. The outputs are written even on refusal, so
// only the result tells whether they may be used.
int iav_plan_stream(const StreamAttr* attr, MI_SYS_WindowRect_t* crop, AV_U32* outWidth, AV_U32* outHeight)
{
    memset(crop, 0, sizeof *crop);
    *outWidth = attr->width;
    *outHeight = attr->height;
    if (attr->width == 0 || attr->height == 0 || attr->width > IAV_SENSOR_WIDTH || attr->height > IAV_SENSOR_HEIGHT) {
        log_error("stream size %ux%u outside 1x1 to %ux%u", attr->width, attr->height, IAV_SENSOR_WIDTH,
                  IAV_SENSOR_HEIGHT);
        return -1;
    }
    if (!attr->crop.enable) return 0;
    // Rounded down before the range check, so x 1 with w 1920 passes as 0 + 1920. The sums need 64
    // bits: in 32 bits, x 4294967294 plus w 8 would wrap to 6 and be accepted.
    AV_U64 x = attr->crop.x & ~1u, y = attr->crop.y & ~1u, w = attr->crop.w & ~7u, h = attr->crop.h & ~1u;
    if (x + w > IAV_SENSOR_WIDTH || y + h > IAV_SENSOR_HEIGHT) {
        log_error("crop x+w > width or y+h > height, (%d+%d) > %d or (%d+%d) > %d", (int)x, (int)w,
                  (int)IAV_SENSOR_WIDTH, (int)y, (int)h, (int)IAV_SENSOR_HEIGHT);
        return -1;
    }
    *outWidth = (AV_U32)(attr->width * w / IAV_SENSOR_WIDTH);
    *outHeight = (AV_U32)(attr->height * h / IAV_SENSOR_HEIGHT);
    // The divisions cut off, so a small crop can leave nothing: width 100 with w 8 gives 800 /
    // 1920 = 0. A w below 8 was already rounded to 0 and ends here too.
    if (*outWidth == 0 || *outHeight == 0) {
        log_error("crop %ux%u leaves no picture at %ux%u", (unsigned)w, (unsigned)h, attr->width, attr->height);
        return -1;
    }
    *crop = MI_SYS_WindowRect_t{(MI_U16)x, (MI_U16)y, (MI_U16)w, (MI_U16)h};
    return 0;
}

// The mutex is not recursive: a thread holding it must not call fun_iav_set_stream_attr, which
// locks it again.
std::mutex& iav_encoder_lock(void) { return g_encoderLock; }

int fun_iav_set_stream_attr(StreamId id, StreamAttr* attr)
{
    if (!attr || id < 0 || id >= ST_NUM || !g_stIavInfo.bInit) return -1;
    std::lock_guard<std::mutex> g(g_encoderLock);
    StreamInfo* st = &g_stIavInfo.streamInfo[id];
    log_info("[IAV]---> stream %d: %ux%u, crop %d (%u, %u, %u, %u)", (int)id, attr->width, attr->height,
             (int)attr->crop.enable, attr->crop.x, attr->crop.y, attr->crop.w, attr->crop.h);
    // Tells whether the thread was running, so that a stopped stream is not started by a change of
    // attributes. The restart below does not depend on ret: after a failure the previous settings
    // must flow again.
    bool wasRunning = iav_stream_stop();
    int ret = venc_vpe_restart(st, attr);
    if (wasRunning) iav_stream_start();
    return ret;
}

// Does not take the encoder lock, so during a change it reports the old geometry until the new one
// is stored.
int fun_iav_get_stream_attr(StreamId id, StreamAttr* attr)
{
    if (!attr || id < 0 || id >= ST_NUM || !g_stIavInfo.bInit) return -1;
    StreamInfo* st = &g_stIavInfo.streamInfo[id];
    FrameLock lock(st);
    memset(attr, 0, sizeof *attr);
    attr->width = st->width;
    attr->height = st->height;
    // The record has no switch for the crop: four zeros mean none. The window returned is the
    // rounded one, so a crop requested at x 103 reads back as 102.
    attr->crop.enable = (st->cropX || st->cropY || st->cropW || st->cropH) ? AV_TRUE : AV_FALSE;
    if (attr->crop.enable) {
        attr->crop.x = st->cropX;
        attr->crop.y = st->cropY;
        attr->crop.w = st->cropW;
        attr->crop.h = st->cropH;
    }
    return 0;
}
