/* Host media pipeline: one sensor tick. Every encoder channel whose rate falls on the tick gets a frame and
 * the detection port, every `every`-th tick, a picture; all of them carry the tick's timestamp. The frames
 * go out first: the tick waits (boundedly) until a consumer that keeps up has taken them before the
 * detection picture goes out, so that a detection always finds the frame of its instant already taken. */
#include <string.h>

#include <algorithm>
#include <chrono>

#include "mi_core.h"

namespace {

// Runs one tick in alternating locked and unlocked phases. Under s->lock sim_tick picks the
// channels that are due and copies the scene; it encodes their JPEG frames unlocked, then locks
// again to queue them and wait for the consumer. A due detection picture is drawn unlocked and
// queued in the same way. The cached JPEG bases and wait flags live in globals that s->lock does
// not cover, so the caller of sim_tick must hold tickLock.
struct BaseCache {
    SimJpegBase base;
    uint64_t sceneVersion = 0;
    bool valid = false;
};

/* Touched only under tickLock. */
BaseCache g_bases[MI_SIM_MAX_VENC];
/* A queue whose consumer did not keep up last time is not waited for until it catches up again. */
bool g_waitVenc[MI_SIM_MAX_VENC] = {true, true};
bool g_waitDivp = true;

// What one channel needs for this tick, copied under the lock so that encoding can run without it.
// A failed encode clears emit, and the later phases then pass the channel over.
struct ChannelJob {
    bool emit = false;
    uint32_t seq = 0;
    SimPicture pic;
    std::vector<uint8_t> jpeg;
};

// A base can be reused while the scene version and the picture settings are unchanged. Quality is
// clamped to 1..100 before the comparison, so a requested 0 compares as 1.
bool base_matches(const BaseCache& c, const ChannelJob& j, uint64_t version)
{
    SimPicture wanted = j.pic;
    wanted.quality = std::min(std::max(wanted.quality, 1), 100);
    return c.valid && c.sceneVersion == version && c.base.pic == wanted;
}

void split_packs(const std::vector<uint8_t>& jpeg, int packs, SimFrame* frame)
{
    packs = std::max(1, std::min(packs, 3));
    // Rounding up keeps the number of packs within the limit: 1000 bytes in 3 packs give 334, 334
    // and 332. A very small image can yield fewer packs, as 4 bytes in 3 give two packs of 2.
    size_t chunk = (jpeg.size() + packs - 1) / packs;
    for (size_t off = 0; off < jpeg.size(); off += chunk) {
        size_t n = std::min(chunk, jpeg.size() - off);
        std::vector<uint8_t> pack(kSimPackHeader + n, 0);
        // The literal holds 16 bytes with its terminator, so kSimPackHeader must not exceed 16.
        // MI_VENC_GetStream reports this header as the pack's offset, which lets a reader skip it.
        memcpy(pack.data(), "qzsim-pack-head", kSimPackHeader);
        memcpy(pack.data() + kSimPackHeader, jpeg.data() + off, n);
        frame->packs.push_back(std::move(pack));
    }
}

/* Caller holds lock. A full ring drops its oldest frame that is not taken. */
void push_frame(SimVenc* v, SimFrame&& frame, bool* wasEmpty)
{
    *wasEmpty = v->ring.empty();
    if (v->ring.size() >= kSimVencDepth) {
        // The taken frame is at the front, so the one behind it goes instead; this needs a
        // kSimVencDepth of at least 2. The descriptor gets no new signal, as one frame leaves and
        // one enters.
        v->ring.erase(v->ring.begin() + (v->taken ? 1 : 0));
        v->dropped++;
    } else {
        sim_fd_give(v->evfd);
    }
    v->ring.push_back(std::move(frame));
    v->produced++;
}

void make_divp(const std::vector<MiSimObject>& scene, uint64_t pts, uint32_t width, uint32_t height,
               SimDivpBuf* buf)
{
    buf->pts = pts;
    buf->width = width;
    buf->height = height;
    size_t lumaBytes = (size_t)width * height;
    // The buffer is at least as large as the header, so that the final copy fits even for a tiny
    // picture. The value 128 is neutral chroma, which leaves the picture grey.
    buf->data.assign(std::max(lumaBytes * 3 / 2, sizeof(MiSimDivpHeader)), 128);
    memset(buf->data.data(), 64, std::min(lumaBytes, buf->data.size()));
    MiSimDivpHeader head;
    memset(&head, 0, sizeof head);
    memcpy(head.magic, "SIMD", 4);
    head.pts = pts;
    head.width = width;
    head.height = height;
    for (const MiSimObject& o : scene) {
        if (head.count >= MI_SIM_MAX_OBJECTS) break;
        head.objects[head.count++] = o;
        // Object positions are fractions of the picture, given by centre and size: at width 640,
        // cx 0.5 and w 0.25 cover columns 240 up to 400. Edges are clipped to the picture, and an
        // object wholly outside draws nothing.
        int left = std::max(0, (int)((o.cx - o.w / 2) * width));
        int right = std::min((int)width, (int)((o.cx + o.w / 2) * width));
        int top = std::max(0, (int)((o.cy - o.h / 2) * height));
        int bottom = std::min((int)height, (int)((o.cy + o.h / 2) * height));
        uint8_t* luma = buf->data.data();
        for (int y = top; y < bottom; y++)
            if (right > left) memset(luma + (size_t)y * width + left, 192, (size_t)(right - left));
    }
    // The header goes in last, because the fill and the rectangles write over the same first
    // bytes.
    memcpy(buf->data.data(), &head, sizeof head);
}

}  // namespace

void sim_tick(Sim* s, int waitMs)
{
    ChannelJob jobs[MI_SIM_MAX_VENC];
    std::vector<MiSimObject> scene;
    uint64_t pts, version;
    bool divpNow;
    size_t pad;
    int packs;
    uint32_t divpW, divpH;
    {
        std::lock_guard<std::mutex> g(s->lock);
        pts = sim_clock_now(s);
        // The stepped clock moves on after pts was read, so this tick carries the earlier time. At
        // 30 fps the step is 33333.
        if (s->stepMode) s->frozenPts += 1000000 / s->sensorFps;
        s->ticks++;
        for (int c = 0; c < MI_SIM_MAX_VENC; c++) {
            SimVenc& v = s->venc[c];
            if (!v.exists || !v.receiving) continue;
            // The accumulator spreads a lower rate evenly over the ticks: at 12 of 30 fps it
            // reaches 36 on tick 3, leaving 6, and 30 on tick 5, leaving 0. Capping at the sensor
            // rate limits a channel to one frame per tick.
            v.rateAcc += std::min(v.encFps, s->sensorFps);
            if (v.rateAcc < s->sensorFps) continue;
            v.rateAcc -= s->sensorFps;
            jobs[c].emit = true;
            jobs[c].seq = v.seq++;
            jobs[c].pic = sim_picture_of(s, c);
        }
        // Zero turns the detection port off. The counter was raised above, so a value of 4 first
        // fires on the fourth tick.
        divpNow = s->divp.every && s->ticks % s->divp.every == 0;
        divpW = s->divp.width;
        divpH = s->divp.height;
        scene = s->scene;
        version = s->sceneVersion;
        pad = s->pad;
        packs = s->packsPerFrame;
    }

    SimFrame frames[MI_SIM_MAX_VENC];
    for (int c = 0; c < MI_SIM_MAX_VENC; c++) {
        ChannelJob& j = jobs[c];
        if (!j.emit) continue;
        BaseCache& cache = g_bases[c];
        if (!base_matches(cache, j, version)) {
            // A failed base stays invalid, so the next due tick tries to build it again.
            cache.valid = sim_jpeg_make_base(j.pic, scene, &cache.base) == 0;
            cache.sceneVersion = version;
        }
        if (!cache.valid || sim_jpeg_make_frame(cache.base, c, j.seq, pts, pad, &j.jpeg) != 0) {
            j.emit = false;
            continue;
        }
        frames[c].pts = pts;
        frames[c].seq = j.seq;
        split_packs(j.jpeg, packs, &frames[c]);
    }

    std::unique_lock<std::mutex> g(s->lock);
    bool wait[MI_SIM_MAX_VENC] = {false, false};
    for (int c = 0; c < MI_SIM_MAX_VENC; c++) {
        if (!jobs[c].emit) continue;
        bool wasEmpty;
        push_frame(&s->venc[c], std::move(frames[c]), &wasEmpty);
        if (wasEmpty) g_waitVenc[c] = true;
        // An open descriptor is what shows that a consumer exists; without one there is nothing to
        // wait for.
        wait[c] = g_waitVenc[c] && s->venc[c].userFd >= 0;
    }
    auto vencTaken = [&] {
        for (int c = 0; c < MI_SIM_MAX_VENC; c++)
            if (wait[c] && s->venc[c].userFd >= 0 && !s->venc[c].ring.empty()) return false;
        return true;
    };
    // wait_for gives up the lock while it sleeps, which lets the consumer take and release frames.
    // On a timeout the channels still behind are not waited for again until a push finds their
    // ring empty.
    if (waitMs > 0 && !s->changed.wait_for(g, std::chrono::milliseconds(waitMs), vencTaken)) {
        for (int c = 0; c < MI_SIM_MAX_VENC; c++)
            if (wait[c] && !s->venc[c].ring.empty()) g_waitVenc[c] = false;
    }
    if (!divpNow) return;
    g.unlock();

    SimDivpBuf pic;
    make_divp(scene, pts, divpW, divpH, &pic);

    g.lock();
    SimDivp& d = s->divp;
    // The consumer counts as caught up only when nothing is queued and nothing is still out on
    // loan.
    if (d.ring.empty() && d.out.empty()) g_waitDivp = true;
    if (d.ring.size() >= kSimDivpDepth) {
        d.ring.pop_front();
        d.dropped++;
    } else {
        sim_fd_give(d.evfd);
    }
    d.ring.push_back(std::move(pic));
    d.produced++;
    auto divpDone = [&] { return d.userFds.empty() || (d.ring.empty() && d.out.empty()); };
    if (waitMs > 0 && g_waitDivp && !s->changed.wait_for(g, std::chrono::milliseconds(waitMs), divpDone))
        g_waitDivp = false;
}
