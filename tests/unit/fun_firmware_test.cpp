/* Firmware image header: the magic line, the build time and the downgrade limit. */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fun_firmware.h"

namespace {

/* The header text followed by binary filler up to size bytes (the filler holds NULs and ';'). */
std::vector<uint8_t> image(const std::string& header, size_t size = 2048)
{
    std::vector<uint8_t> out(header.begin(), header.end());
    for (size_t i = out.size(); i < size; i++) out.push_back((uint8_t)(i * 13));
    return out;
}

TEST(FirmwareHeader, Verdicts)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int limit;
        int verdict;
        const char* buildTime;
    } cases[] = {
        {"same day", image("@Magic:Tarvosin;\n@BuildTime:260420093000;\n"), 1, FW_HEADER_OK, "260420093000"},
        {"later", image("@Magic:Tarvosin;@BuildTime:261201;"), 1, FW_HEADER_OK, "261201"},
        {"one day older", image("@Magic:Tarvosin;\n@BuildTime:260419235959;\n"), 1, FW_HEADER_DOWNGRADE,
         "260419235959"},
        {"one day older, limit off", image("@Magic:Tarvosin;\n@BuildTime:260419235959;\n"), 0, FW_HEADER_OK,
         "260419235959"},
        {"no build time", image("@Magic:Tarvosin;\n"), 1, FW_HEADER_NO_BUILD_TIME, ""},
        {"no build time, limit off", image("@Magic:Tarvosin;\n"), 0, FW_HEADER_OK, ""},
        {"build time without its colon", image("@Magic:Tarvosin;\n@BuildTime 260420;\n"), 1,
         FW_HEADER_NO_BUILD_TIME, ""},
        {"empty build time", image("@Magic:Tarvosin;\n@BuildTime:;\n"), 1, FW_HEADER_NO_BUILD_TIME, ""},
        {"build time cut at 15 characters", image("@Magic:Tarvosin;@BuildTime:26042012345678901234;"), 1,
         FW_HEADER_OK, "260420123456789"},
        {"magic after the build time", image("@BuildTime:260501;   @Magic:Tarvosin;"), 1, FW_HEADER_OK, "260501"},
        {"no magic", image("@Magic:Tarvosln;\n@BuildTime:260420;\n"), 1, FW_HEADER_NO_MAGIC, ""},
        {"too short to judge", image("@Magic:Tarvosin;@BuildTime:260420;", 1023), 1, FW_HEADER_SHORT, ""},
        {"empty", {}, 1, FW_HEADER_SHORT, ""},
    };
    for (const auto& c : cases) {
        char buildTime[FW_BUILD_TIME_MAX + 1] = "junk";
        EXPECT_EQ(fun_firmware_check_header(c.bytes.data(), c.bytes.size(), c.limit, buildTime, sizeof buildTime),
                  c.verdict)
            << c.name;
        EXPECT_STREQ(buildTime, c.buildTime) << c.name;
    }
}

TEST(FirmwareHeader, ReadsNothingPastTheBytes)
{
    /* The build time runs to the very end of the bytes: it is taken up to there and no further (an exact
     * heap block, so a read past its end is caught by the address sanitizer). */
    const char tail[] = "@BuildTime:26049";
    std::vector<uint8_t> bytes = image("@Magic:Tarvosin;", FW_HEADER_MIN_SIZE - strlen(tail));
    bytes.insert(bytes.end(), tail, tail + strlen(tail));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    char buildTime[FW_BUILD_TIME_MAX + 1];
    EXPECT_EQ(fun_firmware_check_header(exact.get(), bytes.size(), 1, buildTime, sizeof buildTime), FW_HEADER_OK);
    EXPECT_STREQ(buildTime, "26049");
    char small[4];
    EXPECT_EQ(fun_firmware_check_header(exact.get(), bytes.size(), 1, small, sizeof small), FW_HEADER_OK);
    EXPECT_STREQ(small, "260") << "cut to the caller's buffer";
    EXPECT_EQ(fun_firmware_check_header(exact.get(), bytes.size(), 1, nullptr, 0), FW_HEADER_OK);
}

}  // namespace
