// Test-scene pictures of the host pipeline: each frame is a valid JPEG of its size whose rows below the
// stamp band are exactly those of the scene picture, with the stamp readable in its comment and in the band.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../libs/mi/host/mi_jpeg.h"
#include "jpeg_decode.h"

namespace {

using Decoded = DecodedJpeg;

Decoded decode(const std::vector<uint8_t>& jpeg) { return decode_jpeg(jpeg); }

// Steps from segment to segment, starting behind the two-byte start marker. A segment's big-endian
// length counts its own two bytes but not the marker, so its text is len - 2 bytes at pos + 4 and
// the next segment begins at pos + 2 + len. A length of 16 means 14 bytes of text and a step of
// 18.
std::string comment_of(const std::vector<uint8_t>& j)
{
    for (size_t pos = 2; pos + 4 <= j.size() && j[pos] == 0xFF;) {
        size_t len = ((size_t)j[pos + 2] << 8) | j[pos + 3];
        if (j[pos + 1] == 0xFE) {
            std::string text((const char*)&j[pos + 4], len - 2);
            if (text.rfind("qzsim ch=", 0) == 0) return text;
        }
        // Picture data follows the scan header and is not divided into segments with lengths, so
        // the walk must stop here.
        if (j[pos + 1] == 0xDA) break;
        pos += 2 + len;
    }
    return "";
}

// Judges a pixel by its red byte alone, which is enough for light text on a darker ground; rows
// past the picture's end are not read.
size_t bright_pixels(const Decoded& d, int rows)
{
    size_t n = 0;
    for (int y = 0; y < rows && y < d.height; y++)
        for (int x = 0; x < d.width; x++)
            if (d.rgb[((size_t)y * d.width + x) * 3] > 200) n++;
    return n;
}

std::vector<MiSimObject> one_car()
{
    MiSimObject o;
    memset(&o, 0, sizeof o);
    snprintf(o.name, sizeof o.name, "car");
    o.cx = 0.5f;
    o.cy = 0.6f;
    o.w = 0.3f;
    o.h = 0.3f;
    o.conf = 0.9f;
    return {o};
}

TEST(SimJpeg, FramesAreValidPicturesWithTheirStampAndTheSceneBelowTheBand)
{
    // 330x190 is not a multiple of 16 either way, so its edge blocks are partly filled; 100x24 is
    // expected to get no band at all.
    const struct {
        int width, height;
        bool banded;
    } sizes[] = {{320, 180, true}, {1920, 1080, true}, {330, 190, true}, {100, 24, false}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        SimJpegBase base;
        ASSERT_EQ(sim_jpeg_make_base(s.width, s.height, 70, false, one_car(), &base), 0);
        EXPECT_EQ(base.bandRows > 0, s.banded);
        std::vector<uint8_t> a, b;
        ASSERT_EQ(sim_jpeg_make_frame(base, 1, 7, 1700000000123456ULL, 0, &a), 0);
        ASSERT_EQ(sim_jpeg_make_frame(base, 1, 8, 1700000000156789ULL, 0, &b), 0);
        EXPECT_EQ(comment_of(a), "qzsim ch=1 seq=7 pts=1700000000123456");
        EXPECT_EQ(comment_of(b), "qzsim ch=1 seq=8 pts=1700000000156789");

        Decoded da = decode(a), db = decode(b);
        ASSERT_TRUE(da.ok && db.ok);
        EXPECT_EQ(da.warnings, 0) << "a spliced frame must decode cleanly";
        EXPECT_EQ(da.width, s.width);
        EXPECT_EQ(da.height, s.height);
        // bandRows counts rows of 16 pixels. Where there is no band, only the top 9 pixel rows are
        // searched for the text.
        int bandPixels = s.banded ? base.bandRows * 16 : 9;
        EXPECT_GT(bright_pixels(da, bandPixels), 20u) << "the stamp text is drawn";
        EXPECT_NE(memcmp(da.rgb.data(), db.rgb.data(), (size_t)s.width * bandPixels * 3), 0)
            << "different stamps look different";
        if (s.banded) {
            // The base is itself a complete JPEG, so it can be decoded and compared. At three
            // bytes a pixel, one band row at width 320 makes the comparison start at byte 320 * 16
            // * 3 = 15360.
            Decoded scene = decode(base.bytes);
            ASSERT_TRUE(scene.ok);
            size_t from = (size_t)s.width * bandPixels * 3;
            EXPECT_EQ(memcmp(da.rgb.data() + from, scene.rgb.data() + from, da.rgb.size() - from), 0)
                << "rows below the band are the scene picture's own";
        }
    }
}

TEST(SimJpeg, PaddingMakesLargeFramesThatStayValid)
{
    SimJpegBase base;
    ASSERT_EQ(sim_jpeg_make_base(320, 180, 70, true, {}, &base), 0);
    // Both frames share channel, sequence number and time, so their sizes differ by the padding
    // alone, give or take 8 bytes.
    std::vector<uint8_t> small, large;
    ASSERT_EQ(sim_jpeg_make_frame(base, 0, 1, 5, 0, &small), 0);
    ASSERT_EQ(sim_jpeg_make_frame(base, 0, 1, 5, 1000000, &large), 0);
    EXPECT_GE(large.size(), small.size() + 1000000 - 8);
    EXPECT_LE(large.size(), small.size() + 1000000 + 8);
    EXPECT_EQ(comment_of(large), "qzsim ch=0 seq=1 pts=5");
    Decoded d = decode(large);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, 320);
}

TEST(SimJpeg, NightPicturesAreGrey)
{
    SimJpegBase base;
    ASSERT_EQ(sim_jpeg_make_base(320, 180, 90, true, one_car(), &base), 0);
    std::vector<uint8_t> j;
    ASSERT_EQ(sim_jpeg_make_frame(base, 0, 0, 0, 0, &j), 0);
    Decoded d = decode(j);
    ASSERT_TRUE(d.ok);
    // A grey pixel has equal red, green and blue; the margin below 12 leaves room for rounding in
    // compression and colour conversion.
    int maxSpread = 0;
    for (size_t i = 0; i < d.rgb.size(); i += 3) {
        int lo = std::min({d.rgb[i], d.rgb[i + 1], d.rgb[i + 2]});
        int hi = std::max({d.rgb[i], d.rgb[i + 1], d.rgb[i + 2]});
        maxSpread = std::max(maxSpread, hi - lo);
    }
    EXPECT_LT(maxSpread, 12) << "no colour at night";
}

TEST(SimJpeg, RefusesImpossibleSizes)
{
    SimJpegBase base;
    EXPECT_NE(sim_jpeg_make_base(4, 4, 70, false, {}, &base), 0);
    // JPEG stores the width in 16 bits, so nothing above 65535 can be written.
    EXPECT_NE(sim_jpeg_make_base(100000, 10, 70, false, {}, &base), 0);
}

}  // namespace
