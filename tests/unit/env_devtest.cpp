// Boot-environment variables in /sim/fw_env. Runs inside the device sandbox.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fw_env.h"

namespace {

// Drives fw_set_env and fw_get_env against a real file and checks both the returned values and the
// exact bytes left on disk. read_file and write_file bypass the two functions, so a test can
// prepare or inspect the file without relying on the code it checks. get goes through fw_get_env
// and can also hand back the return code. The fixture removes the path before and after a test, so
// each test starts without a file.
const char ENV_FILE[] = "/sim/fw_env";

std::string read_file()
{
    std::string text;
    FILE* f = fopen(ENV_FILE, "r");
    // A missing file gives a marker text, because an empty file already reads as "".
    if (!f) return "<none>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

void write_file(const std::string& text)
{
    FILE* f = fopen(ENV_FILE, "w");
    // A failed ASSERT returns from this helper alone; the calling test carries on with the failure
    // recorded.
    ASSERT_NE(nullptr, f);
    fputs(text.c_str(), f);
    fclose(f);
}

std::string get(const char* name, int size = 32, int* rc = nullptr)
{
    // The 'x' filling makes an untouched buffer show up as wrong text instead of passing for an
    // empty value.
    std::vector<char> buf((size_t)size, 'x');
    int r = fw_get_env(name, buf.data(), size);
    if (rc) *rc = r;
    // The text is read up to the first NUL, so fw_get_env must terminate the buffer even when it
    // returns -1, and size must be at least 1.
    return buf.data();
}

class BootEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        // A fatal failure in SetUp skips the test body, so nothing is set on a machine without
        // /sim.
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        // The result is ignored because the file is normally absent at this point.
        unlink(ENV_FILE);
    }
    void TearDown() override { unlink(ENV_FILE); }
};

TEST_F(BootEnv, SetThenGetAndReplace)
{
    ASSERT_EQ(0, fw_set_env("oem_state", "unzip"));
    ASSERT_EQ(0, fw_set_env("hw_version", "V2.1"));
    int rc = -1;
    EXPECT_EQ("unzip", get("oem_state", 32, &rc));
    EXPECT_EQ(0, rc);

    ASSERT_EQ(0, fw_set_env("oem_state", "done"));
    EXPECT_EQ("done", get("oem_state"));
    EXPECT_EQ("V2.1", get("hw_version"));
    EXPECT_EQ("oem_state=done\nhw_version=V2.1\n", read_file()) << "replaced in place, one line per variable";

    ASSERT_EQ(0, fw_set_env("oem_state", ""));
    // Reading an empty value and reading a missing variable both give "", so the return code alone
    // tells them apart.
    EXPECT_EQ("", get("oem_state", 32, &rc));
    EXPECT_EQ(0, rc) << "an empty value is still a variable";
}

TEST_F(BootEnv, MissingVariableGivesEmptyText)
{
    int rc = 0;
    EXPECT_EQ("", get("oem_state", 32, &rc));
    EXPECT_EQ(-1, rc) << "no file";

    ASSERT_EQ(0, fw_set_env("dev_info", "abc"));
    EXPECT_EQ("", get("oem_state", 32, &rc));
    EXPECT_EQ(-1, rc);
    // dev_info starts with "dev", so a lookup that compared just the length of the requested name
    // would wrongly find it.
    EXPECT_EQ("", get("dev", 32, &rc));
    EXPECT_EQ(-1, rc) << "a prefix of a name is another name";
}

TEST_F(BootEnv, ReadsAFileWrittenElsewhere)
{
    write_file("hw_version=V3\r\nbootdelay=0\nnot a variable\nresetState=1");
    // The line ends in \r\n, and the carriage return must not become part of the value.
    EXPECT_EQ("V3", get("hw_version"));
    EXPECT_EQ("1", get("resetState")) << "last line without a line break";
}

TEST_F(BootEnv, ASetKeepsEveryOtherLineByteForByte)
{
    struct Case {
        const char* before;
        const char* name;
        const char* value;
        const char* after;
    };
    // A replaced line ends in a plain \n whatever it had before, and later duplicates go: x,
    // b=old, y, b=again becomes x, b=new, y. An appended line first completes an unfinished one:
    // "a=1\r" plus b=2 gives "a=1\r\nb=2\n".
    const Case cases[] = {
        {"hw_version=V3\r\nbootdelay=0\nnot a variable\nresetState=1", "bootdelay", "3",
         "hw_version=V3\r\nbootdelay=3\nnot a variable\nresetState=1"},
        {"a=1\r\n\n\r\n  b=2\n", "c", "3", "a=1\r\n\n\r\n  b=2\nc=3\n"},
        {"a=1\r", "b", "2", "a=1\r\nb=2\n"},
        {"x=1\nb=old\r\ny=2\nb=again\n", "b", "new", "x=1\nb=new\ny=2\n"},
        {"", "b", "1", "b=1\n"},
    };
    for (const Case& c : cases) {
        write_file(c.before);
        ASSERT_EQ(0, fw_set_env(c.name, c.value)) << c.before;
        EXPECT_EQ(c.after, read_file()) << "set " << c.name << " in \"" << c.before << "\"";
        EXPECT_EQ(c.value, get(c.name)) << c.before;
    }
}

TEST_F(BootEnv, SomethingOtherThanAFileInItsPlaceIsRefusedWithoutWaiting)
{
    ASSERT_EQ(0, mkfifo(ENV_FILE, 0644));
    /* A reader of the FIFO would wait for a writer that never comes. */
    auto done = std::async(std::launch::async, [] {
        int rc = 0;
        get("hw_version", 32, &rc);
        // The set is tried after the get has returned -1, so the task yields true when both calls
        // refuse the FIFO.
        return rc == -1 && fw_set_env("hw_version", "V1") == -1;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the read blocked on a FIFO";
    EXPECT_TRUE(done.get());
    struct stat st;
    // lstat inspects the directory entry without opening it, so this check cannot block on the
    // FIFO.
    ASSERT_EQ(lstat(ENV_FILE, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced by a file of a set that could not read it";
}

TEST_F(BootEnv, CopiesALongValueBoundedAndTerminated)
{
    std::string value(100, 'v');
    // Index 30 is the last character that fits a 32-byte buffer beside the terminator, so copying
    // one character too few loses the X.
    value[30] = 'X';
    ASSERT_EQ(0, fw_set_env("dev_info", value.c_str()));
    int rc = -1;
    std::string got = get("dev_info", 32, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(value.substr(0, 31), got);
    EXPECT_EQ(value.substr(0, 63), get("dev_info", 64));
    // With size 1 there is room for the terminator alone, and the call still succeeds.
    char one[1] = {'x'};
    EXPECT_EQ(0, fw_get_env("dev_info", one, 1));
    EXPECT_EQ('\0', one[0]);
}

TEST_F(BootEnv, KeepsLineBreaksAndBackslashesInValues)
{
    /* A scrambled device-information text can hold any byte but NUL. */
    const char* values[] = {"a\nb", "a\rb", "\n", "x\r", "back\\slash\\n", "\\"};
    for (const char* v : values) {
        ASSERT_EQ(0, fw_set_env("dev_info", v));
        EXPECT_EQ(v, get("dev_info", 64));
        // This second set rewrites a file that already holds the awkward value, so a raw line
        // break stored there would show up as a damaged or extra line.
        ASSERT_EQ(0, fw_set_env("oem_state", "unzip"));
        EXPECT_EQ("unzip", get("oem_state")) << "a value with a line break spilled into another variable";
    }
}

TEST_F(BootEnv, RefusesBadNames)
{
    ASSERT_EQ(0, fw_set_env("oem_state", "unzip"));
    const std::string before = read_file();
    EXPECT_EQ(-1, fw_set_env("oem_state", nullptr));
    const char* badNames[] = {"", "a b", "a=b", "dev-info", "x\n", "ü"};
    for (const char* n : badNames) {
        EXPECT_EQ(-1, fw_set_env(n, "1")) << "name \"" << n << "\"";
        // A refused name must still leave an empty, terminated text in the buffer.
        EXPECT_EQ("", get(n)) << "name \"" << n << "\"";
    }
    EXPECT_EQ(-1, fw_set_env(nullptr, "1"));
    EXPECT_EQ(before, read_file()) << "a refused set changed the file";
    EXPECT_EQ(-1, fw_get_env("oem_state", nullptr, 32));
}

TEST_F(BootEnv, ConcurrentSetsLoseNothingAndLeaveNoTemporaries)
{
    // Four threads set 25 distinct names each. Since a set rewrites the whole file, two
    // overlapping sets without a common lock would drop one of the 100 variables.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; i++) {
                std::string name = "var" + std::to_string(t) + "_" + std::to_string(i);
                fw_set_env(name.c_str(), std::to_string(i).c_str());
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 25; i++) {
            std::string name = "var" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(std::to_string(i), get(name.c_str())) << name;
        }
    // The prefix includes the dot, so fw_env itself does not match while a leftover such as
    // fw_env.tmp does.
    DIR* d = opendir("/sim");
    ASSERT_NE(nullptr, d);
    while (dirent* e = readdir(d)) EXPECT_NE(0, strncmp(e->d_name, "fw_env.", 7)) << e->d_name;
    closedir(d);
}

} // namespace
