/* Configuration store. Until the INI file is in place the store holds the factory defaults in memory. */
#include "fun_ini.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

namespace {

// Holds the whole configuration as one record in memory and hands out copies of its sections. Each
// getter that reads the record takes g_configLock, reaches it through config(), which fills in the
// defaults on first use, and lets copy_section do the copying. A getter therefore works even
// before fun_ini_init, which only brings that first fill forward. The two text getters return
// pointers into the record instead of copies.
struct SystemConfig {
    SysInfo sysInfo;
    ImageInfo imageInfo;
    CaptureInfo captureInfo;
    ScheduleTime triggerSchedule;
    DaySection daySection;
    char timezone[64];
    int remoteWake;
    int callWake;
};

SystemConfig g_systemConfig;
std::mutex g_configLock;
bool g_loaded = false;

// Zeroes the record first, so a field not set below starts as 0 or an empty text: dnMode, the
// minutes and the whole trigger schedule stay 0.
void load_defaults(SystemConfig* cfg)
{
    memset(cfg, 0, sizeof(*cfg));
    snprintf(cfg->sysInfo.software, sizeof(cfg->sysInfo.software), "%s_%s-%s", "C", "21.1.0.8", "r6");
    snprintf(cfg->sysInfo.manufacturingDate, sizeof(cfg->sysInfo.manufacturingDate), "%s", "260420");

    ImageInfo* img = &cfg->imageInfo;
    img->brightness = img->contrast = img->saturation = img->sharpness = img->denoise = 50;
    img->dayToNight = img->nightToDay = img->irStrength = 50;
    img->maxShutter = 60;
    img->maxGain = 50;

    CaptureInfo* cap = &cfg->captureInfo;
    cap->sensitivity = 5;
    cap->radarSensitivity = 4;
    cap->postDelete = 1;
    cap->port = 1883;
    cap->httpPort = 80;
    cap->postCaptureNum = 3;
    cap->postCaptureInterval = 10;
    cap->imageQuality = 2;

    // All twelve sections get 08:00 to 17:00; their type keeps the 0 from the memset.
    for (SoltTime& t : cfg->daySection.time) {
        t.hourStart = 8;
        t.hourStop = 17;
    }
    snprintf(cfg->timezone, sizeof(cfg->timezone), "%s", "UTC+00:00");
    cfg->remoteWake = 1;
    cfg->callWake = 1;
}

// The caller must hold g_configLock: g_loaded and the fill are plain memory, and two first callers
// at once would both write the record.
SystemConfig* config()
{
    if (!g_loaded) {
        load_defaults(&g_systemConfig);
        g_loaded = true;
    }
    return &g_systemConfig;
}

template <typename T>
int copy_section(T* out, const T& section)
{
    // A null target answers -3 and nothing is copied.
    if (!out) return -3;
    *out = section;
    return 0;
}

}  // namespace

int fun_ini_init(void)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    config();
    return 0;
}

int fun_ini_deinit(void) { return 0; }

int fun_ini_get_sys(SysInfo* info)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return copy_section(info, config()->sysInfo);
}

int fun_ini_get_image(ImageInfo* info)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return copy_section(info, config()->imageInfo);
}

int fun_ini_get_capture(CaptureInfo* info)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return copy_section(info, config()->captureInfo);
}

int fun_ini_get_trigger_schedule(ScheduleTime* schedule)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return copy_section(schedule, config()->triggerSchedule);
}

int fun_ini_get_day_section(DaySection* section)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return copy_section(section, config()->daySection);
}

// The pointer outlives the lock. It stays good because the record is static and its text is
// written once, by load_defaults.
const char* fun_ini_get_sys_software(void)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return config()->sysInfo.software;
}

const char* fun_ini_get_time_zone(void)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return config()->timezone;
}

int fun_ini_get_wake_interval(void) { return 60; }

int fun_ini_is_remote_wake(void)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return config()->remoteWake;
}

int fun_ini_is_call_wake(void)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return config()->callWake;
}
