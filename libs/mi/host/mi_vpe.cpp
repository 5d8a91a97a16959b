/* Host media pipeline: the output ports of scaler channel 0 (size and crop window), and the picture each
 * encoder channel makes from its port: the crop window of the scene at the encoder's size, with the
 * processor's look and the regions shown on the port. */
#include <stdio.h>

#include <algorithm>

#include "mi_core.h"

namespace {

// Answers null for any other channel or a port past the last one; port_call turns that null into
// MI_ERR_ILLEGAL_PARAM.
SimVpePort* port_of(Sim* s, MI_VPE_CHANNEL chn, MI_VPE_PORT port)
{
    return chn == 0 && port < MI_SIM_VPE_PORTS ? &s->vpe[port] : nullptr;
}

bool crop_ok(const MI_SYS_WindowRect_t& c)
{
    // All zeros stands for the whole picture, so it must pass before the size test below, which
    // refuses a zero width or height.
    if (c.u16X == 0 && c.u16Y == 0 && c.u16Width == 0 && c.u16Height == 0) return true;
    // The 16-bit operands are promoted to int, so 65535 + 65535 gives 131070 and is refused
    // instead of wrapping round to a small sum.
    return c.u16Width > 0 && c.u16Height > 0 && c.u16X + c.u16Width <= kSimSensorWidth &&
           c.u16Y + c.u16Height <= kSimSensorHeight;
}

// Shared body of the four port calls: the member pointer picks the setting, and set chooses the
// direction of the copy between it and the caller's record. The state's lock is held throughout,
// so a record is copied whole.
template <typename T>
MI_S32 port_call(const char* call, MI_VPE_CHANNEL chn, MI_VPE_PORT port, T* record, bool set,
                 T SimVpePort::*field, bool (*valid)(const T&))
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    // Faults come before the argument checks, so an injected code is answered even when the record
    // is null or the port does not exist.
    MI_S32 fault = sim_take_fault(s, call, (int)port, nullptr);
    if (fault) return fault;
    if (!record) return MI_ERR_NULL_PTR;
    SimVpePort* p = port_of(s, chn, port);
    if (!p) return MI_ERR_ILLEGAL_PARAM;
    if (!set) {
        *record = p->*field;
        return MI_SUCCESS;
    }
    // Checked before the store, so a refused record leaves the port's earlier setting in force.
    if (!valid(*record)) return MI_ERR_ILLEGAL_PARAM;
    p->*field = *record;
    return MI_SUCCESS;
}

bool mode_ok(const MI_VPE_PortMode_t& m) { return m.u16Width >= 8 && m.u16Height >= 8; }
// The getters pass these two only to fill the valid parameter: port_call returns from a read
// before it would call them.
bool any_mode(const MI_VPE_PortMode_t&) { return true; }
bool any_crop(const MI_SYS_WindowRect_t&) { return true; }

}  // namespace

MI_S32 MI_VPE_GetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode)
{
    return port_call("MI_VPE_GetPortMode", chn, port, mode, false, &SimVpePort::mode, any_mode);
}

MI_S32 MI_VPE_SetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode)
{
    return port_call("MI_VPE_SetPortMode", chn, port, mode, true, &SimVpePort::mode, mode_ok);
}

MI_S32 MI_VPE_GetPortCrop(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_SYS_WindowRect_t* crop)
{
    return port_call("MI_VPE_GetPortCrop", chn, port, crop, false, &SimVpePort::crop, any_crop);
}

MI_S32 MI_VPE_SetPortCrop(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_SYS_WindowRect_t* crop)
{
    return port_call("MI_VPE_SetPortCrop", chn, port, crop, true, &SimVpePort::crop, crop_ok);
}

// Takes no lock, unlike port_call, and indexes venc with chn unchecked, so the caller must pass a
// channel that exists.
SimPicture sim_picture_of(Sim* s, int chn)
{
    const SimVenc& v = s->venc[chn];
    SimPicture pic;
    pic.width = v.width;
    pic.height = v.height;
    pic.quality = v.quality;
    const SimIsp& isp = s->isp;
    // The automatic table is not consulted: a setting that is disabled or in automatic mode counts
    // as the neutral 50.
    auto level = [](const MI_ISP_IQ_LevelAttr_t& a) {
        return a.bEnable && a.enOpType == SS_OP_TYP_MANUAL ? (int)a.stManual.u32Lev : 50;
    };
    pic.look.brightness = level(isp.brightness);
    pic.look.contrast = level(isp.contrast);
    pic.look.saturation = isp.saturation.bEnable && isp.saturation.enOpType == SS_OP_TYP_MANUAL
                              ? isp.saturation.stManual.u8SatAllStr
                              : 50;
    pic.look.mono = s->night;
    // Without a valid port the picture still carries size, quality and look, but no crop window or
    // layers.
    if (v.inputChn != 0 || v.inputPort < 0 || v.inputPort >= MI_SIM_VPE_PORTS) return pic;
    const SimVpePort& port = s->vpe[v.inputPort];
    const MI_SYS_WindowRect_t& c = port.crop;
    if (c.u16Width && c.u16Height) pic.window = SimWindow{c.u16X, c.u16Y, c.u16Width, c.u16Height};
    std::vector<std::pair<MI_U32, SimLayer>> layers;
    for (const auto& kv : s->rgn.regions) {
        const SimRegion& r = kv.second;
        if (!r.shown) continue;
        for (const SimAttach& a : r.attached) {
            if (a.port != v.inputPort || !a.param.bShow) continue;
            SimLayer l;
            l.canvas = r.shown;
            l.x = (int)a.param.stPoint.u32X;
            l.y = (int)a.param.stPoint.u32Y;
            // The layer's position is in port pixels while the picture has the encoder's size, so
            // the port's size travels with it to relate the two.
            l.portWidth = port.mode.u16Width;
            l.portHeight = port.mode.u16Height;
            layers.emplace_back(a.param.u32Layer, l);
        }
    }
    // Ascending by layer number; the stable sort keeps equal numbers in the order they were
    // collected, so 2, 0, 2 becomes 0, 2, 2 with the first 2 still ahead.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const std::pair<MI_U32, SimLayer>& a, const std::pair<MI_U32, SimLayer>& b) {
                         return a.first < b.first;
                     });
    for (auto& l : layers) pic.layers.push_back(l.second);
    return pic;
}

std::string sim_json_vpe(Sim* s)
{
    std::string j = "[";
    char buf[192];
    for (int p = 0; p < MI_SIM_VPE_PORTS; p++) {
        const SimVpePort& port = s->vpe[p];
        // Every entry after port 0 starts with a comma. Even with ten digits in all six sizes and
        // offsets an entry takes 127 characters, so buf does not truncate it.
        snprintf(buf, sizeof buf,
                 "%s{\"chn\":0,\"port\":%d,\"width\":%u,\"height\":%u,\"crop\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u}}",
                 p ? "," : "", p, port.mode.u16Width, port.mode.u16Height, port.crop.u16X, port.crop.u16Y,
                 port.crop.u16Width, port.crop.u16Height);
        j += buf;
    }
    return j + "]";
}
