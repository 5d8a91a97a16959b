/* Host media pipeline: boot from the pipeline description, the media clock and the sensor tick.
 *
 * The pipeline boots at the first MI call, as the start-up scripts would before the application runs: it
 * reads /misc/PreloadSetting.txt (keys of section "config"; the application's defaults for missing keys),
 * makes one encoder channel per stream and the detection port, takes the command files already waiting,
 * and starts the sensor thread "mi_sensor". Memory: at most 8 frames per channel and 3 + 3 detection
 * pictures; each tick costs one band encode per channel (see mi_jpeg.h). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "av_log.h"
#include "av_time.h"
#include "mi_core.h"
#include "qz_ini.h"

namespace {

const char kDescription[] = "/misc/PreloadSetting.txt";

Sim* g_sim = nullptr;
std::once_flag g_bootOnce;

int read_int(INI_HANDLE ini, const char* fmt, int number, int def, int lo, int hi)
{
    char key[64];
    snprintf(key, sizeof key, fmt, number);
    int v = qz_ini_getint(ini, key, def);
    return (v < lo || v > hi) ? def : v;
}

void read_description(Sim* s)
{
    INI_HANDLE ini = qz_ini_open(kDescription);
    if (!ini) log_warn("media: %s missing, booting the default pipeline", kDescription);
    int streams = read_int(ini, "config:r_VideoNum", 0, 1, 1, 8);
    s->sensorFps = (uint32_t)read_int(ini, "config:r_SensorFrameRate", 0, 30, 1, 120);
    s->night = qz_ini_getint(ini, "config:r_DayNightMode", 0) == 1;
    for (int id = 0; id < std::min(streams, MI_SIM_MAX_VENC); id++) {
        int chn = read_int(ini, "config:r_Video%dVencChn", id, id, 0, 1000);
        if (chn >= MI_SIM_MAX_VENC || s->venc[chn].exists) {
            log_warn("media: stream %d names encoder channel %d, not set up", id, chn);
            continue;
        }
        SimVenc& v = s->venc[chn];
        v.exists = true;
        v.width = read_int(ini, "config:r_Video%dWidth", chn, 1920, 16, 4096);
        v.height = read_int(ini, "config:r_Video%dHeight", chn, 1080, 16, 4096);
        v.encFps = (uint32_t)read_int(ini, "config:r_Video%dEncFrameRate", chn, 30, 1, 120);
        v.inputChn = read_int(ini, "config:r_Video%dInputChn", chn, 0, 0, 16);
        v.inputPort = read_int(ini, "config:r_Video%dInputPort", chn, chn, 0, 16);
        v.quality = chn == 0 ? read_int(ini, "config:r_Video0Maxqp", 0, 70, 1, 99) : 70;
    }
    qz_ini_close(ini);
}

void ticker_main(Sim* s)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    while (!s->stop) {
        sim_poll_commands(s);
        bool step;
        uint32_t fps;
        {
            std::lock_guard<std::mutex> g(s->lock);
            step = s->stepMode;
            fps = s->sensorFps;
        }
        if (step) {
            std::unique_lock<std::mutex> g(s->lock);
            s->changed.wait_for(g, std::chrono::milliseconds(50), [s] { return s->stop.load(); });
            next = Clock::now();
            continue;
        }
        auto period = std::chrono::microseconds(1000000 / fps);
        {
            std::lock_guard<std::mutex> t(s->tickLock);
            sim_tick(s, (int)std::min<long>(20, (long)(period.count() / 2000)));
        }
        next += period;
        Clock::time_point now = Clock::now();
        if (next < now - period) next = now; /* fell behind: do not race to catch up */
        std::unique_lock<std::mutex> g(s->lock);
        s->changed.wait_until(g, next, [s] { return s->stop.load(); });
    }
}

void boot(void)
{
    Sim* s = new Sim();
    read_description(s);
    for (SimVenc& v : s->venc) v.evfd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    s->divp.evfd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    AvTimespec now = {0, 0};
    av_get_time(&now);
    sim_clock_set(s, now.sec * 1000000ULL + now.usec);
    g_sim = s;
    /* Only where the device's /sim exists (the sandbox); elsewhere there are no controls. */
    if (mkdir(MI_SIM_DIR, 0755) == 0 || errno == EEXIST) mkdir(MI_SIM_DIR "/in", 0755);
    sim_poll_commands(s);
    s->ticker = std::thread(ticker_main, s);
    pthread_setname_np(s->ticker.native_handle(), "mi_sensor");
    atexit(mi_sim_shutdown);
    log_info("media: pipeline up, %u fps, encoder channels %s%s", s->sensorFps, s->venc[0].exists ? "0 " : "",
             s->venc[1].exists ? "1" : "");
}

}  // namespace

Sim* sim_get(void)
{
    std::call_once(g_bootOnce, boot);
    return g_sim;
}

uint64_t sim_mono_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000ULL + (uint64_t)ts.tv_nsec / 1000;
}

uint64_t sim_clock_now(Sim* s)
{
    if (s->stepMode) return s->frozenPts;
    return s->clockBase + (sim_mono_us() - s->monoAtBase);
}

void sim_clock_set(Sim* s, uint64_t pts)
{
    s->clockBase = pts;
    s->monoAtBase = sim_mono_us();
    s->frozenPts = pts;
}

void sim_fd_take(int fd)
{
    eventfd_t v;
    if (fd >= 0) (void)eventfd_read(fd, &v);
}

void sim_fd_give(int fd)
{
    if (fd >= 0) (void)eventfd_write(fd, 1);
}

void mi_sim_shutdown(void)
{
    Sim* s = g_sim;
    if (!s || !s->ticker.joinable()) return;
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->stop = true;
    }
    s->changed.notify_all();
    s->ticker.join();
}
