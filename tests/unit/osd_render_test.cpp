/* The picture stamp library: the text really lands in the picture's top-left corner and nowhere else, the
 * output is a clean JPEG of the same size, subsampling and quality, the input's comments survive, and every
 * failure leaves the caller's buffer untouched. */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "osd.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 26 characters, with two blanks between date and name. The width limit in the first test relies
// on this length.
const char kText[] = "2026-04-17 10:20:30  Cam01";

/* A scene with smooth colour ramps and some fine texture, like a real view. */
std::vector<unsigned char> scene(int w, int h)
{
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            // The texture adds at most 20 either way, so red stays between 20 and 210 and green
            // between 40 and 200. Nothing wraps in the casts, and the scene's luma stays far below
            // the 235 that marks glyph pixels later.
            double t = 20.0 * sin(x * 0.05) * cos(y * 0.07);
            p[0] = (unsigned char)(40 + 150.0 * x / w + t);
            p[1] = (unsigned char)(60 + 120.0 * y / h - t);
            p[2] = (unsigned char)(90 + 60.0 * ((x + y) % 64) / 64);
        }
    }
    return rgb;
}

// Compresses tightly packed rows (pitch 0) and returns the JPEG as a vector, so callers have
// nothing to free.
Bytes encode(const std::vector<unsigned char>& pixels, int w, int h, int pixelFormat, int subsamp, int quality)
{
    tjhandle tj = tjInitCompress();
    // A null buffer makes TurboJPEG allocate one itself; that memory must go back through tjFree.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, pixels.data(), w, 0, h, pixelFormat, &buf, &size, subsamp, quality, 0);
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in functions returning
    // void.
    EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
    Bytes out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

Bytes picture(int w, int h, int subsamp = TJSAMP_420, int quality = 90)
{
    return encode(scene(w, h), w, h, TJPF_RGB, subsamp, quality);
}

// Subsampling starts at -1 because 0 is a real value, TJSAMP_444; a header that could not be read
// must not look like one.
struct Header {
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
};

Header header_of(const Bytes& jpeg)
{
    Header h;
    tjhandle tj = tjInitDecompress();
    EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &h.width, &h.height, &h.subsamp, &h.colorspace), 0);
    tjDestroy(tj);
    return h;
}

/* Luma of a picture; fails the test when the decoder reports anything, warnings included. */
std::vector<unsigned char> luma(const Bytes& jpeg, int* w, int* h)
{
    Header hd = header_of(jpeg);
    *w = hd.width;
    *h = hd.height;
    // One byte per pixel without row padding, so the tests can address a pixel as y * w + x.
    std::vector<unsigned char> grey((size_t)hd.width * hd.height);
    tjhandle tj = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), grey.data(), hd.width, 0, hd.height, TJPF_GRAY, 0), 0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    return grey;
}

// The same picture as packed RGB, three bytes per pixel, for checks that need colour and not just
// brightness.
std::vector<unsigned char> rgb_of(const Bytes& jpeg)
{
    Header hd = header_of(jpeg);
    std::vector<unsigned char> rgb((size_t)hd.width * hd.height * 3);
    tjhandle tj = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), hd.width, 0, hd.height, TJPF_RGB, 0), 0);
    tjDestroy(tj);
    return rgb;
}

/* The header segments of a JPEG up to its scan: marker and body. */
std::vector<std::pair<int, Bytes>> segments(const Bytes& j)
{
    std::vector<std::pair<int, Bytes>> out;
    // Skips the two-byte start marker, which has no length field.
    size_t pos = 2;
    while (pos + 4 <= j.size() && j[pos] == 0xFF) {
        int marker = j[pos + 1];
        size_t len = ((size_t)j[pos + 2] << 8) | j[pos + 3];
        // The stored length counts its own two bytes. A three-byte body has length 5, so it runs
        // from pos + 4 up to pos + 2 + 5.
        out.push_back({marker, Bytes(j.begin() + (long)pos + 4, j.begin() + (long)(pos + 2 + len))});
        // The entropy-coded data after the scan header has no length field, so walking by segments
        // ends here.
        if (marker == 0xDA) break;
        pos += 2 + len;
    }
    return out;
}

std::vector<std::string> comments(const Bytes& j)
{
    std::vector<std::string> out;
    // 0xFE is the comment marker. Comments are returned in file order, which the comparison with
    // the expected list depends on.
    for (const auto& s : segments(j))
        if (s.first == 0xFE) out.emplace_back(s.second.begin(), s.second.end());
    return out;
}

/* The luminance table (id 0) as stored. */
Bytes luma_table(const Bytes& j)
{
    for (const auto& s : segments(j)) {
        if (s.first != 0xDB) continue;
        // One 0xDB segment may hold several tables one after another, so the loop steps through
        // its body by each table's size.
        for (size_t p = 0; p < s.second.size();) {
            int id = s.second[p] & 0x0F;
            // The high four bits give the precision: 64 entries of one byte, or of two bytes when
            // non-zero.
            size_t n = (s.second[p] >> 4) ? 128 : 64;
            if (id == 0) return Bytes(s.second.begin() + (long)p + 1, s.second.begin() + (long)(p + 1 + n));
            p += 1 + n;
        }
    }
    return Bytes();
}

/* A comment segment placed right after the JFIF segment. */
Bytes with_comment(const Bytes& j, const std::string& text)
{
    // Start marker and segment marker take 4 bytes, then comes the JFIF length, which includes
    // itself. With the usual length of 16 the comment goes in at offset 20.
    size_t at = 4 + (((size_t)j[4] << 8) | j[5]);
    // The length is big-endian and counts its own two bytes: 38 characters of text give 40, stored
    // as 00 28.
    Bytes seg = {0xFF, 0xFE, (unsigned char)((text.size() + 2) >> 8), (unsigned char)((text.size() + 2) & 0xFF)};
    seg.insert(seg.end(), text.begin(), text.end());
    Bytes out(j.begin(), j.begin() + (long)at);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), j.begin() + (long)at, j.end());
    return out;
}

// The result starts at -2, a value no test accepts, so it can't pass for a success or a failure.
struct Stamped {
    int result = -2;
    OSD_IMGET_T img{};
    Bytes jpeg;
    Bytes room; /* the whole output buffer */
};

Stamped stamp(const Bytes& in, const char* text, unsigned char fill = 0)
{
    Stamped s;
    // The call is given no buffer size. Twice the input is the room these tests grant it, and a
    // larger result has to be refused.
    s.room.assign(in.size() * 2, fill);
    // A marker value: a failed call must set the size to 0, and leaving it alone would show as
    // 12345.
    s.img.outSize = 12345;
    s.result = osd_render(in.data(), in.size(), text, s.room.data(), &s.img);
    // On failure the jpeg stays empty and only room is of interest, as evidence that nothing was
    // written.
    if (s.result == 0 && s.img.outSize <= s.room.size())
        s.jpeg.assign(s.room.begin(), s.room.begin() + (long)s.img.outSize);
    return s;
}

/* Columns of the top band where two lumas differ by more than limit: first and last, or -1. */
std::pair<int, int> changed_columns(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w,
                                    int rows, int limit)
{
    // Takes the outermost changed columns over the rows from the top down; changes scattered
    // between them are not told apart.
    int first = -1, last = -1;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < w; x++) {
            if (abs(a[(size_t)y * w + x] - b[(size_t)y * w + x]) > limit) {
                if (first < 0 || x < first) first = x;
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

TEST(OsdRender, DrawsTheTextInTheTopLeftCornerOnly)
{
    Bytes in = picture(1920, 1080);
    Stamped s = stamp(in, kText);
    ASSERT_EQ(s.result, 0);
    ASSERT_GT(s.img.outSize, 0u);
    ASSERT_LE(s.img.outSize, 2 * in.size());
    EXPECT_EQ(s.jpeg[0], 0xFF);
    EXPECT_EQ(s.jpeg[1], 0xD8);
    EXPECT_EQ(s.jpeg[s.jpeg.size() - 2], 0xFF);
    EXPECT_EQ(s.jpeg[s.jpeg.size() - 1], 0xD9) << "the picture ends with its EOI marker";
    Header h = header_of(s.jpeg);
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1080);
    EXPECT_EQ(h.subsamp, TJSAMP_420);

    int w, hgt;
    std::vector<unsigned char> before = luma(in, &w, &hgt);
    std::vector<unsigned char> after = luma(s.jpeg, &w, &hgt);
    /* The text band: about a letter (1080 / 30 rows) below a half-letter margin. */
    const int band = 100;
    long strong = 0;
    // The comparison binds more loosely than the subtraction, so each pixel adds 1 or 0: this
    // counts pixels that changed by more than 64.
    for (int y = 0; y < band; y++)
        for (int x = 0; x < w; x++) strong += abs(before[(size_t)y * w + x] - after[(size_t)y * w + x]) > 64;
    EXPECT_GT(strong, 2000) << "light glyphs in a dark rim change many pixels of the band";

    auto cols = changed_columns(before, after, w, band, 64);
    // Without any strong change first is -1, which would slip through the upper limits below.
    EXPECT_GE(cols.first, 0);
    EXPECT_LT(cols.first, 60) << "the text starts at the left margin";
    EXPECT_LT(cols.second, 900) << "the text is one line of some 26 letters";

    /* The glyphs are white, not tinted by the scene's colour. */
    std::vector<unsigned char> rgb = rgb_of(s.jpeg);
    long glyphPixels = 0, tinted = 0;
    for (int y = 0; y < band; y++) {
        for (int x = 0; x < w; x++) {
            // The scene itself stays below this brightness, so what passes belongs to the drawn
            // letters.
            if (after[(size_t)y * w + x] < 235) continue;
            const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            glyphPixels++;
            // Counts a pixel as tinted when its strongest and weakest channels differ by more than
            // 24; 250, 250, 220 has a spread of 30.
            tinted += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 24;
        }
    }
    EXPECT_GT(glyphPixels, 500);
    // Some tint is tolerated: with 4:2:0 four pixels share one colour sample, so the scene's
    // colour bleeds into letter edges.
    EXPECT_LT(tinted, glyphPixels / 20);

    int worst = 0;
    double sum = 0;
    // Starts 100 rows below the band, so that compression ripples around the letters are not
    // counted as damage.
    for (int y = 200; y < hgt; y++) {
        for (int x = 0; x < w; x++) {
            int d = abs(before[(size_t)y * w + x] - after[(size_t)y * w + x]);
            worst = std::max(worst, d);
            sum += d;
        }
    }
    EXPECT_LE(worst, 12) << "away from the text only the encoder's rounding remains";
    // The mean catches a slight change spread over the picture, which the limit on the worst pixel
    // alone would let through.
    EXPECT_LT(sum / ((double)(hgt - 200) * w), 1.5);
}

TEST(OsdRender, DateAndNameBothReachThePicture)
{
    Bytes in = picture(1920, 1080);
    Stamped base = stamp(in, "2026-04-17 10:20:30  Cam01");
    // Each variant differs from the first text in one place, the last digit of the time or the
    // digits of the name, so the changed columns show where that part is drawn.
    Stamped otherTime = stamp(in, "2026-04-17 10:20:38  Cam01");
    Stamped otherName = stamp(in, "2026-04-17 10:20:30  Cam77");
    ASSERT_EQ(base.result, 0);
    ASSERT_EQ(otherTime.result, 0);
    ASSERT_EQ(otherName.result, 0);
    int w, h;
    auto a = luma(base.jpeg, &w, &h), b = luma(otherTime.jpeg, &w, &h), c = luma(otherName.jpeg, &w, &h);
    auto timeCols = changed_columns(a, b, w, 100, 64);
    auto nameCols = changed_columns(a, c, w, 100, 64);
    ASSERT_GE(timeCols.first, 0) << "the last digit of the time is drawn";
    ASSERT_GE(nameCols.first, 0) << "the device name is drawn";
    EXPECT_GT(nameCols.first, timeCols.second) << "the name stands to the right of the date";
}

TEST(OsdRender, KeepsSizeAndSubsampling)
{
    // 333x187 and 17x9 are not multiples of the 16-pixel block that 4:2:0 uses, so the last blocks
    // are only partly filled; the grey picture has no colour planes at all.
    struct Case {
        int w, h, subsamp;
    } cases[] = {
        {640, 480, TJSAMP_444}, {640, 480, TJSAMP_422}, {333, 187, TJSAMP_420},
        {640, 360, TJSAMP_GRAY}, {320, 240, TJSAMP_440}, {17, 9, TJSAMP_420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " subsampling " + std::to_string(c.subsamp));
        Bytes in = picture(c.w, c.h, c.subsamp);
        Stamped s = stamp(in, kText);
        ASSERT_EQ(s.result, 0);
        Header h = header_of(s.jpeg);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.subsamp, c.subsamp);
        int w, hh;
        // Called for its own check that the result decodes without a warning; the pixels are not
        // used.
        luma(s.jpeg, &w, &hh);
    }
}

TEST(OsdRender, KeepsTheQualityOfTheInput)
{
    for (int q : {30, 60, 85, 95, 100}) {
        SCOPED_TRACE("quality " + std::to_string(q));
        Bytes in = picture(640, 480, TJSAMP_420, q);
        Stamped s = stamp(in, kText);
        ASSERT_EQ(s.result, 0);
        // A JPEG does not store a quality number. The quantisation table derived from it does the
        // work, so equal tables stand for equal quality.
        EXPECT_EQ(luma_table(s.jpeg), luma_table(in)) << "same quantisation as the input";
    }
}

TEST(OsdRender, KeepsTheCommentsAndRecordsTheText)
{
    Bytes in = with_comment(picture(320, 240), "qzsim ch=1 seq=42 pts=1776421230000000");
    Stamped s = stamp(in, kText);
    ASSERT_EQ(s.result, 0);
    // The order counts: the input's comment comes first and the stamped text is appended after it.
    std::vector<std::string> expected = {"qzsim ch=1 seq=42 pts=1776421230000000", std::string("OSD:") + kText};
    EXPECT_EQ(comments(s.jpeg), expected);
    int w, h;
    luma(s.jpeg, &w, &h);
}

TEST(OsdRender, AnyTextIsDrawnSafely)
{
    std::string longText(3000, 'W');
    // The first literal is split because a hex escape takes as many hex digits as follow, and the
    // letter d is one.
    const std::string texts[] = {
        "Kamera S\xC3\xBC" "d \xE2\x80\x94 \xF0\x9F\x93\xB7",  /* UTF-8 of two, three and four bytes */
        "cut \xE2\x80",                                  /* a cut sequence at the end */
        "bad \xFF\xC0\xAF \xED\xA0\x80 bytes",           /* invalid, overlong and surrogate forms */
        "tab\tnew\nline\x7F",
        longText,                                        /* far wider than the picture */
    };
    Bytes in = picture(640, 360);
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        Stamped s = stamp(in, t.c_str());
        ASSERT_EQ(s.result, 0);
        int w, h;
        luma(s.jpeg, &w, &h);
        std::vector<std::string> c = comments(s.jpeg);
        // The input has no comment of its own, so the recorded text must be the only one.
        ASSERT_EQ(c.size(), 1u);
        // The cut is by bytes. The 3000-byte text loses its tail, while the shorter ones, broken
        // sequences included, are recorded byte for byte.
        EXPECT_EQ(c[0], "OSD:" + t.substr(0, 1024)) << "the recorded text is cut at 1024 bytes";
    }
}

/* A small picture that uses the decoder's standard Huffman tables without carrying them: the encoder writes
 * them, so the stamped copy outgrows twice the input. */
Bytes without_huffman_tables(const Bytes& j)
{
    Bytes out(j.begin(), j.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= j.size()) {
        int marker = j[pos + 1];
        size_t len = ((size_t)j[pos + 2] << 8) | j[pos + 3];
        if (marker == 0xDA) {
            // From the scan marker on, the rest is copied unchanged, since the picture data cannot
            // be walked as segments.
            out.insert(out.end(), j.begin() + (long)pos, j.end());
            break;
        }
        // 0xC4 marks Huffman tables; those segments are left out and the others are copied with
        // marker and length.
        if (marker != 0xC4) out.insert(out.end(), j.begin() + (long)pos, j.begin() + (long)(pos + 2 + len));
        pos += 2 + len;
    }
    return out;
}

TEST(OsdRender, FailsWithoutTouchingTheBuffer)
{
    Bytes good = picture(320, 240);
    Bytes random(4000);
    // A fixed pattern instead of real randomness keeps the case repeatable. It begins with 7, so
    // there is no JPEG start marker.
    for (size_t i = 0; i < random.size(); i++) random[i] = (unsigned char)(i * 131 + 7);
    // The header is intact and only picture data is missing. A decoder may merely warn and fill in
    // the rest, but the stamp has to refuse.
    Bytes cut(good.begin(), good.begin() + (long)good.size() / 2);
    std::vector<unsigned char> cmykPixels((size_t)64 * 64 * 4, 100);
    Bytes cmyk = encode(cmykPixels, 64, 64, TJPF_CMYK, TJSAMP_444, 90);
    // The picture is kept this small so that the tables outweigh the picture data and push the
    // copy over the limit.
    Bytes tiny = without_huffman_tables(picture(16, 16, TJSAMP_GRAY, 50));
    {
        int w, h;
        luma(tiny, &w, &h); /* the fixture itself is a sound picture */
    }

    struct Case {
        const char* name;
        const Bytes* in;
        const char* text;
    } cases[] = {
        {"empty text", &good, ""},
        {"no text", &good, nullptr},
        {"not a JPEG", &random, kText},
        {"picture cut in half", &cut, kText},
        {"CMYK picture", &cmyk, kText},
        {"stamped copy larger than twice the input", &tiny, kText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stamped s = stamp(*c.in, c.text, 0xA5);
        EXPECT_EQ(s.result, -1);
        EXPECT_EQ(s.img.outSize, 0u);
        // The whole buffer still has to hold the filler, so a half-written picture fails here too.
        EXPECT_EQ(s.room, Bytes(c.in->size() * 2, 0xA5)) << "nothing written on failure";
    }

    OSD_IMGET_T img{};
    Bytes room(good.size() * 2);
    // Bad arguments are passed directly, since stamp reads the input's size and always supplies a
    // buffer and a result struct.
    EXPECT_EQ(osd_render(nullptr, good.size(), kText, room.data(), &img), -1);
    EXPECT_EQ(osd_render(good.data(), 0, kText, room.data(), &img), -1);
    EXPECT_EQ(osd_render(good.data(), good.size(), kText, nullptr, &img), -1);
    EXPECT_EQ(osd_render(good.data(), good.size(), kText, room.data(), nullptr), -1);
}

TEST(OsdRender, StampsFromSeveralThreadsAtOnce)
{
    Bytes in = picture(320, 240);
    Stamped reference = stamp(in, kText);
    ASSERT_EQ(reference.result, 0);
    std::vector<std::thread> threads;
    // One slot for each thread, written by that thread alone, so no lock or atomic is needed; the
    // main thread reads them after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++) {
        // The thread number is captured by value, because the loop changes it while the thread
        // runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; i++) {
                Stamped s = stamp(in, kText);
                // Compares whole files, which requires the output to depend on nothing but input
                // and text.
                if (s.result != 0 || s.jpeg != reference.jpeg) mismatches[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0)) << "every stamp equals the one made alone";
}

}  // namespace
