/* Driver-service framework of the host board: binding, the GPIO pads' directions, the level files a test
 * writes under /sim/gpio and the record of every driven value in /sim/gpio.log. Runs inside the sandbox. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpio_service.h"
#include "hdf.h"

namespace {

// These tests call the GPIO service through the table that hdf_service_bind returns and judge it
// from outside: levels go in as small files per pad, and driven values come back as lines of the
// log. SetUp deletes the log and the level files of the three pads before it starts the framework,
// so the records a test reads are its own. A test has to set a pad's direction before it writes,
// because a write to an input is refused and leaves no record. TearDown stops the framework, and a
// test that stops it midway starts it again before ending.
struct Record {
    unsigned long long ms;
    int pad;
    int value;
};

std::vector<Record> read_records(std::vector<std::string>* bad = nullptr)
{
    std::vector<Record> out;
    std::ifstream in("/sim/gpio.log");
    std::string line;
    while (std::getline(in, line)) {
        Record r;
        char extra;
        // The final " %c" matches only if something follows the third number: "12 4 1" converts
        // three items and is kept, while "12 4 1 x" converts four and, like a line cut short, goes
        // to bad.
        if (sscanf(line.c_str(), "%llu %d %d %c", &r.ms, &r.pad, &r.value, &extra) == 3)
            out.push_back(r);
        else if (bad)
            bad->push_back(line);
    }
    return out;
}

// Both divisions truncate, so 2 s and 1999999 ns give 2001. The clock is monotonic because the
// results are compared with the log's own stamps, and a change of the wall clock would upset that.
unsigned long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000 + (unsigned long long)ts.tv_nsec / 1000000;
}

void set_level_file(int pad, const char* text)
{
    mkdir("/sim/gpio", 0755);
    std::string path = "/sim/gpio/" + std::to_string(pad);
    // Null and "" are different cases: null leaves no file, while "" leaves an empty one, which
    // the service must treat as a failed read.
    if (!text) {
        unlink(path.c_str());
        return;
    }
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next service call.
    std::ofstream(path) << text;
}

class Hdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink("/sim/gpio.log");
        for (int pad : {4, 6, 9}) set_level_file(pad, nullptr);
        ASSERT_EQ(hdf_start(), 0);
        gpio_ = static_cast<IGpioDriverService*>(hdf_service_bind(GPIO_SERVICE_NAME));
        ASSERT_NE(gpio_, nullptr);
    }
    void TearDown() override { hdf_stop(); }
    IGpioDriverService* gpio_ = nullptr;
};

TEST_F(Hdf, BindNeedsARunningFrameworkAndAKnownName)
{
    EXPECT_EQ(hdf_service_bind("no_such_service"), nullptr);
    EXPECT_EQ(hdf_service_bind(nullptr), nullptr);
    // The pad is made an output first, so that the refused write below can only come from the
    // stopped framework and not from the direction.
    ASSERT_EQ(gpio_->gpio_set_dir(6, GPIO_DIR_OUT), 0);
    hdf_stop();
    EXPECT_EQ(hdf_service_bind(GPIO_SERVICE_NAME), nullptr);
    EXPECT_EQ(gpio_->gpio_set_value(6, 1), -1) << "a stopped framework drives nothing";
    int value = 7;
    EXPECT_EQ(gpio_->gpio_get_value(9, &value), -1);
    EXPECT_TRUE(read_records().empty());
    hdf_start();
    EXPECT_EQ(hdf_service_bind(GPIO_SERVICE_NAME), gpio_);
}

TEST_F(Hdf, InputLevelComesFromThePadFile)
{
    struct Case {
        const char* text; /* null: no file */
        int rc;
        int value;
    };
    const Case cases[] = {
        {nullptr, 0, 0}, {"0", 0, 0},   {"1", 0, 1},   {"1\n", 0, 1}, {"0 \r\n", 0, 0},
        {"fail", -1, 0}, {"", -1, 0},   {"2", -1, 0},  {"10", -1, 0}, {"x1", -1, 0},
    };
    ASSERT_EQ(gpio_->gpio_set_dir(9, GPIO_DIR_IN), 0);
    for (const Case& c : cases) {
        // The file changes while the framework runs and the direction stays set, so each read has
        // to fetch the level anew.
        set_level_file(9, c.text);
        int value = -100;
        EXPECT_EQ(gpio_->gpio_get_value(9, &value), c.rc) << "file \"" << (c.text ? c.text : "(none)") << "\"";
        int expected = c.rc == 0 ? c.value : -100; /* a failed read leaves the value alone */
        EXPECT_EQ(value, expected) << "file \"" << (c.text ? c.text : "(none)") << "\"";
    }
}

TEST_F(Hdf, DirectionDecidesWhatAPadDoes)
{
    set_level_file(4, "0");
    EXPECT_EQ(gpio_->gpio_set_value(4, 1), -1) << "pads start as inputs";
    ASSERT_EQ(gpio_->gpio_set_dir(4, GPIO_DIR_OUT), 0);
    // Any nonzero value drives high: the 5 written here reads back as 1 and is recorded as 1.
    ASSERT_EQ(gpio_->gpio_set_value(4, 5), 0);
    int value = -1;
    ASSERT_EQ(gpio_->gpio_get_value(4, &value), 0);
    EXPECT_EQ(value, 1) << "an output reads back the level it drives, not the file";
    ASSERT_EQ(gpio_->gpio_set_dir(4, GPIO_DIR_IN), 0);
    ASSERT_EQ(gpio_->gpio_get_value(4, &value), 0);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(gpio_->gpio_set_dir(4, 2), -1);
    EXPECT_EQ(gpio_->gpio_get_value(4, nullptr), -1);
    EXPECT_EQ(gpio_->gpio_set_edge(9, GPIO_EDGE_BOTH), 0);
    EXPECT_EQ(gpio_->gpio_set_edge(9, 4), -1);
    for (int unknown : {-1, 0, 5, 255}) {
        EXPECT_EQ(gpio_->gpio_set_dir(unknown, GPIO_DIR_OUT), -1) << unknown;
        EXPECT_EQ(gpio_->gpio_set_value(unknown, 1), -1) << unknown;
        EXPECT_EQ(gpio_->gpio_get_value(unknown, &value), -1) << unknown;
        EXPECT_EQ(gpio_->gpio_set_edge(unknown, GPIO_EDGE_NONE), -1) << unknown;
    }
    std::vector<Record> records = read_records();
    ASSERT_EQ(records.size(), 1u) << "only the accepted write is recorded";
    EXPECT_EQ(records[0].pad, 4);
    EXPECT_EQ(records[0].value, 1);
}

TEST_F(Hdf, RecordsEveryWriteWithItsMonotonicTime)
{
    ASSERT_EQ(gpio_->gpio_set_dir(6, GPIO_DIR_OUT), 0);
    ASSERT_EQ(gpio_->gpio_set_dir(4, GPIO_DIR_OUT), 0);
    unsigned long long before = monotonic_ms();
    ASSERT_EQ(gpio_->gpio_set_value(6, 1), 0);
    ASSERT_EQ(gpio_->gpio_set_value(4, 1), 0);
    ASSERT_EQ(gpio_->gpio_set_value(6, 0), 0);
    ASSERT_EQ(gpio_->gpio_set_value(6, 0), 0) << "a repeated level is still a write";
    unsigned long long after = monotonic_ms();

    std::vector<std::string> bad;
    std::vector<Record> records = read_records(&bad);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(bad.empty()) << bad.front();
    ASSERT_EQ(records.size(), 4u);
    const int pads[] = {6, 4, 6, 6}, values[] = {1, 1, 0, 0};
    for (size_t i = 0; i < records.size(); i++) {
        EXPECT_EQ(records[i].pad, pads[i]) << i;
        EXPECT_EQ(records[i].value, values[i]) << i;
        EXPECT_GE(records[i].ms, before) << i;
        EXPECT_LE(records[i].ms, after) << i;
        if (i) {
            EXPECT_GE(records[i].ms, records[i - 1].ms) << i;
        }
    }
}

TEST_F(Hdf, WritesFromManyThreadsStayWholeLines)
{
    ASSERT_EQ(gpio_->gpio_set_dir(4, GPIO_DIR_OUT), 0);
    ASSERT_EQ(gpio_->gpio_set_dir(6, GPIO_DIR_OUT), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it while the threads run. Threads 0 and
        // 2 drive pad 6, threads 1 and 3 drive pad 4, and 4 x 200 writes must give 800 records.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; i++) gpio_->gpio_set_value(t % 2 ? 4 : 6, i & 1);
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> bad;
    EXPECT_EQ(read_records(&bad).size(), 800u);
    EXPECT_TRUE(bad.empty()) << bad.size() << " damaged lines";
}

}  // namespace
