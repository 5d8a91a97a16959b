/* Host media pipeline: regions (on-screen display) on the output ports of scaler channel 0. The caller
 * draws into a region's canvas; UpdateCanvas takes a copy that the port's pictures show from then on.
 * Formats I4 (palette indexes) and ARGB1555; a canvas costs stride x height bytes, twice once shown. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "mi_core.h"

namespace {

// Caps a canvas at 32 MiB: an ARGB1555 region of 4096 x 4096 has a stride of 8192 bytes.
const MI_U32 kMaxRegionSide = 4096;

// The fault is asked for before the init check, so a pending one is returned even when the module
// is not initialised. The caller must already hold s->lock.
MI_S32 enter(Sim* s, const char* call)
{
    MI_S32 fault = sim_take_fault(s, call, -1, nullptr);
    if (fault) return fault;
    return s->rgn.init ? MI_SUCCESS : MI_ERR_NOT_PERM;
}

// The pointer leads into the map itself, so it is good only until the region is erased and should
// not outlive the caller's hold on the lock.
SimRegion* region_of(Sim* s, MI_RGN_HANDLE handle)
{
    auto it = s->rgn.regions.find(handle);
    return it == s->rgn.regions.end() ? nullptr : &it->second;
}

// An odd I4 width still gets a byte for its last pixel, and the row is then rounded up to 8 bytes.
// Width 100 takes 50 bytes and stride 56 in I4, and 200 bytes and stride 200 in ARGB1555.
int stride_for(MI_RGN_PixelFormat_e format, MI_U32 width)
{
    MI_U32 bytes = format == E_MI_RGN_PIXEL_FORMAT_I4 ? (width + 1) / 2 : width * 2;
    return (int)((bytes + 7) / 8 * 8);
}

/* Runs fn(s, region) under the lock for an existing region, after the call's fault and the init check. */
template <typename F>
MI_S32 with_region(const char* call, MI_RGN_HANDLE handle, F fn)
{
    Sim* s = sim_get();
    // The lock is held until fn returns, so fn must not call another MI_RGN function or lock
    // s->lock again; that would deadlock.
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 rc = enter(s, call);
    if (rc != MI_SUCCESS) return rc;
    SimRegion* r = region_of(s, handle);
    // An unknown handle is reported before fn looks at its own arguments, so it wins over a null
    // pointer. fn can rely on r being non-null.
    return r ? fn(s, r) : MI_ERR_UNEXIST;
}

/* The VPE port a channel port names, or -1. */
int vpe_port(const MI_RGN_ChnPort_t* c)
{
    // Accepts only device 0, channel 0 of the VPE. A null pointer also ends in -1, so callers can
    // pass theirs on unchecked.
    if (!c || c->eModId != E_MI_RGN_MODID_VPE || c->s32DevId != 0 || c->s32ChnId != 0) return -1;
    return c->s32OutputPortId >= 0 && c->s32OutputPortId < MI_SIM_VPE_PORTS ? c->s32OutputPortId : -1;
}

/* Pixels of the shown canvas that are not transparent. */
MI_U32 visible_pixels(const SimCanvas& c)
{
    // Reads pixels the way sim_apply_layers does, so the two must change together. Any alpha above
    // 0 counts, whether or not the region is attached or set to show.
    MI_U32 n = 0;
    for (int y = 0; y < c.height; y++) {
        const uint8_t* line = c.pixels.data() + (size_t)y * c.stride;
        for (int x = 0; x < c.width; x++) {
            if (c.format == E_MI_RGN_PIXEL_FORMAT_I4) {
                uint8_t index = (uint8_t)((x & 1) ? line[x / 2] >> 4 : line[x / 2] & 0x0F);
                if (c.palette[index][0]) n++;
            } else if (line[x * 2 + 1] & 0x80) {
                // Bit 15, the alpha bit, is the top bit of the pixel's second byte.
                n++;
            }
        }
    }
    return n;
}

}  // namespace

MI_S32 MI_RGN_Init(MI_RGN_PaletteTable_t* palette)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    // Asks for the fault directly instead of through enter, which would refuse the call because
    // init is not yet set.
    MI_S32 fault = sim_take_fault(s, "MI_RGN_Init", -1, nullptr);
    if (fault) return fault;
    if (!palette) return MI_ERR_NULL_PTR;
    // A repeated call replaces the palette, but canvases already shown keep the colours copied at
    // their last update.
    s->rgn.palette = *palette;
    s->rgn.init = true;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DeInit(void)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 rc = enter(s, "MI_RGN_DeInit");
    if (rc != MI_SUCCESS) return rc;
    // Every region has to be destroyed before the module can be shut down.
    if (!s->rgn.regions.empty()) return MI_ERR_BUSY;
    s->rgn.init = false;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Create(MI_RGN_HANDLE handle, MI_RGN_Attr_t* attr)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 rc = enter(s, "MI_RGN_Create");
    if (rc != MI_SUCCESS) return rc;
    if (!attr) return MI_ERR_NULL_PTR;
    // An existing handle is refused rather than replaced, which keeps its canvas and attachments
    // intact.
    if (region_of(s, handle)) return MI_ERR_BUSY;
    if (s->rgn.regions.size() >= MI_SIM_MAX_REGIONS) return MI_ERR_NOT_PERM;
    const MI_RGN_OsdInitParam_t& p = attr->stOsdInitParam;
    if (attr->eType != E_MI_RGN_TYPE_OSD ||
        (p.ePixelFmt != E_MI_RGN_PIXEL_FORMAT_I4 && p.ePixelFmt != E_MI_RGN_PIXEL_FORMAT_ARGB1555) ||
        p.stSize.u32Width < 2 || p.stSize.u32Height < 2 || p.stSize.u32Width > kMaxRegionSide ||
        p.stSize.u32Height > kMaxRegionSide)
        return MI_ERR_ILLEGAL_PARAM;
    // operator[] adds the entry, so it comes after all the checks; a refused call leaves no
    // half-built region in the map.
    SimRegion& r = s->rgn.regions[handle];
    r.attr = *attr;
    r.stride = stride_for(p.ePixelFmt, p.stSize.u32Width);
    size_t bytes = (size_t)r.stride * p.stSize.u32Height;
    // The parentheses zero the buffer. In ARGB1555 that means fully transparent; in I4 it is index
    // 0, whose look depends on the palette.
    r.canvas.reset(new uint8_t[bytes]());
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE handle)
{
    return with_region("MI_RGN_Destroy", handle, [handle](Sim* s, SimRegion* r) {
        // A region still attached to a port cannot be destroyed; MI_RGN_DetachFromChn has to come
        // first.
        if (!r->attached.empty()) return MI_ERR_BUSY;
        // The erase ends the region's life, so r must not be used after it.
        s->rgn.regions.erase(handle);
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE handle, MI_RGN_ChnPort_t* chnPort, MI_RGN_ChnPortParam_t* param)
{
    return with_region("MI_RGN_AttachToChn", handle, [chnPort, param](Sim*, SimRegion* r) {
        if (!chnPort || !param) return MI_ERR_NULL_PTR;
        int port = vpe_port(chnPort);
        if (port < 0) return MI_ERR_ILLEGAL_PARAM;
        // A region may sit on several ports but once on each. A second attach to the same port is
        // refused, so this call cannot change the position or layer of an existing attachment.
        for (const SimAttach& a : r->attached)
            if (a.port == port) return MI_ERR_BUSY;
        SimAttach a;
        a.port = port;
        a.param = *param;
        r->attached.push_back(a);
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE handle, MI_RGN_ChnPort_t* chnPort)
{
    return with_region("MI_RGN_DetachFromChn", handle, [chnPort](Sim*, SimRegion* r) {
        int port = vpe_port(chnPort);
        auto it = std::find_if(r->attached.begin(), r->attached.end(),
                               [port](const SimAttach& a) { return a.port == port; });
        // Attached ports are never negative, so an invalid chnPort finds no match; it and a port
        // the region is not on give the same error.
        if (port < 0 || it == r->attached.end()) return MI_ERR_ILLEGAL_PARAM;
        r->attached.erase(it);
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE handle, MI_RGN_CanvasInfo_t* info)
{
    return with_region("MI_RGN_GetCanvasInfo", handle, [info](Sim*, SimRegion* r) {
        if (!info) return MI_ERR_NULL_PTR;
        memset(info, 0, sizeof *info);
        // Hands out the live buffer, not a copy. It stays valid until the region is destroyed, and
        // what the caller draws there shows only after MI_RGN_UpdateCanvas.
        info->virtAddr = r->canvas.get();
        info->stSize.u32Width = r->attr.stOsdInitParam.stSize.u32Width;
        info->stSize.u32Height = r->attr.stOsdInitParam.stSize.u32Height;
        info->u32Stride = (MI_U32)r->stride;
        info->ePixelFmt = r->attr.stOsdInitParam.ePixelFmt;
        return MI_SUCCESS;
    });
}

MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE handle)
{
    return with_region("MI_RGN_UpdateCanvas", handle, [](Sim* s, SimRegion* r) {
        // A new object is made for each update instead of overwriting the old one, so a picture
        // still holding the old canvas keeps reading stable pixels. SimLayer compares canvases by
        // pointer, so an update counts as a change even when the pixels are the same.
        auto shown = std::make_shared<SimCanvas>();
        shown->format = r->attr.stOsdInitParam.ePixelFmt;
        shown->width = (int)r->attr.stOsdInitParam.stSize.u32Width;
        shown->height = (int)r->attr.stOsdInitParam.stSize.u32Height;
        shown->stride = r->stride;
        shown->pixels.assign(r->canvas.get(), r->canvas.get() + (size_t)r->stride * shown->height);
        // The palette is frozen into the copy in the order alpha, red, green, blue, which
        // sim_apply_layers and visible_pixels index by position.
        for (int i = 0; i < 256; i++) {
            const MI_RGN_PaletteElement_t& e = s->rgn.palette.astElement[i];
            shown->palette[i][0] = e.u8Alpha;
            shown->palette[i][1] = e.u8Red;
            shown->palette[i][2] = e.u8Green;
            shown->palette[i][3] = e.u8Blue;
        }
        // Published only once it is completely filled; from here on the canvas is not written
        // again.
        r->shown = shown;
        r->updates++;
        return MI_SUCCESS;
    });
}

int mi_sim_get_rgn(MiSimRgnState* state)
{
    if (!state) return -1;
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    memset(state, 0, sizeof *state);
    state->init = s->rgn.init;
    memcpy(state->palette, s->rgn.palette.astElement, sizeof state->palette);
    for (const auto& kv : s->rgn.regions) {
        // The region array is filled up to MI_SIM_MAX_REGIONS, the same limit MI_RGN_Create
        // enforces.
        if (state->count >= MI_SIM_MAX_REGIONS) break;
        const SimRegion& r = kv.second;
        MiSimRegionState& o = state->region[state->count++];
        o.exists = 1;
        o.handle = kv.first;
        o.format = r.attr.stOsdInitParam.ePixelFmt;
        o.width = r.attr.stOsdInitParam.stSize.u32Width;
        o.height = r.attr.stOsdInitParam.stSize.u32Height;
        o.stride = (MI_U32)r.stride;
        // Reports just the first attachment, with -1 for none; sim_json_rgn lists them all.
        o.attachedPort = r.attached.empty() ? -1 : r.attached[0].port;
        if (!r.attached.empty()) {
            o.show = r.attached[0].param.bShow;
            o.x = r.attached[0].param.stPoint.u32X;
            o.y = r.attached[0].param.stPoint.u32Y;
            o.layer = r.attached[0].param.u32Layer;
        }
        o.updates = r.updates;
        // Counts the copy made by the last update, not the live canvas, so drawing without an
        // update does not show here. Before the first update it is 0.
        o.shownPixels = r.shown ? visible_pixels(*r.shown) : 0;
    }
    return 0;
}

// Takes no lock of its own although it walks the region map, so the caller must hold s->lock.
std::string sim_json_rgn(Sim* s)
{
    std::string j;
    char buf[256];
    snprintf(buf, sizeof buf, "{\"init\":%s,\"palette\":[", s->rgn.init ? "true" : "false");
    j += buf;
    // Writes the first 16 entries, which are all that a 4-bit I4 index can reach.
    for (int i = 0; i < 16; i++) {
        const MI_RGN_PaletteElement_t& e = s->rgn.palette.astElement[i];
        snprintf(buf, sizeof buf, "%s[%u,%u,%u,%u]", i ? "," : "", e.u8Alpha, e.u8Red, e.u8Green, e.u8Blue);
        j += buf;
    }
    j += "],\"regions\":[";
    bool first = true;
    for (const auto& kv : s->rgn.regions) {
        const SimRegion& r = kv.second;
        const MI_RGN_OsdInitParam_t& p = r.attr.stOsdInitParam;
        snprintf(buf, sizeof buf,
                 "%s{\"handle\":%u,\"type\":%d,\"format\":%d,\"width\":%u,\"height\":%u,\"stride\":%d,"
                 "\"updates\":%llu,\"shown_pixels\":%u,\"attached\":[",
                 first ? "" : ",", kv.first, (int)r.attr.eType, (int)p.ePixelFmt, p.stSize.u32Width, p.stSize.u32Height,
                 r.stride, (unsigned long long)r.updates, r.shown ? visible_pixels(*r.shown) : 0);
        j += buf;
        first = false;
        for (size_t i = 0; i < r.attached.size(); i++) {
            const SimAttach& a = r.attached[i];
            snprintf(buf, sizeof buf,
                     "%s{\"mod\":\"vpe\",\"dev\":0,\"chn\":0,\"port\":%d,\"show\":%d,\"x\":%u,\"y\":%u,\"layer\":%u}",
                     i ? "," : "", a.port, a.param.bShow, a.param.stPoint.u32X, a.param.stPoint.u32Y, a.param.u32Layer);
            j += buf;
        }
        j += "]}";
    }
    // Closes the regions array and the outer object; each region has already closed its own
    // attached list.
    return j + "]}";
}
