/* The MCU link handed to the firmware transfer: while the transfer owns the port no frame reaches the wire,
 * not even from the senders that skip the enable check, and the transfer's own bytes go through unframed.
 * Runs inside the device sandbox over a pseudo-terminal standing in for /dev/ttyS3. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "TinyFrame.h"
#include "av_time.h"
#include "msg_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TransferLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        char slave[128];
        ASSERT_EQ(openpty(&master_, &slave_, slave, nullptr, nullptr), 0);
        struct termios tio;
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        unlink(MSG_SERIAL_DEVICE);
        ASSERT_EQ(symlink(slave, MSG_SERIAL_DEVICE), 0);
        ASSERT_EQ(init_msg_service(), 0);
        ASSERT_EQ(start_msg_service(), 0);
        /* The power-on frame shows the port is open and the link enabled. */
        ASSERT_FALSE(drain(2000).empty());
    }

    void TearDown() override
    {
        msg_enable(1);
        stop_msg_receive();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    /* What the SoC wrote within the time (stops early after a quiet 200 ms once something came). */
    Bytes drain(int timeoutMs)
    {
        Bytes got;
        uint64_t end = av_get_monotonic_ms() + (uint64_t)timeoutMs;
        while (av_get_monotonic_ms() < end) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, got.empty() ? 50 : 200) <= 0) {
                if (!got.empty()) break;
                continue;
            }
            uint8_t buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(TransferLink, NoFrameEntersThePortWhileTheTransferOwnsIt)
{
    msg_enable(0);
    EXPECT_EQ(msg_get_mcu_version(), -1);
    EXPECT_EQ(msg_sent_mcu_update(), -1);
    EXPECT_EQ(msg_sent_startup(), -1);
    EXPECT_EQ(send_msg_by_TF(TF_REQ_KEEP_HEARTBEAT, nullptr, 0), -1);
    const Bytes packetStart = {0x01, 0x00, 0xFF, 'M', 'C', 'U'};
    EXPECT_EQ(send_char(packetStart.data(), (int)packetStart.size()), 0);
    EXPECT_EQ(drain(600), packetStart) << "only the transfer's bytes are on the wire";

    msg_enable(1);
    EXPECT_EQ(msg_get_mcu_version(), 0);
    Bytes frame = drain(2000);
    /* SOF, id, length 0, type 5, head checksum: a whole version request. */
    ASSERT_EQ(frame.size(), 7u);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[4], 0x00);
    EXPECT_EQ(frame[5], TF_REQ_MCU_VERSION);
}

TEST_F(TransferLink, TheTransferAloneReadsThePortWhileItOwnsIt)
{
    msg_enable(0);
    av_msleep(300); /* the receiver leaves the wait it was in */
    const uint8_t answer[] = {0x06, 0x43};
    ASSERT_EQ(write(master_, answer, sizeof answer), (ssize_t)sizeof answer);
    uint8_t buf[16];
    int n = 0;
    for (int tries = 0; tries < 10 && n == 0; tries++) n = receive_char(buf);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 0x06);
    EXPECT_EQ(buf[1], 0x43);
}

}  // namespace
