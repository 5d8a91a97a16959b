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

const char kDayTuning[] = "/misc/isp_api_day0.bin";
const char kNightTuning[] = "/misc/isp_api_night0.bin";

/* The scaler port that feeds a channel: the encoder's size, or the crop window scaled to it. */
void set_up_port(Sim* s, INI_HANDLE ini, const SimVenc& v, int chn)
{
    if (v.inputChn != 0 || v.inputPort < 0 || v.inputPort >= MI_SIM_VPE_PORTS) return;
    SimVpePort& port = s->vpe[v.inputPort];
    port.mode.u16Width = (MI_U16)v.width;
    port.mode.u16Height = (MI_U16)v.height;
    port.mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    int x = read_int(ini, "config:r_Video%dVPECropx", chn, 0, 0, kSimSensorWidth);
    int y = read_int(ini, "config:r_Video%dVPECropy", chn, 0, 0, kSimSensorHeight);
    int w = read_int(ini, "config:r_Video%dVPECropw", chn, 0, 0, kSimSensorWidth);
    int h = read_int(ini, "config:r_Video%dVPECroph", chn, 0, 0, kSimSensorHeight);
    if (w == 0 || h == 0 || x + w > kSimSensorWidth || y + h > kSimSensorHeight) return;
    port.crop = MI_SYS_WindowRect_t{(MI_U16)x, (MI_U16)y, (MI_U16)w, (MI_U16)h};
    port.mode.u16Width = (MI_U16)std::max(8, v.width * w / kSimSensorWidth);
    port.mode.u16Height = (MI_U16)std::max(8, v.height * h / kSimSensorHeight);
}

/* The picture settings the description keeps for the next start, as the start-up scripts apply them. */
void apply_picture_settings(Sim* s, INI_HANDLE ini)
{
    sim_isp_defaults(s);
    SimIsp& isp = s->isp;
    int level = read_int(ini, "config:r_BrightnessStrength", 0, -1, 0, 100);
    if (level >= 0) isp.brightness.enOpType = SS_OP_TYP_MANUAL, isp.brightness.stManual.u32Lev = (MI_U32)level;
    level = read_int(ini, "config:r_ContrastStrength", 0, -1, 0, 100);
    if (level >= 0) isp.contrast.enOpType = SS_OP_TYP_MANUAL, isp.contrast.stManual.u32Lev = (MI_U32)level;
    level = read_int(ini, "config:r_SaturationStrength", 0, -1, 0, 127);
    if (level >= 0) isp.saturation.enOpType = SS_OP_TYP_MANUAL, isp.saturation.stManual.u8SatAllStr = (MI_U8)level;
    isp.exposure.u32MaxShutterUS = (MI_U32)read_int(ini, "config:r_MaxShutterUS", 0, 33333, 100, 1000000);
    isp.exposure.u32MaxSensorGain = (MI_U32)read_int(ini, "config:r_MaxSensorGain", 0, 65536, 1024, 1 << 20);
    /* The scripts load the tuning of the mode in force, with the key they were given. */
    bool night = qz_ini_getint(ini, "config:r_DayNightMode", 0) == 1;
    const char* tuning = night ? kNightTuning : kDayTuning;
    if (access(tuning, R_OK) == 0 && sim_isp_load_tuning(s, tuning, 0, false) != MI_SUCCESS)
        log_warn("media: tuning file %s not loaded", tuning);
    s->night = night;
    if (isp.binLoads == 0) isp.irCutRemoved = night;
}

void read_description(Sim* s)
{
    INI_HANDLE ini = qz_ini_open(kDescription);
    if (!ini) log_warn("media: %s missing, booting the default pipeline", kDescription);
    int streams = read_int(ini, "config:r_VideoNum", 0, 1, 1, 8);
    s->sensorFps = (uint32_t)read_int(ini, "config:r_SensorFrameRate", 0, 30, 1, 120);
    apply_picture_settings(s, ini);
    for (SimVpePort& port : s->vpe) {
        port.mode.u16Width = kSimSensorWidth;
        port.mode.u16Height = kSimSensorHeight;
        port.mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    }
    for (int id = 0; id < std::min(streams, MI_SIM_MAX_VENC); id++) {
        int chn = read_int(ini, "config:r_Video%dVencChn", id, id, 0, 1000);
        if (chn >= MI_SIM_MAX_VENC || s->venc[chn].exists) {
            log_warn("media: stream %d names encoder channel %d, not set up", id, chn);
            continue;
        }
        SimVenc& v = s->venc[chn];
        v.exists = true;
        v.receiving = true;
        v.created = 1;
        v.width = read_int(ini, "config:r_Video%dWidth", chn, 1920, 16, 4096);
        v.height = read_int(ini, "config:r_Video%dHeight", chn, 1080, 16, 4096);
        v.encFps = (uint32_t)read_int(ini, "config:r_Video%dEncFrameRate", chn, 30, 1, 120);
        v.inputChn = read_int(ini, "config:r_Video%dInputChn", chn, 0, 0, 16);
        v.inputPort = read_int(ini, "config:r_Video%dInputPort", chn, chn, 0, 16);
        v.quality = chn == 0 ? read_int(ini, "config:r_Video0Maxqp", 0, 70, 1, 99) : 70;
        set_up_port(s, ini, v, chn);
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
