/* The stamp text rules and the record's life cycle, without the configuration store (closed: both stamp
 * settings read as off). */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "av_time.h"
#include "fun_osd.h"

namespace {

const unsigned int kTime = 1776421230; /* 2026-04-17 10:20:30 UTC */
const std::string kDate = "2026-04-17 10:20:30";

class OsdText : public ::testing::Test {
protected:
    // Pins the zone to UTC, so that kTime is printed as kDate whatever zone the machine running
    // the test is set to.
    void SetUp() override { ASSERT_EQ(av_set_timezone("UTC0"), 0); }

    // Builds one text and checks the buffer around it. The size must be at least 1 and at most
    // OSD_TEXT_SIZE + 7, because out[size] is read as the guard byte.
    std::string build(int showTime, int showDevice, const char* name, int size = OSD_TEXT_SIZE, int* len = nullptr)
    {
        char out[OSD_TEXT_SIZE + 8];
        memset(out, 'x', sizeof(out));
        int n = fun_osd_build_text(kTime, showTime, showDevice, name, out, size);
        // The whole array was filled with 'x', so the byte just after the allowed size still holds
        // it unless the builder wrote too far.
        EXPECT_EQ(out[size], 'x') << "nothing written past the buffer";
        EXPECT_EQ(n, (int)strlen(out)) << "the answer is the text's length";
        if (len) *len = n;
        return out;
    }
};

TEST_F(OsdText, FollowsTheTwoSettings)
{
    // Each row pairs the two switches with a name. The two-space gap follows the date even when no
    // name comes after it, and a null name counts as empty.
    struct Case {
        int showTime, showDevice;
        const char* name;
        std::string expected;
    } cases[] = {
        {1, 1, "Cam01", kDate + "  Cam01"},
        {0, 1, "Cam01", "Cam01"},
        {1, 0, "Cam01", kDate + "  "},
        {0, 0, "Cam01", ""},
        {1, 1, "", kDate + "  "},
        {0, 1, "", ""},
        {0, 1, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.showTime) + "/" + std::to_string(c.showDevice) + " " + (c.name ? c.name : "null"));
        EXPECT_EQ(build(c.showTime, c.showDevice, c.name), c.expected);
    }
}

TEST_F(OsdText, LongNameIsCutWithinTheBuffer)
{
    std::string name(300, 'N');
    int len = 0;
    // The date takes 19 characters, the gap 2 and the terminator 1, so 22 bytes are gone before
    // the name starts.
    EXPECT_EQ(build(1, 1, name.c_str(), OSD_TEXT_SIZE, &len), kDate + "  " + std::string(OSD_TEXT_SIZE - 22, 'N'));
    EXPECT_EQ(len, OSD_TEXT_SIZE - 1);
    EXPECT_EQ(build(0, 1, name.c_str()), std::string(OSD_TEXT_SIZE - 1, 'N'));
    /* A buffer too small even for the date: the date is cut, the name finds no room. */
    EXPECT_EQ(build(1, 1, "Cam01", 8), "2026-04");
    // One byte has room for the terminator and nothing else.
    EXPECT_EQ(build(1, 1, "Cam01", 1), "");
}

TEST(OsdImage, WithTheStampSettingsOffTheCallFailsAndLeavesTheRecordEmpty)
{
    unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    OSD_IMGET_T img{};
    EXPECT_EQ(fun_osd_convert_image(jpeg, sizeof(jpeg), kTime, &img), -1);
    EXPECT_EQ(img.outBuff, nullptr);
    EXPECT_EQ(img.outSize, 0u);
    EXPECT_EQ(fun_osd_free_image(&img), 0) << "freeing the zeroed record does nothing";
    EXPECT_EQ(img.outBuff, nullptr);
}

TEST(OsdImage, FreeReleasesTheBufferAndClearsTheRecord)
{
    OSD_IMGET_T img{};
    // The record owns this heap buffer from here on; fun_osd_free_image releases it, so the test
    // must not.
    img.outBuff = (unsigned char*)calloc(1, 64);
    img.outSize = 64;
    EXPECT_EQ(fun_osd_free_image(&img), 0);
    EXPECT_EQ(img.outBuff, nullptr);
    EXPECT_EQ(img.outSize, 0u);
    EXPECT_EQ(fun_osd_free_image(&img), 0) << "a second free is harmless";
    EXPECT_EQ(fun_osd_free_image(nullptr), 0);
}

}  // namespace
