// Frame caches, the alarm cache and the detection callback's rules, on the service's own records (no media
// pipeline, no device paths).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fun_iav_priv.h"

namespace {

// Times in these cases are in microseconds, so kSec / 10 is the 100 ms spacing between frames in
// the timed cases.
const AV_U64 kSec = 1000000;
const AV_U64 kBase = 1700000000ULL * kSec; /* a valid wall-clock time */

/* A cache of its own, with small caps where a case asks for them. */
class StreamCache : public ::testing::Test {
protected:
    // The record is cleared before iav_cache_setup so that the fields not set here start from
    // zero. The last two arguments are the caps: 180 frames and 44040192 bytes, which is 42 MiB. A
    // case that needs smaller caps tears this cache down and sets it up again.
    void SetUp() override
    {
        memset((void*)&stream, 0, sizeof stream);
        stream.width = 320;
        stream.height = 180;
        stream.frameType = FT_JPG;
        iav_cache_setup(&stream, ST_SNAPSHOT, 180, 44040192);
    }
    void TearDown() override { iav_cache_teardown(&stream); }

    // The cache owns the node once it is pushed, and a later push may evict it, so the returned
    // pointer is good only until then. The fill is the low byte of the time in milliseconds: kBase
    // gives 0, kBase + 100 ms gives 100 and kBase + 300 ms gives 300 & 0xFF = 44, which lets a
    // payload be matched to its frame.
    FrameNode* push(AV_U64 ts, AV_U32 size = 64)
    {
        FrameNode* n = iav_frame_node_new(&stream, size, ts);
        EXPECT_NE(n, nullptr);
        memset(n->frameInfo.data, (int)(ts / 1000 & 0xFF), size);
        EXPECT_EQ(iav_cache_push(&stream, n), 0);
        return n;
    }
    // Walks the list from the oldest arrival to the newest and copies the times under frameMutex,
    // so the result can be compared after the lock is gone.
    std::vector<AV_U64> times()
    {
        std::vector<AV_U64> out;
        MUTEX_LOCK(&stream.frameMutex);
        AvDList* pos;
        AV_DLIST_FOR_EACH(pos, &stream.frameList)
        {
            out.push_back(AV_DLIST_ENTRY(pos, FrameNode, node)->frameInfo.timestamp);
        }
        MUTEX_UNLOCK(&stream.frameMutex);
        return out;
    }

    StreamInfo stream;
};

TEST_F(StreamCache, KeepsArrivalOrderAndHandsOutNewestOldestAndNext)
{
    /* Frames arrive in encoder order; a late timestamp does not reorder the cache. */
    const AV_U64 arrivals[] = {kBase + 300, kBase + 100, kBase + 200};
    for (AV_U64 t : arrivals) push(t);
    EXPECT_EQ(times(), std::vector<AV_U64>(std::begin(arrivals), std::end(arrivals)));

    FrameInfor* newest = iav_cache_take_newest(&stream);
    FrameInfor* oldest = iav_cache_take_oldest(&stream);
    ASSERT_TRUE(newest && oldest);
    EXPECT_EQ(newest->timestamp, kBase + 200) << "newest is the last frame in, whatever its time";
    EXPECT_EQ(oldest->timestamp, kBase + 300);
    EXPECT_EQ(newest->width, 320u);
    EXPECT_EQ(newest->type, FT_JPG);

    // The next frame is found by sequence number, not by time. Here it is the middle arrival,
    // kBase + 100, although its timestamp is lower than that of the oldest frame.
    FrameInfor* next = iav_cache_take_after(&stream, oldest->seq);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->seq, oldest->seq + 1);
    EXPECT_EQ(iav_cache_take_after(&stream, newest->seq), nullptr) << "nothing after the newest";
    // A taken frame is held for its taker, so each one is given back before the fixture tears the
    // cache down.
    for (FrameInfor* f : {newest, oldest, next}) iav_cache_release(&stream, f);
}

TEST_F(StreamCache, FullCacheDropsOneOldestPerPushAndHoldsCapPlusOne)
{
    // SetUp has already built a cache with the large caps, so it goes first. With a cap of 3, the
    // fourth push still finds 3 frames and drops none; the fifth and sixth each find 4, drop one
    // and insert one, which leaves the frames from +200 to +500.
    iav_cache_teardown(&stream);
    iav_cache_setup(&stream, ST_PREVIEW, 3, 1 << 20);
    for (int i = 0; i < 6; i++) push(kBase + i * 100);
    EXPECT_EQ(stream.frameNum, 4u) << "the cap is checked before the insert: 3 + 1 frames";
    EXPECT_EQ(times(), (std::vector<AV_U64>{kBase + 200, kBase + 300, kBase + 400, kBase + 500}));
    EXPECT_EQ(stream.cacheSize, 4u * 64);
}

TEST_F(StreamCache, ByteCapDropsOldestAndMayBePassedByOneFrame)
{
    // With 60-byte frames and a cap of 100, the second push finds 60 bytes and goes in, making
    // 120. The third and fourth each find 120, drop the oldest and come back to 120.
    iav_cache_teardown(&stream);
    iav_cache_setup(&stream, ST_SNAPSHOT, 180, 100);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; i++) push(kBase + i, 60);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stream.frameNum, 2u);
    EXPECT_EQ(stream.cacheSize, 120u) << "up to one frame over the byte cap";
    EXPECT_NE(out.find("ID 0: cache size 120 > max cache size 100 discard first frame"), std::string::npos) << out;
}

TEST_F(StreamCache, HeldFrameOutlivesEvictionAndStaysCountedUntilReleased)
{
    // With a cap of 1, the first two frames fit and the third push evicts the first one, which is
    // held. Eviction takes it off the list at once, but its memory and its 64 bytes in cacheSize
    // go at the release: 192 bytes before it, 128 after.
    iav_cache_teardown(&stream);
    iav_cache_setup(&stream, ST_PREVIEW, 1, 1 << 20);
    push(kBase);
    FrameInfor* held = iav_cache_take_oldest(&stream);
    ASSERT_NE(held, nullptr);
    push(kBase + 1);
    push(kBase + 2); /* evicts the held frame */
    EXPECT_EQ(times(), (std::vector<AV_U64>{kBase + 1, kBase + 2}));
    EXPECT_EQ(stream.cacheSize, 3u * 64) << "the held frame's bytes stay counted";
    EXPECT_EQ(held->data[0], (AV_U8)(kBase / 1000 & 0xFF)) << "the held frame is still valid";
    iav_cache_release(&stream, held);
    EXPECT_EQ(stream.cacheSize, 2u * 64);
}

TEST_F(StreamCache, ClearEmptiesAndFreesHeldFramesAtTheirRelease)
{
    push(kBase);
    push(kBase + 1);
    FrameInfor* held = iav_cache_take_newest(&stream);
    testing::internal::CaptureStdout();
    // The unheld frame is freed here and its 64 bytes leave the count. The held one leaves the
    // list too, but its 64 bytes stay until its holder releases it, and the log line reports that
    // one holder.
    iav_cache_clear(&stream);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stream.frameNum, 0u);
    EXPECT_TRUE(times().empty());
    EXPECT_NE(out.find("has 1 used the frame, maybe memleak"), std::string::npos) << out;
    EXPECT_EQ(stream.cacheSize, 64u);
    iav_cache_release(&stream, held);
    EXPECT_EQ(stream.cacheSize, 0u);
}

TEST_F(StreamCache, ClearBeforeDropsUnheldFramesOlderThanOneSecondBeforePts)
{
    // There are 21 frames and the limit is 2.0 s - 1 s = 1.0 s. Ten frames are older, but the one
    // at 0.0 s is held, so nine go and 12 stay. The scan has to pass over the held frame to reach
    // the others, and the frame at exactly 1.0 s is kept.
    for (int i = 0; i <= 20; i++) push(kBase + i * kSec / 10); /* 0.0 s .. 2.0 s */
    FrameInfor* held = iav_cache_take_oldest(&stream);
    iav_cache_clear_before(&stream, kBase + 2 * kSec);
    std::vector<AV_U64> t = times();
    ASSERT_EQ(t.size(), 12u) << "the held 0.0 s frame and 1.0 s .. 2.0 s";
    EXPECT_EQ(t[0], kBase);
    EXPECT_EQ(t[1], kBase + kSec);
    iav_cache_release(&stream, held);
}

TEST_F(StreamCache, FrameIsItsPacksBytesFromOffsetToEndOneAfterTheOther)
{
    MI_U8 a[] = {9, 9, 9, 'J', 'P'}, b[] = {8, 8, 'E', 'G'};
    MI_VENC_Pack_t packs[2];
    memset(packs, 0, sizeof packs);
    // A pack's payload runs from its offset to its length: bytes 3 to 4 of a are "JP" and bytes 2
    // to 3 of b are "EG". The leading 9s and 8s must not show up in the frame.
    packs[0] = {a, 0, 3, sizeof a, kBase + 7};
    packs[1] = {b, 0, 2, sizeof b, kBase + 9};
    MI_VENC_Stream_t st;
    memset(&st, 0, sizeof st);
    st.pstPack = packs;
    st.u32PackCount = 2;
    FrameNode* n = iav_frame_from_stream(&stream, &st);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string((char*)n->frameInfo.data, n->frameInfo.size), "JPEG");
    EXPECT_EQ(n->frameInfo.timestamp, kBase + 7) << "the first pack's time";
    EXPECT_EQ(n->frameInfo.id, ST_SNAPSHOT);
    // This node was not pushed to a cache, so the test frees it itself.
    iav_frame_node_free(n);

    // The offset 5 is past the length 4. Both are unsigned, so a plain subtraction would wrap to a
    // huge size; the whole frame is refused instead.
    packs[1].u32Offset = 5; /* end before start */
    EXPECT_EQ(iav_frame_from_stream(&stream, &st), nullptr);
    // Each pack now starts exactly at its end. That is a valid range of no bytes, and it is the
    // total of zero that gets the frame refused.
    packs[1] = {b, 0, 4, 4, kBase};
    packs[0] = {a, 0, 5, 5, kBase};
    EXPECT_EQ(iav_frame_from_stream(&stream, &st), nullptr) << "a frame without bytes";
}

/* Take by time, with the alarm cache of the service's record. */
class TakeByTime : public StreamCache {
protected:
    // The alarm cache lives in the global g_stIavInfo, not in the fixture, so what is set here has
    // to be undone in TearDown or it would carry over into the next case. The flag is set by hand
    // because fun_iav_init is not called in these cases.
    void SetUp() override
    {
        StreamCache::SetUp();
        alarm_cache_setup();
        g_stIavInfo.bInit = true;
    }
    void TearDown() override
    {
        g_stIavInfo.bInit = false;
        alarm_cache_teardown();
        StreamCache::TearDown();
    }
    // Empties the alarm cache, oldest picture first. The popped pictures then belong to the
    // caller, who must free each one with fun_iav_alarm_cache_free, since they count against the
    // limits until then.
    std::vector<AlarmCache*> drain()
    {
        std::vector<AlarmCache*> out;
        while (AlarmCache* c = fun_iav_alarm_pop_cache()) out.push_back(c);
        return out;
    }
};

// Frames older than pts are dropped on the way, and the frame found stays cached. For +0.05 s the
// frame at +0.0 s goes and +0.1 s is found, leaving 9; past the newest all ten go and nothing is
// found. Before the oldest frame nothing is dropped, and the gap must be under one second: 999999
// us is a hit, 1000000 us is too late.
TEST_F(TakeByTime, FindsTheFrameAtOrWithinASecondAfterPts)
{
    struct Case {
        const char* name;
        AV_S64 ptsOffset; /* from the oldest frame */
        bool found;
        AV_U64 foundOffset;
        size_t left; /* frames left in the cache */
        bool tooLate;
    };
    /* Frames at +0.0 s, +0.1 s, ... +0.9 s. */
    const Case cases[] = {
        {"exact time", 0, true, 0, 10, false},
        {"between frames", 50000, true, 100000, 9, false},
        {"half a second before the oldest", -500000, true, 0, 10, false},
        {"999999 us before the oldest", -999999, true, 0, 10, false},
        {"one second before the oldest", -1000000, false, 0, 10, true},
        {"1.5 s before the oldest", -1500000, false, 0, 10, true},
        {"after the newest", 1500000, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iav_cache_clear(&stream);
        // The size tells the frames apart: a hit at +0.1 s has index 100000 / 100000 = 1, so its
        // picture must be 101 bytes long.
        for (int i = 0; i < 10; i++) push(kBase + i * kSec / 10, 100 + i);
        // The sum is signed because some offsets are negative.
        AV_U64 pts = (AV_U64)((AV_S64)kBase + c.ptsOffset);
        testing::internal::CaptureStdout();
        FrameInfor* f = iav_cache_take_by_time(&stream, pts, "car");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(f != nullptr, c.found);
        EXPECT_EQ(times().size(), c.left);
        EXPECT_EQ(out.find("catch but too late [1]s") != std::string::npos, c.tooLate) << out;
        // A hit puts exactly one picture into the alarm cache, and a miss puts in none.
        std::vector<AlarmCache*> got = drain();
        ASSERT_EQ(got.size(), c.found ? 1u : 0u);
        if (c.found) {
            AlarmCache* a = got[0];
            int index = (int)(c.foundOffset / (kSec / 10));
            EXPECT_EQ(a->size, 100u + index) << "the picture is the frame found";
            EXPECT_EQ(a->timeUsec, pts) << "the picture carries the detection's time";
            EXPECT_STREQ(a->objName, "car");
            EXPECT_EQ(a->width, 320u);
            EXPECT_EQ(a->data[0], (AV_U8)((kBase + c.foundOffset) / 1000 & 0xFF));
        }
        for (AlarmCache* a : got) fun_iav_alarm_cache_free(a);
        EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 0u);
    }
}

TEST_F(TakeByTime, HeldOlderFramesStayWhileUnheldOnesAreFreed)
{
    for (int i = 0; i < 5; i++) push(kBase + i * kSec / 10);
    FrameInfor* held = iav_cache_take_oldest(&stream);
    // The search drops the frames at +0.1 s and +0.2 s but has to leave the held one at +0.0 s, so
    // the list afterwards has a gap in its times.
    ASSERT_NE(iav_cache_take_by_time(&stream, kBase + 3 * kSec / 10, "x"), nullptr);
    EXPECT_EQ(times(), (std::vector<AV_U64>{kBase, kBase + 3 * kSec / 10, kBase + 4 * kSec / 10}));
    iav_cache_release(&stream, held);
    for (AlarmCache* a : drain()) fun_iav_alarm_cache_free(a);
}

TEST_F(TakeByTime, AlarmCacheTakes101PicturesThenOverflowsUntilOneIsFreed)
{
    AV_U8 jpeg[32] = {0xFF, 0xD8};
    for (int i = 0; i < 101; i++) alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, (AV_U32)i, kBase, "car");
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 101u) << "taken while at most 100 before the insert";
    testing::internal::CaptureStdout();
    alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, 101, kBase, "car");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("alarm cache overflow"), std::string::npos);
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 101u);

    AlarmCache* first = fun_iav_alarm_pop_cache();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 0u) << "oldest first";
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 101u) << "a popped picture counts until freed";
    alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, 102, kBase, "car");
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 101u) << "still full";
    // The free, not the pop, makes room: the count falls from 101 to 100, the next insert passes
    // the check and brings it back to 101.
    fun_iav_alarm_cache_free(first);
    alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, 103, kBase, "car");
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 101u) << "accepted again after one free";
    EXPECT_EQ(g_stIavInfo.alarmCacheSize, 101u * sizeof jpeg);
    alarm_clear_cache();
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 0u);
    EXPECT_EQ(g_stIavInfo.alarmCacheSize, 0u);
}

TEST_F(TakeByTime, AlarmCacheByteCapRefusesOncePassed)
{
    // Each picture is 6 MiB, so the count stays far below its own limit and the byte cap alone
    // refuses the fourth one.
    std::vector<AV_U8> big(6 << 20, 0xAB);
    for (int i = 0; i < 4; i++) alarm_cache_insert(big.data(), (AV_U32)big.size(), 1, 1, (AV_U32)i, kBase, "car");
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 3u) << "0, 6 and 12 MiB before the insert pass; 18 MiB does not";
    EXPECT_EQ(g_stIavInfo.alarmCacheSize, 3u * big.size());
}

TEST_F(TakeByTime, ObjectNameIsCutTo31Characters)
{
    AV_U8 jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    std::string name(40, 'n');
    alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, 0, kBase, name.c_str());
    AlarmCache* a = fun_iav_alarm_pop_cache();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->objName), name.substr(0, 31));
    fun_iav_alarm_cache_free(a);
}

/* The detection callback on the service's snapshot stream. */
class DetectCallback : public TakeByTime {
protected:
    // detect_callback works on the global snapshot stream, not on the fixture's own, so that one
    // needs a cache too. A last capture time of 0 lets the first detection at a wall-clock time
    // pass the 2000 ms interval.
    void SetUp() override
    {
        TakeByTime::SetUp();
        iav_cache_setup(&g_stIavInfo.streamInfo[ST_SNAPSHOT], ST_SNAPSHOT, 180, 44040192);
        g_stIavInfo.lastCapPts = 0;
        g_stIavInfo.intervalMs = 2000;
    }
    void TearDown() override
    {
        iav_cache_teardown(&g_stIavInfo.streamInfo[ST_SNAPSHOT]);
        TakeByTime::TearDown();
    }
    // Both ends are included: 9.0 s to 13.0 s gives 41 frames.
    void frames(AV_U64 from, AV_U64 to) /* one every 100 ms */
    {
        StreamInfo* s = &g_stIavInfo.streamInfo[ST_SNAPSHOT];
        for (AV_U64 t = from; t <= to; t += kSec / 10) iav_cache_push(s, iav_frame_node_new(s, 16, t));
    }
    AV_U32 cached() { return g_stIavInfo.streamInfo[ST_SNAPSHOT].frameNum; }
};

TEST_F(DetectCallback, IntervalRuleTakesPicturesOnlyOnceTheIntervalHasPassed)
{
    frames(kBase + 9 * kSec, kBase + 13 * kSec);
    char car[] = "car";
    struct Step {
        AV_U64 pts;
        bool taken;
    };
    // The detection at 11.0 s comes 1000 ms after the last picture and is refused. It must not
    // move the last capture time: 12.5 s is 2500 ms after 10.0 s, but would be just 1500 ms after
    // 11.0 s and be refused as well.
    const Step steps[] = {{kBase + 10 * kSec, true}, {kBase + 11 * kSec, false}, {kBase + 12 * kSec + kSec / 2, true}};
    for (const Step& s : steps) {
        size_t before = g_stIavInfo.alarmCacheFrameNum;
        detect_callback(0, car, s.pts);
        EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum - before, s.taken ? 1u : 0u) << "detection at " << s.pts;
    }
    std::vector<AlarmCache*> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->timeUsec, kBase + 10 * kSec);
    EXPECT_EQ(got[1]->timeUsec, kBase + 12 * kSec + kSec / 2);
    for (AlarmCache* a : got) fun_iav_alarm_cache_free(a);
}

TEST_F(DetectCallback, DetectionWithinTheIntervalOnlyClearsOlderFrames)
{
    frames(kBase + 9 * kSec, kBase + 13 * kSec);
    char car[] = "car";
    detect_callback(0, car, kBase + 10 * kSec); /* taken: frees the frames before 10.0 s */
    EXPECT_EQ(cached(), 31u);
    // No picture is due, so the cache is just cleared up to one second before the detection: 11.5
    // s - 1 s = 10.5 s, which frees the five frames from 10.0 s to 10.4 s.
    detect_callback(0, car, kBase + 11 * kSec + kSec / 2); /* within the interval */
    EXPECT_EQ(cached(), 26u) << "frames before 10.5 s are gone";
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 1u);
    for (AlarmCache* a : drain()) fun_iav_alarm_cache_free(a);
}

TEST_F(DetectCallback, NoRegionNeverTakesAPicture)
{
    frames(kBase, kBase + 3 * kSec);
    char car[] = "car";
    // A picture would be due by the interval, so the region -1 alone prevents it. The last
    // detection, at 3.0 s, clears what is older than 2.0 s and leaves 11 of the 31 frames.
    for (AV_U64 t = kBase + 2 * kSec; t <= kBase + 3 * kSec; t += kSec / 10) detect_callback(-1, car, t);
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 0u);
    EXPECT_EQ(cached(), 11u) << "only the clearing: frames from 2.0 s on stay";
}

TEST_F(DetectCallback, MissedFrameLeavesTheLastCaptureTimeSoTheNextDetectionIsTaken)
{
    frames(kBase + 10 * kSec, kBase + 11 * kSec);
    char car[] = "car";
    detect_callback(0, car, kBase + 12 * kSec); /* no frame at or after it */
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), 0u);
    frames(kBase + 12 * kSec, kBase + 12 * kSec + kSec / 2);
    // This comes 100 ms after the miss. Had the miss been recorded as a capture, the 2000 ms
    // interval would refuse it.
    detect_callback(0, car, kBase + 12 * kSec + kSec / 10);
    EXPECT_EQ(g_stIavInfo.alarmCacheFrameNum, 1u);
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), kBase + 12 * kSec + kSec / 10);
    for (AlarmCache* a : drain()) fun_iav_alarm_cache_free(a);
}

TEST_F(DetectCallback, RefusedPictureStillMovesTheLastCaptureTime)
{
    frames(kBase, kBase + kSec);
    AV_U8 jpeg[8] = {0};
    // 101 pictures fill the alarm cache, so the detection below finds its frame but cannot store
    // it. Finding the frame is what moves the last capture time, so a full cache is not tried
    // again before the interval has passed.
    for (int i = 0; i < 101; i++) alarm_cache_insert(jpeg, sizeof jpeg, 1, 1, 0, kBase, "x");
    char car[] = "car";
    testing::internal::CaptureStdout();
    detect_callback(1, car, kBase + kSec / 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("alarm cache overflow"), std::string::npos);
    EXPECT_EQ(g_stIavInfo.lastCapPts.load(), kBase + kSec / 2);
    alarm_clear_cache();
}

// Thresholds are held between 0.3 and 0.9: 0.2 and -1.0 rise to 0.3, 0.95 falls to 0.9, and the
// limits themselves pass unchanged.
TEST(AlarmThreshold, ClampsToTheDetectorsRange)
{
    const struct {
        double in;
        float out;
    } cases[] = {{0.2, 0.3f}, {0.3, 0.3f}, {0.5, 0.5f}, {0.9, 0.9f}, {0.95, 0.9f}, {-1.0, 0.3f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(alarm_clamp_threshold(c.in), c.out) << c.in;
}

}  // namespace
