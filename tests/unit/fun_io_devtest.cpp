/* GPIO service over the host board's driver service: the value read before init and on a failed read, the
 * pad direction each call sets, and the MCU reset pulse in the GPIO record. Runs inside the sandbox. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fun_io.h"
#include "fun_sys.h"

namespace {

// Exercises the GPIO calls and the reboot pulse against a simulated board that speaks through
// files: a test sets an input pad's level by writing /sim/gpio/9 and learns what was driven by
// parsing /sim/gpio.log. The fixture deletes both files before a test and closes the service after
// it, so the records read belong to that test alone. Opening the service is left to the test
// bodies, since the closed state is itself under test.
struct Record {
    unsigned long long ms;
    int pad;
    int value;
};

std::vector<Record> read_records()
{
    std::vector<Record> out;
    std::ifstream in("/sim/gpio.log");
    std::string line;
    while (std::getline(in, line)) {
        Record r;
        // A line counts only when all three numbers parse; otherwise the record would carry unset
        // fields.
        if (sscanf(line.c_str(), "%llu %d %d", &r.ms, &r.pad, &r.value) == 3) out.push_back(r);
    }
    return out;
}

void set_radar(const char* text)
{
    mkdir("/sim/gpio", 0755);
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the caller's next read.
    std::ofstream("/sim/gpio/9") << text;
}

class FunIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink("/sim/gpio.log");
        unlink("/sim/gpio/9");
    }
    void TearDown() override { fun_io_deinit(); }
};

TEST_F(FunIo, CallsBeforeInitFailWithAllOnes)
{
    // -1 means the service is closed; an open service answers a failed read with 255 instead.
    EXPECT_EQ(fun_io_gpio_read(GPIO_RADAR_DETECT), -1);
    EXPECT_EQ(fun_io_gpio_write(GPIO_MCU_RST, 1), -1);
    ASSERT_EQ(fun_io_init(), 0);
    ASSERT_EQ(fun_io_deinit(), 0);
    EXPECT_EQ(fun_io_gpio_read(GPIO_RADAR_DETECT), -1) << "deinit ends the service";
    EXPECT_TRUE(read_records().empty());
}

TEST_F(FunIo, ReadGivesThePadLevelOr255WhenTheReadFails)
{
    struct Case {
        const char* file;
        int expected;
    };
    const Case cases[] = {{"1", 1}, {"0", 0}, {"fail", 255}, {"", 255}};
    ASSERT_EQ(fun_io_init(), 0);
    for (const Case& c : cases) {
        set_radar(c.file);
        EXPECT_EQ(fun_io_gpio_read(GPIO_RADAR_DETECT), c.expected) << "pad file \"" << c.file << "\"";
    }
    EXPECT_EQ(fun_io_gpio_read(5), 255) << "a pad the board lacks";
}

TEST_F(FunIo, ReadTurnsADrivenPadBackIntoAnInput)
{
    ASSERT_EQ(fun_io_init(), 0);
    set_radar("0");
    ASSERT_EQ(fun_io_gpio_write(GPIO_RADAR_DETECT, 1), 0);
    EXPECT_EQ(fun_io_gpio_read(GPIO_RADAR_DETECT), 0) << "the read must see the outside level";
    EXPECT_EQ(fun_io_gpio_write(GPIO_4G_VBUS, 1), 0);
    EXPECT_EQ(fun_io_gpio_write(7, 1), -1) << "a pad the board lacks";
    std::vector<Record> records = read_records();
    // Two records for three writes: the refused pad 7 and the read in between add none, so index 1
    // is the 4G_VBUS write.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].pad, GPIO_4G_VBUS);
    EXPECT_EQ(records[1].value, 1);
}

TEST_F(FunIo, RebootPulseHoldsTheMcuResetHighForAboutOneSecond)
{
    ASSERT_EQ(fun_io_init(), 0);
    ASSERT_EQ(fun_sys_check_reboot(), 0);
    std::vector<Record> records = read_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pad, GPIO_MCU_RST);
    EXPECT_EQ(records[0].value, 1);
    EXPECT_EQ(records[1].pad, GPIO_MCU_RST);
    EXPECT_EQ(records[1].value, 0);
    // Unsigned: stamps in the wrong order would wrap to a huge width and fail the upper bound.
    unsigned long long width = records[1].ms - records[0].ms;
    EXPECT_GE(width, 900u) << "pulse " << width << " ms";
    EXPECT_LE(width, 3000u) << "pulse " << width << " ms";
}

}  // namespace
