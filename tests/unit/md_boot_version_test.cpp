/* The MCU version check: only an answer that is exactly the expected version counts as current. */
#include <gtest/gtest.h>

#include <string>

#include "md_boot.h"

namespace {

// Pins the expected version text and the rule that compares an MCU answer with it. The tables feed
// payloads with explicit lengths, since an answer may carry terminators, stop early or run on.
TEST(McuVersion, IsTheFirst18CharactersOfTheImageName) { EXPECT_STREQ(get_mcu_version(), "MCU_00_00_240404_0"); }

TEST(McuVersion, OnlyTheExactTextIsCurrent)
{
    const struct {
        const char* name;
        // A std::string keeps embedded zeros: length 19 is the 18 characters plus one terminator,
        // and both reach the check through size().
        std::string payload;
        int current;
    } cases[] = {
        {"exact", "MCU_00_00_240404_0", 1},
        {"exact with a terminator", std::string("MCU_00_00_240404_0\0", 19), 1},
        {"exact with trailing zeros", std::string("MCU_00_00_240404_0\0\0\0\0", 22), 1},
        {"empty", "", 0},
        {"only a terminator", std::string("\0", 1), 0},
        {"prefix", "MCU_00", 0},
        {"one character short", "MCU_00_00_240404_", 0},
        {"longer", "MCU_00_00_240404_0X", 0},
        {"other build", "MCU_00_00_240404_1", 0},
        {"older date", "MCU_00_00_230101_0", 0},
        {"cut by a terminator", std::string("MCU_00\0_00_240404_0", 19), 0},
        {"lower case", "mcu_00_00_240404_0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mcu_version_is_current(reinterpret_cast<const uint8_t*>(c.payload.data()), (int)c.payload.size()),
                  c.current)
            << c.name;
    }
}

TEST(McuVersion, TheLengthBoundsTheText)
{
    const char text[] = "MCU_00_00_240404_0";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(mcu_version_is_current(data, 18), 1);
    // The eighteenth character still follows in memory, so this passes only if the compare stops
    // at the given length.
    EXPECT_EQ(mcu_version_is_current(data, 17), 0) << "a partial answer is not current";
    EXPECT_EQ(mcu_version_is_current(data, 0), 0);
    // A negative length or a null pointer counts as not current.
    EXPECT_EQ(mcu_version_is_current(data, -1), 0);
    EXPECT_EQ(mcu_version_is_current(nullptr, 18), 0);
}

}  // namespace
