/* Host layer of the firmware burns inside the device sandbox: what each call records in /sim/ota.log and
 * the results a test configures in /sim/ota_result. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "oem_burn.h"
#include "ota.h"
#include "ota_host.h"

namespace {

// Returns the log lines in the order the calls were made. Two tests compare the complete list, so
// each of them needs a log that is empty at its start.
std::vector<std::string> record()
{
    std::vector<std::string> out;
    std::ifstream in(OTA_RECORD_FILE);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// call reads it; old content is replaced.
void write_file(const char* path, const std::string& text) { std::ofstream(path) << text; }

TEST(OtaHost, Crc32CheckValue)
{
    write_file("/tmp/check", "123456789");
    unsigned int crc = 0;
    unsigned long long size = 0;
    ASSERT_EQ(ota_file_crc32("/tmp/check", &crc, &size), 0);
    // The standard check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(ota_file_crc32("/tmp/none", &crc, &size), -1);
}

TEST(OtaHost, BurnRecordsTheImageAndTheLimitInForce)
{
    write_file("/tmp/KXImage", "123456789");
    // Any non-zero limit counts as on: 7 is recorded as 1, and that state applies to later burns
    // until it is changed.
    ota_set_demotion_limit(7);
    EXPECT_EQ(ota_burn("/tmp/KXImage"), 0);
    ota_set_demotion_limit(0);
    EXPECT_EQ(ota_burn("/tmp/KXImage"), 0);
    std::vector<std::string> expected = {
        "demotion_limit 1",
        "burn /tmp/KXImage size=9 crc=cbf43926 limit=1 result=0",
        "demotion_limit 0",
        "burn /tmp/KXImage size=9 crc=cbf43926 limit=0 result=0",
    };
    EXPECT_EQ(record(), expected);
}

TEST(OtaHost, ConfiguredResultsAndUnreadableImages)
{
    write_file("/tmp/KXImage", "123456789");
    // Results are looked up by name, so the order of these lines need not match the order of the
    // calls.
    write_file(OTA_RESULT_FILE, "oem_burn 3\nburn -1\n");
    EXPECT_EQ(ota_burn("/tmp/KXImage"), -1);
    EXPECT_EQ(oem_burn(), 3);
    // Without the file the configured result is gone and calls succeed again.
    unlink(OTA_RESULT_FILE);
    EXPECT_EQ(oem_burn(), 0);
    EXPECT_EQ(ota_burn("/tmp/none"), -1) << "an image that cannot be read is never burnt";
    // A null path fails without leaving a record, hence four expected lines for five calls.
    EXPECT_EQ(ota_burn(nullptr), -1);
    std::vector<std::string> expected = {
        "burn /tmp/KXImage size=9 crc=cbf43926 limit=0 result=-1",
        "oem_burn result=3",
        "oem_burn result=0",
        "burn /tmp/none unreadable result=-1",
    };
    EXPECT_EQ(record(), expected);
}

TEST(OtaHost, DebugBurnSkipsTheImageBurntLast)
{
    write_file("/tmp/debug", "123456789");
    uint32_t crc = 5;
    // The second argument is the CRC of the image burnt last. A match returns 1 and leaves the
    // output alone, so crc keeps the 5.
    EXPECT_EQ(ota_burn_debug("/tmp/debug", 0xCBF43926u, &crc), 1) << "the same image again";
    EXPECT_EQ(crc, 5u);
    EXPECT_EQ(ota_burn_debug("/tmp/debug", 0x12345678u, &crc), 0);
    // After a burn the output holds the CRC of the file itself, not the one passed in.
    EXPECT_EQ(crc, 0xCBF43926u);
    write_file(OTA_RESULT_FILE, "burn_debug -1\n");
    crc = 5;
    EXPECT_EQ(ota_burn_debug("/tmp/debug", 0, &crc), -1);
    EXPECT_EQ(crc, 5u) << "no CRC for an image that was not burnt";
    EXPECT_EQ(ota_burn_debug("/tmp/none", 0, &crc), -1);
    EXPECT_EQ(record().back(), "burn_debug /tmp/none unreadable result=-1");
}

}  // namespace
