// The stored wall clock: the offset kept in /sim/clock. Runs inside the device sandbox.
// A fresh process started from this program (UTILS_DEVTEST_PRINT_CLOCK set) prints its wall clock and ends,
// which shows what a restarted application reads from the stored file.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "av_file.h"
#include "av_utils.h"

namespace {

const char CLOCK_FILE[] = "/sim/clock";

// Runs in the child started by fresh_process_seconds. Without the variable it returns 0 and the
// tests go on as usual.
int print_clock_if_asked()
{
    if (!getenv("UTILS_DEVTEST_PRINT_CLOCK")) return 0;
    AvTimespec ts;
    av_get_time(&ts);
    printf("%llu\n", (unsigned long long)ts.sec);
    // _exit does not flush stdio buffers, so without this the line could be lost when the output
    // goes to a pipe.
    fflush(stdout);
    _exit(0);
}
// Initialised before main, so a child prints its time and ends before any test starts.
const int g_childMode = print_clock_if_asked();

int64_t host_seconds()
{
    return (int64_t)time(nullptr);
}

// Wall-clock seconds of a new process of this program.
int64_t fresh_process_seconds()
{
    char exe[512];
    // readlink adds no terminating zero, so one byte is kept back for it. The quotes in the
    // command below keep a path with spaces in one piece.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = '\0';
    std::string line = std::string("UTILS_DEVTEST_PRINT_CLOCK=1 '") + exe + "'";
    char out[512];
    if (av_execute_cmd(line.c_str(), out, sizeof out, nullptr) < 1) return -1;
    // The seconds are the last line; log lines may come before it.
    std::string text(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Trailing newlines had to go first, or the last one would be found here and an empty rest
    // parsed. For "log\n1700000000" the newline is at 3 and the number is read from 4.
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

// The stored file is named clock without a dot, so it is not counted itself. A directory that
// cannot be opened gives -1, which fails a check for 0 too.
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
        // Each test starts without a stored offset, so a file found later was made by that test.
        unlink(CLOCK_FILE);
    }
    void TearDown() override { unlink(CLOCK_FILE); }
};

TEST_F(StoredClock, SetTimeIsAppliedAndStored)
{
    const uint64_t Y2000 = 946684800;
    AvTimespec want = {Y2000, 250000};
    // The time is accepted and stored although av_time_is_invalid reports it as invalid further
    // down: setting does not apply that check.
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
    // The file holds microseconds to add to the host's clock, hence the division. For a time in
    // the past such as this one the number is negative.
    EXPECT_NEAR((double)((int64_t)Y2000 - host_seconds()), offset / 1e6, 2.0) << "stored: " << text;
    EXPECT_EQ(0, leftover_temp_files());

    // Setting again replaces the offset.
    AvTimespec later = {1800000000, 0};
    ASSERT_EQ(0, av_set_systime(&later));
    ASSERT_EQ(0, av_get_time(&now));
    // The new time is reached from the host's clock, not added to the shift already in force.
    EXPECT_NEAR(1800000000.0, (double)now.sec, 1.0);
}

TEST_F(StoredClock, RefusesImpossibleTimes)
{
    // One past the last valid microsecond, 999999. The huge value after it does not fit a signed
    // 64-bit count.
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

TEST_F(StoredClock, AFifoInPlaceOfTheFileIsNotWaitedOn)
{
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // child has to start anyway and fall back to the host's time.
    ASSERT_EQ(0, mkfifo(CLOCK_FILE, 0644));
    EXPECT_NEAR((double)host_seconds(), (double)fresh_process_seconds(), 2.0);
}

// ---- Whole-file helpers ----------------------------------------------------------------------------------

std::string read_text(const char* path)
{
    std::string text;
    // The marker keeps a failed read apart from an empty file, which gives an empty string.
    return av_read_file(path, &text) ? text : "<unreadable>";
}

class FileHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        system("rm -rf /tmp/files; mkdir /tmp/files");
        unlink("/sim/slow");
    }
    void TearDown() override
    {
        unlink("/sim/slow");
        system("rm -rf /tmp/files");
    }
};

TEST_F(FileHelpers, ReadingRefusesAnythingButAPlainFileWithoutWaiting)
{
    write_file("/tmp/files/plain", "text\n");
    ASSERT_EQ(0, mkfifo("/tmp/files/fifo", 0644));
    ASSERT_EQ(0, mkdir("/tmp/files/dir", 0755));
    ASSERT_EQ(0, symlink("/tmp/files/plain", "/tmp/files/link"));
    EXPECT_EQ("text\n", read_text("/tmp/files/plain"));
    EXPECT_EQ("text\n", read_text("/tmp/files/link")) << "a link to a plain file is read";
    // A reader of the FIFO would wait for a writer that never comes; the test would hang here.
    for (const char* path : {"/tmp/files/fifo", "/tmp/files/dir", "/dev/null"}) {
        std::string text;
        EXPECT_FALSE(av_read_file(path, &text)) << path;
        EXPECT_EQ(EINVAL, errno) << path;
    }
    std::string text;
    EXPECT_FALSE(av_read_file("/tmp/files/missing", &text));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(av_is_regular_file("/tmp/files/plain"));
    // Unlike av_read_file, this check does not follow links: the link that was read above is not a
    // regular file here.
    EXPECT_FALSE(av_is_regular_file("/tmp/files/link"));
    EXPECT_FALSE(av_is_regular_file("/tmp/files/fifo"));
    EXPECT_FALSE(av_is_regular_file("/tmp/files/missing"));
}

TEST_F(FileHelpers, ACopyReplacesItsTargetOnlyWhenComplete)
{
    std::string big(300000, 'n');
    write_file("/tmp/files/src", big);
    write_file("/tmp/files/dst", "old");
    // The delay of 400 ms applies to paths beginning with the target's name, so dst.tmp is covered
    // as well.
    write_file("/sim/slow", "/tmp/files/dst 400\n");
    std::thread copier([] { EXPECT_TRUE(av_copy_file("/tmp/files/src", "/tmp/files/dst")); });
    // Half-way the new bytes lie aside and the target is still the old file.
    struct stat st;
    // Waits for the temporary to appear, at least 400 ms before giving up. The further 50 ms lie
    // well inside the delay, so the next check falls in the middle of the copy.
    for (int i = 0; i < 200 && stat("/tmp/files/dst.tmp", &st) != 0; i++) usleep(2000);
    usleep(50000);
    EXPECT_EQ("old", read_text("/tmp/files/dst"));
    copier.join();
    EXPECT_EQ(big, read_text("/tmp/files/dst"));
    EXPECT_NE(0, access("/tmp/files/dst.tmp", F_OK)) << "the temporary stayed";

    // Without the control file the remaining copies run undelayed. Both have an unusable source
    // and must fail before the target changes.
    unlink("/sim/slow");
    EXPECT_FALSE(av_copy_file("/tmp/files/missing", "/tmp/files/dst"));
    ASSERT_EQ(0, mkfifo("/tmp/files/fifo", 0644));
    EXPECT_FALSE(av_copy_file("/tmp/files/fifo", "/tmp/files/dst"));
    EXPECT_EQ(big, read_text("/tmp/files/dst")) << "a failed copy touched the target";
}

TEST_F(FileHelpers, SlowStepsFollowTheControlFileAndItsPrefixes)
{
    // Holds a comment, a valid entry, a line without a number and a zero delay; the odd lines must
    // not keep the valid one from being found.
    write_file("/sim/slow", "# comment\n/tmp/files/a 300\nbad line\n/tmp/files/zero 0\n");
    auto timed = [](const char* path) {
        uint64_t start = av_get_monotonic_ms();
        av_sim_slow_step(path);
        return av_get_monotonic_ms() - start;
    };
    // The limit of 290 leaves a little room for rounding under the 300 ms asked for, and 250
    // separates a step without delay from one that waited.
    EXPECT_GE(timed("/tmp/files/a"), 290u);
    EXPECT_GE(timed("/tmp/files/abc.tmp"), 290u) << "a prefix";
    EXPECT_LT(timed("/tmp/files/b"), 250u);
    EXPECT_LT(timed("/tmp/files/zero"), 250u);
    unlink("/sim/slow");
    // With the file gone the delay ends at once, so its content may not be remembered from earlier
    // calls.
    EXPECT_LT(timed("/tmp/files/a"), 250u);
}

} // namespace
