// The image pipeline's detection through the built-in engine, in the device sandbox: the harness clears
// bDlaMode after init (the product never does), so the detection thread drives the engine on the host
// pipeline's detection pictures with the host IPU. Pictures are taken under the capture interval, a set-up
// failure ends detection with nothing left, an invocation failure mid-run stops detection cleanly.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "dla_sim.h"
#include "fun_iav_priv.h"
#include "iav_pipeline_steps.h"
#include "md_boot.h"
#include "mi_ipu_sim.h"
#include "mi_sim.h"

namespace {

using namespace iav_steps;

const char kModel[] = "/misc/sypc5.480303_fixed.sim_sgsimg.img";
const char kFirmware[] = "/misc/ipu_firmware.bin";

MiIpuSimState ipu()
{
    MiIpuSimState s;
    mi_ipu_sim_get_state(&s);
    return s;
}

/* The engine's model for the detection pictures of 320 x 192: four classes, so that the host picture's
 * neutral chroma gives class 2. */
const char kModelText[] =
    "ipu-model 1\nvariable-buffer-size 65536\ninput nv12 192 320\n"
    "output fp32 24 40 9 1 output 10,13 19,36 40,28\n"
    "output fp32 12 20 9 1 317 30,61 62,45 59,119\n"
    "output fp32 6 10 9 1 337 116,90 156,198 373,326\n"
    "program blobs\n";

class EnginePipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        small_description();
        boot_stepping();
        // Same size as the model's input, whose "input nv12 192 320" line gives height before
        // width.
        media("divp 1 320 192");
        write_file(kModel, kModelText);
        write_file(kFirmware, "firmware");
        // The self-check result and both files are in place before fun_iav_init and the detection
        // thread can look for them.
        mcu_set_selfcheck_staus(MCU_SELFCHECK_SUCCESS);
        ASSERT_EQ(fun_iav_init(), 0);
        g_stIavInfo.bDlaMode = false; /* the engine branch */
        region_attr(ALARM_ROI);
        // The centre 0.5 of a 1920-wide display is x = 960, where region_attr puts its line, so
        // one object serves both the region and the line tests.
        media("object car 0.5 0.5 0.3 0.3 0.9");
    }
    void TearDown() override
    {
        // Stop comes before deinit, and the counters are read only after both, so they show what
        // the whole shutdown left behind.
        fun_iav_stop();
        fun_iav_deinit();
        MiIpuSimState s = ipu();
        EXPECT_EQ(s.device, 0) << "the device outlived detection";
        EXPECT_EQ(s.channels, 0) << "the channel outlived detection";
        // At most one, not exactly one: a start that failed early may have had no device to
        // destroy, while a second destroy would mean a double release.
        EXPECT_LE(s.deviceDestroys, 1u);
        EXPECT_EQ(g_stIavInfo.alarmManager, nullptr);
    }
    // Fills both the region and the line whatever the mode, so that mode alone decides which
    // applies. The region's corners are fractions of the picture, the line's ends are display
    // pixels.
    void region_attr(AalarmMode mode)
    {
        AlarmAttr a;
        memset(&a, 0, sizeof a);
        a.threshold = 0.5;
        a.mode = mode;
        a.roi[0].enable = AV_TRUE;
        a.roi[0].rect = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        a.line = {960, 0, 960, 1080}; /* through the object's centre */
        fun_iav_set_alarm_attr(&a);
    }
    // fun_iav_start returns 0 before the engine is up, because the set-up runs on the detection
    // thread; the wait for the channel keeps a test from stepping pictures too early.
    void start_engine()
    {
        ASSERT_EQ(fun_iav_start(), 0);
        ASSERT_TRUE(wait_for([] { return ipu().channels == 1; })) << "the engine did not start";
    }
    // Empties the queue until the pop gives null. The caller then owns the caches and must release
    // each with fun_iav_alarm_cache_free.
    std::vector<AlarmCache*> drain()
    {
        std::vector<AlarmCache*> out;
        while (AlarmCache* c = fun_iav_alarm_pop_cache()) out.push_back(c);
        return out;
    }
};

TEST_F(EnginePipeline, PicturesComeOnlyOnceTheCaptureIntervalHasPassed)
{
    start_engine(); /* capture:intervalMs 300: ten detection pictures at 30 fps */
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }, 60)) << "no picture";
    EXPECT_GT(ipu().invokes, 0u);
    DlaSimState d;
    dla_sim_get_state(&d);
    EXPECT_EQ(d.initCount, 0) << "the detector library is not used";
    // Nine pictures at 30 fps last 300 ms, which does not yet exceed the interval; the tenth, at
    // 333 ms, does.
    mi_sim_step(9);
    EXPECT_EQ(alarm_count(), 1u) << "alerts within 300 ms take no picture";
    mi_sim_step(1);
    EXPECT_EQ(alarm_count(), 2u);
    // Thirty steps are three more runs of ten, so 2 + 3 = 5 pictures.
    mi_sim_step(30);
    EXPECT_EQ(alarm_count(), 5u) << "one picture per interval while the object stays inside";
    std::vector<AlarmCache*> got = drain();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_STREQ(got[0]->objName, "car");
    for (size_t i = 1; i < got.size(); i++) EXPECT_GT(got[i]->timeUsec - got[i - 1]->timeUsec, 300000u) << i;
    for (AlarmCache* c : got) fun_iav_alarm_cache_free(c);
}

TEST_F(EnginePipeline, ALineChannelTakesPicturesOfTheObjectOnTheLine)
{
    // Replaces the region mode from SetUp, and does so before the detection thread starts.
    region_attr(ALARM_LINE);
    start_engine();
    EXPECT_TRUE(step_until([] { return alarm_count() > 0; }, 60)) << "no picture";
}

TEST_F(EnginePipeline, ASetUpFailureEndsDetectionWithNothingLeft)
{
    // Removed after SetUp's init, so the failure happens on the detection thread: fun_iav_start
    // still returns 0 and only the output and the released state show it.
    unlink(kModel);
    testing::internal::CaptureStdout();
    ASSERT_EQ(fun_iav_start(), 0);
    bool ended = wait_for([] { return ipu().channels == 0 && g_stIavInfo.alarmManager == nullptr; }, 2000);
    // The state can already read as released before the thread has printed its exit line, so the
    // capture stays open a little longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_NE(out.find("startAlarm failed -1"), std::string::npos) << out;
    EXPECT_NE(out.find("iav_alarm exit"), std::string::npos) << out;
    EXPECT_EQ(ipu().device, 0);
}

TEST_F(EnginePipeline, AnInvocationFailureMidRunStopsDetectionCleanly)
{
    start_engine();
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }, 60));
    // Armed only after a first picture, so the failure meets a running engine and the captured
    // output starts from there.
    mi_ipu_sim_fail("MI_IPU_Invoke", 1, MI_ERR_FAILED);
    testing::internal::CaptureStdout();
    // Twenty steps span two capture intervals; a detection thread still alive would raise the
    // count above 1.
    mi_sim_step(20);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("doAlarmSMD failed"), std::string::npos) << out;
    MiIpuSimState s = ipu();
    EXPECT_EQ(s.device, 0) << "released after the failure";
    EXPECT_EQ(s.channels, 0);
    EXPECT_EQ(s.deviceDestroys, 1u);
    EXPECT_EQ(alarm_count(), 1u) << "no pictures after the failure";
}

}  // namespace
