/* Payload rules of the typed MCU senders. */
#include <gtest/gtest.h>

#include <string.h>

#include "msg_server.h"

namespace {

// A zone label, the daylight saving flag and the resulting offset from UTC in minutes.
struct OffsetCase {
    const char* zone;
    int dst;
    int expected;
};

TEST(TimeZoneOffset, FollowsTheLabelAndDaylightSaving)
{
    // The label may have a bare hour (UTC8 is 480). With the flag set, +01:00 gives 0 and -10:30
    // gives -660; a label without a number gives 0 even then.
    const OffsetCase cases[] = {
        {"UTC+08:00", 0, 480}, {"UTC-05:30", 0, -330}, {"UTC+01:00", 1, 0},   {"UTC-10:30", 1, -660},
        {"UTC-10:30", 0, -630}, {"UTC+00:00", 0, 0},   {"UTC8", 0, 480},      {"UTC-8", 0, -480},
        {"UTC+05:45", 0, 345}, {"UTC", 0, 0},          {"", 1, 0},            {nullptr, 0, 0},
    };
    for (const OffsetCase& c : cases) {
        // A null pointer must not be streamed as text, so the message replaces it.
        EXPECT_EQ(msg_time_zone_offset(c.zone, c.dst), c.expected)
            << (c.zone ? c.zone : "(null)") << " dst=" << c.dst;
    }
}

TEST(MinutesOfDay, NeedsTwoNumbers)
{
    // Hours times 60 plus minutes: 7 * 60 + 5 = 425. Text without two numbers gives 0, the same
    // value as midnight.
    EXPECT_EQ(msg_minutes_of_day("7:05"), 425);
    EXPECT_EQ(msg_minutes_of_day("23:59"), 1439);
    EXPECT_EQ(msg_minutes_of_day(""), 0);
    EXPECT_EQ(msg_minutes_of_day("7"), 0);
    EXPECT_EQ(msg_minutes_of_day("ab:cd"), 0);
    EXPECT_EQ(msg_minutes_of_day(nullptr), 0);
}

TEST(CaptureConfigPayload, IsBuiltFromTheSettings)
{
    CaptureInfo info;
    memset(&info, 0, sizeof(info));
    info.uploadMode = 1;
    info.frequency = 2;
    snprintf(info.time1, sizeof(info.time1), "7:05");
    info.continuous = 3;
    info.interval = 90;
    info.pushNow = 1;
    info.radarSensitivity = 0;
    info.indicator = 1;
    info.lowSpeedLimit = 10;
    info.highSpeedLimit = 70;

    CaptureConfig cfg;
    // The filler makes any byte the builder leaves unset, pads included, show up in the comparison
    // as 0xaa.
    memset(&cfg, 0xAA, sizeof(cfg));
    msg_build_capture_config(&info, 60, &cfg);

    const uint8_t expected[28] = {
        1, 0, 0, 0,        /* uploadMode */
        2, 0,              /* frequency, pad */
        0xa9, 0x01,        /* time1 = 425 */
        0x00, 0x00,        /* time2: empty text */
        3, 0,              /* continuous, pad */
        90, 0, 0, 0,       /* interval */
        60, 0, 0, 0,       /* wakeupTime */
        1, 0, 0, 0,        /* timingPushNow, pad */
        0xff, 1, 10, 70,   /* sensitivity 0 is sent as 255, indicator, speed limits */
    };
    // Comparing raw bytes checks the layout as well as the values: 425 is 0x01a9, stored as a9 01.
    EXPECT_EQ(memcmp(&cfg, expected, sizeof(expected)), 0);
}

}  // namespace
