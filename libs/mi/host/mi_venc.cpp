/* Host media pipeline: the JPEG encoder channels. A channel's descriptor is readable while its ring holds a
 * frame; a frame is taken with MI_VENC_GetStream (one at a time) and leaves the ring at its release. A
 * channel can be destroyed and created again at another size (its frames then have the new size) and its
 * JPEG quality factor set. Injected faults answer their code first; an injected release failure still
 * hands the frame back. */
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "mi_core.h"

namespace {

// Runs the encoder channels that sim_tick fills: creation, start and stop, and the handing out and
// release of frames. Each call holds s->lock and asks for an injected fault before it looks the
// channel up. A channel goes through create, start, repeated get and release, then stop, closing
// of the descriptor and destroy. Its eventfd is kept in step with the ring, and releases and
// closes notify s->changed so that a waiting tick can go on.
SimVenc* channel(Sim* s, MI_VENC_CHN chn)
{
    if (chn < 0 || chn >= MI_SIM_MAX_VENC || !s->venc[chn].exists) return nullptr;
    return &s->venc[chn];
}

}  // namespace

// A channel has one user descriptor: the first call duplicates the eventfd and later calls return
// the same number, so a single MI_VENC_CloseFd ends it for all users.
MI_S32 MI_VENC_GetFd(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_GetFd", chn, nullptr);
    // The result is either a descriptor or an error, so a positive fault code is turned into -1;
    // otherwise the caller would take it for a descriptor.
    if (fault) return fault < 0 ? fault : -1;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    if (v->userFd < 0) v->userFd = fcntl(v->evfd, F_DUPFD_CLOEXEC, 3);
    return v->userFd < 0 ? MI_ERR_FAILED : v->userFd;
}

MI_S32 MI_VENC_CloseFd(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_CloseFd", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    if (v->userFd < 0) return MI_ERR_NOT_PERM;
    close(v->userFd);
    v->userFd = -1;
    // sim_tick does not wait for a channel without a descriptor, so closing it can end a wait.
    s->changed.notify_all();
    return MI_SUCCESS;
}

// Reports on the ring without taking anything; a frame already taken is still counted. An empty
// ring answers MI_ERR_BUF_EMPTY with the stat cleared.
MI_S32 MI_VENC_Query(MI_VENC_CHN chn, MI_VENC_ChnStat_t* stat)
{
    Sim* s = sim_get();
    if (!stat) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    bool noPacks = false;
    MI_S32 fault = sim_take_fault(s, "MI_VENC_Query", chn, &noPacks);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    *stat = MI_VENC_ChnStat_t();
    if (v->ring.empty()) return MI_ERR_BUF_EMPTY;
    stat->u32LeftStreamFrames = (MI_U32)v->ring.size();
    stat->u32LeftPics = (MI_U32)v->ring.size();
    // An injected fault can let the call succeed yet report zero packs for a waiting frame.
    stat->u32CurPacks = noPacks ? 0 : (MI_U32)v->ring.front().packs.size();
    return MI_SUCCESS;
}

// Lends out the oldest frame without copying it: the pack addresses point into the ring and hold
// until MI_VENC_ReleaseStream. It does not block, whatever blockFlag says.
MI_S32 MI_VENC_GetStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream, MI_S32 blockFlag)
{
    (void)blockFlag;
    Sim* s = sim_get();
    if (!stream || !stream->pstPack) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_GetStream", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    if (v->ring.empty()) return MI_ERR_BUF_EMPTY;
    if (v->taken) return MI_ERR_BUSY;
    SimFrame& f = v->ring.front();
    // On entry u32PackCount is the capacity of pstPack, and on success it becomes the number of
    // packs filled in, so a caller must set it again before the next call. A capacity that is too
    // small leaves the frame untaken.
    if (stream->u32PackCount < f.packs.size()) return MI_ERR_ILLEGAL_PARAM;
    for (size_t i = 0; i < f.packs.size(); i++) {
        MI_VENC_Pack_t& p = stream->pstPack[i];
        p = MI_VENC_Pack_t();
        p.pu8Addr = f.packs[i].data();
        p.u32Offset = (MI_U32)kSimPackHeader;
        p.u32Len = (MI_U32)f.packs[i].size(); /* end offset of the pack's bytes */
        p.u64PTS = f.pts;
    }
    stream->u32PackCount = (MI_U32)f.packs.size();
    stream->u32Seq = f.seq;
    v->taken = true;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_ReleaseStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream)
{
    (void)stream;
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_ReleaseStream", chn, nullptr);
    SimVenc* v = channel(s, chn);
    // The fault is answered only at the exits, so that the release itself still happens; it also
    // takes precedence over the errors found here.
    if (!v) return fault ? fault : MI_ERR_UNEXIST;
    if (!v->taken) return fault ? fault : MI_ERR_NOT_PERM;
    // The taken frame is the front one, since new frames join at the back and a full ring drops
    // from behind it. After this pop the pack addresses handed out are no longer valid.
    v->ring.pop_front();
    v->taken = false;
    v->released++;
    sim_fd_take(v->evfd);
    s->changed.notify_all();
    return fault ? fault : MI_SUCCESS;
}

/* ---- Channel attributes, life cycle and JPEG parameters ----------------------------------------------- */

namespace {

const uint32_t kMinPicture = 16;
const uint32_t kMaxPicture = 4096;

/* The channel by number, created or not; null when out of range. */
SimVenc* slot(Sim* s, MI_VENC_CHN chn) { return chn < 0 || chn >= MI_SIM_MAX_VENC ? nullptr : &s->venc[chn]; }

// Reads until the count is used up. The eventfd must be non-blocking, because the loop ends only
// when a read fails on a zero count.
void drain_fd(int fd)
{
    eventfd_t v;
    while (fd >= 0 && eventfd_read(fd, &v) == 0) {
    }
}

}  // namespace

// The rate is reported as encFps over 1, so a fraction given at creation comes back as its
// whole-number result.
MI_S32 MI_VENC_GetChnAttr(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr)
{
    Sim* s = sim_get();
    if (!attr) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_GetChnAttr", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    memset(attr, 0, sizeof *attr);
    attr->stVeAttr.eType = (MI_VENC_ModType_e)v->type;
    MI_U32 w = (MI_U32)v->width, h = (MI_U32)v->height;
    if (v->type == E_MI_VENC_MODTYPE_JPEGE) {
        attr->stVeAttr.stAttrJpeg = MI_VENC_AttrJpeg_t{w, h, w, h, w * h, 1};
    } else {
        attr->stVeAttr.stAttrH264e = MI_VENC_AttrH26x_t{w, h, w, h, w * h, 0, 1};
    }
    attr->stRcAttr.u32SrcFrmRateNum = v->encFps;
    attr->stRcAttr.u32SrcFrmRateDen = 1;
    return MI_SUCCESS;
}

// Brings an empty slot to life in the stopped state; MI_VENC_StartRecvPic must follow before
// sim_tick gives it frames. The frame sequence and the counters are not reset, so they run on
// across a destroy and a new create.
MI_S32 MI_VENC_CreateChn(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr)
{
    Sim* s = sim_get();
    if (!attr) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_CreateChn", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = slot(s, chn);
    if (!v) return MI_ERR_ILLEGAL_PARAM;
    if (v->exists) return MI_ERR_BUSY;
    const MI_VENC_Attr_t& a = attr->stVeAttr;
    MI_U32 maxW, maxH, w, h;
    if (a.eType == E_MI_VENC_MODTYPE_JPEGE) {
        maxW = a.stAttrJpeg.u32MaxPicWidth, maxH = a.stAttrJpeg.u32MaxPicHeight;
        w = a.stAttrJpeg.u32PicWidth, h = a.stAttrJpeg.u32PicHeight;
    } else if (a.eType == E_MI_VENC_MODTYPE_H264E || a.eType == E_MI_VENC_MODTYPE_H265E) {
        // Both H.26x types use the same attribute layout, so one reference serves for reading
        // whichever member matches the type.
        const MI_VENC_AttrH26x_t& x = a.eType == E_MI_VENC_MODTYPE_H264E ? a.stAttrH264e : a.stAttrH265e;
        maxW = x.u32MaxPicWidth, maxH = x.u32MaxPicHeight, w = x.u32PicWidth, h = x.u32PicHeight;
    } else {
        return MI_ERR_ILLEGAL_PARAM;
    }
    // Each side must lie within 16..4096 and within the caller's own maximum. The check comes
    // before the first write, so a refused call leaves the slot as it was.
    if (w < kMinPicture || h < kMinPicture || w > kMaxPicture || h > kMaxPicture || w > maxW || h > maxH)
        return MI_ERR_ILLEGAL_PARAM;
    v->exists = true;
    v->receiving = false;
    v->type = a.eType;
    v->width = (int)w;
    v->height = (int)h;
    v->quality = kSimDefaultQuality;
    // Whole-number division cuts the rate down, so 30000/1001 becomes 29. A zero denominator or a
    // result outside 1..120 is not an error: the slot keeps its previous encFps.
    MI_U32 fps = attr->stRcAttr.u32SrcFrmRateDen ? attr->stRcAttr.u32SrcFrmRateNum / attr->stRcAttr.u32SrcFrmRateDen : 0;
    if (fps >= 1 && fps <= 120) v->encFps = fps;
    v->rateAcc = 0;
    v->created++;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_DestroyChn(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_DestroyChn", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    // The channel must be stopped, its frame released and its descriptor closed first, in any
    // order; otherwise the call is refused and nothing changes.
    if (v->receiving || v->taken || v->userFd >= 0) return MI_ERR_BUSY;
    v->exists = false;
    // Frames still queued count as dropped, which keeps produced equal to released plus dropped
    // plus queued.
    v->dropped += v->ring.size();
    v->ring.clear();
    // The eventfd outlives the channel, so its count must go with the frames; otherwise the next
    // channel in this slot would look readable while its ring is empty.
    drain_fd(v->evfd);
    s->changed.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_VENC_StartRecvPic(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_StartRecvPic", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    v->receiving = true;
    return MI_SUCCESS;
}

// Only new frames stop. Those already queued can still be taken and released.
MI_S32 MI_VENC_StopRecvPic(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_StopRecvPic", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    v->receiving = false;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param)
{
    Sim* s = sim_get();
    if (!param) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_GetJpegParam", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    if (v->type != E_MI_VENC_MODTYPE_JPEGE) return MI_ERR_NOT_PERM;
    memset(param, 0, sizeof *param);
    param->u32Qfactor = (MI_U32)v->quality;
    // Both tables get the same ramp from 16 to 79, whatever the quality is.
    for (int i = 0; i < 64; i++) param->au8YQt[i] = param->au8CbCrQt[i] = (MI_U8)(16 + i);
    return MI_SUCCESS;
}

// Only the quality factor is used, and tables passed in param are ignored. Frames already in the
// ring were encoded earlier and keep their old quality.
MI_S32 MI_VENC_SetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param)
{
    Sim* s = sim_get();
    if (!param) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_SetJpegParam", chn, nullptr);
    if (fault) return fault;
    SimVenc* v = channel(s, chn);
    if (!v) return MI_ERR_UNEXIST;
    if (v->type != E_MI_VENC_MODTYPE_JPEGE) return MI_ERR_NOT_PERM;
    if (param->u32Qfactor < 1 || param->u32Qfactor > 99) return MI_ERR_ILLEGAL_PARAM;
    v->quality = (int)param->u32Qfactor;
    return MI_SUCCESS;
}
