// Picture settings, stream attributes and the preview overlay against the host media pipeline, in the
// device sandbox: each setting reaches the processor or the encoder, shows in the frames that reach the
// caches (decoded here), and is written into the pipeline description; refused and failed changes leave
// the pipeline as it was. The pipeline runs in step mode: every step is one sensor tick.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fun_iav_priv.h"
#include "fun_iav_settings.h"
#include "jpeg_decode.h"
#include "md_boot.h"
#include "mi_sim.h"

namespace {

// The tests write this file before fun_iav_init and read it again after the setters, so writer and
// reader have to name the same path.
const char kLive[] = "/misc/PreloadSetting.txt";

// Opening the stream truncates the file, so a key stored by an earlier test is gone. The stream
// closes on return, which puts the text in the file before the next call reads it.
void write_file(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

// Stream 0 is the snapshot at 320 x 180 and stream 1 the preview at 256 x 144. The extra text
// lands at the end of the [config] section, so every line in it needs its own newline. Crop and
// quality keys are left out here, which is why described() gives -1 until a setter has written
// them.
void description(const std::string& extra = "")
{
    write_file(kLive,
               "[config]\nr_VideoNum=2\nr_SensorFrameRate=30\nr_Video0VencChn=0\nr_Video0Width=320\n"
               "r_Video0Height=180\nr_Video1VencChn=1\nr_Video1Width=256\nr_Video1Height=144\n"
               "r_Video1InputPort=1\n" +
                   extra);
}

// A failed ASSERT in a void helper returns from the helper alone: the test is marked failed but
// its body runs on, so a refused command shows up first through the message with the line and the
// reply.
void media(const char* line)
{
    char reply[128];
    ASSERT_EQ(mi_sim_command(line, reply, sizeof reply), 0) << line << ": " << reply;
}

void boot_stepping()
{
    // The results of mkdir are not looked at, because the directories may exist already. The
    // command file has to be in place before mi_sim_get_state, whose answer must already show step
    // mode; without it, frames would not wait for mi_sim_step.
    mkdir("/sim/media", 0755);
    mkdir("/sim/media/in", 0755);
    write_file("/sim/media/in/1.cmd", "step on\ndivp 0\n");
    MiSimState st;
    ASSERT_EQ(mi_sim_get_state(&st), 0);
    ASSERT_TRUE(st.stepMode);
}

/* A key of the description as written now (-1 when absent). */
int described(const char* key)
{
    // The file is opened afresh at each call, so the value is the one stored at this moment and
    // not one remembered from before a setter ran. Keys are given as "section:key".
    INI_HANDLE h = qz_ini_open(kLive);
    int v = qz_ini_getint(h, key, -1);
    qz_ini_close(h);
    return v;
}

MiSimState sim_state()
{
    // The state is returned by value, so a copy taken before a change can be compared with one
    // taken after it.
    MiSimState s;
    mi_sim_get_state(&s);
    return s;
}

MiSimIspState isp()
{
    MiSimIspState s;
    mi_sim_get_isp(&s);
    return s;
}

bool step_until(const std::function<bool()>& done, int maxSteps = 60)
{
    // The condition is tested before each step, so one that already holds costs no tick. The test
    // after the loop covers the last step: 60 steps give 61 tests. False means the condition did
    // not come true in that time.
    for (int i = 0; i < maxSteps; i++) {
        if (done()) return true;
        mi_sim_step(1);
    }
    return done();
}

// Holds its own copy of the JPEG bytes, because the cached frame is released as soon as it has
// been read. An empty jpeg means that no frame came.
struct Frame {
    std::vector<AV_U8> jpeg;
    AV_U32 width = 0, height = 0, seq = 0;
};

/* The newest frame of the stream whose number is above `after`, stepping until one comes. */
Frame next_frame(StreamId id, AV_U32 after)
{
    Frame out;
    step_until([&] {
        FrameInfor* f = fun_iav_get_last_frame(id);
        // No number is above UINT32_MAX, so that value needs its own test; it stands for "any
        // frame will do" and is what newest() passes.
        if (f && (f->seq > after || after == UINT32_MAX)) {
            // The copy has to be made before the release below, after which the cache's buffer is
            // no longer ours to read.
            out.jpeg.assign(f->data, f->data + f->size);
            out.width = f->width;
            out.height = f->height;
            out.seq = f->seq;
        }
        // Runs at every poll, also when the frame was too old or there was none, so a long wait
        // does not keep cached frames held.
        fun_iav_release_frame(f);
        return !out.jpeg.empty();
    });
    // When the steps run out the frame is empty, with size and number 0. Callers notice through
    // jpeg.empty() or a failed check of the width.
    return out;
}

Frame newest(StreamId id) { return next_frame(id, UINT32_MAX); }

/* A frame a few ticks after the current one: the encoder's ring holds frames made before a change. */
Frame settled(StreamId id)
{
    // Ten ticks let frames made under the old setting pass, then a frame with a higher number than
    // the newest one is awaited. If the newest is 40 after the ticks, the result is 41 or later.
    mi_sim_step(10);
    Frame f = newest(id);
    return next_frame(id, f.seq);
}

using Picture = DecodedJpeg;

Picture decode(const Frame& f) { return decode_jpeg(f.jpeg); }

/* Mean luma below the stamp band (the top 16 rows carry the frame's stamp). */
double mean_luma(const Picture& p)
{
    // The weights are those of ITU-R BT.601, which JPEG uses for its luma. A picture of 16 rows or
    // fewer leaves n at 0 and gives 0 instead of a division by zero.
    double sum = 0;
    size_t n = 0;
    for (int y = 16; y < p.height; y++)
        for (int x = 0; x < p.width; x++, n++) sum += 0.299 * p.at(x, y)[0] + 0.587 * p.at(x, y)[1] + 0.114 * p.at(x, y)[2];
    return n ? sum / n : 0;
}

/* Largest difference between the colour components of one pixel: 0 for grey pictures. */
int colour_spread(const Picture& p)
{
    // The bytes lie as R, G, B triples, so i moves by 3. A pixel of 235, 16, 16 has a spread of
    // 219. Unlike mean_luma this takes in the stamp rows too, so a low result means that those are
    // grey as well.
    int spread = 0;
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        spread = std::max(spread, (int)std::max({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]}) -
                                      (int)std::min({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]}));
    return spread;
}

// Each component is compared on its own, and the tolerance takes up the loss of JPEG coding. With
// 24, a wanted 235 accepts 211 to 255, while blue (16, 16, 235) and black (16, 16, 16) stay far
// apart.
bool near(const AV_U8* px, int r, int g, int b, int tolerance = 24)
{
    return abs(px[0] - r) <= tolerance && abs(px[1] - g) <= tolerance && abs(px[2] - b) <= tolerance;
}

// Gives each test a pipeline of its own. The description and step mode come first, then init,
// which reads the description, then start. A fatal failure in SetUp itself makes gtest skip the
// test body, but TearDown still runs.
class Image : public ::testing::Test {
protected:
    void SetUp() override
    {
        description();
        boot_stepping();
        mcu_set_selfcheck_staus(MCU_SELFCHECK_NONE);
        ASSERT_EQ(fun_iav_init(), 0);
        ASSERT_EQ(fun_iav_start(), 0);
        // Waiting for one snapshot here means that a later missing frame points to the change
        // under test and not to a pipeline that did not come up.
        ASSERT_FALSE(newest(ST_SNAPSHOT).jpeg.empty()) << "frames flow";
    }
    // The overlay test stops and deinitialises by itself, and then this runs again, so both calls
    // must bear being made twice.
    void TearDown() override
    {
        fun_iav_stop();
        fun_iav_deinit();
    }
};

TEST_F(Image, LowerQualityShrinksTheNextFramesAndIsKeptForTheNextStart)
{
    ASSERT_EQ(fun_iav_set_snapshot_quality(IQ_HIGH), 0);
    Frame high = settled(ST_SNAPSHOT);
    EXPECT_EQ(sim_state().venc[0].quality, 70u);
    // 7 is no known quality and must give the high factor. Placing it between the two low rows
    // makes the last step a real drop from 70 to 20, not a repeat of the same setting.
    const struct {
        int quality;
        unsigned factor;
    } steps[] = {{IQ_MEDIUM, 40}, {IQ_LOW, 20}, {7, 70}, {IQ_LOW, 20}};
    size_t last = high.jpeg.size();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.quality);
        ASSERT_EQ(fun_iav_set_snapshot_quality(s.quality), 0);
        Frame f = settled(ST_SNAPSHOT);
        EXPECT_EQ(sim_state().venc[0].quality, s.factor);
        // The description holds the encoder's factor and not the IQ_ number: IQ_LOW is stored as
        // 20.
        EXPECT_EQ(described("config:r_Video0Maxqp"), (int)s.factor);
        if (s.factor < 70) {
            // Less than nine tenths of the high quality size is asked for, so a chance difference
            // of a few bytes between two frames does not pass as an effect.
            EXPECT_LT(f.jpeg.size(), high.jpeg.size() * 9 / 10);
        }
        if (s.factor == 20) {
            EXPECT_LT(f.jpeg.size(), last) << "20 is smaller still than what came before";
        }
        // Each size becomes the mark for the next row: the first 20 is held against the frame at
        // 40, the second against the one at 70.
        last = f.jpeg.size();
    }
    EXPECT_EQ(sim_state().venc[1].quality, 70u) << "the preview encoder keeps its own quality";
}

TEST_F(Image, QualityRefusedByTheEncoderIsStillKeptButAnswersFailure)
{
    // The code is printed as a signed 32-bit number: 0xA0000020 is 2684354592, and less 4294967296
    // that is -1610612704, the text looked for below.
    media("fail MI_VENC_SetJpegParam 0xA0000020");
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_iav_set_snapshot_quality(IQ_LOW), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ST_SNAPSHOT MI_VENC_SetJpegParam=-1610612704"),
              std::string::npos);
    EXPECT_EQ(sim_state().venc[0].quality, 70u);
    // The wish is stored although the encoder still works at 70, so the description and the
    // encoder differ after this failure. A refused stream attribute behaves otherwise and writes
    // nothing.
    EXPECT_EQ(described("config:r_Video0Maxqp"), 20);
}

TEST_F(Image, CropAndSizeGiveFramesOfTheNewSizeAfterOneRestart)
{
    // Quality is moved away from the starting 70 first; otherwise a restart that lost the setting
    // and fell back to 70 would look the same as one that kept it.
    fun_iav_set_snapshot_quality(IQ_LOW);
    MiSimState before = sim_state();
    Frame old = newest(ST_SNAPSHOT);
    ASSERT_EQ(old.width, 320u);
    // The crop is odd on purpose, to show the alignment: 101, 51, 805, 301 must become 100, 50,
    // 800, 300 in the processor, in the description and in what the getter returns.
    StreamAttr attr = {192, 108, {AV_TRUE, 101, 51, 805, 301}};
    testing::internal::CaptureStdout();
    ASSERT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &attr), 0);
    Frame first = next_frame(ST_SNAPSHOT, old.seq);
    // Twelve more ticks fill the cache with enough frames of the new size for the count of at
    // least 10 below.
    mi_sim_step(12);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("---->skip snapshot cnt:1"), std::string::npos) << "the restarted thread skips again";

    /* Walk the cache: the old frames first, then only new ones. */
    bool seenNew = false;
    int newFrames = 0;
    for (FrameInfor* f = fun_iav_get_first_frame(ST_SNAPSHOT); f; f = fun_iav_get_next_frame(ST_SNAPSHOT, f)) {
        Frame copy;
        copy.jpeg.assign(f->data, f->data + f->size);
        // Decoding gives the size in the JPEG itself, so a record that already tells the new size
        // for an old picture is caught.
        Picture p = decode(copy);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.width, (int)f->width) << "the frame's record tells its real size";
        ASSERT_EQ(p.height, (int)f->height);
        if (f->width == 192) {
            seenNew = true;
            newFrames++;
            EXPECT_EQ(f->height, 108u);
        } else {
            EXPECT_FALSE(seenNew) << "frame " << f->seq << " of the old size after a new one";
            EXPECT_EQ(f->width, 320u);
        }
    }
    EXPECT_GE(newFrames, 10);
    EXPECT_GT(first.seq, old.seq) << "frame numbers run on";

    MiSimState now = sim_state();
    EXPECT_EQ(now.venc[0].created, before.venc[0].created + 1) << "one restart of the encoder";
    EXPECT_EQ(now.venc[0].width, 192u);
    EXPECT_EQ(now.venc[0].quality, 20u) << "the quality in force survives the restart";
    EXPECT_EQ(now.venc[1].created, before.venc[1].created) << "the preview encoder is left alone";
    EXPECT_EQ(now.vpe[0].crop.u16X, 100);
    EXPECT_EQ(now.vpe[0].crop.u16Y, 50);
    EXPECT_EQ(now.vpe[0].crop.u16Width, 800);
    EXPECT_EQ(now.vpe[0].crop.u16Height, 300);
    // The port shrinks with the share of the sensor that is cropped: 192 * 800 / 1920 = 80 wide
    // and 108 * 300 / 1080 = 30 high, while the encoder stays at 192 wide.
    EXPECT_EQ(now.vpe[0].width, 192u * 800 / 1920);
    EXPECT_EQ(now.vpe[0].height, 108u * 300 / 1080);
    const struct {
        const char* key;
        int value;
    } keys[] = {{"config:r_Video0VPECropx", 100}, {"config:r_Video0VPECropy", 50}, {"config:r_Video0VPECropw", 800},
                {"config:r_Video0VPECroph", 300}, {"config:r_Video0Width", 192},   {"config:r_Video0Height", 108}};
    for (const auto& k : keys) EXPECT_EQ(described(k.key), k.value) << k.key;
    EXPECT_EQ(newest(ST_PREVIEW).width, 256u);

    StreamAttr got;
    ASSERT_EQ(fun_iav_get_stream_attr(ST_SNAPSHOT, &got), 0);
    EXPECT_EQ(got.width, 192u);
    EXPECT_TRUE(got.crop.enable);
    // The getter answers with the aligned 800 and not the 805 asked for, so what it returns can
    // differ from what was set.
    EXPECT_EQ(got.crop.w, 800u);

    /* Back to the whole picture: the crop keys go to 0. */
    StreamAttr whole = {320, 180, {AV_FALSE, 0, 0, 0, 0}};
    ASSERT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &whole), 0);
    EXPECT_EQ(settled(ST_SNAPSHOT).width, 320u);
    // Switching the crop off writes 0 over the stored 800. If the key were left alone, the next
    // start would find the old crop again.
    EXPECT_EQ(described("config:r_Video0VPECropw"), 0);
    EXPECT_EQ(sim_state().vpe[0].crop.u16Width, 0);
    ASSERT_EQ(fun_iav_get_stream_attr(ST_SNAPSHOT, &got), 0);
    EXPECT_FALSE(got.crop.enable);
}

TEST_F(Image, CropShowsThePartOfTheScene)
{
    /* Colour bars: the left eighth is white, the right eighth black. Cropping the right quarter shows no
     * white column; the whole picture does. */
    Picture whole = decode(newest(ST_SNAPSHOT));
    // Row 100 lies well below the stamp. Each bar is 320 / 8 = 40 pixels wide in the whole
    // picture, so x 5 falls in the white one.
    ASSERT_TRUE(near(whole.at(5, 100), 235, 235, 235));
    // 1440 + 480 is exactly 1920, which is still accepted. A bar is 1920 / 8 = 240 wide on the
    // sensor, so the crop holds the last two, and each fills half of the 320 pixels: x 5 is blue,
    // x 315 black.
    StreamAttr attr = {320, 180, {AV_TRUE, 1440, 0, 480, 1080}};
    ASSERT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &attr), 0);
    Picture right = decode(settled(ST_SNAPSHOT));
    EXPECT_TRUE(near(right.at(5, 100), 16, 16, 235)) << "the blue bar";
    EXPECT_TRUE(near(right.at(315, 100), 16, 16, 16)) << "the black bar";
}

TEST_F(Image, RefusedRequestsChangeNothing)
{
    const StreamAttr refused[] = {
        {1920, 1080, {AV_TRUE, 1000, 0, 1000, 100}}, /* 2000 > 1920 */
        {1920, 1080, {AV_TRUE, 0, 1000, 100, 100}},  /* 1100 > 1080 */
        {0, 0, {AV_FALSE, 0, 0, 0, 0}},             /* the factory capture size 0 x 0 */
        {4096, 2160, {AV_FALSE, 0, 0, 0, 0}},
    };
    MiSimState before = sim_state();
    testing::internal::CaptureStdout();
    // Each request goes in as a copy, so the table can stay const while the setter gets a pointer
    // to a StreamAttr.
    for (StreamAttr a : refused) EXPECT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &a), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("crop x+w > width or y+h > height, (1000+1000) > 1920 or (0+100) > 1080"), std::string::npos)
        << out;
    MiSimState after = sim_state();
    EXPECT_EQ(after.venc[0].created, before.venc[0].created);
    EXPECT_EQ(after.vpe[0].width, before.vpe[0].width);
    EXPECT_EQ(after.vpe[0].crop.u16Width, 0);
    EXPECT_EQ(described("config:r_Video0Width"), 320);
    // The fixture's description has no crop keys, so -1 shows that the refusal came before
    // anything was stored, not that a 0 was written.
    EXPECT_EQ(described("config:r_Video0VPECropw"), -1) << "nothing written";
    EXPECT_EQ(settled(ST_SNAPSHOT).width, 320u) << "frames keep flowing";
    // The attributes themselves are valid here, which leaves the stream number as the only ground
    // for refusing.
    StreamAttr null = {320, 180, {AV_FALSE, 0, 0, 0, 0}};
    EXPECT_EQ(fun_iav_set_stream_attr(ST_NUM, &null), -1);
    EXPECT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, nullptr), -1);
}

TEST_F(Image, FailedRestartKeepsThePreviousAttributesWorking)
{
    // Each fault strikes at a different step of the restart: the port's crop, or destroying,
    // creating or starting the encoder. Wherever it stops, the old port, encoder and quality must
    // be back in force.
    const struct {
        const char* fault;
        const char* said;
    } faults[] = {
        {"fail MI_VENC_CreateChn 0xA0000020 1 0", "exec function failed 0xa0000020"},
        {"venc 0 type 5", "unsupport type 5"},
        {"fail MI_VENC_StartRecvPic 0xA0000012 1 0", "exec function failed 0xa0000012"},
        {"fail MI_VPE_SetPortCrop 0xA0000003 1 0", "exec function failed 0xa0000003"},
        {"fail MI_VENC_DestroyChn 0xA0000012 1 0", "exec function failed 0xa0000012"},
    };
    // 40 is neither the starting 70 nor the low 20, so an encoder rebuilt without the kept quality
    // would show up in the check below.
    fun_iav_set_snapshot_quality(IQ_MEDIUM);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        media(f.fault);
        Frame before = newest(ST_SNAPSHOT);
        testing::internal::CaptureStdout();
        StreamAttr attr = {160, 90, {AV_TRUE, 0, 0, 960, 540}};
        EXPECT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &attr), -1);
        Frame after = settled(ST_SNAPSHOT);
        // The capture also covers the ticks in settled(), so messages printed while frames start
        // to flow again are searched too.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(f.said), std::string::npos) << out.substr(0, 3000);
        EXPECT_GT(after.seq, before.seq) << "frames keep flowing";
        EXPECT_EQ(after.width, 320u);
        EXPECT_EQ(decode(after).width, 320);
        MiSimState st = sim_state();
        EXPECT_TRUE(st.venc[0].receiving);
        EXPECT_EQ(st.venc[0].width, 320u);
        EXPECT_EQ(st.venc[0].quality, 40u) << "quality kept";
        EXPECT_EQ(st.vpe[0].width, 320u) << "the port is put back";
        EXPECT_EQ(st.vpe[0].crop.u16Width, 0);
        EXPECT_EQ(described("config:r_Video0Width"), 320);
        // The type set by the second row would otherwise stay in force for the faults after it, so
        // it is put back at the end of each round.
        media("venc 0 type 4");
    }
}

TEST_F(Image, BrightnessMovesTheMeanLuma)
{
    const int strengths[] = {0, 50, 100};
    const unsigned levels[] = {0, 50, 100};
    double luma[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(fun_iav_set_brightness_strength(strengths[i]), 0);
        MiSimIspState s = isp();
        EXPECT_EQ(s.brightness.stManual.u32Lev, levels[i]);
        EXPECT_EQ(s.brightness.enOpType, SS_OP_TYP_MANUAL);
        EXPECT_EQ(described("config:r_BrightnessStrength"), (int)levels[i]);
        // The register checks alone would pass if the level had no effect on the picture. The luma
        // is therefore measured in a frame made after the change, and each step of 50 must lift it
        // by more than 30.
        luma[i] = mean_luma(decode(settled(ST_SNAPSHOT)));
    }
    EXPECT_GT(luma[1], luma[0] + 30) << luma[0] << " " << luma[1];
    EXPECT_GT(luma[2], luma[1] + 30) << luma[1] << " " << luma[2];
    EXPECT_EQ(fun_iav_set_brightness_strength(75), 0);
    EXPECT_EQ(isp().brightness.stManual.u32Lev, 75u);
    EXPECT_EQ(fun_iav_set_brightness_strength(300), 0) << "beyond 100 is 100";
    EXPECT_EQ(isp().brightness.stManual.u32Lev, 100u);
    // The lower bound behaves like the upper one: -4 is taken as 0 and answered with success, not
    // refused.
    EXPECT_EQ(fun_iav_set_contrast_strength(-4), 0);
    EXPECT_EQ(isp().contrast.stManual.u32Lev, 0u);
    EXPECT_EQ(described("config:r_ContrastStrength"), 0);
}

TEST_F(Image, NightTuningGivesGreyFramesAndTakesTheIrCutOut)
{
    EXPECT_GT(colour_spread(decode(newest(ST_PREVIEW))), 150) << "colour by day";
    ASSERT_EQ(fun_iav_load_daynight_bin(DNM_NIGHT), 0);
    MiSimIspState s = isp();
    EXPECT_STREQ(s.binPath, "/misc/isp_api_night0.bin");
    EXPECT_TRUE(s.night);
    EXPECT_TRUE(s.irCutRemoved);
    EXPECT_EQ(fun_iav_get_daynight_mode(), DNM_NIGHT);
    EXPECT_EQ(described("config:r_DayNightMode"), 1);
    // The limit is 16 and not 0 because JPEG coding can leave small differences between the
    // components of a grey pixel.
    EXPECT_LT(colour_spread(decode(settled(ST_SNAPSHOT))), 16);
    EXPECT_LT(colour_spread(decode(settled(ST_PREVIEW))), 16);

    ASSERT_EQ(fun_iav_load_daynight_bin(DNM_DAY), 0);
    s = isp();
    EXPECT_STREQ(s.binPath, "/misc/isp_api_day0.bin");
    EXPECT_FALSE(s.irCutRemoved);
    EXPECT_GT(colour_spread(decode(settled(ST_SNAPSHOT))), 150);

    /* An unknown mode loads the day file and is kept as day. */
    fun_iav_load_daynight_bin(DNM_NIGHT);
    EXPECT_EQ(fun_iav_load_daynight_bin((DayNightMode)3), 0);
    EXPECT_STREQ(isp().binPath, "/misc/isp_api_day0.bin");
    EXPECT_EQ(fun_iav_get_daynight_mode(), DNM_DAY);
    EXPECT_EQ(described("config:r_DayNightMode"), 0);
}

TEST_F(Image, TuningFileThatCannotBeLoadedAnswersFailure)
{
    const struct {
        const char* content; /* null: no file */
    } files[] = {{nullptr}, {"QZIQ 1\nkey 0x1234\nmode night\nircut removed\n"}, {"garbage\n"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.content ? f.content : "(none)");
        // Removes the file of the previous round, so that the row without content really meets a
        // missing file.
        unlink("/misc/isp_api_night0.bin");
        if (f.content) write_file("/misc/isp_api_night0.bin", f.content);
        unsigned loads = isp().binLoads;
        testing::internal::CaptureStdout();
        EXPECT_EQ(fun_iav_load_daynight_bin(DNM_NIGHT), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("load /misc/isp_api_night0.bin failed"),
                  std::string::npos);
        EXPECT_EQ(isp().binLoads, loads);
        EXPECT_FALSE(isp().night) << "the day tuning stays in force";
        // Mode and tuning part ways here: the mode is night although the day tuning is still
        // loaded. Code that asks for the mode cannot conclude which file is in force.
        EXPECT_EQ(fun_iav_get_daynight_mode(), DNM_NIGHT) << "the mode the MCU reported is kept";
    }
}

TEST_F(Image, SaturationAtNightSendsGreyButKeepsTheDayLevel)
{
    const struct {
        int strength, level;
    } cases[] = {{0, 5}, {25, 27}, {50, 50}, {100, 125}};
    for (const auto& c : cases) {
        ASSERT_EQ(fun_iav_set_saturation_strength(c.strength), 0);
        EXPECT_EQ(isp().saturation.stManual.u8SatAllStr, c.level);
        EXPECT_EQ(described("config:r_SaturationStrength"), c.level);
    }
    MiSimIspState s = isp();
    EXPECT_EQ(s.saturation.stManual.u8SatByYLut[2], 96) << "fields not set keep the processor's values";
    Picture day = decode(settled(ST_SNAPSHOT));
    fun_iav_set_saturation_strength(0);
    EXPECT_LT(colour_spread(decode(settled(ST_SNAPSHOT))), colour_spread(day));

    fun_iav_load_daynight_bin(DNM_NIGHT);
    ASSERT_EQ(fun_iav_set_saturation_strength(100), 0);
    // At night the processor gets 0 whatever the strength, while the description and g_stIavInfo
    // hold 125, the level for strength 100. That way the day level is not lost.
    EXPECT_EQ(isp().saturation.stManual.u8SatAllStr, 0);
    EXPECT_EQ(described("config:r_SaturationStrength"), 125);
    EXPECT_EQ(g_stIavInfo.satuStregth, 125);
}

TEST_F(Image, SharpnessAndNoiseReductionScaleFromTheTablesOfTheFirstSetting)
{
    // Read before the first setting, since these are the values that every later strength is
    // worked out from.
    MiSimIspState factory = isp();
    const struct {
        int strength;
        std::function<int(int factory)> want;
    } sharp[] = {{50, [](int f) { return f; }},
                 {100, [](int) { return 255; }},
                 {50, [](int f) { return f; }},
                 {0, [](int) { return 50; }},
                 {75, [](int f) { return (int)(f + 0.5 * (255 - f)); }}};
    for (const auto& c : sharp) {
        SCOPED_TRACE(c.strength);
        ASSERT_EQ(fun_iav_set_sharpen_strength(c.strength), 0);
        MiSimIspState s = isp();
        EXPECT_EQ(s.sharpness.enOpType, SS_OP_TYP_AUTO);
        for (int i = 0; i < MI_ISP_AUTO_NUM; i++)
            for (int k = 0; k < 6; k++)
                ASSERT_EQ(s.sharpness.stAuto[i].u8SclLUT[k], c.want(factory.sharpness.stAuto[i].u8SclLUT[k]))
                    << i << "/" << k;
        // Only the first entry of the first table goes into the description, as one number
        // standing for the whole set.
        EXPECT_EQ(described("config:r_SharpenStrength"), s.sharpness.stAuto[0].u8SclLUT[0]);
    }
    const struct {
        int strength;
        std::function<int(int factory)> want;
    } nr[] = {{50, [](int f) { return f; }}, {100, [](int) { return 15; }}, {0, [](int) { return 0; }},
              {50, [](int f) { return f; }}};
    for (const auto& c : nr) {
        SCOPED_TRACE(c.strength);
        ASSERT_EQ(fun_iav_set_2dnr_strength(c.strength), 0);
        MiSimIspState s = isp();
        for (int i = 0; i < MI_ISP_AUTO_NUM; i++)
            ASSERT_EQ(s.nrDeSpike.stAuto[i].u8BlendRatio, c.want(factory.nrDeSpike.stAuto[i].u8BlendRatio)) << i;
        EXPECT_EQ(described("config:r_2dnrStrength"), s.nrDeSpike.stAuto[0].u8BlendRatio);
    }
    // Starting from 15 makes a wrongly applied 0 visible. The fault hits the read, which comes
    // before the write, so neither the processor nor the description may change.
    fun_iav_set_2dnr_strength(100);
    media("fail MI_ISP_IQ_GetNRDeSpike 0xA0000020");
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_iav_set_2dnr_strength(0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("get 2dnr  MI_ISP_IQ_GetNRDeSpike="), std::string::npos);
    EXPECT_EQ(isp().nrDeSpike.stAuto[3].u8BlendRatio, 15) << "nothing applied";
    EXPECT_EQ(described("config:r_2dnrStrength"), 15) << "nothing written";
}

TEST_F(Image, ExposureLimitsOfTheModeInForceWithTheNightOnesKept)
{
    // 31 and 25 are the middles of their spans and give 3000 and 8192 for the night. By day those
    // are only stored, while the processor gets the fixed 4000 and 65536.
    ASSERT_EQ(fun_iav_set_expos_limit(0, 31, 25), 0);
    MiSimIspState s = isp();
    EXPECT_EQ(s.exposure.u32MaxShutterUS, 4000u) << "day limits by day";
    EXPECT_EQ(s.exposure.u32MaxSensorGain, 65536u);
    EXPECT_EQ(described("config:r_MaxShutterUS"), 3000);
    EXPECT_EQ(described("config:r_MaxSensorGain"), 8192);
    EXPECT_EQ(g_stIavInfo.maxShutter, 31u);

    fun_iav_load_daynight_bin(DNM_NIGHT);
    EXPECT_EQ(isp().exposure.u32MaxShutterUS, 4000u) << "a change of mode does not re-apply them";
    // Only this call puts the night limits in force, as the mode change before it left 4000
    // standing. Both values are out of range and are stored as the bounds used, 1 and 50.
    ASSERT_EQ(fun_iav_set_expos_limit(2, 0, 999), 0);
    s = isp();
    EXPECT_EQ(s.exposure.u32MaxShutterUS, 100u) << "shutter 0 is the shortest, never a wrapped ratio";
    EXPECT_EQ(s.exposure.u32MaxSensorGain, 32768u) << "gain 999 is the lens's top";
    EXPECT_EQ(g_stIavInfo.maxShutter, 1u);
    EXPECT_EQ(g_stIavInfo.maxGain, 50u);
    EXPECT_EQ(described("config:r_MaxShutterUS"), 100);
}

TEST_F(Image, OverlayShowsInPreviewFramesOnly)
{
    MiSimRgnState r;
    ASSERT_EQ(mi_sim_get_rgn(&r), 0);
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.region[0].format, (MI_U32)E_MI_RGN_PIXEL_FORMAT_I4);
    EXPECT_EQ(r.region[0].width, 256u);
    EXPECT_EQ(r.region[0].height, 144u);
    EXPECT_EQ(r.region[0].attachedPort, 1);
    EXPECT_EQ(r.region[0].show, 1);
    EXPECT_EQ(r.region[0].layer, 99u);
    // Index 0 is fully transparent, which is why a canvas cleared to 0 lets the picture through.
    EXPECT_EQ(r.palette[0].u8Alpha, 0);
    EXPECT_EQ(r.palette[5].u8Blue, 255);
    EXPECT_EQ(r.palette[5].u8Green, 112);
    EXPECT_EQ(r.palette[15].u8Red, 64);

    /* A band of dark red (index 8, a colour the scene does not have) across the preview picture. */
    OsdInfo* osd = &g_stIavInfo.osd;
    // The order is clear, draw, update: clearing hands out the canvas to draw on, and the drawing
    // reaches the picture with the update alone.
    ASSERT_EQ(osd_clear(osd), 0);
    // x 256 is one past the last column, and a level line leaves out its far end, so columns 0 to
    // 255 are filled. With a border of 24 the band covers rows 60 to 83, which is 256 * 24 = 6144
    // pixels.
    OsdPoint a = {0, 60}, b = {256, 60};
    osd_draw_line(osd, &a, &b, 8, 24);
    Picture notYet = decode(settled(ST_PREVIEW));
    EXPECT_FALSE(near(notYet.at(128, 72), 128, 0, 0)) << "nothing shows before the update";
    ASSERT_EQ(osd_update(osd), 0);
    ASSERT_EQ(mi_sim_get_rgn(&r), 0);
    EXPECT_EQ(r.region[0].shownPixels, 256u * 24);

    Picture preview = decode(settled(ST_PREVIEW));
    Picture snapshot = decode(settled(ST_SNAPSHOT));
    for (int x : {8, 64, 128, 200, 248}) {
        EXPECT_TRUE(near(preview.at(x, 72), 128, 0, 0)) << "preview x " << x;
        // The same spot in the larger picture: x grows by 320 / 256, so 128 becomes 160, and row
        // 72 becomes 90.
        EXPECT_FALSE(near(snapshot.at(x * 320 / 256, 90), 128, 0, 0)) << "snapshot x " << x;
    }
    EXPECT_FALSE(near(preview.at(128, 20), 128, 0, 0)) << "outside the band";

    ASSERT_EQ(osd_clear(osd), 0);
    ASSERT_EQ(osd_update(osd), 0);
    EXPECT_FALSE(near(decode(settled(ST_PREVIEW)).at(128, 72), 128, 0, 0)) << "a cleared overlay is transparent";

    // Done here and not left to TearDown, because the region count can only be checked while the
    // test still runs.
    fun_iav_stop();
    fun_iav_deinit();
    ASSERT_EQ(mi_sim_get_rgn(&r), 0);
    EXPECT_EQ(r.count, 0u) << "deinit removes the region";
}

TEST_F(Image, AdcTypeIsKeptInTheDescription)
{
    EXPECT_EQ(fun_iav_set_adc_type(1), 0);
    EXPECT_EQ(described("config:r_AdcType"), 1);
    // Going back to 0 shows that the key is rewritten; a key that was missing would read as -1.
    EXPECT_EQ(fun_iav_set_adc_type(0), 0);
    EXPECT_EQ(described("config:r_AdcType"), 0);
}

// These tests do without the fixture: they only call init, to see how the description is read, and
// start no stream.
TEST(ImageDescription, UnknownFrameTypeAndDayNightModeAreTakenAsJpegAndDay)
{
    description("r_DayNightMode=7\nr_Video0Format=9\nr_Video1Format=-3\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(fun_iav_init(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fun_iav_get_daynight_mode(), DNM_DAY);
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_SNAPSHOT].frameType, FT_JPG);
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_PREVIEW].frameType, FT_JPG);
    EXPECT_NE(out.find("day/night mode 7 unknown, day used"), std::string::npos) << out;
    EXPECT_NE(out.find("stream 0: frame type 9 unknown, JPEG used"), std::string::npos) << out;
    fun_iav_deinit();

    // Known values in the same keys must be taken as they are, which rules out that the first half
    // passed because everything falls back to day and JPEG. The deinit before it makes init read
    // the file anew.
    description("r_DayNightMode=1\nr_Video0Format=1\n");
    ASSERT_EQ(fun_iav_init(), 0);
    EXPECT_EQ(fun_iav_get_daynight_mode(), DNM_NIGHT);
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_SNAPSHOT].frameType, FT_H265);
    fun_iav_deinit();
}

TEST(ImageDescription, SettersAnswerFailureBeforeInit)
{
    // The request would be valid on a running pipeline, so the missing init is the only reason for
    // -1. That holds as long as each test before this one in the same process has ended with a
    // deinit.
    StreamAttr attr = {320, 180, {AV_FALSE, 0, 0, 0, 0}};
    EXPECT_EQ(fun_iav_set_stream_attr(ST_SNAPSHOT, &attr), -1);
    EXPECT_EQ(fun_iav_set_snapshot_quality(IQ_LOW), -1);
    EXPECT_EQ(fun_iav_set_expos_limit(0, 31, 25), -1);
    EXPECT_EQ(fun_iav_set_brightness_strength(50), -1);
    EXPECT_EQ(fun_iav_load_daynight_bin(DNM_NIGHT), -1);
}

}  // namespace
