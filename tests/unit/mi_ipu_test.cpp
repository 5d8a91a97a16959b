// The host IPU: model files refused when garbled, tensor descriptions, the device and channel life cycle,
// output buffers handed out and back, invocations that read the planes through their physical addresses,
// the programs, injected faults and the call log. Models and firmware come from memory (a read function).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mi_ipu_sim.h"

namespace {

// Stands in for the file system: the key is the name given to the API, the value the file's
// content.
std::map<std::string, std::string> g_images;

// Copies at most size bytes from offset and returns how many: with a 10-byte image, offset 8 and
// size 4 give 2. At or behind the end it returns 0, for an unknown name -1. The end is tested
// before the subtraction, which would otherwise wrap round, both values being unsigned.
MI_S32 read_image(void* dst, MI_U32 offset, MI_U32 size, char* ctx)
{
    auto it = g_images.find(ctx);
    if (it == g_images.end()) return -1;
    if (offset >= it->second.size()) return 0;
    size_t n = std::min((size_t)size, it->second.size() - offset);
    memcpy(dst, it->second.data() + offset, n);
    return (MI_S32)n;
}

// Three width,height pairs. The leading space lets the text be appended directly to an output
// statement.
const char kAnchors[] = " 10,13 19,36 40,28";

// Builds a complete model text. The outputs text must end in a newline, or be empty, because the
// program statement follows it directly. Height comes before width, in the parameters as in the
// input statement.
std::string model(const std::string& outputs, const std::string& program = "zeros", int h = 64, int w = 64)
{
    return "# test model\nipu-model 1\nvariable-buffer-size 4096\ninput nv12 " + std::to_string(h) + " " +
           std::to_string(w) + "\n" + outputs + "program " + program + "\n";
}

// Three output statements with grids of 8, 4 and 2 cells a side, which for the default 64 x 64
// input means strides of 8, 16 and 32. The 7 terms are four for the box, one for the object and
// one for each of two classes. Without anchors the statements are still valid, but not for the
// blobs program.
std::string outputs(const char* format = "fp32", int ch = 7, const char* scale = "1", bool anchors = true)
{
    std::string s;
    const int grid[3] = {8, 4, 2};
    const char* names[3] = {"output", "317", "337"};
    for (int i = 0; i < 3; i++)
        s += std::string("output ") + format + " " + std::to_string(grid[i]) + " " + std::to_string(grid[i]) + " " +
             std::to_string(ch) + " " + scale + " " + names[i] + (anchors ? kAnchors : "") + "\n";
    return s;
}

// The API takes the name as a plain char*; read_image only reads it, so casting away const on a
// literal does no harm there.
char* name(const char* n) { return const_cast<char*>(n); }

class Ipu : public ::testing::Test {
protected:
    // The reset gives each test an empty call log and no device, which the tests that index the
    // log or create a device themselves rely on.
    void SetUp() override
    {
        mi_ipu_sim_reset();
        g_images.clear();
        g_images["fw"] = "firmware";
    }
    void TearDown() override
    {
        for (MI_SYS_BufInfo_t& f : frames) mi_ipu_sim_frame_free(&f);
        mi_ipu_sim_reset();
    }
    /* A device and a channel of the model text; the channel's id. */
    MI_IPU_CHN open(const std::string& text, MI_U32 depth = 1)
    {
        g_images["model"] = text;
        // The first value is the largest variable buffer the device offers: 1 MiB, well above the
        // 4096 bytes that model() asks for.
        MI_IPU_DevAttr_t dev = {1 << 20, 16, 2, 16};
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one. After a failure here the test therefore goes on with whatever id it
        // gets.
        EXPECT_EQ(MI_IPU_CreateDevice(&dev, read_image, name("fw"), 0), MI_SUCCESS);
        // The middle value is the number of output vectors that can be out at the same time.
        MI_IPUChnAttr_t attr = {0, depth, 0};
        // A value no test expects as an id, so a creation that leaves it unwritten shows up.
        MI_IPU_CHN chn = 99;
        EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, read_image, name("model")), MI_SUCCESS);
        return chn;
    }
    // The fixture owns the frame and TearDown frees it. The pointer stays valid when more frames
    // are added, because a deque does not move its elements when it grows at the end.
    MI_SYS_BufInfo_t* frame(MI_U32 w, MI_U32 h, std::vector<MiIpuSimRect> rects = {})
    {
        frames.emplace_back();
        EXPECT_EQ(mi_ipu_sim_frame_new(w, h, rects.data(), (int)rects.size(), 5, &frames.back()), 0);
        return &frames.back();
    }
    // Describes the frame's two NV12 planes, luma and interleaved chroma, by virtual and physical
    // address. The addresses are borrowed: they are of use only while the frame is mapped. The
    // rest is zeroed, so no stray values reach the invocation.
    static MI_IPU_TensorVector_t input_of(const MI_SYS_BufInfo_t* f)
    {
        MI_IPU_TensorVector_t in;
        memset(&in, 0, sizeof in);
        in.u32TensorCount = 1;
        for (int p = 0; p < 2; p++) {
            in.astArrayTensors[0].ptTensorData[p] = f->stFrameData.pVirAddr[p];
            in.astArrayTensors[0].phyTensorAddr[p] = f->stFrameData.phyAddr[p];
        }
        return in;
    }
    std::deque<MI_SYS_BufInfo_t> frames; /* stable addresses */
};

TEST_F(Ipu, RefusesModelFilesThatBreakARule)
{
    const std::string out = outputs();
    // A valid model followed by 64 KiB of one comment line, so that size is the only rule it
    // breaks.
    std::string big = model(out);
    big += std::string(64 * 1024, '#');
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no header", "variable-buffer-size 1\ninput nv12 64 64\n" + out + "program zeros\n"},
        {"another version", "ipu-model 2\nvariable-buffer-size 1\ninput nv12 64 64\n" + out + "program zeros\n"},
        {"odd width", model(out, "zeros", 64, 63)},
        {"width 0", model(out, "zeros", 64, 0)},
        {"width beyond 4096", model(out, "zeros", 64, 4098)},
        {"a number with a tail", "ipu-model 1\nvariable-buffer-size 12x\ninput nv12 64 64\n" + out + "program zeros\n"},
        {"a negative size", "ipu-model 1\nvariable-buffer-size -1\ninput nv12 64 64\n" + out + "program zeros\n"},
        {"no outputs", model("")},
        {"more than eight outputs", model(out + out + outputs().substr(0, outputs().find('\n') + 1) + out)},
        {"grid 0", model("output fp32 0 8 7 1 a\n")},
        {"grid beyond 1024", model("output fp32 1025 8 7 1 a\n")},
        {"0 terms", model("output fp32 8 8 0 1 a\n")},
        {"scale 0", model("output int16 8 8 7 0 a\n")},
        {"scale not a number", model("output int16 8 8 7 nan a\n")},
        {"unknown format", model("output fp16 8 8 7 1 a\n")},
        {"a name with a slash", model("output fp32 8 8 7 1 a/b\n")},
        {"two anchors", model("output fp32 8 8 7 1 a 1,2 3,4\n")},
        {"an anchor of 0", model("output fp32 8 8 7 1 a 0,2 3,4 5,6\n")},
        {"blobs without anchors", model(outputs("fp32", 7, "1", false), "blobs")},
        {"blobs without a class", model(outputs("fp32", 5), "blobs")},
        {"blobs with an unknown setting", model(out, "blobs fast=1")},
        {"constant without a value", model(out, "constant")},
        {"unknown program", model(out, "ones")},
        {"a statement after the program", model(out) + "program zeros\n"},
        {"no program", "ipu-model 1\nvariable-buffer-size 1\ninput nv12 64 64\n" + out},
        {"outputs beyond 64 MiB", model("output fp32 1024 1024 9 1 a\n")},
        {"a NUL byte", model(out) + std::string(1, '\0')},
        {"larger than 64 KiB", big},
    };
    for (const auto& c : cases) {
        g_images["m"] = c.text;
        // 77 is a marker: a refused file must leave the caller's structure as it was.
        MI_IPU_OfflineModelStaticInfo_t info = {77};
        EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(read_image, name("m"), &info), MI_ERR_ILLEGAL_PARAM) << c.what;
        EXPECT_EQ(info.u32VariableBufferSize, 77u) << c.what;
    }
    // A model that keeps the rules, settings included, is accepted by the same call; the refusals
    // above are thus not a refusal of everything.
    g_images["m"] = model(out, "blobs luma=200 min=2");
    MI_IPU_OfflineModelStaticInfo_t info = {0};
    EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(read_image, name("m"), &info), MI_SUCCESS);
    EXPECT_EQ(info.u32VariableBufferSize, 4096u);
    EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(read_image, name("absent"), &info), MI_ERR_UNEXIST);
    EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(nullptr, name("/nonexistent/model.img"), &info), MI_ERR_UNEXIST);
}

TEST_F(Ipu, DescribesTheModelsTensors)
{
    // Height and width differ so that a swap of the two would show. The scale 0.00390625 is
    // exactly 1/256. The grids come from the output statements and do not follow the input size.
    MI_IPU_CHN chn = open(model(outputs("int16", 9, "0.00390625"), "zeros", 352, 640));
    MI_IPU_SubNet_InputOutputDesc_t d;
    ASSERT_EQ(MI_IPU_GetInOutTensorDesc(chn, &d), MI_SUCCESS);
    EXPECT_EQ(d.u32InputTensorCount, 1u);
    EXPECT_EQ(d.astInputTensorDescs[0].eElmFormat, MI_IPU_FORMAT_NV12);
    EXPECT_EQ(d.astInputTensorDescs[0].u32TensorShape[1], 352u) << "height";
    EXPECT_EQ(d.astInputTensorDescs[0].u32TensorShape[2], 640u) << "width";
    ASSERT_EQ(d.u32OutputTensorCount, 3u);
    const MI_U32 grid[3] = {8, 4, 2};
    for (int i = 0; i < 3; i++) {
        // The shape reads from index 1: anchors, grid rows, grid columns, terms. With 9 terms per
        // anchor the first output is 3 x 8 x 8 x 9.
        const MI_IPU_TensorDesc_t& o = d.astOutputTensorDescs[i];
        EXPECT_EQ(o.eElmFormat, MI_IPU_FORMAT_INT16);
        EXPECT_EQ(o.u32TensorShape[1], 3u);
        EXPECT_EQ(o.u32TensorShape[2], grid[i]);
        EXPECT_EQ(o.u32TensorShape[3], grid[i]);
        EXPECT_EQ(o.u32TensorShape[4], 9u);
        EXPECT_FLOAT_EQ(o.fScalar, 1.0f / 256);
    }
    EXPECT_STREQ(d.astOutputTensorDescs[1].name, "317");
    EXPECT_EQ(MI_IPU_GetInOutTensorDesc(chn + 1, &d), MI_ERR_UNEXIST);
}

TEST_F(Ipu, DeviceAndChannelLifeCycleRefusesWhatDoesNotExist)
{
    g_images["model"] = model(outputs());
    MI_IPUChnAttr_t attr = {0, 1, 0};
    MI_IPU_CHN chn;
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, read_image, name("model")), MI_ERR_NOT_PERM) << "no device";
    // The model needs 4096 bytes of variable buffer: 4095 is one too few, 4096 just enough.
    MI_IPU_DevAttr_t small = {4095, 16, 2, 16}, dev = {4096, 16, 2, 16};
    EXPECT_EQ(MI_IPU_CreateDevice(&dev, read_image, name("nofw"), 0), MI_ERR_UNEXIST) << "no firmware";
    ASSERT_EQ(MI_IPU_CreateDevice(&small, read_image, name("fw"), 0), MI_SUCCESS);
    EXPECT_EQ(MI_IPU_CreateDevice(&dev, read_image, name("fw"), 0), MI_ERR_BUSY) << "a second device";
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, read_image, name("model")), MI_ERR_NOT_PERM)
        << "the model needs more variable buffer than the device has";
    // Only one device can exist, so the small one has to go before the larger one is created.
    ASSERT_EQ(MI_IPU_DestroyDevice(), MI_SUCCESS);
    ASSERT_EQ(MI_IPU_CreateDevice(&dev, read_image, name("fw"), 0), MI_SUCCESS);
    ASSERT_EQ(MI_IPU_CreateCHN(&chn, &attr, read_image, name("model")), MI_SUCCESS);
    // Order matters when closing: the channel first, then the device. The refused call leaves both
    // in place, as the two destructions below still succeed.
    EXPECT_EQ(MI_IPU_DestroyDevice(), MI_ERR_BUSY) << "a channel is alive";
    EXPECT_EQ(MI_IPU_DestroyCHN(chn), MI_SUCCESS);
    EXPECT_EQ(MI_IPU_DestroyCHN(chn), MI_ERR_UNEXIST) << "twice";
    EXPECT_EQ(MI_IPU_DestroyDevice(), MI_SUCCESS);
    EXPECT_EQ(MI_IPU_DestroyDevice(), MI_ERR_UNEXIST) << "twice";
    MiIpuSimState st;
    // The counters take in successful destructions only: the device was destroyed twice, and the
    // busy and the repeated attempt do not count.
    mi_ipu_sim_get_state(&st);
    EXPECT_EQ(st.device, 0);
    EXPECT_EQ(st.channels, 0);
    EXPECT_EQ(st.deviceDestroys, 2u);
    EXPECT_EQ(st.channelDestroys, 1u);
    std::vector<std::string> log = mi_ipu_sim_log();
    // Guards the fixed indexes below. Refused calls are logged too, with their error code at the
    // end; a successful one such as log[2] has no such ending.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "MI_IPU_CreateCHN chn=-1 subnet=0 out=1 in=0 model=model failed 0xa0000009");
    EXPECT_EQ(log[1], "MI_IPU_CreateDevice max=4096 yuvW=16 yuvH=2 xrgbW=16 fw=nofw failed 0xa0000005");
    EXPECT_EQ(log[2], "MI_IPU_CreateDevice max=4095 yuvW=16 yuvH=2 xrgbW=16 fw=fw");
    EXPECT_EQ(log.back(), "MI_IPU_DestroyDevice failed 0xa0000005");
}

TEST_F(Ipu, OutputVectorsComeBackBeforeTheNextOnceAllAreOut)
{
    for (MI_U32 depth : {1u, 2u}) {
        // Drops the device and channel of the round before; open() would otherwise find a device
        // already there.
        mi_ipu_sim_reset();
        MI_IPU_CHN chn = open(model(outputs()), depth);
        MI_IPU_TensorVector_t a, b, c;
        ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &a), MI_SUCCESS);
        EXPECT_EQ(a.u32TensorCount, 3u);
        EXPECT_NE(a.astArrayTensors[0].ptTensorData[0], nullptr);
        // b is filled and looked at only when the depth allows a second vector.
        if (depth == 2) {
            ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &b), MI_SUCCESS);
            EXPECT_NE(b.astArrayTensors[0].ptTensorData[0], a.astArrayTensors[0].ptTensorData[0]);
        }
        EXPECT_EQ(MI_IPU_GetOutputTensors(chn, &c), MI_ERR_BUF_EMPTY) << "depth " << depth;
        MiIpuSimState st;
        mi_ipu_sim_get_state(&st);
        EXPECT_EQ(st.outstanding, (int)depth);
        // Handing back does not clear the caller's copy, so a can be offered again, and refused,
        // and its address still compared below.
        EXPECT_EQ(MI_IPU_PutOutputTensors(chn, &a), MI_SUCCESS);
        EXPECT_EQ(MI_IPU_PutOutputTensors(chn, &a), MI_ERR_ILLEGAL_PARAM) << "handed back twice";
        // With depth 2, b is still out, so a's buffer is the only free one at either depth and
        // must be the one handed out.
        EXPECT_EQ(MI_IPU_GetOutputTensors(chn, &c), MI_SUCCESS);
        EXPECT_EQ(c.astArrayTensors[0].ptTensorData[0], a.astArrayTensors[0].ptTensorData[0]);
    }
}

TEST_F(Ipu, InvokeReadsThePlanesThroughTheirPhysicalAddresses)
{
    MI_IPU_CHN chn = open(model(outputs(), "zeros", 64, 64));
    MI_SYS_BufInfo_t* good = frame(64, 64);
    // Half the model's height, for the case that swaps in its planes.
    MI_SYS_BufInfo_t* small = frame(64, 32);
    struct {
        const char* what;
        // Damages the prepared input in one respect. The lambdas capture nothing, as they must to
        // convert to a plain function pointer; the small frame is therefore passed in as an
        // argument.
        void (*spoil)(MI_IPU_TensorVector_t*, const MI_SYS_BufInfo_t* small);
        MI_S32 want;
    } cases[] = {
        {"as given", [](MI_IPU_TensorVector_t*, const MI_SYS_BufInfo_t*) {}, MI_SUCCESS},
        {"an empty tensor", [](MI_IPU_TensorVector_t* in, const MI_SYS_BufInfo_t*) { memset(&in->astArrayTensors[0], 0, sizeof in->astArrayTensors[0]); },
         MI_ERR_NULL_PTR},
        {"no physical addresses", [](MI_IPU_TensorVector_t* in, const MI_SYS_BufInfo_t*) {
             // The virtual addresses stay valid here, so the refusal shows that they alone are not
             // enough.
             in->astArrayTensors[0].phyTensorAddr[0] = in->astArrayTensors[0].phyTensorAddr[1] = 0;
         }, MI_ERR_ILLEGAL_PARAM},
        {"planes swapped", [](MI_IPU_TensorVector_t* in, const MI_SYS_BufInfo_t*) {
             std::swap(in->astArrayTensors[0].phyTensorAddr[0], in->astArrayTensors[0].phyTensorAddr[1]);
         }, MI_ERR_ILLEGAL_PARAM},
        {"a frame smaller than the model", [](MI_IPU_TensorVector_t* in, const MI_SYS_BufInfo_t* s) {
             // Both kinds of address change together, leaving an input that is consistent in
             // itself but too small.
             for (int p = 0; p < 2; p++) {
                 in->astArrayTensors[0].ptTensorData[p] = s->stFrameData.pVirAddr[p];
                 in->astArrayTensors[0].phyTensorAddr[p] = s->stFrameData.phyAddr[p];
             }
         }, MI_ERR_ILLEGAL_PARAM},
        {"no tensors", [](MI_IPU_TensorVector_t* in, const MI_SYS_BufInfo_t*) { in->u32TensorCount = 0; },
         MI_ERR_ILLEGAL_PARAM},
    };
    for (const auto& c : cases) {
        // A fresh input for every case keeps one case's damage out of the next.
        MI_IPU_TensorVector_t in = input_of(good), out;
        c.spoil(&in, small);
        ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS) << c.what;
        EXPECT_EQ(MI_IPU_Invoke(chn, &in, &out), c.want) << c.what;
        // The channel has a single output vector. It goes back even after a refused invocation, or
        // the next case could not get one.
        ASSERT_EQ(MI_IPU_PutOutputTensors(chn, &out), MI_SUCCESS) << c.what;
    }
    MI_IPU_TensorVector_t in = input_of(good), out;
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
    // out keeps its addresses after this, but the channel no longer counts the vector as handed
    // out.
    ASSERT_EQ(MI_IPU_PutOutputTensors(chn, &out), MI_SUCCESS);
    EXPECT_EQ(MI_IPU_Invoke(chn, &in, &out), MI_ERR_ILLEGAL_PARAM) << "an output vector already handed back";
    // in still carries the addresses of the frame freed here. The output vector is fetched anew,
    // so that only the input can be the cause of the refusal.
    mi_ipu_sim_frame_free(good);
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
    EXPECT_EQ(MI_IPU_Invoke(chn, &in, &out), MI_ERR_ILLEGAL_PARAM) << "a frame no longer mapped";
    MiIpuSimState st;
    mi_ipu_sim_get_state(&st);
    // Of all these calls only the unspoilt case counts; refused invocations leave the counter
    // alone.
    EXPECT_EQ(st.invokes, 1u);
}

TEST_F(Ipu, InjectedFaultsHitTheNthCallOfTheirName)
{
    MI_IPU_CHN chn = open(model(outputs()));
    MI_SYS_BufInfo_t* f = frame(64, 64);
    // Arms the second call from here on; the calls before and after it must succeed.
    mi_ipu_sim_fail("MI_IPU_Invoke", 2, MI_ERR_FAILED);
    MI_S32 got[3];
    for (int i = 0; i < 3; i++) {
        MI_IPU_TensorVector_t in = input_of(f), out;
        ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
        got[i] = MI_IPU_Invoke(chn, &in, &out);
        // Runs after the failed invocation as well, since a failure does not hand the vector back
        // and the depth is 1.
        MI_IPU_PutOutputTensors(chn, &out);
    }
    EXPECT_EQ(got[0], MI_SUCCESS);
    EXPECT_EQ(got[1], MI_ERR_FAILED);
    EXPECT_EQ(got[2], MI_SUCCESS);
    std::vector<std::string> log = mi_ipu_sim_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "MI_IPU_Invoke chn=0 failed 0xa0000020"), log.end());
}

struct HookSeen {
    int calls = 0;
    MI_U32 outputs = 0;
};

// Writes through a float pointer, so it suits only a model whose first output is fp32. The context
// must point to a HookSeen that lives as long as invocations may follow.
void rewrite_first(MI_IPU_CHN, const MI_IPU_SubNet_InputOutputDesc_t* desc, MI_IPU_TensorVector_t* out, void* ctx)
{
    HookSeen* seen = (HookSeen*)ctx;
    seen->calls++;
    seen->outputs = desc->u32OutputTensorCount;
    ((float*)out->astArrayTensors[0].ptTensorData[0])[0] = 42.0f;
}

TEST_F(Ipu, ProgramsFillEveryOutputAndTheHookMayRewriteThem)
{
    // The expected values are raw elements, not multiplied by the scale: 1.5 stored at a scale of
    // 1/256 is 1.5 * 256 = 384. In u8 at scale 1 the constant 300 does not fit and is held at 255.
    struct {
        const char* what;
        std::string text;
        float first, any; /* element 0 of output 0 and the last element of output 2, as floats */
    } cases[] = {
        {"zeros", model(outputs()), 0, 0},
        {"constant, fp32", model(outputs(), "constant 1.5"), 1.5f, 1.5f},
        {"constant, int16 at 1/256", model(outputs("int16", 7, "0.00390625"), "constant 1.5"), 384, 384},
        {"constant, u8 held to 255", model(outputs("u8"), "constant 300"), 255, 255},
        {"blobs on an empty frame: every term -8", model(outputs(), "blobs"), -8, -8},
    };
    for (const auto& c : cases) {
        mi_ipu_sim_reset();
        MI_IPU_CHN chn = open(c.text);
        MI_SYS_BufInfo_t* f = frame(64, 64);
        MI_IPU_TensorVector_t in = input_of(f), out;
        ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
        ASSERT_EQ(MI_IPU_Invoke(chn, &in, &out), MI_SUCCESS) << c.what;
        MI_IPU_SubNet_InputOutputDesc_t d;
        ASSERT_EQ(MI_IPU_GetInOutTensorDesc(chn, &d), MI_SUCCESS);
        const MI_IPU_TensorDesc_t& last = d.astOutputTensorDescs[2];
        // 3 anchors, 2 x 2 cells and 8 elements a row make 96 elements, so the last index is 95. A
        // row holds 7 terms but takes up 8 elements; index 95 therefore lies behind the last term
        // and shows that the filler is written as well.
        size_t lastIndex = 3 * 2 * 2 * 8 - 1;
        // Reads element i in the format of output 2. It serves for output 0 too, because outputs()
        // gives the three layers the same format.
        auto value = [&](const void* p, size_t i) {
            switch (last.eElmFormat) {
            case MI_IPU_FORMAT_INT16: return (float)((const int16_t*)p)[i];
            case MI_IPU_FORMAT_U8: return (float)((const uint8_t*)p)[i];
            default: return ((const float*)p)[i];
            }
        };
        EXPECT_EQ(value(out.astArrayTensors[0].ptTensorData[0], 0), c.first) << c.what;
        EXPECT_EQ(value(out.astArrayTensors[2].ptTensorData[0], lastIndex), c.any) << c.what;
    }
    // The last case has left a device and a channel behind, which open() below could not work
    // with.
    mi_ipu_sim_reset();
    MI_IPU_CHN chn = open(model(outputs()));
    HookSeen seen;
    mi_ipu_sim_set_invoke_hook(rewrite_first, &seen);
    MI_SYS_BufInfo_t* f = frame(64, 64);
    MI_IPU_TensorVector_t in = input_of(f), out;
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
    ASSERT_EQ(MI_IPU_Invoke(chn, &in, &out), MI_SUCCESS);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.outputs, 3u);
    // The zeros program alone would leave 0 here, so 42 proves that the hook ran after it and that
    // its change was kept.
    EXPECT_EQ(((float*)out.astArrayTensors[0].ptTensorData[0])[0], 42.0f) << "after the program";
}

TEST_F(Ipu, BlobsFindsEachBrightRectangleInTheCellOfItsCentre)
{
    /* 64 x 64, layer 0 of 8 x 8 cells (stride 8); a 40 x 28 rectangle at (10, 20) matches anchor 2 (40, 28)
     * exactly: centre (30.25, 34.25) in cell (3, 4), class from chroma 200 of 2 classes: 1. */
    MI_IPU_CHN chn = open(model(outputs("fp32", 7), "blobs"));
    // Each rectangle is x, y, width, height, luma, chroma. The second one is just as bright as the
    // first, so only its size can keep it out.
    MI_SYS_BufInfo_t* f = frame(64, 64, {{10, 20, 40, 28, 220, 200}, {0, 60, 3, 3, 220, 0}});
    MI_IPU_TensorVector_t in = input_of(f), out;
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &out), MI_SUCCESS);
    ASSERT_EQ(MI_IPU_Invoke(chn, &in, &out), MI_SUCCESS);
    const float* t = (const float*)out.astArrayTensors[0].ptTensorData[0];
    int found = 0;
    // A row is one anchor in one cell: 3 * 8 * 8 = 192 rows of 8 floats, ordered by anchor, then
    // grid row, then column.
    for (size_t r = 0; r < 3 * 8 * 8; r++) {
        // Element 4 is the object term. It is -8 where nothing was found, so a negative value
        // means an empty row.
        if (t[r * 8 + 4] < 0) continue;
        found++;
        // Worked out: (2 * 8 + 4) * 8 + 3 = 163, so the object term of this row is element 163 * 8
        // + 4 = 1308.
        EXPECT_EQ(r, (size_t)((2 * 8 + 4) * 8 + 3)) << "anchor 2, row 4, column 3";
        EXPECT_EQ(t[r * 8 + 4], 4.0f);
        // The class terms start at element 5: class 0 stays at the low value, class 1 in element 6
        // gets the high one.
        EXPECT_EQ(t[r * 8 + 5], -8.0f);
        EXPECT_EQ(t[r * 8 + 6], 4.0f) << "class 1";
        EXPECT_NEAR(t[r * 8 + 2], 0.0f, 1e-5) << "width equal to the anchor's: sigmoid 0.5";
    }
    EXPECT_EQ(found, 1) << "the 3 x 3 square is below the least size";
}

}  // namespace
