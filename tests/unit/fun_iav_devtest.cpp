// The image pipeline against the host media pipeline and detector, in the device sandbox: frames flow
// into the caches, detections take the snapshot frame of their time into the alarm cache with its limits,
// pause and resume, the description's start-up checks. The media pipeline runs in step mode: every step is
// one sensor tick whose frames are taken by the stream thread before its detection picture goes out.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av_time.h"
#include "dla_sim.h"
#include "fun_iav_priv.h"
#include "iav_pipeline_steps.h"
#include "md_boot.h"
#include "mi_sim.h"

namespace {

using namespace iav_steps;

const char kFactory[] = "/usr/customer/config/PreloadSetting.txt";

// The defaults stand for a picture without a stamp; channel -1 cannot be mistaken for a stream.
struct Stamp {
    int ch = -1;
    unsigned seq = 0;
    unsigned long long pts = 0;
};

// Looks for the stamp text inside the picture's bytes and parses it. The bytes are not a C string,
// so the run of letters, digits, '=' and spaces is first copied into one, bounded by size, before
// sscanf reads it. The search length leaves out the key's closing NUL, which the picture need not
// contain.
Stamp stamp_of(const AV_U8* data, AV_U32 size)
{
    static const char kKey[] = "qzsim ch=";
    Stamp s;
    const AV_U8* at = std::search(data, data + size, kKey, kKey + sizeof kKey - 1);
    if (at == data + size) return s;
    std::string text;
    for (; at < data + size && (isalnum(*at) || *at == '=' || *at == ' '); at++) text += (char)*at;
    sscanf(text.c_str(), "qzsim ch=%d seq=%u pts=%llu", &s.ch, &s.seq, &s.pts);
    return s;
}

// Returns a copy of the state at the time of the call, so a condition that waits for a change has
// to call it again each time it is tested.
DlaSimState detector()
{
    DlaSimState s;
    dla_sim_get_state(&s);
    return s;
}

// One enabled region whose corners are fractions of the picture, from 0 to 1, so it covers all of
// it. The other entries stay zeroed.
AlarmAttr whole_picture_region(double threshold = 0.5)
{
    AlarmAttr a;
    memset(&a, 0, sizeof a);
    a.threshold = threshold;
    a.mode = ALARM_ROI;
    a.roi[0].id = 0;
    a.roi[0].enable = AV_TRUE;
    a.roi[0].rect = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return a;
}

class Pipeline : public ::testing::Test {
protected:
    // The order matters: the description has to be in place and the media pipeline in step mode
    // before fun_iav_init, and the region is set before a test starts the streams. Without the
    // passed MCU check, detection would not begin.
    void SetUp() override
    {
        small_description();
        boot_stepping();
        media("divp 1");
        mcu_set_selfcheck_staus(MCU_SELFCHECK_SUCCESS);
        ASSERT_EQ(fun_iav_init(), 0);
        AlarmAttr attr = whole_picture_region();
        fun_iav_set_alarm_attr(&attr);
        media("object car 0.5 0.5 0.3 0.3 0.9");
    }
    void TearDown() override
    {
        fun_iav_stop();
        fun_iav_deinit();
    }
    /* Starts and steps until detection runs and has skipped its first picture. */
    void start_detecting()
    {
        // Detection must be running before the ticks begin, because its start happens on another
        // thread. The first picture is skipped, so it takes more than one tick for detectCount to
        // rise.
        ASSERT_EQ(fun_iav_start(), 0);
        ASSERT_TRUE(wait_for([] { return detector().running == 1; })) << "detection did not start";
        ASSERT_TRUE(step_until([] { return detector().detectCount > 0; })) << "no detection";
    }
    // The pictures returned belong to the caller and go back through free_all; until then they
    // still count in alarm_count().
    std::vector<AlarmCache*> drain()
    {
        std::vector<AlarmCache*> out;
        while (AlarmCache* c = fun_iav_alarm_pop_cache()) out.push_back(c);
        return out;
    }
    void free_all(const std::vector<AlarmCache*>& v)
    {
        for (AlarmCache* c : v) fun_iav_alarm_cache_free(c);
    }
};

TEST_F(Pipeline, DetectionPictureIsTheSnapshotFrameOfItsTime)
{
    start_detecting();
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }));
    std::vector<AlarmCache*> got = drain();
    ASSERT_EQ(got.size(), 1u);
    AlarmCache* a = got[0];
    Stamp s = stamp_of(a->data, a->size);
    EXPECT_EQ(s.ch, 0) << "a snapshot-stream frame";
    // This check comes first for a reason: the times are unsigned, so an earlier frame would turn
    // the difference on the next line into a huge number.
    EXPECT_GE(s.pts, a->timeUsec);
    EXPECT_LT(s.pts - a->timeUsec, 1000000u) << "taken at or within a second after the detection";
    EXPECT_EQ(a->timeUsec, detector().lastPts) << "the picture carries the detection's time";
    EXPECT_STREQ(a->objName, "car");
    EXPECT_EQ(a->width, 160u);
    EXPECT_EQ(a->height, 96u);
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_EQ(a->data[0], 0xFF);
    EXPECT_EQ(a->data[1], 0xD8);
    free_all(got);
    EXPECT_EQ(alarm_count(), 0u);
}

TEST_F(Pipeline, SecondPictureOnlyOnceTheIntervalHasPassed)
{
    start_detecting(); /* capture:intervalMs defaults to 300 ms: ten ticks at 30 fps */
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }));
    // Nine ticks at 30 fps come to about 300 ms, which does not yet count as passed. The tenth
    // makes it about 333 ms and takes the second picture.
    mi_sim_step(9);
    EXPECT_EQ(alarm_count(), 1u) << "detections within 300 ms take no picture";
    mi_sim_step(1);
    EXPECT_EQ(alarm_count(), 2u);
    std::vector<AlarmCache*> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(got[1]->timeUsec - got[0]->timeUsec, 300000u);
    free_all(got);
}

TEST_F(Pipeline, HundredAndFirstPictureFillsTheCacheThenOverflows)
{
    start_detecting();
    // With no interval, each detection takes a picture, so the cache fills at one picture per
    // tick.
    fun_iav_set_alarm_interval(0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(step_until([] { return alarm_count() >= 101; }, 150));
    mi_sim_step(3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(alarm_count(), 101u);
    EXPECT_NE(out.find("alarm cache overflow"), std::string::npos);
    // Popping alone would not make room; the count drops to 100 once the popped picture is freed.
    fun_iav_alarm_cache_free(fun_iav_alarm_pop_cache());
    EXPECT_EQ(alarm_count(), 100u);
    mi_sim_step(1);
    EXPECT_EQ(alarm_count(), 101u) << "room again after one picture left";
}

TEST_F(Pipeline, FourteenMegabytesFillTheCacheBeforeAHundredPictures)
{
    media("pad 1000000");
    start_detecting();
    fun_iav_set_alarm_interval(0);
    testing::internal::CaptureStdout();
    // At a million bytes a picture, fourteen make 14000000, still within 14680064, and the
    // fifteenth passes it. The remaining ticks then overflow, long before the limit on the number
    // of pictures matters.
    mi_sim_step(25);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("alarm cache overflow"), std::string::npos);
    AV_U32 count = alarm_count(), size = g_stIavInfo.alarmCacheSize;
    EXPECT_LT(count, 20u);
    std::vector<AlarmCache*> got = drain();
    ASSERT_EQ(got.size(), count);
    AV_U32 last = got.back()->size;
    EXPECT_GT(size, 14680064u) << "passed by one picture at most";
    // The limit is checked before an insert, so the total without the last picture must lie within
    // it, even though the full total does not.
    EXPECT_LE(size - last, 14680064u) << "the last one came while the cache was within 14 MiB";
    free_all(got);
}

TEST_F(Pipeline, PauseEmptiesEveryCacheUntilResume)
{
    start_detecting();
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }));
    // The pause clears both frame caches and the alarm cache, so the frames and pictures gathered
    // so far are gone when it returns.
    ASSERT_EQ(fun_iav_pause(), 0);
    EXPECT_TRUE(fun_get_iav_status());
    EXPECT_EQ(fun_iav_get_last_frame(ST_SNAPSHOT), nullptr);
    EXPECT_EQ(fun_iav_get_last_frame(ST_PREVIEW), nullptr);
    EXPECT_EQ(fun_iav_alarm_pop_cache(), nullptr);
    EXPECT_EQ(alarm_count(), 0u);
    EXPECT_EQ(g_stIavInfo.alarmCacheSize, 0u);
    // The five steps below still tick the sensor. Comparing with this count shows that their
    // pictures do not reach the detector.
    unsigned long long detections = detector().detectCount;
    mi_sim_step(5);
    EXPECT_EQ(fun_iav_get_first_frame(ST_SNAPSHOT), nullptr) << "no frame enters while paused";
    EXPECT_EQ(fun_iav_get_first_frame(ST_PREVIEW), nullptr);
    EXPECT_EQ(alarm_count(), 0u);
    EXPECT_EQ(detector().detectCount, detections) << "no detection while paused";

    ASSERT_EQ(fun_iav_resume(), 0);
    EXPECT_FALSE(fun_get_iav_status());
    /* The threads take up again within their 100 ms pause sleep and drain what the pipeline kept. */
    ASSERT_TRUE(wait_for([] {
        // Frames from the paused ticks are still queued at both encoder channels and at the
        // detection port. The test steps on once all three queues are empty, so that new ticks do
        // not land on top of that backlog.
        MiSimState st;
        mi_sim_get_state(&st);
        return st.venc[0].queued == 0 && st.venc[1].queued == 0 && st.divpQueued == 0;
    }));
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }));
    FrameInfor* f = fun_iav_get_last_frame(ST_PREVIEW);
    ASSERT_NE(f, nullptr);
    fun_iav_release_frame(f);
    free_all(drain());
}

TEST_F(Pipeline, LateReportStillFindsItsFrameWhileItIsCached)
{
    media("set dla.delay_ms 1500");
    start_detecting();
    // start_detecting returns as soon as the detector has taken the picture, 1.5 s before its
    // report. No tick follows, so the frame of that time is still cached when the report comes,
    // and its stamp matches the detection's time exactly.
    unsigned long long pts = detector().lastPts;
    EXPECT_EQ(alarm_count(), 0u) << "not before the report";
    ASSERT_TRUE(wait_for([] { return alarm_count() > 0; }, 10000)) << "the report never came";
    std::vector<AlarmCache*> got = drain();
    EXPECT_EQ(got[0]->timeUsec, pts);
    EXPECT_EQ(stamp_of(got[0]->data, got[0]->size).pts, pts);
    free_all(got);
}

TEST_F(Pipeline, ReportAfterItsFramesLeftTheCacheIsTooLate)
{
    media("set dla.delay_ms 3000");
    start_detecting();
    // With the object gone, the ticks below bring no further detections, so the one delayed report
    // is the one being judged.
    media("scene clear");
    /* 230 more snapshot frames: the 181 kept start about 1.6 s after the detection. */
    auto begin = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    mi_sim_step(230);
    // The report is due 3000 ms after the detection. If the 230 steps take 2500 ms or more, it may
    // arrive while its frame is still cached, and the case would prove nothing; it is then skipped
    // rather than failed.
    bool inTime = std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(2500);
    ASSERT_TRUE(wait_for([] { return detector().reported > 0; }, 10000));
    // Leaves the callback time to finish and print its message before the output is collected.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string out = testing::internal::GetCapturedStdout();
    if (!inTime) GTEST_SKIP() << "the steps took longer than the report's delay";
    EXPECT_NE(out.find("catch but too late [1]s"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(alarm_count(), 0u);
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), 0u) << "a miss leaves the last capture time";
}

TEST_F(Pipeline, SettingsChangeRestartsDetectionWhichSkipsItsFirstPictureAgain)
{
    start_detecting();
    testing::internal::CaptureStdout();
    AlarmAttr attr = whole_picture_region(0.95);
    fun_iav_set_alarm_attr(&attr);
    // The first start was init number one, so the count of 2 means that the detector has come up
    // again with the new settings. The detection count is read after that, so that pictures taken
    // before the restart do not enter the comparison.
    ASSERT_TRUE(wait_for([] { return detector().initCount == 2; }));
    unsigned long long before = detector().detectCount;
    mi_sim_step(1);
    EXPECT_EQ(detector().detectCount, before) << "the first picture after the restart is skipped";
    mi_sim_step(1);
    EXPECT_EQ(detector().detectCount, before + 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-------------->skip frame Cnt:1"), std::string::npos);
    EXPECT_EQ(detector().uninitCount, 1);
    EXPECT_FLOAT_EQ(detector().threshold, 0.9f) << "0.95 reaches the detector clamped";
}

TEST_F(Pipeline, DetectionWaitsForTheMcuCheck)
{
    mcu_set_selfcheck_staus(MCU_SELFCHECK_NONE);
    ASSERT_EQ(fun_iav_start(), 0);
    mi_sim_step(5);
    // Gives the detection thread real time in which it could start, so that the zero below means
    // it is waiting and not merely slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(detector().initCount, 0);
    FrameInfor* f = fun_iav_get_last_frame(ST_SNAPSHOT);
    EXPECT_NE(f, nullptr) << "frames flow meanwhile";
    fun_iav_release_frame(f);
    mcu_set_selfcheck_staus(MCU_SELFCHECK_SUCCESS);
    EXPECT_TRUE(wait_for([] { return detector().running == 1; }));
}

TEST_F(Pipeline, FirstSnapshotFrameOfEveryStreamStartIsDropped)
{
    // Lists the encoder's sequence numbers of the cached frames from oldest to newest, read from
    // the stamps in the pictures.
    auto seqs = [](StreamId id) {
        std::vector<unsigned> out;
        for (FrameInfor* f = fun_iav_get_first_frame(id); f; f = fun_iav_get_next_frame(id, f))
            out.push_back(stamp_of(f->data, f->size).seq);
        return out;
    };
    ASSERT_EQ(fun_iav_start(), 0);
    ASSERT_TRUE(step_until([] { return g_stIavInfo.streamInfo[ST_SNAPSHOT].frameNum >= 3; }));
    fun_iav_stop();
    ASSERT_EQ(fun_iav_start(), 0);
    std::vector<unsigned> before = seqs(ST_SNAPSHOT);
    // The stop keeps the cached frames, so the new ones are appended behind them, and
    // snap[before.size()] further down is the first frame after the restart.
    ASSERT_TRUE(step_until([&] { return g_stIavInfo.streamInfo[ST_SNAPSHOT].frameNum >= before.size() + 2; }));
    std::vector<unsigned> snap = seqs(ST_SNAPSHOT), prev = seqs(ST_PREVIEW);
    ASSERT_GE(snap.size(), 5u);
    EXPECT_GE(snap[0], 1u) << "the encoder's first frame is not kept";
    // The encoder keeps counting across the restart. If the last frame kept was number 3, then 4
    // is dropped and 5 is the next one in the cache, a step of 2.
    EXPECT_EQ(snap[before.size()], snap[before.size() - 1] + 2) << "one frame dropped after the restart";
    for (size_t i = 1; i < prev.size(); i++) EXPECT_EQ(prev[i], prev[i - 1] + 1) << "preview frames are all kept";
}

TEST_F(Pipeline, InvalidDetectionTimeIsReplacedByTheWallClock)
{
    // The media clock stands at 5 s after zero, which is not a plausible date. The frames keep
    // that time in their stamps, while the picture's timeUsec must be close to the system clock.
    media("clock 5000000"); /* a media clock that was never synced */
    start_detecting();
    ASSERT_TRUE(step_until([] { return alarm_count() > 0; }));
    std::vector<AlarmCache*> got = drain();
    unsigned long long now = av_get_systime_ms() * 1000ULL;
    EXPECT_LT(stamp_of(got[0]->data, got[0]->size).pts, 10000000u);
    // The ten seconds are added on this side because the values are unsigned, so no subtraction
    // can wrap.
    EXPECT_GT(got[0]->timeUsec + 10000000u, now);
    EXPECT_LE(got[0]->timeUsec, now);
    free_all(got);
}

TEST_F(Pipeline, SyncSetsTheMediaClockAndTheLastCaptureTime)
{
    ASSERT_EQ(fun_iav_start(), 0);
    const AV_U64 base = 1800000000ULL * 1000000ULL;
    fun_iav_sync_pts(base);
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), base);
    mi_sim_step(3);
    FrameInfor* f = fun_iav_get_last_frame(ST_PREVIEW);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(f->timestamp, base);
    // Three ticks at 30 fps are about 0.1 s, so the frame must lie within the first second after
    // the new base.
    EXPECT_LT(f->timestamp, base + 1000000);
    fun_iav_release_frame(f);
    media("fail MI_SYS_SyncPts 0xA0000020");
    testing::internal::CaptureStdout();
    fun_iav_sync_pts(base + 5);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MI_SYS_SyncPts failed"), std::string::npos);
    // The failed call asked for base + 5. The last capture time follows the media clock, so it
    // moves when the sync succeeds and stays at base here.
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), base);
}

TEST_F(Pipeline, EncoderErrorsCostTheirFrameAndTheStreamGoesOn)
{
    ASSERT_EQ(fun_iav_start(), 0);
    mi_sim_step(2);
    media("fail MI_VENC_GetStream 0xA0000020 1 1");
    media("fail MI_VENC_Query nopacks 1 1");
    testing::internal::CaptureStdout();
    mi_sim_step(3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MI_VENC_GetStream failed with 0xa0000020! "), std::string::npos) << out;
    // The query itself succeeds but reports no packs, which is why the message carries the code 0.
    EXPECT_NE(out.find("MI_VENC_Query chn[1] failed with 0! "), std::string::npos) << out;
    // A preview cache capped at 3 holds at most 4 frames, so reaching 4 shows that it fills up
    // again after the errors.
    EXPECT_TRUE(step_until([] { return g_stIavInfo.streamInfo[ST_PREVIEW].frameNum >= 4; }));
    MiSimState st;
    mi_sim_get_state(&st);
    EXPECT_EQ(st.venc[1].taken, 0u) << "every frame taken went back to the encoder";
}

// A return of -1 does not mean that nothing is running: both encoder streams have been started,
// and they still need the fun_iav_stop in TearDown.
TEST_F(Pipeline, StartWithoutTheDetectionPortKeepsTheStreamsButNoDetection)
{
    media("fail MI_SYS_GetFd 0xA0000020");
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_iav_start(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("exec function failed 0xa0000020"), std::string::npos);
    ASSERT_TRUE(step_until([] { return g_stIavInfo.streamInfo[ST_SNAPSHOT].frameNum > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(detector().initCount, 0);
}

int g_seen = 0;
// Counts a call only if the frame has bytes and the pointer given at registration comes back
// unchanged, here the address of the counter itself.
void count_frame(FrameInfor* f, void* priv)
{
    if (f && f->size && priv == &g_seen) g_seen++;
}

TEST_F(Pipeline, ListenersSeeEveryFrameKept)
{
    ASSERT_EQ(fun_iav_add_listener(count_frame, &g_seen), 0);
    ASSERT_EQ(fun_iav_start(), 0);
    mi_sim_step(4);
    // Four ticks give 4 preview frames and 4 - 1 = 3 snapshot frames, because the dropped first
    // one is not announced to listeners either.
    ASSERT_TRUE(wait_for([] { return g_seen == 7; })) << g_seen << ": 3 snapshot frames after the first, 4 preview";
    fun_iav_del_listener(count_frame);
    mi_sim_step(2);
    EXPECT_EQ(g_seen, 7);
}

/* Start-up and shutdown checks of the description (no streaming). */
TEST(IavDescription, WrongStreamCountRestoresTheFactoryCopy)
{
    // A description with one stream does not fit the two the service needs. Init does not fail on
    // it: it copies the factory file over the live one, reads again and goes on with those values.
    small_description(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(fun_iav_init(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("stream num error, reset to default"), std::string::npos);
    EXPECT_EQ(read_file(kLive), read_file(kFactory));
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_SNAPSHOT].width, 1920u) << "read again from the restored copy";
    fun_iav_deinit();
}

TEST(IavDescription, ReadsEachStreamsGeometryUnderItsEncoderChannel)
{
    // The two channels are crossed on purpose. Video 1 names channel 0, so its width, port and
    // frame rate land in the snapshot record, and video 0 lands in the preview record. The vencChn
    // field follows the video number instead, so the snapshot record holds the 1 from
    // r_Video0VencChn. Keys left out take their defaults, such as the height of 1080.
    write_file(kLive, "[config]\nr_VideoNum=2\nr_DayNightMode=1\nr_Video0VencChn=1\nr_Video1VencChn=0\n"
                      "r_Video0Width=640\nr_Video1Width=800\nr_Video1InputPort=3\nr_Video1EncFrameRate=15\n");
    ASSERT_EQ(fun_iav_init(), 0);
    const StreamInfo& snap = g_stIavInfo.streamInfo[ST_SNAPSHOT];
    EXPECT_EQ(snap.vencChn, 1u);
    EXPECT_EQ(snap.width, 800u);
    EXPECT_EQ(snap.inputPort, 3u);
    EXPECT_EQ(snap.desFps, 15u);
    EXPECT_EQ(snap.height, 1080u);
    EXPECT_EQ(snap.maxFrameNum, 180u);
    EXPECT_EQ(snap.maxCacheSize, 44040192u);
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_PREVIEW].width, 640u);
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_PREVIEW].inputPort, 0u) << "default: the encoder channel";
    EXPECT_EQ(g_stIavInfo.streamInfo[ST_PREVIEW].maxFrameNum, 3u);
    EXPECT_EQ(g_stIavInfo.colorMode, DNM_NIGHT);
    EXPECT_TRUE(g_stIavInfo.bDlaMode.load());
    fun_iav_deinit();
}

TEST(IavDescription, ResetFlagRestoresTheFactoryCopyAtDeinit)
{
    small_description();
    ASSERT_EQ(fun_iav_init(), 0);
    // The flag is written after init, so it is the deinit that acts on it.
    write_file("/config/ResetFlag", "");
    fun_iav_deinit();
    EXPECT_EQ(read_file(kLive), read_file(kFactory));
}

TEST(IavDescription, WithoutResetFlagDeinitKeepsTheDescription)
{
    small_description();
    // Read before init, so that a rewrite by either init or deinit would show up in the
    // comparison.
    std::string before = read_file(kLive);
    ASSERT_EQ(fun_iav_init(), 0);
    fun_iav_deinit();
    EXPECT_EQ(read_file(kLive), before);
}

// The getters answer null for an empty cache, for a stream id out of range and for a missing
// previous frame. Releasing null is allowed, so a caller may hand back the result of a getter
// without testing it.
TEST(IavFrames, LastFrameOfAnEmptyCacheIsNull)
{
    small_description();
    ASSERT_EQ(fun_iav_init(), 0);
    EXPECT_EQ(fun_iav_get_last_frame(ST_SNAPSHOT), nullptr);
    EXPECT_EQ(fun_iav_get_last_frame((StreamId)7), nullptr);
    EXPECT_EQ(fun_iav_get_next_frame(ST_SNAPSHOT, nullptr), nullptr);
    fun_iav_release_frame(nullptr);
    fun_iav_deinit();
}

}  // namespace
