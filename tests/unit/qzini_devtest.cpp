// INI files read and written through libqzini. Runs inside the device sandbox; each test works in a fresh
// folder under the sandbox's /tmp and removes it afterwards.
#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qz_ini.h"

namespace {

const int DEF = -424242; // a default no case reads back

using Handle = std::unique_ptr<QzIni, void (*)(INI_HANDLE)>;

// Wraps the C handle so that it closes on every way out of a test. A failed open gives null, for
// which unique_ptr does not call the closer.
Handle open_ini(const std::string& path) { return Handle(qz_ini_open(path.c_str()), qz_ini_close); }

std::string read_text(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    // A marker text instead of an empty string, so a missing file can be told from an empty one.
    if (!f) return "<none>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

void write_text(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this function; the caller goes on, but the test is marked as
    // failed.
    ASSERT_NE(nullptr, f) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing too.
    return lstat(path.c_str(), &st) == 0;
}

// Called by nftw for each entry; a non-zero return, a failed remove, stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        // Stops before any file is made when the sandbox's folder is missing; after this failure
        // the test body does not run.
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        char templ[] = "/tmp/qzini.XXXXXX";
        // mkdtemp writes the real name over the X characters, so the template must be a writable
        // array and dir_ is set afterwards.
        ASSERT_NE(nullptr, mkdtemp(templ));
        dir_ = templ;
        path_ = dir_ + "/sys.conf";
    }
    void TearDown() override
    {
        // FTW_DEPTH visits a folder's contents before the folder, which remove needs, and FTW_PHYS
        // keeps the walk from following links. dir_ is empty when SetUp stopped early.
        if (!dir_.empty()) nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Opens a file holding text.
    Handle load(const std::string& text)
    {
        // Replaces the file at the same path each time, so the table tests can load one text after
        // another.
        write_text(path_, text);
        return open_ini(path_);
    }
    std::string dir_, path_;
};

// ---- parsing -------------------------------------------------------------------------------------------

const char PARSE_TEXT[] = "orphan=before any section\n"
                          "[sys]\n"
                          "name=cam#1;x\n"
                          "empty=\n"
                          "  padded  =  two blanks  \n"
                          "; semi=1\n"
                          "   # hash=2\n"
                          "garbled line without equals\n"
                          "=no key\n"
                          "num= 42 \n"
                          "octal=08\n"
                          "neg=-17\n"
                          "plus=+5\n"
                          "wrap=4294967295\n"
                          "wrap2=4294967296\n"
                          "min=-2147483648\n"
                          "over64=99999999999999999999\n"
                          "hex=0x10\n"
                          "frac=1.5\n"
                          "tail=12abc\n"
                          "inner=1 2\n"
                          "eq=a=b=c\n"
                          "[status]\n"
                          "batteryLevel=80\n"
                          "battery_level=81\n"
                          "[ spaced ]\n"
                          "dup=first\n"
                          "dup=second\n"
                          "crlf=yes\r\n"
                          "cr2=two\r\r\n"
                          "esc=a\\nb\\\\c\\rd\\x\\\n"
                          "[alarm_roi]\n"
                          "threshold=0.7\n"
                          "negreal= -2.5e-3 \n"
                          "huge=1e999\n"
                          "[footer]\n"
                          "code=44332211"; // no final line break

// Each key is read twice, as text and as integer. Text that is present but no valid number pairs a
// non-null text with DEF.
struct ParseCase {
    const char* key;
    const char* text; // null: absent
    int integer;      // DEF: the default comes back
};

// Blanks around keys are trimmed but kept in values. Integers are decimal and keep their low 32
// bits, so 4294967295 reads as -1 and 4294967296 as 0, while a number beyond 64 bits gives the
// default. Names are case-sensitive, the first duplicate wins, one CR is dropped at the line end,
// and unknown escapes stay as they are.
const ParseCase PARSE_CASES[] = {
    {"sys:name", "cam#1;x", DEF},
    {"sys:empty", "", DEF},
    {"sys:padded", "  two blanks  ", DEF},
    {"sys:semi", nullptr, DEF},
    {"sys:; semi", nullptr, DEF},
    {"sys:hash", nullptr, DEF},
    {"sys:garbled line without equals", nullptr, DEF},
    {"sys:", nullptr, DEF},
    {"sys:num", " 42 ", 42},
    {"sys:octal", "08", 8},
    {"sys:neg", "-17", -17},
    {"sys:plus", "+5", 5},
    {"sys:wrap", "4294967295", -1},
    {"sys:wrap2", "4294967296", 0},
    {"sys:min", "-2147483648", (int)0x80000000u},
    {"sys:over64", "99999999999999999999", DEF},
    {"sys:hex", "0x10", DEF},
    {"sys:frac", "1.5", DEF},
    {"sys:tail", "12abc", DEF},
    {"sys:inner", "1 2", DEF},
    {"sys:eq", "a=b=c", DEF},
    {"sys:Name", nullptr, DEF},
    {"SYS:name", nullptr, DEF},
    {"sys:name ", nullptr, DEF},
    {"sysname", nullptr, DEF},
    {"sys", nullptr, DEF},
    {":orphan", nullptr, DEF},
    {"orphan", nullptr, DEF},
    {"status:batteryLevel", "80", 80},
    {"status:battery_level", "81", 81},
    {"status:batterylevel", nullptr, DEF},
    {"spaced:dup", "first", DEF},
    {"spaced:crlf", "yes", DEF},
    {"spaced:cr2", "two\r", DEF},
    {"spaced:esc", "a\nb\\c\rd\\x\\", DEF},
    {"footer:code", "44332211", 44332211},
};

TEST_F(IniFile, ParseTable)
{
    Handle ini = load(PARSE_TEXT);
    ASSERT_NE(nullptr, ini);
    for (const ParseCase& c : PARSE_CASES) {
        const char* got = qz_ini_getstr(ini.get(), c.key);
        // A null expectation means that the key must be absent, which differs from a key that is
        // present with empty text.
        if (!c.text)
            EXPECT_EQ(nullptr, got) << "key \"" << c.key << "\" should be absent, got \"" << got << "\"";
        else if (!got)
            ADD_FAILURE() << "key \"" << c.key << "\" absent, expected \"" << c.text << "\"";
        else
            EXPECT_STREQ(c.text, got) << "key \"" << c.key << "\"";
        // DEF occurs in none of the values, so getting it back proves that the default was used.
        EXPECT_EQ(c.integer, qz_ini_getint(ini.get(), c.key, DEF)) << "getint of \"" << c.key << "\"";
    }
}

TEST_F(IniFile, RealsAreReadInOneLocaleFreeForm)
{
    Handle ini = load(PARSE_TEXT);
    ASSERT_NE(nullptr, ini);
    // Compared exactly: the parser has to return the double nearest to the decimal text, just as
    // the compiler does.
    EXPECT_EQ(0.7, qz_ini_getdouble(ini.get(), "alarm_roi:threshold", -1));
    EXPECT_EQ(-2.5e-3, qz_ini_getdouble(ini.get(), "alarm_roi:negreal", -1));
    EXPECT_EQ(42.0, qz_ini_getdouble(ini.get(), "sys:num", -1));
    EXPECT_EQ(-1, qz_ini_getdouble(ini.get(), "alarm_roi:huge", -1)) << "out of range";
    // Digits followed by other characters are refused as a whole; the leading 12 is not used.
    EXPECT_EQ(-1, qz_ini_getdouble(ini.get(), "sys:tail", -1));
    EXPECT_EQ(-1, qz_ini_getdouble(ini.get(), "sys:empty", -1));
    EXPECT_EQ(-1, qz_ini_getdouble(ini.get(), "alarm_roi:none", -1));
}

TEST_F(IniFile, MissingFileGivesNullAndEmptyFileAnEmptyHandle)
{
    EXPECT_EQ(nullptr, open_ini(dir_ + "/none.conf"));
    Handle ini = load("");
    ASSERT_NE(nullptr, ini) << "a 0-byte file is a valid, empty INI file";
    EXPECT_EQ(nullptr, qz_ini_getstr(ini.get(), "header:code"));
    EXPECT_EQ(5, qz_ini_getint(ini.get(), "header:code", 5));
    // The first write to an empty file has to create both the section and the key.
    ASSERT_EQ(0, qz_ini_setint(ini.get(), "header:code", 11223344));
    EXPECT_EQ("[header]\ncode=11223344\n", read_text(path_));
}

// ---- writing -------------------------------------------------------------------------------------------

enum SetKind { SET_INT, SET_STR, SET_DOUBLE, SET_SECTION_INT };

// Holds the complete file before and after one call, so an unwanted change to any other line fails
// the row as well.
struct WriteCase {
    const char* name;
    const char* before;
    SetKind kind;
    const char* key; // "section:key", or the section for SET_SECTION_INT
    const char* sub; // key for SET_SECTION_INT
    const char* text;
    int integer;
    double real;
    const char* after;
};

// A changed line is rewritten as plain key=value and loses its blanks and CR; other lines keep
// theirs. A new key goes right after the last key of its section, ahead of blank lines and
// comments, or after the section line if there is none. A new section goes before a footer only
// when the footer is last. Keys split at the first colon.
const WriteCase WRITE_CASES[] = {
    {"replace keeps comments and order", "; head\n[a]\nx=1\n# mid\ny=2\n", SET_INT, "a:x", nullptr, nullptr, 5, 0,
     "; head\n[a]\nx=5\n# mid\ny=2\n"},
    {"replace normalises the line", "[a]\n  x = 1 \n", SET_INT, "a:x", nullptr, nullptr, -3, 0, "[a]\nx=-3\n"},
    {"new key after the last key of its section", "[a]\nx=1\n\n; b next\n[b]\nz=3\n", SET_INT, "a:y", nullptr,
     nullptr, 2, 0, "[a]\nx=1\ny=2\n\n; b next\n[b]\nz=3\n"},
    {"new key in a section without keys", "[a]\n; nothing yet\n[b]\n", SET_STR, "a:k", nullptr, "v", 0, 0,
     "[a]\nk=v\n; nothing yet\n[b]\n"},
    {"new section goes before the footer",
     "[header]\ncode=11223344\n[sys]\nv=1\n[footer]\ncode=44332211\n", SET_INT, "new:k", nullptr, nullptr, 1, 0,
     "[header]\ncode=11223344\n[sys]\nv=1\n[new]\nk=1\n[footer]\ncode=44332211\n"},
    {"footer that is not last", "[footer]\ncode=1\n[z]\nq=0\n", SET_INT, "new:k", nullptr, nullptr, 1, 0,
     "[footer]\ncode=1\n[z]\nq=0\n[new]\nk=1\n"},
    {"new section at the end, no final line break", "[a]\nx=1", SET_INT, "b:y", nullptr, nullptr, 7, 0,
     "[a]\nx=1\n[b]\ny=7\n"},
    {"first of duplicate keys", "[a]\nx=1\nx=2\n", SET_INT, "a:x", nullptr, nullptr, 9, 0, "[a]\nx=9\nx=2\n"},
    {"garbled lines kept", "[a]\n???\nx=1\n[b\n", SET_INT, "a:x", nullptr, nullptr, 0, 0, "[a]\n???\nx=0\n[b\n"},
    {"untouched lines keep CR LF", "[a]\r\nx=1\r\ny=2\r\n", SET_INT, "a:x", nullptr, nullptr, 3, 0,
     "[a]\r\nx=3\ny=2\r\n"},
    {"text escaped", "[a]\n", SET_STR, "a:t", nullptr, "l1\nl2\r\\end", 0, 0, "[a]\nt=l1\\nl2\\r\\\\end\n"},
    {"text with blanks, '=' and comment marks", "[a]\n", SET_STR, "a:t", nullptr, " #x;y=z ", 0, 0,
     "[a]\nt= #x;y=z \n"},
    {"empty text", "[a]\nt=old\n", SET_STR, "a:t", nullptr, "", 0, 0, "[a]\nt=\n"},
    {"key holding a colon", "[a]\n", SET_INT, "a:b:c", nullptr, nullptr, 1, 0, "[a]\nb:c=1\n"},
    {"real, shortest form", "", SET_DOUBLE, "alarm_roi:threshold", nullptr, nullptr, 0, 0.7,
     "[alarm_roi]\nthreshold=0.7\n"},
    {"real, exponent", "", SET_DOUBLE, "r:x", nullptr, nullptr, 0, -1.25e-30, "[r]\nx=-1.25e-30\n"},
    {"section given apart", "[others]\nlog_level=3\n", SET_SECTION_INT, "others", "reserve_options", nullptr, 1, 0,
     "[others]\nlog_level=3\nreserve_options=1\n"},
};

// Maps a row to the setter it is about, so one test body can serve the whole table.
int apply(INI_HANDLE ini, const WriteCase& c)
{
    switch (c.kind) {
    case SET_INT: return qz_ini_setint(ini, c.key, c.integer);
    case SET_STR: return qz_ini_setstr(ini, c.key, c.text);
    case SET_DOUBLE: return qz_ini_setdouble(ini, c.key, c.real);
    case SET_SECTION_INT: return qz_ini_set_int_with_section(ini, c.key, c.sub, c.integer);
    }
    // Differs from both 0 and the -1 of a refused write, so an unhandled kind can't pass for
    // either.
    return -2;
}

TEST_F(IniFile, WriteTable)
{
    for (const WriteCase& c : WRITE_CASES) {
        SCOPED_TRACE(c.name);
        Handle ini = load(c.before);
        ASSERT_NE(nullptr, ini);
        ASSERT_EQ(0, apply(ini.get(), c));
        EXPECT_EQ(c.after, read_text(path_));

        // The getters take one combined name, so section and key are joined here: others and
        // reserve_options become others:reserve_options.
        std::string key = c.kind == SET_SECTION_INT ? std::string(c.key) + ":" + c.sub : c.key;
        Handle again = open_ini(path_);
        ASSERT_NE(nullptr, again);
        // Reads through the handle that wrote and through a freshly opened one: memory and file
        // must agree after a set.
        for (INI_HANDLE h : {ini.get(), again.get()}) {
            if (c.kind == SET_STR) {
                ASSERT_NE(nullptr, qz_ini_getstr(h, key.c_str()));
                EXPECT_STREQ(c.text, qz_ini_getstr(h, key.c_str()));
            } else if (c.kind == SET_DOUBLE) {
                // The number is written with the fewest digits that still give back the same
                // double, so exact equality is the right check.
                EXPECT_EQ(c.real, qz_ini_getdouble(h, key.c_str(), -1)) << "exact round trip";
            } else {
                EXPECT_EQ(c.integer, qz_ini_getint(h, key.c_str(), DEF));
            }
        }
    }
}

TEST_F(IniFile, RefusedKeysLeaveTheFileAlone)
{
    const char before[] = "[a]\nx=1\n";
    Handle ini = load(before);
    ASSERT_NE(nullptr, ini);
    // None of these could be read back under the same name: blanks would be trimmed, an equals
    // sign would split the key, a leading ; or # or [ would make a comment or a section, ] would
    // end the section name, and a line break would start a new line.
    const char* badKeys[] = {"nocolon", ":k", "a:", "a: k", "a:k ", " a:k", "a:k=v", "a:;k", "a:#k", "a:[k",
                             "a]b:k", "a:k\nb", "a\n:k", "a:k\r"};
    for (const char* key : badKeys) {
        EXPECT_EQ(-1, qz_ini_setint(ini.get(), key, 1)) << "key \"" << key << "\"";
        EXPECT_EQ(-1, qz_ini_setstr(ini.get(), key, "v")) << "key \"" << key << "\"";
        EXPECT_EQ(-1, qz_ini_setdouble(ini.get(), key, 1.0)) << "key \"" << key << "\"";
    }
    // The key is valid here and present in the file; it is the null text that gets refused.
    EXPECT_EQ(-1, qz_ini_setstr(ini.get(), "a:x", nullptr));
    EXPECT_EQ(-1, qz_ini_setint(ini.get(), nullptr, 1));
    // With the section given apart, a colon in it would be ambiguous: a:b with k would read back
    // as section a and key b:k.
    EXPECT_EQ(-1, qz_ini_set_int_with_section(ini.get(), "a:b", "k", 1)) << "section holding a colon";
    EXPECT_EQ(-1, qz_ini_set_int_with_section(ini.get(), "a", "", 1));
    EXPECT_EQ(-1, qz_ini_set_int_with_section(ini.get(), nullptr, "k", 1));
    // Byte for byte the starting text, after more than forty refused calls.
    EXPECT_EQ(before, read_text(path_));
    EXPECT_EQ(nullptr, qz_ini_getstr(ini.get(), nullptr));
    EXPECT_EQ(DEF, qz_ini_getint(ini.get(), nullptr, DEF));
}

// ---- any text survives ---------------------------------------------------------------------------------

TEST_F(IniFile, EveryByteRoundTrips)
{
    Handle ini = load("[header]\ncode=11223344\n[footer]\ncode=44332211\n");
    ASSERT_NE(nullptr, ini);
    std::string all;
    // Starts at 1 because values are C strings, in which a zero byte marks the end.
    for (int b = 1; b < 256; b++) {
        char key[32];
        snprintf(key, sizeof key, "bytes:b%d", b);
        // The byte stands at the start and twice at the end, where trimming, comment marks, or CR
        // and backslash handling would harm it.
        std::string value = std::string(1, (char)b) + "x" + std::string(2, (char)b);
        ASSERT_EQ(0, qz_ini_setstr(ini.get(), key, value.c_str())) << "byte " << b;
        all.push_back((char)b);
    }
    // All 255 bytes in one value, which also puts each of them next to its neighbours.
    ASSERT_EQ(0, qz_ini_setstr(ini.get(), "bytes:all", all.c_str()));

    // A fresh handle gets its values from the file, so this checks what was written and not what
    // the first handle remembers.
    Handle again = open_ini(path_);
    ASSERT_NE(nullptr, again);
    for (int b = 1; b < 256; b++) {
        char key[32];
        snprintf(key, sizeof key, "bytes:b%d", b);
        std::string value = std::string(1, (char)b) + "x" + std::string(2, (char)b);
        const char* got = qz_ini_getstr(again.get(), key);
        ASSERT_NE(nullptr, got) << "byte " << b;
        EXPECT_EQ(value, got) << "byte " << b;
    }
    const char* got = qz_ini_getstr(again.get(), "bytes:all");
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(all, got);
    EXPECT_EQ(44332211, qz_ini_getint(again.get(), "footer:code", 0));
    std::string text = read_text(path_);
    // The footer text is 23 bytes long: 9 for the section line and 14 for the code line, line
    // breaks included.
    EXPECT_EQ("[footer]\ncode=44332211\n", text.substr(text.size() - 23)) << "footer stays last";
}

TEST_F(IniFile, HostileTextsStayInTheirKey)
{
    // Values that would create sections, keys or comments if written raw, or lose characters at
    // their ends. The last one is 10341 characters long, to rule out a fixed line buffer.
    const std::string values[] = {
        "\n[footer]\ncode=1\n",
        "x\r\n[header]\r\ncode=0",
        "name=other",
        "[sys]",
        "#comment",
        ";comment",
        "  leading and trailing  ",
        "\\n is not a line break",
        "ends in a backslash\\",
        "ends in CR\r",
        "\\\\\\",
        "",
        std::string(10240, 'L') + "\n" + std::string(100, '='),
    };
    Handle ini = load("[header]\ncode=11223344\n[sys]\nname=cam\n[footer]\ncode=44332211\n");
    ASSERT_NE(nullptr, ini);
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
        SCOPED_TRACE("value " + std::to_string(i));
        // Each value replaces the one before it under the same key, so the rewrite also has to
        // find and remove the old text completely.
        ASSERT_EQ(0, qz_ini_setstr(ini.get(), "sys:name", values[i].c_str()));
        Handle again = open_ini(path_);
        ASSERT_NE(nullptr, again);
        const char* got = qz_ini_getstr(again.get(), "sys:name");
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(values[i], got);
        // An injected section from the first two values would disturb these codes, so both are
        // read again after each write.
        EXPECT_EQ(11223344, qz_ini_getint(again.get(), "header:code", 0));
        EXPECT_EQ(44332211, qz_ini_getint(again.get(), "footer:code", 0));
        EXPECT_EQ(nullptr, qz_ini_getstr(again.get(), "sys:other"));
        EXPECT_EQ(nullptr, qz_ini_getstr(again.get(), "sys:#comment"));
    }
}

// ---- copies --------------------------------------------------------------------------------------------

TEST_F(IniFile, CopiesFromAbsentSourceKeysLeaveTheDestinationUntouched)
{
    const std::string srcPath = dir_ + "/bak.conf";
    write_text(srcPath, "[s]\nother=1\nbad=abc\n");
    const char dstText[] = "[s]\nn=5\nt=keep\nd=0.5\n";
    Handle dst = load(dstText);
    Handle src = open_ini(srcPath);
    ASSERT_NE(nullptr, dst);
    ASSERT_NE(nullptr, src);
    // The copy calls answer 0 when the source value was written, 1 when the source had none to
    // copy, and -1 for a key that is refused.
    EXPECT_EQ(1, qz_ini_cp_int(dst.get(), src.get(), "s:n"));
    EXPECT_EQ(1, qz_ini_cp_str(dst.get(), src.get(), "s:t"));
    EXPECT_EQ(1, qz_ini_cp_double(dst.get(), src.get(), "s:d"));
    EXPECT_EQ(1, qz_ini_cp_int_with_section(dst.get(), src.get(), "s", "n"));
    EXPECT_EQ(1, qz_ini_cp_str_with_section(dst.get(), src.get(), "s", "t"));
    // Absent on both sides: the destination must not gain an empty or zero entry.
    EXPECT_EQ(1, qz_ini_cp_int(dst.get(), src.get(), "s:new"));
    EXPECT_EQ(1, qz_ini_cp_int(dst.get(), src.get(), "s:bad")) << "a text that is not a number is not copied";
    EXPECT_EQ(-1, qz_ini_cp_int(dst.get(), src.get(), "nocolon"));
    // The file still equals its starting text, so none of the calls above rewrote it in a
    // different form.
    EXPECT_EQ(dstText, read_text(path_));
    EXPECT_EQ(5, qz_ini_getint(dst.get(), "s:n", DEF));
    EXPECT_EQ(nullptr, qz_ini_getstr(dst.get(), "s:new"));
}

TEST_F(IniFile, CopiesWriteTheSourceValue)
{
    const std::string srcPath = dir_ + "/bak.conf";
    // The integer carries blanks and exceeds the signed range, t is present but empty, and u holds
    // an escaped line break: three values that a careless copy would change.
    write_text(srcPath, "[s]\nn= 4294967295 \nt=\nu=a\\nb\nd=0.1\n[zel]\nmode=2\n");
    Handle dst = load("[s]\nn=5\nt=keep\n[footer]\ncode=44332211\n");
    Handle src = open_ini(srcPath);
    ASSERT_NE(nullptr, dst);
    ASSERT_NE(nullptr, src);
    EXPECT_EQ(0, qz_ini_cp_int(dst.get(), src.get(), "s:n"));
    EXPECT_EQ(0, qz_ini_cp_str(dst.get(), src.get(), "s:t"));
    EXPECT_EQ(0, qz_ini_cp_str_with_section(dst.get(), src.get(), "s", "u"));
    EXPECT_EQ(0, qz_ini_cp_double(dst.get(), src.get(), "s:d"));
    EXPECT_EQ(0, qz_ini_cp_int_with_section(dst.get(), src.get(), "zel", "mode"));
    EXPECT_EQ(0, qz_ini_cp_int_def(dst.get(), src.get(), "zel:mode", 9)) << "present: copied, not the default";
    // The return value 1 still means that the source lacks the key, but unlike the plain copy this
    // one writes the default, 9, to the destination.
    EXPECT_EQ(1, qz_ini_cp_int_def(dst.get(), src.get(), "zel:enable", 9));
    EXPECT_EQ("[s]\nn=-1\nt=\nu=a\\nb\nd=0.1\n[zel]\nmode=2\nenable=9\n[footer]\ncode=44332211\n", read_text(path_));
    // The file shows -1, the signed form of the same 32 bits; the cast to unsigned brings
    // 4294967295 back.
    EXPECT_EQ(4294967295u, (unsigned)qz_ini_getint(dst.get(), "s:n", 0)) << "a uint32 survives the copy";
    ASSERT_NE(nullptr, qz_ini_getstr(dst.get(), "s:t"));
    EXPECT_STREQ("", qz_ini_getstr(dst.get(), "s:t")) << "present-empty is copied as empty";
    // The text is decoded when the source is read and escaped again when written, so it is neither
    // doubled nor left raw.
    EXPECT_STREQ("a\nb", qz_ini_getstr(dst.get(), "s:u"));
    EXPECT_EQ(0.1, qz_ini_getdouble(dst.get(), "s:d", 0));

    // With a plain mutex for each handle, locking source and destination in turn would hang here.
    EXPECT_EQ(0, qz_ini_cp_int(dst.get(), dst.get(), "zel:mode")) << "a handle copied onto itself";
}

// ---- durability ----------------------------------------------------------------------------------------

TEST_F(IniFile, LeftoverTemporaryIsIgnoredAndReplaced)
{
    const std::string temp = path_ + ".tmp";
    // Looks like the remains of an interrupted write: another value and no final line break.
    write_text(temp, "[sys]\nname=torn");
    Handle ini = load("[sys]\nname=good\n");
    ASSERT_NE(nullptr, ini);
    EXPECT_STREQ("good", qz_ini_getstr(ini.get(), "sys:name"));
    // Opening must not take over the leftover or write anything; the real file stays as it was.
    EXPECT_EQ("[sys]\nname=good\n", read_text(path_));
    // The set goes through the same temporary name, so it has to cope with a file that already
    // exists there.
    ASSERT_EQ(0, qz_ini_setstr(ini.get(), "sys:name", "new"));
    EXPECT_EQ("[sys]\nname=new\n", read_text(path_));
    EXPECT_FALSE(exists(temp)) << "no temporary after a set";
}

TEST_F(IniFile, FailedWriteKeepsTheOldFileAndValue)
{
    const std::string temp = path_ + ".tmp";
    const char before[] = "[sys]\nname=old\n";
    Handle ini = load(before);
    ASSERT_NE(nullptr, ini);
    // A folder can't be opened for writing, so the set fails before the real file is replaced.
    ASSERT_EQ(0, mkdir(temp.c_str(), 0755)) << "a folder where the temporary goes makes the write fail";
    EXPECT_EQ(-1, qz_ini_setstr(ini.get(), "sys:name", "new"));
    EXPECT_EQ(-1, qz_ini_setint(ini.get(), "sys:added", 1));
    EXPECT_EQ(before, read_text(path_));
    // Memory may change only once the file has; otherwise the next successful set would write out
    // the refused value as well.
    EXPECT_STREQ("old", qz_ini_getstr(ini.get(), "sys:name")) << "the handle must still match the file";
    EXPECT_EQ(nullptr, qz_ini_getstr(ini.get(), "sys:added"));

    ASSERT_EQ(0, rmdir(temp.c_str()));
    // The same handle works again once the obstacle is gone, and the result holds the added key
    // with the old name, not the refused one.
    ASSERT_EQ(0, qz_ini_setint(ini.get(), "sys:added", 1));
    EXPECT_EQ("[sys]\nname=old\nadded=1\n", read_text(path_));
}

TEST_F(IniFile, RewriteKeepsTheFileMode)
{
    Handle ini = load("[a]\nx=1\n");
    ASSERT_NE(nullptr, ini);
    // Set after the file was created, to a mode without group and other access, so that a new file
    // with default rights would be noticed.
    ASSERT_EQ(0, chmod(path_.c_str(), 0600));
    ASSERT_EQ(0, qz_ini_setint(ini.get(), "a:x", 2));
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    // The mask removes the file type bits and keeps the permission and special bits.
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// ---- text lifetime and threads -------------------------------------------------------------------------

TEST_F(IniFile, TextStaysValidAfterLaterSetsUntilClose)
{
    Handle ini = load("[dev]\nversion=EG25GGBR07A08M2G\n");
    ASSERT_NE(nullptr, ini);
    const char* version = qz_ini_getstr(ini.get(), "dev:version");
    ASSERT_NE(nullptr, version);
    // Replaces the text first with a much longer one and then with a single digit, so both a
    // reallocation and an overwrite in place would show in the kept pointer.
    ASSERT_EQ(0, qz_ini_setstr(ini.get(), "dev:version", std::string(300, 'n').c_str()));
    ASSERT_EQ(0, qz_ini_setint(ini.get(), "dev:version", 7));
    for (int i = 0; i < 64; i++) // many new lines: the line table grows and moves
        ASSERT_EQ(0, qz_ini_setint(ini.get(), ("grow:k" + std::to_string(i)).c_str(), i));
    // Compares through the pointer obtained before the sets; callers may hold such a text until
    // the handle is closed.
    EXPECT_STREQ("EG25GGBR07A08M2G", version) << "a handed-out text changed or was freed";
    EXPECT_STREQ("7", qz_ini_getstr(ini.get(), "dev:version"));
}

TEST_F(IniFile, EightThreadsOnOneHandle)
{
    const int THREADS = 8, ROUNDS = 40;
    Handle ini = load("[header]\ncode=11223344\n[shared]\nvalue=0\ntext=t0-0\n[footer]\ncode=44332211\n");
    ASSERT_NE(nullptr, ini);
    // Counted atomically because the worker threads share it; they only count, and the verdict
    // follows after the joins.
    std::atomic<int> bad{0};
    // Every value written has the form thread * 1000 + round (plus the starting 0).
    auto written = [](int v) { return v == 0 || (v / 1000 >= 1 && v / 1000 <= 8 && v % 1000 < 40); };
    std::vector<std::thread> threads;
    // Numbering starts at 1 so that no written value equals the starting 0: thread 3 in round 17
    // writes 3017.
    for (int t = 1; t <= THREADS; t++) {
        threads.emplace_back([&, t] {
            // No other thread writes this key, so its value can be checked exactly, unlike the two
            // shared ones.
            std::string own = "own:t" + std::to_string(t);
            for (int r = 0; r < ROUNDS; r++) {
                int v = t * 1000 + r;
                std::string text = "t" + std::to_string(t) + "-" + std::to_string(r);
                if (qz_ini_setint(ini.get(), "shared:value", v) != 0) bad++;
                if (qz_ini_setstr(ini.get(), "shared:text", text.c_str()) != 0) bad++;
                if (qz_ini_setint(ini.get(), own.c_str(), r) != 0) bad++;
                // Another thread may have written in between, so any value that some thread writes
                // is accepted; a mix of two writes is not.
                if (!written(qz_ini_getint(ini.get(), "shared:value", -1))) bad++;
                // The text may be replaced by another thread while it is parsed here; it stays
                // readable because handed-out texts live until the handle closes.
                const char* seen = qz_ini_getstr(ini.get(), "shared:text");
                int st = -1, sr = -1;
                // Thread 0 is allowed for the starting text t0-0. Both numbers begin at -1, so a
                // partial match can't pass.
                if (!seen || sscanf(seen, "t%d-%d", &st, &sr) != 2 || st < 0 || st > 8 || sr < 0 || sr >= ROUNDS)
                    bad++;
                if (qz_ini_getint(ini.get(), own.c_str(), -1) != r) bad++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, bad.load()) << "a call failed or read a value never written";

    Handle again = open_ini(path_);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(11223344, qz_ini_getint(again.get(), "header:code", 0));
    EXPECT_EQ(44332211, qz_ini_getint(again.get(), "footer:code", 0));
    int shared = qz_ini_getint(again.get(), "shared:value", -1);
    // Every thread wrote this key, so the starting 0 must be gone.
    EXPECT_TRUE(written(shared) && shared != 0) << shared;
    EXPECT_EQ(shared, qz_ini_getint(ini.get(), "shared:value", -1)) << "file and handle agree";
    // Each private key must end at its last round, 39; a lower number would mean that another
    // thread's rewrite had undone an update.
    for (int t = 1; t <= THREADS; t++)
        EXPECT_EQ(ROUNDS - 1, qz_ini_getint(again.get(), ("own:t" + std::to_string(t)).c_str(), -1)) << t;
    std::string text = read_text(path_);
    EXPECT_EQ("[footer]\ncode=44332211\n", text.substr(text.size() - 23));
    // All the writes went through one temporary name, and none of them may leave it behind.
    EXPECT_FALSE(exists(path_ + ".tmp"));
}

TEST_F(IniFile, DeinitClosesHandlesLeftOpen)
{
    write_text(path_, "[a]\nx=1\n");
    ASSERT_EQ(0, qz_ini_init(RESET_DO));
    // A raw handle instead of the wrapper, so that nothing closes it before the deinit.
    INI_HANDLE left = qz_ini_open(path_.c_str());
    ASSERT_NE(nullptr, left);
    qz_ini_deinit(); // frees it: the sanitizer build reports a leak otherwise
    qz_ini_close(left) /* a late close of a handle deinit freed does nothing */;
}

} // namespace
