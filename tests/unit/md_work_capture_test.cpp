/* The decisions of the work module's capture threads, on a simulated clock: the radar pad's level, the drop
 * rule for detection pictures, the green LED's 2 s limit, the post-capture series, the memory watch, and the
 * wake-source names of the MCU's run status. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md_work.h"

namespace {

TEST(WorkRadar, OnlyLevelsZeroAndOneAreReadings)
{
    EXPECT_EQ(work_radar_level(0), 0);
    EXPECT_EQ(work_radar_level(1), 1);
    EXPECT_EQ(work_radar_level(255), -1) << "a read that gives nothing";
    EXPECT_EQ(work_radar_level(-1), -1) << "no GPIO service";
    EXPECT_EQ(work_radar_level(2), -1);
}

TEST(WorkRadar, AnUnreadablePadIsNoTarget)
{
    /* The GPIO service is not started in this program, so every read answers -1. Taken as a target it would
     * hold the no-target time-out off for ever. */
    EXPECT_EQ(radar_has_target(), 0);
    EXPECT_EQ(radar_has_target(), 0);
}

TEST(WorkFrameCache, DropRule)
{
    const AV_U64 discard = 1700000000000ULL;
    struct Case {
        AV_U64 cacheTime;
        AV_U64 discardAfter;
        AV_BOOL trigger;
        int dropped;
        const char* why;
    } cases[] = {
        {discard + 1, discard, AV_TRUE, 1, "taken 1 ms after the no-target time-out ran out"},
        {discard - 1, discard, AV_TRUE, 0, "taken before the time-out ran out"},
        {discard, discard, AV_TRUE, 0, "taken at the moment it ran out"},
        {discard + 5000, 0, AV_TRUE, 0, "the radar sees a target (no time-out)"},
        {discard - 1, discard, AV_FALSE, 1, "the trigger schedule is off"},
        {discard + 5000, 0, AV_FALSE, 1, "the trigger schedule is off, target seen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(work_picture_is_dropped(c.cacheTime, c.discardAfter, c.trigger), c.dropped) << c.why;
}

TEST(WorkFrameCache, GreenLedBlinksAtMostEveryTwoSeconds)
{
    struct Case {
        std::vector<AV_U64> pictures; /* ms */
        std::vector<AV_U64> blinks;
    } cases[] = {
        {{100000, 101000}, {100000}},                         /* two pictures 1 s apart: one blink */
        {{100000, 102000}, {100000}},                         /* exactly 2 s is not above the limit */
        {{100000, 102001}, {100000, 102001}},                 /* just above */
        {{100000, 101000, 102500, 103000}, {100000, 102500}}, /* the limit counts from the last blink */
    };
    for (const Case& c : cases) {
        FrameCacheState st = {0, 0, 0, 0};
        std::vector<AV_U64> blinks;
        for (AV_U64 t : c.pictures)
            if (work_led_blink_due(&st, t)) blinks.push_back(t);
        EXPECT_EQ(blinks, c.blinks) << "first picture at " << c.pictures[0];
    }
}

/* Runs the series logic every 100 ms from t0 for `seconds`, with detection pictures at the given offsets;
 * the offsets of the series snapshots. */
std::vector<AV_U64> run_series(const std::vector<AV_U64>& detections, int num, int intervalSec, int seconds,
                               AV_U64* pcLeft = nullptr)
{
    const AV_U64 t0 = 1700000000000ULL;
    FrameCacheState st = {0, 0, 0, 0};
    std::atomic<AV_U64> pcStartTime{0};
    std::vector<AV_U64> shots;
    for (AV_U64 off = 0; off <= (AV_U64)seconds * 1000; off += 100) {
        AV_U64 now = t0 + off;
        for (AV_U64 d : detections)
            if (d == off) work_post_capture_restart(&st, pcStartTime, now, now);
        if (work_post_capture_due(&st, pcStartTime, now, num, intervalSec)) {
            shots.push_back(off);
            work_post_capture_taken(&st, pcStartTime, now);
        }
    }
    if (pcLeft) *pcLeft = pcStartTime;
    return shots;
}

TEST(WorkFrameCache, PostCaptureSeriesFollowsASingleDetection)
{
    AV_U64 pcLeft = 1;
    EXPECT_EQ(run_series({0}, 3, 10, 45, &pcLeft), (std::vector<AV_U64>{10100, 20200, 30300}));
    EXPECT_EQ(pcLeft, 0u) << "a finished series leaves nothing pending (the work cycle may sleep)";
}

TEST(WorkFrameCache, NewDetectionEndsTheSeriesAndRestartsTheWait)
{
    AV_U64 pcLeft = 1;
    EXPECT_EQ(run_series({0, 15000}, 3, 10, 50, &pcLeft), (std::vector<AV_U64>{10100, 25100, 35200, 45300}));
    EXPECT_EQ(pcLeft, 0u);
}

TEST(WorkFrameCache, DetectionsCloserThanTheIntervalStartNoSeries)
{
    AV_U64 pcLeft = 0;
    EXPECT_TRUE(run_series({0, 5000, 10000, 15000}, 3, 10, 20, &pcLeft).empty());
    EXPECT_NE(pcLeft, 0u) << "the series is still pending";
}

int g_freeKiB = 0;
int g_reads = 0;
int g_drops = 0;
int read_free(void)
{
    g_reads++;
    return g_freeKiB;
}
void drop_caches(void) { g_drops++; }

TEST(WorkMemoryWatch, LowMemoryIsCheckedEveryPassAndRecordedEveryTenth)
{
    struct Case {
        int freeKiB;
        int passes;
        std::vector<int> recordPasses; /* 1-based */
        int drops;
        const char* why;
    } cases[] = {
        {9000, 25, {1, 11, 21}, 25, "below 10 MiB: low mode, every pass dropped and checked"},
        {20000, 61, {}, 3, "between 10 and 30 MiB: caches dropped at each check every 30 passes"},
        {60000, 61, {}, 0, "plenty"},
        {-1, 61, {}, 0, "a failed read is no low memory"},
    };
    for (const Case& c : cases) {
        MemWatchState st = {0, 0, 0};
        g_freeKiB = c.freeKiB;
        g_drops = 0;
        std::vector<int> records;
        for (int pass = 1; pass <= c.passes; pass++) {
            int freeKiB = 0;
            if (work_mem_watch_pass(&st, read_free, drop_caches, &freeKiB)) {
                records.push_back(pass);
                EXPECT_EQ(freeKiB, c.freeKiB);
            }
        }
        EXPECT_EQ(records, c.recordPasses) << c.why;
        EXPECT_EQ(g_drops, c.drops) << c.why;
    }
}

TEST(WorkMemoryWatch, ReadsOnlyEveryThirtyPassesWhileMemoryIsFine)
{
    MemWatchState st = {0, 0, 0};
    g_freeKiB = 60000;
    g_reads = 0;
    for (int pass = 0; pass < 90; pass++) work_mem_watch_pass(&st, read_free, drop_caches, nullptr);
    EXPECT_EQ(g_reads, 3);
}

TEST(WorkRunStatus, WakeSourceNamesInTableOrder)
{
    struct Case {
        uint32_t mask;
        int size;
        std::string text;
    } cases[] = {
        {0x5, 256, "PUSH_TASK_WKUP;G4_HEART_BEAT_WKUP;"},
        {0x0, 256, ""},
        {0x880, 256, "RADAR_WKUP;MCU_RESTART_WKUP;"},
        {0xF000, 256, ""}, /* bits without a name */
        {0xFFF, 256,
         "PUSH_TASK_WKUP;SAVE_PIC_TASK_WKUP;G4_HEART_BEAT_WKUP;SYNC_TINE_WKUP;SYNC_GPS_WKUP;TYPEC_WKUP;"
         "LOW_POWER_WKUP;RADAR_WKUP;G4_RI_SHORT_WKUP;G4_RI_LONG_WKUP;MODE_CHANGE_WKUP;MCU_RESTART_WKUP;"},
        {0x5, 20, "PUSH_TASK_WKUP;G4_H"}, /* cut to the buffer */
    };
    for (const Case& c : cases) {
        char out[256];
        int n = work_wkup_source_text(c.mask, out, c.size);
        EXPECT_EQ(std::string(out), c.text) << std::hex << c.mask;
        EXPECT_EQ(n, (int)c.text.size()) << std::hex << c.mask;
    }
}

}  // namespace
