/* The stamp service against the real configuration store: the settings choose the text drawn (and
 * recorded in the picture's "OSD:" comment), the crop setting and empty texts give no stamp, and a picture
 * the library cannot stamp leaves the record empty. Runs inside the device sandbox (/config, factory file). */
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "av_time.h"
#include "fun_ini.h"
#include "fun_osd.h"

namespace {

const unsigned int kTime = 1776421230; /* 2026-04-17 10:20:30 UTC */

/* The live file: the factory file with the stamp settings, the device name and the picture type set. */
void write_settings(int showTime, int showDevice, int crop, const std::string& name)
{
    std::ifstream in("/usr/customer/config/sys.conf");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    auto set = [&](const char* key, const std::string& value) {
        std::regex line(std::string("(^|\n)") + key + "=[^\n]*");
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        text = std::regex_replace(text, line, std::string("$1") + key + "=" + value);
    };
    set("show_time", std::to_string(showTime));
    set("show_device", std::to_string(showDevice));
    set("image_type", std::to_string(crop));
    set("device_name", name);
    std::ofstream out("/config/sys.conf", std::ios::trunc);
    out << text;
}

std::vector<unsigned char> gradient_jpeg(int w, int h)
{
    std::vector<unsigned char> grey((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) grey[(size_t)y * w + x] = (unsigned char)(x * 255 / w);
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, grey.data(), w, 0, h, TJPF_GRAY, &buf, &size, TJSAMP_GRAY, 85, 0), 0);
    std::vector<unsigned char> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

/* The text of the "OSD:" comment; "(none)" without one. */
std::string stamp_comment(const unsigned char* j, unsigned long size)
{
    for (unsigned long pos = 2; pos + 4 <= size && j[pos] == 0xFF && j[pos + 1] != 0xDA;) {
        unsigned long len = ((unsigned long)j[pos + 2] << 8) | j[pos + 3];
        std::string body((const char*)j + pos + 4, len - 2);
        if (j[pos + 1] == 0xFE && body.rfind("OSD:", 0) == 0) return body.substr(4);
        pos += 2 + len;
    }
    return "(none)";
}

struct Case {
    const char* name;
    int showTime, showDevice, crop;
    int result;
    const char* text; /* drawn, when the result is 0 */
};

class OsdStamp : public ::testing::TestWithParam<Case> {};

TEST_P(OsdStamp, SettingsChooseTheStamp)
{
    const Case& c = GetParam();
    ASSERT_EQ(av_set_timezone("UTC0"), 0);
    write_settings(c.showTime, c.showDevice, c.crop, "Cam01");
    ASSERT_EQ(fun_ini_init(), 0);

    std::vector<unsigned char> in = gradient_jpeg(320, 240);
    OSD_IMGET_T img{};
    EXPECT_EQ(fun_osd_convert_image(in.data(), in.size(), kTime, &img), c.result);
    if (c.result == 0) {
        ASSERT_NE(img.outBuff, nullptr);
        ASSERT_GT(img.outSize, 0u);
        EXPECT_LE(img.outSize, 2 * in.size());
        EXPECT_EQ(stamp_comment(img.outBuff, img.outSize), c.text);
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, ss = 0, cs = 0;
        EXPECT_EQ(tjDecompressHeader3(tj, img.outBuff, img.outSize, &w, &h, &ss, &cs), 0);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        tjDestroy(tj);
    } else {
        EXPECT_EQ(img.outBuff, nullptr) << "no stamped copy is handed back";
        EXPECT_EQ(img.outSize, 0u);
    }
    EXPECT_EQ(fun_osd_free_image(&img), 0);
    EXPECT_EQ(img.outBuff, nullptr);
    fun_ini_deinit();
}

const Case kCases[] = {
    {"BothOn", 1, 1, 0, 0, "2026-04-17 10:20:30  Cam01"},
    {"OnlyTime", 1, 0, 0, 0, "2026-04-17 10:20:30  "},
    {"OnlyDevice", 0, 1, 0, 0, "Cam01"},
    {"BothOff", 0, 0, 0, -1, ""},
    {"CropOn", 1, 1, 1, -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Settings, OsdStamp, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(OsdStampFailure, PictureTheLibraryRefusesLeavesTheRecordEmpty)
{
    write_settings(1, 1, 0, "Cam01");
    ASSERT_EQ(fun_ini_init(), 0);
    std::vector<unsigned char> in = gradient_jpeg(320, 240);
    in.resize(in.size() / 2); /* cut short: does not decode */
    OSD_IMGET_T img{};
    EXPECT_EQ(fun_osd_convert_image(in.data(), in.size(), kTime, &img), -1);
    EXPECT_EQ(img.outBuff, nullptr) << "the buffer is given back at once";
    EXPECT_EQ(img.outSize, 0u);
    EXPECT_EQ(fun_osd_convert_image(nullptr, 100, kTime, &img), -1);
    EXPECT_EQ(fun_osd_convert_image(in.data(), in.size(), kTime, nullptr), -1);
    fun_ini_deinit();
}

}  // namespace
