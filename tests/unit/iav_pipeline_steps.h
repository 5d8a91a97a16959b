// The image pipeline's tests against the host media pipeline in step mode: files, media commands, waiting
// for the detection thread and stepping the sensor until something happened.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fun_iav_priv.h"
#include "mi_sim.h"

namespace iav_steps {

const char kLive[] = "/misc/PreloadSetting.txt";

inline void write_file(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

inline std::string read_file(const char* path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void small_description(int videoNum = 2)
{
    write_file(kLive, "[config]\nr_VideoNum=" + std::to_string(videoNum) +
                          "\nr_SensorFrameRate=30\nr_Video0VencChn=0\nr_Video0Width=160\nr_Video0Height=96\n"
                          "r_Video1VencChn=1\nr_Video1Width=128\nr_Video1Height=64\nr_Video1InputPort=1\n");
}

/* Boots the pipeline in step mode: a command file waiting at boot is taken before the first tick. */
inline void boot_stepping()
{
    mkdir("/sim/media", 0755);
    mkdir("/sim/media/in", 0755);
    write_file("/sim/media/in/1.cmd", "step on\n");
    MiSimState st;
    ASSERT_EQ(mi_sim_get_state(&st), 0);
    ASSERT_TRUE(st.stepMode);
    ASSERT_EQ(st.ticks, 0u);
}

inline void media(const char* line)
{
    char reply[128];
    ASSERT_EQ(mi_sim_command(line, reply, sizeof reply), 0) << line << ": " << reply;
}

inline bool wait_for(const std::function<bool()>& done, int ms = 5000)
{
    for (int i = 0; i < ms / 10; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline bool step_until(const std::function<bool()>& done, int maxSteps = 50)
{
    for (int i = 0; i < maxSteps; i++) {
        if (done()) return true;
        mi_sim_step(1);
    }
    return done();
}

/* The detection thread may insert at any time: read the count under the cache's lock. */
inline AV_U32 alarm_count()
{
    MUTEX_LOCK(&g_stIavInfo.alarmCacheMutex);
    AV_U32 n = g_stIavInfo.alarmCacheFrameNum;
    MUTEX_UNLOCK(&g_stIavInfo.alarmCacheMutex);
    return n;
}

}  // namespace iav_steps
