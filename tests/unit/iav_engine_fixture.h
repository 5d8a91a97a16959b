// The detection engine against the host IPU, in the device sandbox: model files written under /tmp, the
// default firmware under /config, callbacks that drive the IPU device and record what reached them, the
// debug switches unset at the start of every test. At the end of each test nothing of the IPU may be left.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mi_ipu_sim.h"
#include "sstar_alarm_priv.h"

namespace engine_test {

const char kModelPath[] = "/tmp/model.img";
const char kDefaultFirmware[] = "/config/dla/ipu_firmware.bin";
const int kModelW = 640, kModelH = 352;
const MI_U32 kNone = 0xFFFFFFFFu;
const float kQ = 1.0f / 256;

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

enum AnchorSet { PERSON_ANCHORS, FACE_ANCHORS, PF_ANCHORS };

/* A model of 640 x 352 trained with a kind's anchors: outputs of the format with ch terms (5 + classes). */
inline std::string model_text(const char* format = "fp32", int ch = 9, const char* program = "blobs",
                              const char* scale = "1", int outputs = 3, AnchorSet set = PERSON_ANCHORS)
{
    static const char* grids[4] = {"44 80", "22 40", "11 20", "11 20"};
    static const char* names[4] = {"output", "317", "337", "extra"};
    static const char* anchors[3][4] = {
        {"10,13 19,36 40,28", "30,61 62,45 59,119", "116,90 156,198 373,326", "116,90 156,198 373,326"},
        {"4,5 7,8 10,13", "17,21 27,34 43,56", "74,99 132,176 222,306", "74,99 132,176 222,306"},
        {"5,6 11,13 13,31", "28,34 24,65 40,94", "57,94 100,278 179,409", "57,94 100,278 179,409"},
    };
    std::string s = "ipu-model 1\nvariable-buffer-size 262144\ninput nv12 352 640\n";
    for (int i = 0; i < outputs; i++)
        s += std::string("output ") + format + " " + grids[i] + " " + std::to_string(ch) + " " + scale + " " +
             names[i] + " " + anchors[set][i] + "\n";
    return s + "program " + program + "\n";
}

struct Calls {
    int create = 0;
    int destroy = 0;
    int destroyFailed = 0; /* MI_IPU_DestroyDevice refused: a second destroy */
    bool failCreate = false;
    std::string firmware;
    std::vector<std::vector<Box_t>> frames; /* what alarm_callback got, per call */
    std::vector<int> chns;
};

inline Calls& calls()
{
    static Calls c;
    return c;
}

inline MI_S32 create_cb(MI_IPU_DevAttr_t* attr, char* path)
{
    calls().create++;
    calls().firmware = path ? path : "";
    if (calls().failCreate) return -1;
    return MI_IPU_CreateDevice(attr, nullptr, path, 0);
}

inline void destroy_cb(void)
{
    calls().destroy++;
    if (MI_IPU_DestroyDevice() != MI_SUCCESS) calls().destroyFailed++;
}

inline void alarm_cb(Box_t* boxes, MI_S32 count, MI_S32 chn)
{
    calls().frames.emplace_back(boxes, boxes + count);
    calls().chns.push_back(chn);
}

inline AlarmInfo_t info_for(const char* model = kModelPath, float threshold = 0.5f)
{
    AlarmInfo_t info;
    memset(&info, 0, sizeof info);
    snprintf(info.Model, sizeof info.Model, "%s", model);
    info.threshold = threshold;
    info.disp_size = {1920, 1080};
    info.create_device_callback = create_cb;
    info.alarm_callback = alarm_cb;
    info.destory_device_callback = destroy_cb;
    return info;
}

/* Log lines of the IPU from index from on, each cut at its first space (the call's name). */
inline std::vector<std::string> call_names(size_t from = 0)
{
    std::vector<std::string> out;
    std::vector<std::string> log = mi_ipu_sim_log();
    for (size_t i = from; i < log.size(); i++) {
        std::string line = log[i];
        size_t failed = line.find(" failed");
        out.push_back(line.substr(0, line.find(' ')) + (failed != std::string::npos ? " failed" : ""));
    }
    return out;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override
    {
        EXPECT_EQ(deInitManager(manager), 0);
        manager = nullptr;
        expect_nothing_left("at the end");
        for (MI_SYS_BufInfo_t& f : frames) mi_ipu_sim_frame_free(&f);
        mi_ipu_sim_reset();
    }
    /* A new manager on a new IPU, the default files in place, the debug switches unset. */
    void fresh()
    {
        if (manager) deInitManager(manager);
        mi_ipu_sim_reset();
        calls() = Calls();
        for (const char* v : {"SS_ALGO", "SS_ALGO_A", "SS_ALGO_S"}) unsetenv(v);
        mkdir("/config/dla", 0755);
        write_file(kDefaultFirmware, "firmware");
        write_file(kModelPath, model_text());
        ASSERT_EQ(initManager(&manager), 0);
    }
    void expect_nothing_left(const std::string& what)
    {
        MiIpuSimState st;
        mi_ipu_sim_get_state(&st);
        EXPECT_EQ(st.device, 0) << what << ": a device left";
        EXPECT_EQ(st.channels, 0) << what << ": a channel left";
        EXPECT_EQ(st.outstanding, 0) << what << ": output buffers not handed back";
        EXPECT_EQ(calls().destroyFailed, 0) << what << ": the device destroyed twice";
    }
    AlarmManager* m() { return (AlarmManager*)manager; }
    /* A region channel (id 1) over the whole display. */
    void whole_display_channel(int useTracker, int orienMode = 0)
    {
        Box_t all{};
        all.width = 1920;
        all.height = 1080;
        ASSERT_EQ(addAlarmChn(manager, 1, &all, 1), 1);
        ASSERT_EQ(setTracker(manager, useTracker, orienMode, 1), 0);
    }
    void start(const AlarmInfo_t& given)
    {
        AlarmInfo_t info = given;
        ASSERT_EQ(startAlarm(manager, &info), 0);
    }
    /* A 640 x 352 frame with the rectangles (model pixels). */
    MI_SYS_BufInfo_t* frame(std::vector<MiIpuSimRect> rects, MI_U64 pts, MI_U32 w = kModelW, MI_U32 h = kModelH)
    {
        frames.emplace_back();
        EXPECT_EQ(mi_ipu_sim_frame_new(w, h, rects.data(), (int)rects.size(), pts, &frames.back()), 0);
        return &frames.back();
    }
    void* manager = nullptr;
    std::deque<MI_SYS_BufInfo_t> frames; /* stable addresses */
};

}  // namespace engine_test
