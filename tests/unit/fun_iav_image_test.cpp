// Arithmetic of the picture settings and the stream attributes, and drawing on the preview overlay's
// canvas, without the media pipeline: tables of inputs and what they must give.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "fun_iav_osd.h"
#include "fun_iav_settings.h"

namespace {

// The mapping has two straight halves that meet in the default at 0.5. For 5, 50, 125 a ratio of
// 0.25 is halfway up the lower half: 5 + 0.5 * 45 = 27.5, cut to 27.
TEST(StrengthMapping, GivesMinimumDefaultAndMaximumAtZeroHalfAndOne)
{
    const struct {
        int minVal, defVal, maxVal;
        double ratio;
        int want;
    } cases[] = {
        {0, 50, 100, 0.0, 0},       {0, 50, 100, 0.5, 50},      {0, 50, 100, 0.75, 75},
        {0, 50, 100, 1.0, 100},     {5, 50, 125, 0.0, 5},       {5, 50, 125, 0.25, 27},  /* 27.5 truncated */
        {5, 50, 125, 0.5, 50},      {5, 50, 125, 1.0, 125},     {50, 80, 255, 0.5, 80},
        {50, 30, 255, 0.25, 40},    {100, 3000, 6000, 0.5, 3000}, {1024, 8192, 65536, 1.0, 65536},
        /* beyond 0..1: the nearest bound, never an extrapolation */
        {0, 50, 100, -0.5, 0},      {0, 50, 100, 2.55, 100},    {100, 3000, 6000, 71582788.0, 6000},
        {0, 50, 100, NAN, 0},       {INT_MIN, 0, INT_MAX, 1.0, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(av_calc_set_val(c.minVal, c.defVal, c.maxVal, c.ratio), c.want)
            << c.minVal << "/" << c.defVal << "/" << c.maxVal << " at " << c.ratio;
}

// Values from 0 to 100 pass unchanged and the rest take the nearer bound, so a ratio made from the
// result stays within 0 to 1.
TEST(StrengthMapping, StrengthsAreTakenIntoZeroToHundred)
{
    const struct {
        int strength, want;
    } cases[] = {{-1, 0}, {0, 0}, {37, 37}, {100, 100}, {101, 100}, {255, 100}, {INT_MIN, 0}, {INT_MAX, 100}};
    for (const auto& c : cases) EXPECT_EQ(iav_clamp_strength(c.strength), c.want) << c.strength;
}

// The unknown numbers 3, 5 and -1 give the high factor, so a bad value costs size and not picture
// quality.
TEST(ImageQuality, LowMediumAndEverythingElseHigh)
{
    const struct {
        int quality;
        unsigned factor;
    } cases[] = {{IQ_LOW, 20}, {IQ_MEDIUM, 40}, {IQ_HIGH, 70}, {3, 70}, {5, 70}, {-1, 70}};
    for (const auto& c : cases) EXPECT_EQ(iav_quality_factor(c.quality), c.factor) << c.quality;
}

TEST(DayNight, NightFileOnlyForNight)
{
    EXPECT_STREQ(iav_daynight_file(DNM_DAY), "/misc/isp_api_day0.bin");
    EXPECT_STREQ(iav_daynight_file(DNM_NIGHT), "/misc/isp_api_night0.bin");
    // The test is for night alone, so numbers outside the enum end up at the day file, as in
    // fun_iav_load_daynight_bin.
    EXPECT_STREQ(iav_daynight_file(5), "/misc/isp_api_day0.bin");
    EXPECT_STREQ(iav_daynight_file(-1), "/misc/isp_api_day0.bin");
}

// Shutter runs from 1 to 61 and gain from 0 to 50, each mapped as in StrengthMapping. Shutter 16
// is (16 - 1) / 60 = 0.25 and gives 100 + 0.5 * 2900 = 1550; gain 10 is 0.2 and gives 1024 + 0.4 *
// 7168 = 3891.2, cut to 3891.
TEST(ExposureLimits, NightLimitsFollowTheLensAndTheSettingsWithinTheirBounds)
{
    const struct {
        bool night;
        int lens;
        unsigned shutter, gain;
        unsigned wantShutter, wantGain;
    } cases[] = {
        {false, 0, 31, 25, 4000, 65536},  /* day: fixed */
        {false, 2, 0, 900, 4000, 65536},
        {true, 0, 31, 25, 3000, 8192},    /* the middle of both spans */
        {true, 7, 31, 25, 3000, 4096},    /* an unknown lens is lens 1 */
        {true, 1, 31, 50, 3000, 16384},
        {true, 2, 61, 0, 6000, 1024},
        {true, 0, 1, 50, 100, 65536},
        {true, 0, 0, 25, 100, 8192},      /* shutter 0 (a profile value below 100) is the shortest */
        {true, 0, 4000000000u, 4000000000u, 6000, 65536}, /* beyond the spans: their ends */
        {true, 0, 16, 10, 1550, 3891},
    };
    for (const auto& c : cases) {
        // Not cleared beforehand, so iav_exposure_limit has to fill in every field checked below
        // itself.
        MI_ISP_AE_ExposureLimit_t l;
        iav_exposure_limit(c.night, c.lens, c.shutter, c.gain, &l);
        SCOPED_TRACE(std::to_string(c.night) + " lens " + std::to_string(c.lens) + " " + std::to_string(c.shutter) +
                     "/" + std::to_string(c.gain));
        EXPECT_EQ(l.u32MaxShutterUS, c.wantShutter);
        EXPECT_EQ(l.u32MaxSensorGain, c.wantGain);
        EXPECT_EQ(l.u32MinShutterUS, 100u);
        EXPECT_EQ(l.u32MinFNx10, 18u);
        EXPECT_EQ(l.u32MaxFNx10, 18u);
        EXPECT_EQ(l.u32MinSensorGain, 1024u);
        EXPECT_EQ(l.u32MinISPGain, 1024u);
        EXPECT_EQ(l.u32MaxISPGain, 1024u);
    }
}

StreamAttr attr_of(unsigned width, unsigned height, bool crop = false, unsigned x = 0, unsigned y = 0, unsigned w = 0,
                   unsigned h = 0)
{
    StreamAttr a;
    // Cleared as a whole first, so nothing in the struct is left undefined, whatever is set
    // afterwards.
    memset(&a, 0, sizeof a);
    a.width = width;
    a.height = height;
    a.crop = CropAttr{crop ? AV_TRUE : AV_FALSE, x, y, w, h};
    return a;
}

// The port takes the requested size times the cropped share of 1920 x 1080: 640 x 360 with a crop
// of 960 x 540 gives 640 * 960 / 1920 = 320 and 360 * 540 / 1080 = 180.
TEST(StreamPlan, CropIsAlignedAndScalesThePortOrTheRequestIsRefused)
{
    const struct {
        StreamAttr attr;
        int ret;
        unsigned x, y, w, h, outW, outH; /* when accepted */
    } cases[] = {
        {attr_of(1920, 1080, true, 101, 51, 805, 301), 0, 100, 50, 800, 300, 800, 300},
        {attr_of(1280, 720, true, 0, 0, 1920, 1080), 0, 0, 0, 1920, 1080, 1280, 720},
        {attr_of(640, 360, true, 960, 540, 960, 540), 0, 960, 540, 960, 540, 320, 180},
        {attr_of(1280, 720), 0, 0, 0, 0, 0, 1280, 720},                   /* no crop: all 0 */
        {attr_of(1280, 720, false, 5, 5, 5, 5), 0, 0, 0, 0, 0, 1280, 720}, /* a disabled crop is not used */
        {attr_of(1920, 1080, true, 1000, 0, 1000, 100), -1, 0, 0, 0, 0, 0, 0},              /* 2000 > 1920 */
        {attr_of(1920, 1080, true, 0, 900, 100, 200), -1, 0, 0, 0, 0, 0, 0},                /* 1100 > 1080 */
        {attr_of(1920, 1080, true, 4294967294u, 0, 16, 16), -1, 0, 0, 0, 0, 0, 0},          /* no wrap-around */
        {attr_of(1920, 1080, true, 10, 10, 7, 100), -1, 0, 0, 0, 0, 0, 0},                  /* w aligns to 0 */
        {attr_of(16, 16, true, 0, 0, 8, 2), -1, 0, 0, 0, 0, 0, 0},                          /* scales to nothing */
        {attr_of(0, 1080), -1, 0, 0, 0, 0, 0, 0},
        {attr_of(1920, 0), -1, 0, 0, 0, 0, 0, 0},
        {attr_of(2560, 1440), -1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Left without a value on purpose: the rows without a crop then show that iav_plan_stream
        // writes the zeros itself.
        MI_SYS_WindowRect_t crop;
        AV_U32 outW = 0, outH = 0;
        SCOPED_TRACE(std::to_string(c.attr.width) + "x" + std::to_string(c.attr.height) + " crop " +
                     std::to_string(c.attr.crop.x) + "," + std::to_string(c.attr.crop.y) + "," +
                     std::to_string(c.attr.crop.w) + "," + std::to_string(c.attr.crop.h));
        ASSERT_EQ(iav_plan_stream(&c.attr, &crop, &outW, &outH), c.ret);
        // After a refusal the outputs mean nothing, so they are not compared.
        if (c.ret != 0) continue;
        EXPECT_EQ(crop.u16X, c.x);
        EXPECT_EQ(crop.u16Y, c.y);
        EXPECT_EQ(crop.u16Width, c.w);
        EXPECT_EQ(crop.u16Height, c.h);
        EXPECT_EQ(outW, c.outW);
        EXPECT_EQ(outH, c.outH);
    }
}

/* A canvas in memory, as the region module hands it out after osd_clear. */
struct Canvas {
    // The osd points into this vector. Copying a Canvas or resizing the bytes would leave virtAddr
    // on the wrong memory, so the tests build each one in place and pass only &osd.
    std::vector<AV_U8> bytes;
    OsdInfo osd;
    Canvas(AV_U32 width, AV_U32 height, MI_RGN_PixelFormat_e format = E_MI_RGN_PIXEL_FORMAT_I4)
    {
        // I4 packs two pixels into a byte and ARGB1555 takes two bytes per pixel; the row is then
        // rounded up to a multiple of 8. Eight I4 pixels need 4 bytes and get 8, 32 pixels get 16.
        AV_U32 stride = format == E_MI_RGN_PIXEL_FORMAT_I4 ? (width + 1) / 2 : width * 2;
        stride = (stride + 7) / 8 * 8;
        // The 16 bytes after the last row are a guard: they start at 0, and guard_untouched()
        // finds any write past the end.
        bytes.assign((size_t)stride * height + 16, 0);
        memset(&osd, 0, sizeof osd);
        osd.bEnable = AV_TRUE;
        osd.ePixelFmt = format;
        osd.stCanvasInfo.virtAddr = bytes.data();
        osd.stCanvasInfo.stSize = {width, height};
        osd.stCanvasInfo.u32Stride = stride;
        osd.stCanvasInfo.ePixelFmt = format;
    }
    int at(AV_U32 x, AV_U32 y) const
    {
        // Reads I4 canvases only. An even x is in the low half of its byte and an odd x in the
        // high half, so the two pixels at x 10 and 11 share byte 5.
        AV_U8 b = bytes[(size_t)y * osd.stCanvasInfo.u32Stride + x / 2];
        return x % 2 ? b >> 4 : b & 0x0F;
    }
    /* The set points as "x,y" in row order. */
    std::vector<std::string> points() const
    {
        std::vector<std::string> out;
        for (AV_U32 y = 0; y < osd.stCanvasInfo.stSize.u32Height; y++)
            for (AV_U32 x = 0; x < osd.stCanvasInfo.stSize.u32Width; x++)
                if (at(x, y)) out.push_back(std::to_string(x) + "," + std::to_string(y));
        return out;
    }
    bool guard_untouched() const
    {
        size_t end = (size_t)osd.stCanvasInfo.u32Stride * osd.stCanvasInfo.stSize.u32Height;
        for (size_t i = end; i < bytes.size(); i++)
            if (bytes[i]) return false;
        return true;
    }
};

TEST(OsdDraw, PointsPackTwoPixelsAByteAndStayInsideTheCanvas)
{
    Canvas c(32, 4);
    OsdPoint a = {10, 0}, b = {11, 0};
    EXPECT_EQ(osd_draw_point(&c.osd, &a, 2), 0);
    EXPECT_EQ(osd_draw_point(&c.osd, &b, 1), 0);
    // Colour 2 at x 10 fills the low half and colour 1 at x 11 the high half. The second write
    // must keep the first, or the byte would be 0x10.
    EXPECT_EQ(c.bytes[5], 0x12);
    // The first two points are just one past the last column and row, which catches a bound that
    // is off by one. A point outside answers 1 and draws nothing.
    OsdPoint right = {32, 0}, below = {0, 4}, far = {UINT_MAX, UINT_MAX};
    EXPECT_EQ(osd_draw_point(&c.osd, &right, 7), 1);
    EXPECT_EQ(osd_draw_point(&c.osd, &below, 7), 1);
    EXPECT_EQ(osd_draw_point(&c.osd, &far, 7), 1);
    EXPECT_EQ(c.points(), (std::vector<std::string>{"10,0", "11,0"}));
    EXPECT_TRUE(c.guard_untouched());
    OsdPoint again = {10, 0};
    EXPECT_EQ(osd_draw_point(&c.osd, &again, 0x35), 0) << "only the colour's low nibble";
    // The low half changes from 2 to 5 while the neighbour's 1 stays. Without the mask the 3 of
    // 0x35 would spill into that pixel.
    EXPECT_EQ(c.bytes[5], 0x15);
}

TEST(OsdDraw, PointsOnAnArgb1555Canvas)
{
    Canvas c(8, 2, E_MI_RGN_PIXEL_FORMAT_ARGB1555);
    OsdPoint p = {3, 1};
    EXPECT_EQ(osd_draw_point(&c.osd, &p, 0xFC00), 0);
    // A row of 8 pixels takes 16 bytes, so the point is at 16 + 6 = 22. The colour is stored with
    // its low byte first.
    size_t at = (size_t)1 * c.osd.stCanvasInfo.u32Stride + 3 * 2;
    EXPECT_EQ(c.bytes[at] | c.bytes[at + 1] << 8, 0xFC00);
    OsdPoint out = {8, 0};
    EXPECT_EQ(osd_draw_point(&c.osd, &out, 0xFFFF), 1);
}

TEST(OsdDraw, LinesAndRectangles)
{
    using V = std::vector<std::string>;
    {
        SCOPED_TRACE("horizontal, border 2: rows 0 and 1, without the far end");
        Canvas c(8, 4);
        OsdPoint a = {0, 0}, b = {4, 0};
        EXPECT_EQ(osd_draw_line(&c.osd, &a, &b, 3, 2), 0);
        // A level line grows downwards with its border and leaves out the far end: from 0 to 4 it
        // fills columns 0 to 3.
        EXPECT_EQ(c.points(), (V{"0,0", "1,0", "2,0", "3,0", "0,1", "1,1", "2,1", "3,1"}));
    }
    {
        SCOPED_TRACE("vertical, drawn from the smaller end, border 3 to the right");
        Canvas c(8, 4);
        OsdPoint a = {2, 3}, b = {2, 1};
        osd_draw_line(&c.osd, &a, &b, 3, 3);
        EXPECT_EQ(c.points(), (V{"2,1", "3,1", "4,1", "2,2", "3,2", "4,2"}));
    }
    {
        SCOPED_TRACE("diagonal: one pixel wide whatever the border, both ends");
        Canvas c(8, 8);
        OsdPoint a = {0, 0}, b = {3, 3};
        osd_draw_line(&c.osd, &a, &b, 1, 4);
        // Unlike level and upright lines, a sloping one includes both ends and ignores the border.
        EXPECT_EQ(c.points(), (V{"0,0", "1,1", "2,2", "3,3"}));
    }
    {
        SCOPED_TRACE("steep Bresenham line");
        Canvas c(8, 8);
        OsdPoint a = {4, 0}, b = {2, 5};
        osd_draw_line(&c.osd, &a, &b, 1, 1);
        // The line is longer in y, so y takes one step at a time and x follows the nearest column:
        // the exact values 4, 3.6, 3.2, 2.8, 2.4, 2 give 4, 4, 3, 3, 2, 2.
        EXPECT_EQ(c.points(), (V{"4,0", "4,1", "3,2", "3,3", "2,4", "2,5"}));
    }
    {
        SCOPED_TRACE("ends beyond the canvas are pulled onto its edge; a huge border stops at the edge");
        Canvas c(8, 4);
        // The end is pulled to x 8, one past the last column, so column 7 is still drawn. Adding a
        // border of UINT_MAX to the row without limiting it first would wrap round.
        OsdPoint a = {6, 2}, b = {UINT_MAX, 2};
        osd_draw_line(&c.osd, &a, &b, 2, UINT_MAX);
        EXPECT_EQ(c.points(), (V{"6,2", "7,2", "6,3", "7,3"}));
        EXPECT_TRUE(c.guard_untouched());
    }
    {
        SCOPED_TRACE("a line of no length draws nothing");
        Canvas c(8, 4);
        OsdPoint a = {3, 3};
        osd_draw_line(&c.osd, &a, &a, 2, 2);
        EXPECT_TRUE(c.points().empty());
    }
    {
        SCOPED_TRACE("rectangle at x 1900, 100 wide, on a 1920-wide canvas: 20 wide");
        Canvas c(1920, 8);
        // 1900 + 100 goes 80 past the edge, so the width is cut to 20. The cut size is written
        // back into r, which callers reusing the rectangle must expect.
        OsdRect r = {1900, 1, 100, 4};
        EXPECT_EQ(osd_draw_rect(&c.osd, &r, 2, 1), 0);
        EXPECT_EQ(r.u16PicW, 20);
        EXPECT_EQ(r.u16PicH, 4);
        EXPECT_EQ(c.at(1900, 1), 2);
        EXPECT_EQ(c.at(1919, 1), 2);
        EXPECT_EQ(c.at(1900, 5), 2) << "bottom side";
        EXPECT_EQ(c.at(1900, 3), 2) << "left side";
        EXPECT_EQ(c.at(1899, 1), 0);
        EXPECT_EQ(c.at(1910, 3), 0) << "inside stays empty";
        EXPECT_TRUE(c.guard_untouched());
    }
    {
        SCOPED_TRACE("small rectangle: four sides, far ends left out");
        Canvas c(8, 8);
        OsdRect r = {1, 1, 3, 2};
        osd_draw_rect(&c.osd, &r, 1, 1);
        // The right side stands at x 1 + 3 = 4 and the bottom at y 1 + 2 = 3. As each side leaves
        // out its far end, the corner 4,3 stays empty.
        EXPECT_EQ(c.points(), (V{"1,1", "2,1", "3,1", "4,1", "1,2", "4,2", "1,3", "2,3", "3,3"}));
    }
    {
        SCOPED_TRACE("a rectangle starting beyond the canvas draws nothing");
        Canvas c(8, 8);
        // UINT_MAX - 2 plus the border of 3 wraps to 0, which would bring the drawing back to the
        // left edge if the start were not limited first.
        OsdRect r = {UINT_MAX - 2, 9, 60000, 60000};
        osd_draw_rect(&c.osd, &r, 1, 3);
        EXPECT_EQ(r.u16PicW, 0);
        EXPECT_EQ(r.u16PicH, 0);
        EXPECT_TRUE(c.points().empty());
        EXPECT_TRUE(c.guard_untouched());
    }
}

TEST(OsdDraw, NothingIsDrawnBeforeTheCanvasIsRead)
{
    OsdInfo osd;
    memset(&osd, 0, sizeof osd);
    OsdPoint p = {0, 0};
    EXPECT_EQ(osd_draw_point(&osd, &p, 1), 1);
    OsdRect r = {0, 0, 4, 4};
    // The rectangle answers 0 although there is no canvas, while the point answers 1. The result
    // of osd_draw_rect therefore does not tell whether anything was drawn.
    EXPECT_EQ(osd_draw_rect(&osd, &r, 1, 1), 0);
    EXPECT_EQ(osd_deinit(&osd), 0) << "a region never created is left alone";
}

}  // namespace
