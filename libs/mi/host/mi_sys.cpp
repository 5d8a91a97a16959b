/* Host media pipeline: the detection port (DIVP device 0, channel 0, port 0) and the pipeline clock. The
 * port's descriptor is readable while it holds a picture; at most three pictures are out at a time. A
 * picture handed out is NV12 with contiguous planes, mapped at a physical address until it comes back. An
 * injected put-back failure still takes the picture back. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "mi_core.h"
#include "mi_phys.h"

namespace {

// Hands detection pictures from the port's ring to a consumer and takes them back.
// MI_SYS_ChnOutputPortGetBuf moves the oldest picture from ring to out under a new handle, and
// MI_SYS_ChnOutputPortPutBuf ends that loan. Consumers wait on duplicates of one eventfd, which
// sim_tick signals as it queues pictures. Closing a descriptor or returning a picture notifies
// s->changed, which sim_tick may be waiting on. All of this state is guarded by s->lock.
bool is_divp(const MI_SYS_ChnPort_t* port)
{
    return port->eModId == E_MI_MODULE_ID_DIVP && port->u32DevId == 0 && port->u32ChnId == 0 &&
           port->u32PortId == 0;
}

}  // namespace

// Each call makes a new duplicate, numbered 3 or higher so that it stays clear of the standard
// streams. It is recorded in userFds because MI_SYS_CloseFd accepts only descriptors listed there.
MI_S32 MI_SYS_GetFd(MI_SYS_ChnPort_t* port, MI_S32* fd)
{
    Sim* s = sim_get();
    if (!port || !fd) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_SYS_GetFd", -1, nullptr);
    if (fault) return fault;
    if (!is_divp(port)) return MI_ERR_ILLEGAL_PARAM;
    int dup = fcntl(s->divp.evfd, F_DUPFD_CLOEXEC, 3);
    if (dup < 0) return MI_ERR_FAILED;
    s->divp.userFds.insert(dup);
    *fd = dup;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_CloseFd(MI_S32 fd)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_SYS_CloseFd", -1, nullptr);
    if (fault) return fault;
    // Erasing first doubles as the ownership check: a number not given out here, or already
    // closed, is refused before close can hit an unrelated descriptor.
    if (!s->divp.userFds.erase(fd)) return MI_ERR_ILLEGAL_PARAM;
    close(fd);
    s->changed.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortGetBuf(MI_SYS_ChnPort_t* port, MI_SYS_BufInfo_t* info, MI_SYS_BUF_HANDLE* handle)
{
    Sim* s = sim_get();
    if (!port || !info || !handle) return MI_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_SYS_ChnOutputPortGetBuf", -1, nullptr);
    if (fault) return fault;
    if (!is_divp(port)) return MI_ERR_ILLEGAL_PARAM;
    SimDivp& d = s->divp;
    if (d.ring.empty()) return MI_ERR_BUF_EMPTY;
    if (d.out.size() >= kSimDivpOutstanding) return MI_ERR_BUSY;
    uint64_t h = d.nextHandle++;
    // The picture is moved into out before its addresses are read, so the pointers given to the
    // caller refer to the bytes that out keeps until the handle comes back.
    auto it = d.out.emplace(h, std::move(d.ring.front())).first;
    d.ring.pop_front();
    // One take for each picture leaving the ring keeps the descriptor's readiness in step with the
    // ring.
    sim_fd_take(d.evfd);
    memset(info, 0, sizeof *info);
    info->u64Pts = it->second.pts;
    info->eBufType = E_MI_SYS_BUFDATA_FRAME;
    SimDivpBuf& pic = it->second;
    // The chroma plane follows the luma directly: at 640x360 the luma is 230400 bytes, so chroma
    // starts at offset 230400 and the whole picture is 345600 bytes.
    size_t lumaBytes = (size_t)pic.width * pic.height;
    pic.phy = sim_phys_map(pic.data.data(), pic.data.size());
    info->stFrameData.pVirAddr[0] = pic.data.data();
    info->stFrameData.pVirAddr[1] = pic.data.data() + lumaBytes;
    info->stFrameData.phyAddr[0] = pic.phy;
    info->stFrameData.phyAddr[1] = pic.phy + lumaBytes;
    info->stFrameData.u32BufSize = (MI_U32)pic.data.size();
    *handle = h;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE handle)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_SYS_ChnOutputPortPutBuf", -1, nullptr);
    auto it = s->divp.out.find(handle);
    // Unmapping must come before the erase, which destroys both the stored physical address and
    // the bytes behind it.
    if (it != s->divp.out.end()) sim_phys_unmap(it->second.phy);
    size_t erased = s->divp.out.erase(handle);
    if (erased) s->changed.notify_all();
    if (fault) return fault;
    return erased ? MI_SUCCESS : MI_ERR_ILLEGAL_PARAM;
}

MI_S32 MI_SYS_SyncPts(MI_U64 pts)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 fault = sim_take_fault(s, "MI_SYS_SyncPts", -1, nullptr);
    if (fault) return fault;
    sim_clock_set(s, pts);
    return MI_SUCCESS;
}
