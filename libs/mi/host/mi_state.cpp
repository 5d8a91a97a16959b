/* Host media pipeline: the state for tests (mi_sim_get_state), the JSON state dump, and the settings and
 * dump sections other host layers keep here. */
#include <stdio.h>
#include <string.h>

#include "mi_core.h"

namespace {

// Copies the live pipeline state into a plain MiSimState snapshot and writes it, with other
// layers' sections, as one JSON document to a file. sim_dump gathers everything under s->lock in
// two separate holds, first the snapshot and then the scene, faults, settings and VPE, ISP and
// region parts, so a tick may fall between the two. The text is put together after the lock is
// released. The settings and dump callbacks kept in the same Sim are guarded by that lock too.
void json_venc(std::string* j, const MiSimVencState& v)
{
    char buf[640];
    snprintf(buf, sizeof buf,
             "{\"chn\":%d,\"width\":%u,\"height\":%u,\"fps\":%u,\"produced\":%llu,\"dropped\":%llu,"
             "\"released\":%llu,\"queued\":%u,\"taken\":%u,\"fd_open\":%s,\"type\":%u,\"receiving\":%s,"
             "\"quality\":%u,\"created\":%u,\"input_port\":%u}",
             v.chn, v.width, v.height, v.fps, (unsigned long long)v.produced, (unsigned long long)v.dropped,
             (unsigned long long)v.released, v.queued, v.taken, v.fdOpen ? "true" : "false", v.type,
             v.receiving ? "true" : "false", v.quality, v.created, v.inputPort);
    *j += buf;
}

}  // namespace

int mi_sim_get_state(MiSimState* state)
{
    if (!state) return -1;
    sim_get_state(sim_get(), state);
    return 0;
}

int mi_sim_dump(const char* path) { return path ? sim_dump(sim_get(), path) : -1; }

// Fills the snapshot in one hold of the lock, so its counters and queue sizes belong to the same
// moment. The mutex is not recursive, so a caller must not already hold it.
void sim_get_state(Sim* s, MiSimState* state)
{
    std::lock_guard<std::mutex> g(s->lock);
    memset(state, 0, sizeof *state);
    state->ticks = s->ticks;
    state->pts = sim_clock_now(s);
    state->stepMode = s->stepMode;
    state->night = s->night;
    state->sensorFps = s->sensorFps;
    for (int c = 0; c < MI_SIM_MAX_VENC; c++) {
        const SimVenc& v = s->venc[c];
        MiSimVencState& o = state->venc[c];
        // A channel number of -1 marks a slot with no channel, and sim_dump leaves such slots out.
        // The other fields are still filled in, so the counters of a destroyed channel stay
        // readable here.
        o.chn = v.exists ? c : -1;
        o.width = (MI_U32)v.width;
        o.height = (MI_U32)v.height;
        o.fps = v.encFps;
        o.produced = v.produced;
        o.dropped = v.dropped;
        o.released = v.released;
        // A taken encoder frame stays in the ring until its release, so it is counted in queued as
        // well. Detection pictures differ: once handed out they move from ring to out, so
        // divpQueued and divpTaken do not overlap.
        o.queued = (MI_U32)v.ring.size();
        o.taken = v.taken ? 1 : 0;
        o.fdOpen = v.userFd >= 0;
        o.type = (MI_U32)v.type;
        o.receiving = v.exists && v.receiving;
        o.quality = (MI_U32)v.quality;
        o.created = v.created;
        o.inputPort = (MI_U32)v.inputPort;
    }
    for (int p = 0; p < MI_SIM_VPE_PORTS; p++) {
        state->vpe[p].width = s->vpe[p].mode.u16Width;
        state->vpe[p].height = s->vpe[p].mode.u16Height;
        state->vpe[p].crop = s->vpe[p].crop;
    }
    state->divpProduced = s->divp.produced;
    state->divpDropped = s->divp.dropped;
    state->divpQueued = (MI_U32)s->divp.ring.size();
    state->divpTaken = (MI_U32)s->divp.out.size();
    state->divpFdOpen = !s->divp.userFds.empty();
}

int sim_dump(Sim* s, const char* path)
{
    MiSimState st;
    // This has to come before the lock below is taken, because sim_get_state locks the same mutex
    // itself.
    sim_get_state(s, &st);
    std::vector<MiSimObject> scene;
    std::vector<std::pair<std::string, MiSimDumpFn>> dumps;
    std::string faults, settings, vpe, isp, rgn;
    {
        std::lock_guard<std::mutex> g(s->lock);
        vpe = sim_json_vpe(s);
        isp = sim_json_isp(s);
        rgn = sim_json_rgn(s);
        scene = s->scene;
        // The callbacks are copied so that they can run after the lock is gone. One that calls
        // mi_sim_setting, for example, would deadlock if it were run under the lock.
        dumps = s->dumps;
        char buf[160];
        for (const SimFault& f : s->faults) {
            snprintf(buf, sizeof buf, "%s{\"call\":\"%s\",\"code\":%d,\"count\":%d,\"chn\":%d,\"nopacks\":%s}",
                     faults.empty() ? "" : ",", f.call.c_str(), f.code, f.count, f.chn, f.noPacks ? "true" : "false");
            faults += buf;
        }
        for (const auto& kv : s->settings) {
            snprintf(buf, sizeof buf, "%s\"%s\":%lld", settings.empty() ? "" : ",", kv.first.c_str(), kv.second);
            settings += buf;
        }
    }
    std::string j;
    char buf[256];
    snprintf(buf, sizeof buf, "{\"ticks\":%llu,\"pts\":%llu,\"step_mode\":%s,\"night\":%s,\"sensor_fps\":%u,\"venc\":[",
             (unsigned long long)st.ticks, (unsigned long long)st.pts, st.stepMode ? "true" : "false",
             st.night ? "true" : "false", st.sensorFps);
    j += buf;
    // A flag decides the comma, not the index, because absent channels are skipped: with only
    // channel 1 present, its object must not start with a comma.
    bool first = true;
    for (const MiSimVencState& v : st.venc) {
        if (v.chn < 0) continue;
        if (!first) j += ",";
        first = false;
        json_venc(&j, v);
    }
    snprintf(buf, sizeof buf,
             "],\"divp\":{\"produced\":%llu,\"dropped\":%llu,\"queued\":%u,\"taken\":%u,\"fd_open\":%s},",
             (unsigned long long)st.divpProduced, (unsigned long long)st.divpDropped, st.divpQueued, st.divpTaken,
             st.divpFdOpen ? "true" : "false");
    j += buf;
    j += "\"scene\":[";
    for (size_t i = 0; i < scene.size(); i++) {
        const MiSimObject& o = scene[i];
        snprintf(buf, sizeof buf, "%s{\"name\":\"%s\",\"cx\":%g,\"cy\":%g,\"w\":%g,\"h\":%g,\"conf\":%g}", i ? "," : "",
                 o.name, o.cx, o.cy, o.w, o.h, o.conf);
        j += buf;
    }
    j += "],\"faults\":[" + faults + "],\"settings\":{" + settings + "}";
    j += ",\"vpe\":" + vpe + ",\"isp\":" + isp + ",\"rgn\":" + rgn;
    for (const auto& d : dumps) {
        // A callback returns the number of bytes it wrote. Zero, a negative number or a length
        // that does not fit, 16384 or more, drops the section together with its key, so the JSON
        // stays well formed; 16383 is the largest length kept.
        std::vector<char> part(16384);
        int n = d.second(part.data(), (int)part.size());
        if (n <= 0 || n >= (int)part.size()) continue;
        j += ",\"" + d.first + "\":" + std::string(part.data(), (size_t)n);
    }
    j += "}\n";
    return sim_write_file_atomic(path, j) ? 0 : -1;
}

// Returns def when the setting is absent. A null name is replaced before the lookup, because
// building a std::string from null is undefined.
long long mi_sim_setting(const char* name, long long def)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->settings.find(name ? name : "");
    return it == s->settings.end() ? def : it->second;
}

// Uses up one unit of a counted setting, testing and decrementing in one hold of the lock so that
// two callers cannot take the same unit. A setting of 2 answers 1, 1 and then 0; absent, zero and
// negative values answer 0 and are left unchanged.
int mi_sim_setting_take(const char* name)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->settings.find(name ? name : "");
    if (it == s->settings.end() || it->second <= 0) return 0;
    it->second--;
    return 1;
}

// The first callback registered under a name wins, and later ones with that name are ignored, so a
// key is not written twice by the callbacks. Sections appear in the order of registration.
void mi_sim_add_dump(const char* name, MiSimDumpFn fn)
{
    if (!name || !fn) return;
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    for (const auto& d : s->dumps)
        if (d.first == name) return;
    s->dumps.emplace_back(name, fn);
}
