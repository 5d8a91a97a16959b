/* Host detector. The detection picture of the host pipeline carries its scene objects in a header
 * (MiSimDivpHeader, mi_sim.h); each object whose confidence reaches the threshold is reported in the first
 * region in use whose quad holds the object's centre, else in region -1, with the picture's own time.
 * Reports come at once (inside dla_detect) or, with a delay set, from the thread "dla_report" in the order
 * of their pictures. */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "av_log.h"
#include "dla_sim.h"
#include "mi_sim.h"

namespace {

// The due time is on the steady clock, so setting the system time neither hurries nor stalls a
// waiting report.
struct Report {
    std::chrono::steady_clock::time_point due;
    int roi;
    std::string name;
    unsigned long long pts;
};

// The lock guards every member except worker, which dla_init and stop_worker touch without it;
// calls of dla_init and dla_uninit must therefore not overlap.
struct Dla {
    std::mutex lock;
    std::condition_variable wake;
    std::thread worker;
    bool stopWorker = false;
    std::deque<Report> queue;
    DLA_CALLBACK callback = nullptr;
    DlaSimState state;
};

/* Lives for the whole process: a report thread may still be joined from an exit path. */
Dla* dla()
{
    static Dla* d = new Dla();
    return d;
}

// Takes the cross product of each edge with the point and wants one sign throughout, so either
// winding works, for a convex quad. In the square (0,0) to (10,10), the point (5,5) gives 50 on
// all four edges; (15,5) gives 50 on the first and -50 on the second, so it is outside.
bool inside_quad(const QuadRect& q, float x, float y)
{
    // Listed in walking order round the outline. QuadRect declares left_bottom before
    // right_bottom, and taking that order would make the edges cross.
    const Point corners[4] = {q.left_top, q.right_top, q.right_bottom, q.left_bottom};
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        const Point& a = corners[i];
        const Point& b = corners[(i + 1) % 4];
        float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        // A zero means the point lies on the edge's line; the other edges decide, so a point on
        // the border counts as inside.
        if (s == 0) continue;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

// The callback gets a writable local copy, cut to 63 characters, which is gone once the call
// returns.
void deliver(DLA_CALLBACK cb, int roi, const std::string& name, unsigned long long pts)
{
    char text[64];
    snprintf(text, sizeof text, "%s", name.c_str());
    cb(roi, text, pts);
}

// Holds the lock except while calling back. After each wait the loop starts over, so a spurious
// wake-up, a new report and a stop are all handled by the same tests.
void report_loop(Dla* d)
{
    std::unique_lock<std::mutex> g(d->lock);
    while (!d->stopWorker) {
        if (d->queue.empty()) {
            d->wake.wait(g);
            continue;
        }
        // Only the front is timed, which keeps picture order even if the delay shrinks: a report
        // due in 100 ms waits behind an earlier one due in 500 ms.
        if (std::chrono::steady_clock::now() < d->queue.front().due) {
            d->wake.wait_until(g, d->queue.front().due);
            continue;
        }
        Report r = d->queue.front();
        d->queue.pop_front();
        DLA_CALLBACK cb = d->callback;
        d->state.reported++;
        // Unlocked so the callback can call dla_roi_config or dla_sim_get_state without deadlock.
        // It must not call dla_init or dla_uninit, which join this thread.
        g.unlock();
        if (cb) deliver(cb, r.roi, r.name, r.pts);
        g.lock();
    }
}

// Drops the reports still queued and waits for a callback in progress. The lock is released before
// the join because the loop needs it to see stopWorker.
void stop_worker(Dla* d)
{
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->stopWorker = true;
        d->queue.clear();
    }
    d->wake.notify_all();
    if (d->worker.joinable()) d->worker.join();
}

// Returns the length the full text needs, as snprintf does, so a result of size or more means the
// text was cut.
int dump_state(char* buf, int size)
{
    DlaSimState s;
    dla_sim_get_state(&s);
    int n = snprintf(buf, (size_t)size,
                     "{\"init\":%d,\"uninit\":%d,\"running\":%s,\"threshold\":%g,\"debug\":%d,\"detect\":%llu,"
                     "\"last_pts\":%llu,\"reported\":%llu,\"roi\":[",
                     s.initCount, s.uninitCount, s.running ? "true" : "false", s.threshold, s.debug, s.detectCount,
                     s.lastPts, s.reported);
    // Once n reaches size there is no room left, and size - n must not go negative before the cast
    // to size_t.
    for (int i = 0; i < 2 && n > 0 && n < size; i++) {
        const RoiInfo& r = s.roi[i];
        const QuadRect& q = r.quadRect;
        n += snprintf(buf + n, (size_t)(size - n),
                      "%s{\"id\":%d,\"used\":%s,\"lt\":[%g,%g],\"rt\":[%g,%g],\"rb\":[%g,%g],\"lb\":[%g,%g]}",
                      i ? "," : "", r.id, r.isUsed ? "true" : "false", q.left_top.x, q.left_top.y, q.right_top.x,
                      q.right_top.y, q.right_bottom.x, q.right_bottom.y, q.left_bottom.x, q.left_bottom.y);
    }
    if (n > 0 && n < size) n += snprintf(buf + n, (size_t)(size - n), "]}");
    return n;
}

}  // namespace

// Stopping first lets a repeated call replace callback and threshold; assigning over a joinable
// std::thread would end the process. Regions and counters carry over.
int dla_init(DLA_CALLBACK callback, float threshold)
{
    Dla* d = dla();
    stop_worker(d);
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->callback = callback;
        d->state.threshold = threshold;
        d->state.initCount++;
        d->state.running = 1;
        d->stopWorker = false;
    }
    d->worker = std::thread(report_loop, d);
    pthread_setname_np(d->worker.native_handle(), "dla_report");
    mi_sim_add_dump("dla", dump_state);
    return 0;
}

// Both regions are copied and may be set before dla_init, which keeps them.
int dla_roi_config(RoiInfo roi[2])
{
    if (!roi) return -1;
    Dla* d = dla();
    std::lock_guard<std::mutex> g(d->lock);
    d->state.roi[0] = roi[0];
    d->state.roi[1] = roi[1];
    return 0;
}

int dla_detect(void* address, unsigned int size, unsigned long long pts)
{
    Dla* d = dla();
    MiSimDivpHeader head;
    if (!address || size < sizeof head) return -1;
    // Copied out so that the address needs no particular alignment; the count is checked before it
    // bounds the object loop.
    memcpy(&head, address, sizeof head);
    if (memcmp(head.magic, "SIMD", 4) != 0 || head.count > MI_SIM_MAX_OBJECTS) return -1;
    if (mi_sim_setting_take("dla.fail")) return -1;
    long long delayMs = mi_sim_setting("dla.delay_ms", 0);
    // LLONG_MIN marks "not set", since -1 is itself a region that can be forced.
    long long forcedRoi = mi_sim_setting("dla.roi", LLONG_MIN);
    bool longName = mi_sim_setting("dla.long_name", 0) != 0;
    if (delayMs < 0 || delayMs > 60000) delayMs = 0;

    std::deque<Report> now;
    DLA_CALLBACK cb;
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (!d->state.running) return -1;
        d->state.detectCount++;
        d->state.lastPts = pts;
        cb = d->callback;
        for (unsigned i = 0; i < head.count; i++) {
            const MiSimObject& o = head.objects[i];
            if (o.conf < d->state.threshold) continue;
            int roi = -1;
            // Where regions overlap, the lower array position wins, whatever the ids are.
            for (const RoiInfo& r : d->state.roi) {
                if (r.isUsed && inside_quad(r.quadRect, o.cx, o.cy)) {
                    roi = r.id;
                    break;
                }
            }
            if (forcedRoi != LLONG_MIN) roi = (int)forcedRoi;
            // One byte longer than the field, so a name that fills it completely still ends in a
            // NUL.
            char name[sizeof o.name + 1];
            memcpy(name, o.name, sizeof o.name);
            name[sizeof o.name] = '\0';
            std::string reported = name;
            if (longName) {
                // Padded, then cut: a 6-character name grows to 46 and ends at exactly 40.
                reported.append(40, 'x');
                reported.resize(40);
            }
            if (d->state.debug) log_debug("dla: %s conf %.2f roi %d pts %llu", name, o.conf, roi, pts);
            Report r{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), roi, reported, pts};
            if (delayMs) {
                d->queue.push_back(r);
            } else {
                // Kept aside until the lock is released, then delivered on the caller's thread.
                // Counted here because the worker counts only what it takes from the queue.
                now.push_back(r);
                d->state.reported++;
            }
        }
    }
    d->wake.notify_all();
    for (const Report& r : now)
        if (cb) deliver(cb, r.roi, r.name, r.pts);
    return 0;
}

// The worker is joined before the callback is cleared; regions, threshold and counters stay
// readable afterwards.
int dla_uninit(void)
{
    Dla* d = dla();
    stop_worker(d);
    std::lock_guard<std::mutex> g(d->lock);
    d->callback = nullptr;
    d->state.running = 0;
    d->state.uninitCount++;
    return 0;
}

int dla_debug_enable(int enable)
{
    Dla* d = dla();
    std::lock_guard<std::mutex> g(d->lock);
    d->state.debug = enable ? 1 : 0;
    return 0;
}

// Copies the whole state under the lock, so the fields belong together; a caller must not already
// hold that lock.
void dla_sim_get_state(DlaSimState* state)
{
    if (!state) return;
    Dla* d = dla();
    std::lock_guard<std::mutex> g(d->lock);
    *state = d->state;
}
