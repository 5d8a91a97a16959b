// The stored wall clock: the offset kept in /sim/clock. Runs inside the device sandbox.
// A fresh process started from this program (UTILS_DEVTEST_PRINT_CLOCK set) prints its wall clock and ends,
// which shows what a restarted application reads from the stored file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "av_utils.h"

namespace {

const char CLOCK_FILE[] = "/sim/clock";

int print_clock_if_asked()
{
    if (!getenv("UTILS_DEVTEST_PRINT_CLOCK")) return 0;
    AvTimespec ts;
    av_get_time(&ts);
    printf("%llu\n", (unsigned long long)ts.sec);
    fflush(stdout);
    _exit(0);
}
const int g_childMode = print_clock_if_asked();

int64_t host_seconds()
{
    return (int64_t)time(nullptr);
}

// Wall-clock seconds of a new process of this program.
int64_t fresh_process_seconds()
{
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = '\0';
    std::string line = std::string("UTILS_DEVTEST_PRINT_CLOCK=1 '") + exe + "'";
    char out[512];
    if (av_execute_cmd(line.c_str(), out, sizeof out, nullptr) < 1) return -1;
    // The seconds are the last line; log lines may come before it.
    std::string text(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t start = text.rfind('\n');
    return strtoll(text.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
}

void write_file(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "w");
    ASSERT_NE(nullptr, f) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

int leftover_temp_files()
{
    int count = 0;
    DIR* d = opendir("/sim");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "clock.", 6) == 0) count++;
    closedir(d);
    return count;
}

class StoredClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        unlink(CLOCK_FILE);
    }
    void TearDown() override { unlink(CLOCK_FILE); }
};

TEST_F(StoredClock, SetTimeIsAppliedAndStored)
{
    const uint64_t Y2000 = 946684800;
    AvTimespec want = {Y2000, 250000};
    ASSERT_EQ(0, av_set_systime(&want));

    AvTimespec now;
    ASSERT_EQ(0, av_get_time(&now));
    EXPECT_GE(now.sec, Y2000);
    EXPECT_LE(now.sec, Y2000 + 1);
    EXPECT_NE(0, av_time_is_invalid(now.sec));
    EXPECT_NEAR((double)(Y2000 * 1000), (double)av_get_systime_ms(), 2000.0);

    // Another process reads the stored offset.
    char text[64];
    ASSERT_GT(av_execute_cmd("cat /sim/clock", text, sizeof text, nullptr), 0);
    long long offset = strtoll(text, nullptr, 10);
    EXPECT_NEAR((double)((int64_t)Y2000 - host_seconds()), offset / 1e6, 2.0) << "stored: " << text;
    EXPECT_EQ(0, leftover_temp_files());

    // Setting again replaces the offset.
    AvTimespec later = {1800000000, 0};
    ASSERT_EQ(0, av_set_systime(&later));
    ASSERT_EQ(0, av_get_time(&now));
    EXPECT_NEAR(1800000000.0, (double)now.sec, 1.0);
}

TEST_F(StoredClock, RefusesImpossibleTimes)
{
    AvTimespec badUsec = {1700000000, 1000000};
    AvTimespec huge = {UINT64_MAX, 0};
    EXPECT_NE(0, av_set_systime(&badUsec));
    EXPECT_NE(0, av_set_systime(&huge));
    EXPECT_NE(0, av_set_systime(nullptr));
    EXPECT_NE(0, access(CLOCK_FILE, F_OK)) << "a refused time was stored";
}

TEST_F(StoredClock, NewProcessStartsFromTheStoredOffset)
{
    AvTimespec want = {1700000000, 0};
    ASSERT_EQ(0, av_set_systime(&want));
    EXPECT_NEAR(1700000000.0, (double)fresh_process_seconds(), 2.0);
}

TEST_F(StoredClock, NewProcessTakesHostTimeWithoutAUsableFile)
{
    struct Case {
        const char* label;
        const char* content; // null: no file
        int64_t shift;       // expected seconds from the host's clock
    } cases[] = {{"no file", nullptr, 0},
                 {"empty file", "", 0},
                 {"garbage", "soon\n", 0},
                 {"trailing junk", "12x\n", 0},
                 {"one hour back", "-3600000000\n", -3600}};
    for (const Case& c : cases) {
        unlink(CLOCK_FILE);
        if (c.content) write_file(CLOCK_FILE, c.content);
        EXPECT_NEAR((double)(host_seconds() + c.shift), (double)fresh_process_seconds(), 2.0) << c.label;
    }
}

} // namespace
