// Detection engine, per frame: frames painted with rectangles run through the host IPU's blobs model (FP32
// and INT16) and reach the callback as display boxes with their frame's time; tracked confirmation; line
// crossing of a moving rectangle; the 200-box limit; failures of the IPU mid-run; the debug prints and
// frame dumps. Model 640 x 352, display 1920 x 1080.
#include "iav_engine_fixture.h"

#include <algorithm>
#include <functional>
#include <regex>

using namespace engine_test;

namespace {

// Rectangles painted into a frame go through doAlarmSMD or one of its sibling entries, and what
// the engine found is in calls().frames as soon as the call returns, put there by the fixture's
// alarm_cb. The order of preparation matters: the fixture has already written a default model, so
// a test with another one overwrites the file before start(), and a channel is added before frames
// are run on it. Failures are injected by call name and occurrence, then judged by the return
// value and the IPU's call log. A test that releases the manager itself sets it to null, so that
// it is not released again.
const MI_U8 kBright = 220;
const MI_U8 kClass2 = 160; /* chroma 160 of 4 classes: class 2 */

struct Expected {
    MI_U32 x, y, width, height;
};

/* The display box of a rectangle in model pixels. */
Expected shown(MI_U32 x, MI_U32 y, MI_U32 w, MI_U32 h)
{
    // Each term is multiplied before it is divided, and position and size are truncated
    // separately. A rectangle at y 64 with height 40 gives 69120 / 352 = 196 and 43200 / 352 =
    // 122, so its bottom is 318, although scaling the edge 104 directly would give 319.
    return Expected{x * 1920 / 640, y * 1080 / 352, 1920 * w / 640, 1080 * h / 352};
}

// Compares the geometry exactly, with no tolerance; class, alert and time are left to the caller.
void expect_box(const Box_t& b, const Expected& e, const std::string& what)
{
    EXPECT_EQ(b.x, e.x) << what;
    EXPECT_EQ(b.y, e.y) << what;
    EXPECT_EQ(b.width, e.width) << what;
    EXPECT_EQ(b.height, e.height) << what;
}

// Captures do not nest, so fn must not call this function again.
std::string stdout_of(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Engine, AFrameWithoutDetectionsStillReachesTheCallback)
{
    whole_display_channel(0);
    start(info_for());
    EXPECT_EQ(doAlarmSMD(manager, frame({}, 1000), 1), 0);
    ASSERT_EQ(calls().frames.size(), 1u);
    EXPECT_TRUE(calls().frames[0].empty());
    EXPECT_EQ(calls().chns[0], 1);
    // The first four log lines belong to starting the engine, so the list begins with the frame's
    // own calls. The outputs are handed back even though nothing was detected.
    EXPECT_EQ(call_names(4), (std::vector<std::string>{"MI_IPU_GetOutputTensors", "MI_IPU_Invoke",
                                                       "MI_IPU_PutOutputTensors"}));
}

TEST_F(Engine, EveryDetectionIsReportedInItsFrameWithoutTheTracker)
{
    struct {
        const char* what;
        std::string model;
    } models[] = {
        {"fp32", model_text("fp32", 9)},
        {"int16", model_text("int16", 9, "blobs", "0.00390625")},
    };
    for (const auto& c : models) {
        fresh();
        // fresh() has just written the default model, so this must come after it and before
        // start().
        write_file(kModelPath, c.model);
        Box_t left{};
        // The region covers display x and y from 0 to 600. The first rectangle shows at x 288 to
        // 408 and y 196 to 318, inside it; the second begins at x 1200, outside.
        left.width = 600;
        left.height = 600;
        ASSERT_EQ(addAlarmChn(manager, 1, &left, 1), 1);
        start(info_for());
        MI_SYS_BufInfo_t* f = frame({{96, 64, 40, 40, kBright, kClass2}, {400, 200, 60, 30, kBright, 32}}, 123456789);
        ASSERT_EQ(doAlarmSMD(manager, f, 1), 0) << c.what;
        ASSERT_EQ(calls().frames.size(), 1u) << c.what;
        std::vector<Box_t> got = calls().frames[0];
        ASSERT_EQ(got.size(), 2u) << c.what;
        // The order of the boxes in a callback is not part of the check, so they are sorted from
        // left to right before being matched.
        std::sort(got.begin(), got.end(), [](const Box_t& a, const Box_t& b) { return a.x < b.x; });
        expect_box(got[0], shown(96, 64, 40, 40), c.what);
        expect_box(got[1], shown(400, 200, 60, 30), c.what);
        EXPECT_EQ(got[0].cls, 2u) << c.what;
        EXPECT_EQ(got[1].cls, 0u) << c.what;
        EXPECT_EQ(got[0].alert, 1u) << c.what << ": inside the region";
        EXPECT_EQ(got[1].alert, 0u) << c.what << ": right of it";
        for (const Box_t& b : got) {
            EXPECT_EQ(b.pts, 123456789u) << c.what << ": the frame's time";
            EXPECT_EQ(b.flags, kNone) << c.what;
            EXPECT_EQ(b.orien, kNone) << c.what;
        }
        // Released inside the loop so that leftovers are charged to the model that caused them.
        // The null keeps fresh() and TearDown from releasing it again.
        EXPECT_EQ(deInitManager(manager), 0);
        manager = nullptr;
        expect_nothing_left(c.what);
    }
}

TEST_F(Engine, ATrackedStillObjectIsReportedFromTheThirdFrameWithThatFramesTime)
{
    whole_display_channel(1, 1);
    start(info_for());
    for (MI_U64 pts = 1; pts <= 4; pts++) ASSERT_EQ(doAlarmSMD(manager, frame({{96, 64, 40, 40, kBright, kClass2}}, pts), 1), 0);
    ASSERT_EQ(calls().frames.size(), 4u);
    // The callback is still called for the first two frames, with no boxes, while the object
    // awaits confirmation.
    EXPECT_EQ(calls().frames[0].size(), 0u);
    EXPECT_EQ(calls().frames[1].size(), 0u);
    for (int i = 2; i < 4; i++) {
        ASSERT_EQ(calls().frames[(size_t)i].size(), 1u) << i;
        const Box_t& b = calls().frames[(size_t)i][0];
        expect_box(b, shown(96, 64, 40, 40), "still object");
        EXPECT_EQ(b.alert, 1u) << "stayed inside";
        EXPECT_EQ(b.flags, kNone);
        EXPECT_EQ(b.orien, kNone);
        // Times start at 1 and indexes at 0, so the box in callback 2 must carry time 3.
        EXPECT_EQ(b.pts, (MI_U64)i + 1) << "the frame's time, not the held box's";
    }
}

TEST_F(Engine, AChannelWithALineIsEvaluatedByCrossingOnly)
{
    // A vertical line through the middle of the display. The region added below covers the whole
    // display, so if it were evaluated too, every confirmed box would raise an alert.
    Line_t line = {960, 0, 960, 1080};
    Box_t all{};
    all.width = 1920;
    all.height = 1080;
    ASSERT_EQ(addAlarmLineChn(manager, 1, &line, 1), 1);
    ASSERT_EQ(addAlarmRgn(manager, &all, 1, 1), 0);
    ASSERT_EQ(setTracker(manager, 1, 1, 1), 0);
    start(info_for());
    /* 40 px moving right 16 px a frame: displayed from 600 + 48 f, 120 wide; it touches x 960 in frames 5 to 7. */
    for (int f = 0; f < 12; f++) {
        MI_U64 pts = 1000000 + 100000 * (MI_U64)f;
        ASSERT_EQ(doAlarmSMD(manager, frame({{(MI_U32)(200 + 16 * f), 100, 40, 40, kBright, kClass2}}, pts), 1), 0);
        const std::vector<Box_t>& r = calls().frames.back();
        if (f < 2) {
            EXPECT_TRUE(r.empty()) << "frame " << f;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << "frame " << f;
        // In frame 4 the box spans 792 to 912 and falls short of 960. In frame 5 it spans 840 to
        // 960 and its right edge touches; in frame 7 it spans 936 to 1056, and in frame 8 it
        // starts at 984, past the line.
        bool touching = f >= 5 && f <= 7;
        expect_box(r[0], shown(200 + 16 * f, 100, 40, 40), "frame " + std::to_string(f));
        EXPECT_EQ(r[0].alert, touching ? 1u : 0u) << "frame " << f;
        EXPECT_EQ(r[0].orien, touching ? 0u : kNone) << "frame " << f << ": moving right";
        EXPECT_EQ(r[0].flags, kNone) << "frame " << f;
        EXPECT_EQ(r[0].pts, pts) << "frame " << f;
    }
}

/* Writes *ctx records (anchor 0 of layer 0, 10 x 13 at stride 8, every other row and column: none
 * suppressed) over the program's output. */
void many_candidates(MI_IPU_CHN, const MI_IPU_SubNet_InputOutputDesc_t* desc, MI_IPU_TensorVector_t* out, void* ctx)
{
    float* t = (float*)out->astArrayTensors[0].ptTensorData[0];
    const MI_U32* shape = desc->astOutputTensorDescs[0].u32TensorShape;
    // Records are padded to a multiple of 8 values, so the 9 terms of this model take 16. Stepping
    // by 9 would write into the wrong cells.
    size_t record = (shape[4] + 7) & ~7u, cols = shape[3];
    for (int i = 0; i < *(int*)ctx; i++) {
        // Uses every second cell of every second row. With 80 columns a row takes 40 records: i =
        // 41 gives 1 * 2 * 80 + 1 * 2 = 162, which is row 2, column 2. Neighbours are 16 pixels
        // apart, more than the 10 x 13 box, so they do not overlap. Record 249 lands in row 12 of
        // 44.
        size_t cell = (size_t)i / (cols / 2) * 2 * cols + (size_t)i % (cols / 2) * 2;
        float* r = t + cell * record;
        r[0] = r[1] = r[2] = r[3] = 0;
        r[4] = 0;
        // Raises the first class term well above the model's constant -8, so these cells are the
        // only detections.
        r[5] = 3;
    }
}

TEST_F(Engine, TwoHundredAndFiftyDetectionsGiveACallbackOfTwoHundred)
{
    whole_display_channel(0);
    write_file(kModelPath, model_text("fp32", 9, "constant -8"));
    start(info_for());
    int candidates = 150;
    // The hook gets the address of candidates, so changing the variable before the second frame is
    // enough to change how many it writes.
    mi_ipu_sim_set_invoke_hook(many_candidates, &candidates);
    ASSERT_EQ(doAlarmSMD(manager, frame({}, 5), 1), 0);
    candidates = 250;
    ASSERT_EQ(doAlarmSMD(manager, frame({}, 6), 1), 0);
    ASSERT_EQ(calls().frames.size(), 2u);
    // The run with 150 shows that the hook's boxes all get through, so the 200 below comes from
    // the limit and not from suppression.
    EXPECT_EQ(calls().frames[0].size(), 150u) << "every detection, none suppressed";
    EXPECT_EQ(calls().frames[1].size(), 200u);
    for (const Box_t& b : calls().frames[1]) EXPECT_EQ(b.pts, 6u);
}

TEST_F(Engine, AnInvocationFailureMidRunReleasesTheUnitAndStopsCallbacksCleanly)
{
    whole_display_channel(0);
    start(info_for());
    // The third invocation fails, which is frame 2 as the loop counts.
    mi_ipu_sim_fail("MI_IPU_Invoke", 3, MI_ERR_FAILED);
    std::vector<int> results;
    for (int f = 0; f < 5; f++) {
        size_t before = mi_ipu_sim_log().size();
        results.push_back(doAlarmSMD(manager, frame({{96, 64, 40, 40, kBright, kClass2}}, (MI_U64)f), 1));
        if (f == 2) {
            // The release order is fixed: output buffers go back first, then the input, then the
            // channel is destroyed, and the device last.
            EXPECT_EQ(call_names(before),
                      (std::vector<std::string>{"MI_IPU_GetOutputTensors", "MI_IPU_Invoke failed",
                                                "MI_IPU_PutOutputTensors", "MI_IPU_PutInputTensors",
                                                "MI_IPU_DestroyCHN", "MI_IPU_DestroyDevice"}));
        }
        if (f > 2) {
            // Later frames must fail before they reach the IPU, since its channel and device are
            // gone by then.
            EXPECT_EQ(mi_ipu_sim_log().size(), before) << "frame " << f << ": nothing left to run on";
        }
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1, -1, -1}));
    EXPECT_EQ(calls().frames.size(), 2u) << "no callback after the failure";
    EXPECT_EQ(calls().destroy, 1);
    size_t before = mi_ipu_sim_log().size();
    EXPECT_EQ(deInitManager(manager), 0);
    manager = nullptr;
    // The failed frame has already released everything, so the manager must know it holds nothing
    // and make no further IPU call.
    EXPECT_EQ(mi_ipu_sim_log().size(), before) << "tear-down releases nothing twice";
    EXPECT_EQ(calls().destroy, 1);
}

TEST_F(Engine, AFrameThatIsNotFrameDataRunsWithAnEmptyInput)
{
    whole_display_channel(0);
    start(info_for());
    MI_SYS_BufInfo_t* f = frame({{96, 64, 40, 40, kBright, kClass2}}, 9);
    // The pixels are intact and only the buffer's type is changed, so the type alone decides that
    // the input is left empty.
    f->eBufType = E_MI_SYS_BUFDATA_RAW;
    EXPECT_EQ(doAlarmSMD(manager, f, 1), -1);
    EXPECT_TRUE(calls().frames.empty());
    EXPECT_EQ(calls().destroy, 1) << "the unit refuses the empty tensor: the failure path ran";
}

TEST_F(Engine, AFrameSmallerThanTheModelFailsItsInvocation)
{
    whole_display_channel(0);
    start(info_for());
    // Half the model's size in both directions: the frame is not scaled up to fit, it fails.
    EXPECT_EQ(doAlarmSMD(manager, frame({}, 9, 320, 176), 1), -1);
    EXPECT_TRUE(calls().frames.empty());
}

TEST_F(Engine, OutputsNotObtainableSkipTheFrameAndThePrintSaysSo)
{
    setenv("SS_ALGO", "1", 1);
    whole_display_channel(0);
    start(info_for());
    // Only the first request fails. Unlike a failed invocation this does not release the unit, so
    // the second frame below succeeds.
    mi_ipu_sim_fail("MI_IPU_GetOutputTensors", 1, MI_ERR_FAILED);
    int ret = 0;
    std::string out = stdout_of([&] { ret = doAlarmSMD(manager, frame({}, 1), 1); });
    EXPECT_EQ(ret, -1);
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ALGO \] \[\d+ *\] \[ *getModelOutputInfo\] get output tensor failed,ret:a0000020\n)")))
        << out;
    EXPECT_TRUE(calls().frames.empty()) << "no decoding of stale outputs, no callback";
    EXPECT_EQ(doAlarmSMD(manager, frame({}, 2), 1), 0) << "the next frame runs";
    EXPECT_EQ(calls().frames.size(), 1u);
}

TEST_F(Engine, TimingLinesAndPutFailuresArePrintedWithTheDebugSwitch)
{
    whole_display_channel(0);
    start(info_for());
    std::string quiet = stdout_of([&] { doAlarmSMD(manager, frame({}, 1), 1); });
    EXPECT_EQ(quiet, "");
    setenv("SS_ALGO", "1", 1);
    fresh();
    // fresh() unsets the debug switches, so the switch has to be set again here, before the engine
    // starts.
    setenv("SS_ALGO", "1", 1);
    whole_display_channel(0);
    start(info_for());
    mi_ipu_sim_fail("MI_IPU_PutOutputTensors", 1, MI_ERR_FAILED);
    // Failing to hand the outputs back is only printed: the call still returns 0 and the boxes
    // still reach the callback.
    std::string out = stdout_of([&] { EXPECT_EQ(doAlarmSMD(manager, frame({}, 1), 1), 0); });
    const char* prefix = R"(\[ALGO \] \[\d+ *\] \[ *\w+\] )";
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(prefix) + "detect output buffer put failed"))) << out;
    // The detection time is printed in whole milliseconds, the two after it with a fraction, so
    // the patterns differ.
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(prefix) + R"(time detect : \d+ ms\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(prefix) + R"(time alert : \d+\.\d+ ms\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(prefix) + R"(time callback : \d+\.\d+ ms\n)"))) << out;
    EXPECT_EQ(calls().frames.size(), 1u) << "the outputs are decoded all the same";
}

TEST_F(Engine, FramesAreDumpedWhileDumpsAreOn)
{
    mkdir("/tmp/dumps", 0755);
    write_file("/tmp/algo.ini", "[SET_ENV]\nSS_ALGO_I = /tmp/dumps\n");
    setenv("SS_ALGO_A", "1", 1);
    setenv("SS_ALGO_S", "/tmp/algo.ini", 1);
    whole_display_channel(0);
    start(info_for());
    // Read before the frame runs, because the dump's file name carries the value that debug has at
    // this point.
    int first = debug;
    MI_SYS_BufInfo_t* f = frame({{96, 64, 40, 40, kBright, kClass2}}, 1);
    stdout_of([&] { EXPECT_EQ(doAlarmSMD(manager, f, 1), 0); });
    std::string dump = read_file("/tmp/dumps/dla_post_" + std::to_string(first) + ".argb");
    // The frame is NV12 with one byte of brightness per pixel and half as much chroma: 640 x 352 x
    // 3 / 2 = 337920 bytes, whatever the .argb ending suggests.
    ASSERT_EQ(dump.size(), 640u * 352 * 3 / 2);
    EXPECT_EQ(memcmp(dump.data(), f->stFrameData.pVirAddr[0], dump.size()), 0) << "the whole frame buffer";
}

TEST_F(Engine, AnUnknownChannelOrAManagerNotStartedRunsNothing)
{
    whole_display_channel(0);
    EXPECT_EQ(doAlarmSMD(manager, frame({}, 1), 1), -1) << "not started";
    start(info_for());
    size_t before = mi_ipu_sim_log().size();
    EXPECT_EQ(doAlarmSMD(manager, frame({}, 1), 5), -1);
    EXPECT_EQ(doAlarmSMD(nullptr, frame({}, 1), 1), -1);
    // Neither the unknown channel nor the null manager may cause an IPU call, so the log keeps its
    // length.
    EXPECT_EQ(mi_ipu_sim_log().size(), before);
    EXPECT_TRUE(calls().frames.empty());
}

TEST_F(Engine, EachModelKindDecodesWithItsOwnLayerSet)
{
    struct {
        const char* what;
        int (*entry)(void*, const MI_SYS_BufInfo_t*, int);
        AnchorSet anchors;
        // Five terms plus one per class: 9 means 4 classes, 6 means 1 and 8 means 3. The same
        // painted chroma therefore yields a different class for each kind.
        int ch;
        MI_U32 cls;
    } kinds[] = {
        {"SMD", doAlarmSMD, PERSON_ANCHORS, 9, 2},
        {"person", doAlarmPerson, PERSON_ANCHORS, 6, 0},
        {"face", doAlarmFace, FACE_ANCHORS, 6, 0},
        {"PF", doAlarmPF, PF_ANCHORS, 8, 1}, /* 3 classes: chroma 160 gives class 1 */
    };
    for (const auto& k : kinds) {
        fresh();
        // The model's anchors have to be those the entry decodes with, since the box sizes checked
        // below are computed from them.
        write_file(kModelPath, model_text("fp32", k.ch, "blobs", "1", 3, k.anchors));
        whole_display_channel(0);
        start(info_for());
        ASSERT_EQ(k.entry(manager, frame({{96, 64, 40, 40, kBright, kClass2}, {300, 150, 120, 90, kBright, kClass2}}, 1), 1), 0)
            << k.what;
        // at() throws if no callback came, where an index would read past the end of the vector.
        std::vector<Box_t> got = calls().frames.at(0);
        ASSERT_EQ(got.size(), 2u) << k.what;
        std::sort(got.begin(), got.end(), [](const Box_t& a, const Box_t& b) { return a.x < b.x; });
        expect_box(got[0], shown(96, 64, 40, 40), k.what);
        expect_box(got[1], shown(300, 150, 120, 90), k.what);
        EXPECT_EQ(got[0].cls, k.cls) << k.what;
        EXPECT_EQ(deInitManager(manager), 0);
        manager = nullptr;
        expect_nothing_left(k.what);
    }
}

TEST_F(Engine, AModelOfFourOutputsRunsOnItsFirstThree)
{
    // The fourth output repeats the third one's grid and anchors under another name, so the model
    // stays well formed and only the number of outputs differs.
    write_file(kModelPath, model_text("fp32", 9, "blobs", "1", 4));
    whole_display_channel(0);
    start(info_for());
    ASSERT_EQ(doAlarmSMD(manager, frame({{96, 64, 40, 40, kBright, kClass2}}, 1), 1), 0);
    ASSERT_EQ(calls().frames.at(0).size(), 1u);
    expect_box(calls().frames[0][0], shown(96, 64, 40, 40), "four outputs");
}

}  // namespace
