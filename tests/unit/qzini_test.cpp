// INI library calls that need no file: the text screen, null handles and a missing file.
// Everything that reads or writes files is in qzini_devtest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "qz_ini.h"

namespace {

TEST(IniVerifyStr, RefusesControlCharactersOnly)
{
    // The second number is the expected result: 0 accepts the text, -1 refuses it. Characters with
    // a meaning in INI syntax, such as # and =, pass, and so do bytes from 0x80 up, which keeps
    // UTF-8 text usable.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},           {"camera 1", 0},  {"cam#1;x=y[z]", 0}, {"  blanks  ", 0}, {"\xc3\xa9t\xc3\xa9", 0},
        {"\x7e", 0},       {"\x80\xff", 0},  {"a\nb", -1},        {"a\rb", -1},      {"\t", -1},
        {"tail\x1f", -1},  {"\x01", -1},     {"del\x7f", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, qz_ini_verify_str(c.text)) << "text \"" << c.text << "\"";
    EXPECT_EQ(-1, qz_ini_verify_str(nullptr));
}

TEST(IniVerifyStr, EveryByteOnItsOwn)
{
    // Starts at 1 because a zero byte would end the string and only test the empty text again.
    for (int b = 1; b < 256; b++) {
        char text[2] = {(char)b, 0};
        // Worked out from the int, so a signed char, where byte 0x80 is negative, cannot distort
        // the expectation.
        int expected = (b < 0x20 || b == 0x7f) ? -1 : 0;
        EXPECT_EQ(expected, qz_ini_verify_str(text)) << "byte " << b;
    }
}

TEST(IniNullHandle, EveryCallIsHarmless)
{
    EXPECT_EQ(0, qz_ini_init(RESET_NONE));
    qz_ini_close(nullptr);
    // A getter hands back the caller's default; -7 and 2.5 cannot be mistaken for a plain 0 or -1.
    EXPECT_EQ(-7, qz_ini_getint(nullptr, "a:b", -7));
    EXPECT_EQ(2.5, qz_ini_getdouble(nullptr, "a:b", 2.5));
    EXPECT_EQ(nullptr, qz_ini_getstr(nullptr, "a:b"));
    EXPECT_EQ(-1, qz_ini_setint(nullptr, "a:b", 1));
    EXPECT_EQ(-1, qz_ini_setstr(nullptr, "a:b", "x"));
    EXPECT_EQ(-1, qz_ini_setdouble(nullptr, "a:b", 1.0));
    EXPECT_EQ(-1, qz_ini_set_int_with_section(nullptr, "a", "b", 1));
    EXPECT_EQ(-1, qz_ini_cp_int(nullptr, nullptr, "a:b"));
    EXPECT_EQ(-1, qz_ini_cp_str(nullptr, nullptr, "a:b"));
    EXPECT_EQ(-1, qz_ini_cp_double(nullptr, nullptr, "a:b"));
    // The default of 3 does not turn a copy between null handles into a success.
    EXPECT_EQ(-1, qz_ini_cp_int_def(nullptr, nullptr, "a:b", 3));
    EXPECT_EQ(-1, qz_ini_cp_int_with_section(nullptr, nullptr, "a", "b"));
    EXPECT_EQ(-1, qz_ini_cp_str_with_section(nullptr, nullptr, "a", "b"));
    qz_ini_deinit();
}

TEST(IniOpen, MissingFileOrNoPathGivesNull)
{
    EXPECT_EQ(nullptr, qz_ini_open("/nonexistent-qzini-dir/sys.conf"));
    EXPECT_EQ(nullptr, qz_ini_open(""));
    EXPECT_EQ(nullptr, qz_ini_open(nullptr));
    EXPECT_EQ(nullptr, qz_ini_open("/")) << "a folder is not an INI file";
}

} // namespace
