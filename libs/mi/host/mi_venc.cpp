/* Host media pipeline: the JPEG encoder channels. A channel's descriptor is readable while its ring holds a
 * frame; a frame is taken with MI_VENC_GetStream (one at a time) and leaves the ring at its release.
 * Injected faults answer their code first; an injected release failure still hands the frame back. */
#include <fcntl.h>
#include <unistd.h>

#include "mi_core.h"

namespace {

SimVenc* channel(Sim* s, MI_VENC_CHN chn)
{
    if (chn < 0 || chn >= MI_SIM_MAX_VENC || !s->venc[chn].exists) return nullptr;
    return &s->venc[chn];
}

}  // namespace

MI_S32 MI_VENC_GetFd(MI_VENC_CHN chn)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_VENC_GetFd", chn, nullptr);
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
    s->changed.notify_all();
    return MI_SUCCESS;
}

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
    stat->u32CurPacks = noPacks ? 0 : (MI_U32)v->ring.front().packs.size();
    return MI_SUCCESS;
}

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
    if (!v) return fault ? fault : MI_ERR_UNEXIST;
    if (!v->taken) return fault ? fault : MI_ERR_NOT_PERM;
    v->ring.pop_front();
    v->taken = false;
    v->released++;
    sim_fd_take(v->evfd);
    s->changed.notify_all();
    return fault ? fault : MI_SUCCESS;
}
