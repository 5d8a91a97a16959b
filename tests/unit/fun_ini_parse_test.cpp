/* Text forms of the configuration file: the trigger schedule, the month day windows and the detection
 * regions, including partial and hostile texts. */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>

#include "fun_ini_internal.h"

namespace {

// Plain copy of the five values of a SoltTime, so that tests can write an expected slot as a brace
// list and compare it in one check.
struct Slot {
    int hourStart, minStart, hourStop, minStop, type;
};

Slot slot_of(const SoltTime& s) { return {s.hourStart, s.minStart, s.hourStop, s.minStop, s.type}; }

// EXPECT_EQ needs this operator to compare two slots.
bool operator==(const Slot& a, const Slot& b)
{
    return a.hourStart == b.hourStart && a.minStart == b.minStart && a.hourStop == b.hourStop &&
           a.minStop == b.minStop && a.type == b.type;
}

// Lets a failed check print a slot as "8:0-17:30 type 1" instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Slot& s)
{
    return os << s.hourStart << ":" << s.minStart << "-" << s.hourStop << ":" << s.minStop << " type " << s.type;
}

TEST(IniScan, StoresWhatMatchesLikeSscanf)
{
    // stored is the number of values converted; a and b are what the targets hold afterwards, 0
    // where nothing was stored.
    struct Case {
        const char* text;
        int stored;
        int a, b;
    };
    // As in sscanf, %d skips blanks before a number but the ':' must follow at once: " 12: 34"
    // gives two values, "12 :34" only one. Numbers too large for an int end at INT_MAX or INT_MIN.
    const Case cases[] = {
        {"12:34", 2, 12, 34},       {" 12: 34", 2, 12, 34},  {"12 :34", 1, 12, 0}, {"12:", 1, 12, 0}, {"", 0, 0, 0},
        {"x:1", 0, 0, 0},           {"-5:+6", 2, -5, 6},     {"7;8", 1, 7, 0},  {"+:1", 0, 0, 0},
        {"99999999999999999999:-99999999999999999999", 2, INT_MAX, INT_MIN},
    };
    for (const Case& c : cases) {
        int a = 0, b = 0;
        void* const out[] = {&a, &b};
        EXPECT_EQ(ini_scan(c.text, "%d:%d", out, 2), c.stored) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
    }
}

TEST(TriggerSchedule, SplitsAtCommasAndReadsTheTypeLast)
{
    ScheduleTime s;
    // The second window runs past midnight, from 22:15 to 6:00, and is kept as written.
    ini_parse_trigger("8:0:17:30:1,22:15:6:0:3", &s);
    EXPECT_EQ(slot_of(s.slot[0]), (Slot{8, 0, 17, 30, 1}));
    EXPECT_EQ(slot_of(s.slot[1]), (Slot{22, 15, 6, 0, 3}));
    for (int i = 2; i < 10; i++) EXPECT_EQ(slot_of(s.slot[i]), (Slot{0, 0, 0, 0, 0})) << i;
}

TEST(TriggerSchedule, KeepsTheLeadingValuesOfAPartialPieceAndClearsEarlierContent)
{
    ScheduleTime s;
    // A non-zero fill, so slots the text does not reach must be cleared by the parser.
    memset(&s, 0x5a, sizeof(s));
    // "8:0:17" supplies three of five values; the stop minute and the type stay 0.
    ini_parse_trigger("8:0:17,junk,9:1:2:3:2", &s);
    EXPECT_EQ(slot_of(s.slot[0]), (Slot{8, 0, 17, 0, 0}));
    EXPECT_EQ(slot_of(s.slot[1]), (Slot{0, 0, 0, 0, 0})) << "an unparsable piece still takes its slot";
    EXPECT_EQ(slot_of(s.slot[2]), (Slot{9, 1, 2, 3, 2}));
    EXPECT_EQ(slot_of(s.slot[3]), (Slot{0, 0, 0, 0, 0}));
}

TEST(TriggerSchedule, LoadsOnlyTheFirstTenOfTwelveSlots)
{
    std::string text;
    // hourStart numbers the pieces from 1 to 12, which shows which ones were loaded.
    for (int i = 1; i <= 12; i++) text += std::to_string(i) + ":0:0:0:1,";
    ScheduleTime s;
    ini_parse_trigger(text.c_str(), &s);
    for (int i = 0; i < 10; i++) EXPECT_EQ(s.slot[i].hourStart, i + 1);
}

TEST(TriggerSchedule, AVeryLongTextIsReadFromItsFirst255Characters)
{
    // The first piece and its comma take 10 characters, which leaves 245 nines for the second
    // slot's hour.
    std::string text = "1:2:3:4:1," + std::string(5000, '9');
    ScheduleTime s;
    ini_parse_trigger(text.c_str(), &s);
    EXPECT_EQ(slot_of(s.slot[0]), (Slot{1, 2, 3, 4, 1}));
    EXPECT_EQ(s.slot[1].hourStart, INT_MAX) << "an overlong number is clamped, never undefined";
}

TEST(DaySection, AbsentOrEmptyIsEightToSeventeenElseTheTextWithTypeZero)
{
    struct Case {
        const char* text;
        Slot expected;
    };
    // The default window applies only to an absent or empty text. "06:30" gives a stop of 0:00,
    // not 17:00, and "garbage" gives zeros.
    const Case cases[] = {
        {nullptr, {8, 0, 17, 0, 0}},  {"", {8, 0, 17, 0, 0}},      {"06:30,18:45", {6, 30, 18, 45, 0}},
        {"7:5,19:0", {7, 5, 19, 0, 0}}, {"06:30", {6, 30, 0, 0, 0}}, {"garbage", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SoltTime slot;
        // The fill exposes a time that the parser leaves unwritten; type is preset to 0 and has to
        // stay so.
        memset(&slot, 0x11, sizeof(slot));
        slot.type = 0;
        ini_parse_day_section(c.text, &slot);
        EXPECT_EQ(slot_of(slot), c.expected) << (c.text ? c.text : "(absent)");
    }
}

TEST(Region, ReadsIdEnableAndFourCorners)
{
    Region_T r;
    // The order is id, enable, then four corners as x-y.
    ini_parse_region("1,1,0.100-0.200,0.900-0.200,0.900-0.800,0.100-0.800", &r);
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.enable, 1);
    const float xs[] = {0.1f, 0.9f, 0.9f, 0.1f}, ys[] = {0.2f, 0.2f, 0.8f, 0.8f};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(r.point[i].x, xs[i]) << i;
        EXPECT_FLOAT_EQ(r.point[i].y, ys[i]) << i;
    }
}

TEST(Region, NegativeCornersAndPartialTextsAndEmptyKeys)
{
    Region_T r;
    // The first '-' separates x from y and the second is the sign, so y is -0.2. Corners that are
    // missing become 0.
    ini_parse_region("0,1,0.100--0.200", &r);
    EXPECT_EQ(r.enable, 1);
    EXPECT_FLOAT_EQ(r.point[0].x, 0.1f);
    EXPECT_FLOAT_EQ(r.point[0].y, -0.2f);
    EXPECT_FLOAT_EQ(r.point[1].x, 0.0f);

    const char* empties[] = {nullptr, ""};
    for (const char* text : empties) {
        memset(&r, 0x7f, sizeof(r));
        ini_parse_region(text, &r);
        Region_T zero;
        memset(&zero, 0, sizeof(zero));
        // Compares every byte of the structure, so the parser has to clear all of it and not just
        // single fields.
        EXPECT_EQ(memcmp(&r, &zero, sizeof(r)), 0) << "absent or empty gives an all-zero region";
    }
}

TEST(Software, VersionTextAndTheOemNumberInItsThirdPlace)
{
    char text[64];
    // -1 leaves the 0 in the third place; 3 and 1 below replace it.
    ini_build_software(text, sizeof(text), -1);
    EXPECT_STREQ(text, "C_21.1.0.8-r6");
    ini_build_software(text, sizeof(text), 3);
    EXPECT_STREQ(text, "C_21.1.3.8-r6");
    ini_build_software(text, sizeof(text), 1);
    EXPECT_STREQ(text, "C_21.1.1.8-r6");
    // Six bytes hold five characters and the terminator.
    char small[6];
    ini_build_software(small, sizeof(small), 3);
    EXPECT_STREQ(small, "C_21.");
}

}  // namespace
