/* The MCU link over a real pseudo-terminal standing in for /dev/ttyS3: framing on the wire, the typed
 * senders' payload bytes, the enable switch and the last word. Runs inside the device sandbox. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TinyFrame.h"
#include "av_time.h"
#include "fun_sys.h"
#include "msg_server.h"

namespace {

// One frame as decoded on the MCU side. The payload is a copy, because the message's data pointer
// belongs to the parser and is valid only during the callback.
struct Frame {
    int type;
    std::vector<uint8_t> payload;
};

std::vector<Frame> g_frames;

// Runs inside TF_Accept, which only next_of calls, so g_frames needs no lock. TF_STAY keeps the
// listener registered, so later frames of the same type are captured too.
TF_Result capture(TinyFrame*, TF_Msg* msg)
{
    g_frames.push_back({msg->type, std::vector<uint8_t>(msg->data, msg->data + msg->len)});
    return TF_STAY;
}

class McuLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins local time to UTC before the service starts, so that nothing here depends on the
        // host's zone.
        setenv("TZ", "UTC0", 1);
        tzset();
        // The list is global and outlives the fixture: a frame left by an earlier test in the same
        // process could satisfy next_of.
        g_frames.clear();
        ASSERT_EQ(fun_ini_init(), 0);
        char slave[128];
        int slaveFd = -1;
        // The test holds the master end and plays the MCU; the service opens the slave end through
        // the link made below.
        ASSERT_EQ(openpty(&master_, &slaveFd, slave, nullptr, nullptr), 0);
        struct termios tio;
        tcgetattr(master_, &tio);
        // Frames are binary. In the default mode the terminal would echo bytes, translate line
        // ends and act on control characters, which would damage them.
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        slaveFd_ = slaveFd; /* kept open so the master never reads EIO */
        // TearDown leaves the link in place, and symlink fails when its target name exists, so an
        // old one has to go first.
        unlink(MSG_SERIAL_DEVICE);
        ASSERT_EQ(symlink(slave, MSG_SERIAL_DEVICE), 0) << "cannot link " << MSG_SERIAL_DEVICE;

        mcu_ = TF_Init(TF_MASTER);
        ASSERT_NE(mcu_, nullptr);
        /* Every type the SoC sends (the table holds at most 60 rows). */
        const int kSent[] = {TF_REQ_SOC_POWER_ON, TF_REQ_SOC_POWER_OFF, TF_REQ_SOC_POWER_OFF_READY,
                             TF_REQ_CONFIG_MODE, TF_REQ_SET_CAPTURE_CONFIG, TF_REQ_SET_DAY_NIGHT_CONFIG,
                             TF_REQ_G4_STATE, TF_REQ_SET_TIME, TF_REQ_KEEP_HEARTBEAT, TF_REQ_LED_CTRL,
                             TF_REQ_TRIGGER_TASK, TF_REQ_INTERVAL_PUSH, TF_REQ_SOC_WAKEUP_MQTT, TF_REQ_UPDATE_TIME,
                             TF_REQ_DAY_NIGHT_TASK, TF_REQ_HEARTBEAT_TIMEOUT, TF_REQ_SET_SYS_CONFIG};
        std::vector<TF_Listener_info> rows;
        // The listeners must be in place before next_of feeds the first bytes, since a frame is
        // handed only to listeners registered when it is decoded.
        for (int t : kSent) rows.push_back({(TF_REQ_E)t, capture});
        ASSERT_TRUE(TF_AddListeners(mcu_, rows.data(), (int)rows.size()));

        ASSERT_EQ(init_msg_service(), 0);
        ASSERT_EQ(start_msg_service(), 0);
        // Takes the power-on frame off the wire, which also proves that the link works before a
        // test body runs.
        ASSERT_TRUE(next_of(TF_REQ_SOC_POWER_ON)) << "no power-on frame";
    }

    // Also runs after a failed ASSERT in SetUp, hence the checks against null and -1. Receiving
    // stops before the descriptors close.
    void TearDown() override
    {
        stop_msg_receive();
        if (mcu_) TF_DeInit(mcu_);
        if (master_ >= 0) close(master_);
        if (slaveFd_ >= 0) close(slaveFd_);
        fun_ini_deinit();
    }

    /* Reads the wire until a frame of this type has been decoded. */
    bool next_of(int type, Frame* out = nullptr, int timeoutMs = 3000)
    {
        // The deadline uses the monotonic clock, so a change of the wall clock can neither shorten
        // nor stretch the wait.
        uint64_t end = av_get_monotonic_ms() + (uint64_t)timeoutMs;
        while (av_get_monotonic_ms() < end) {
            for (size_t i = 0; i < g_frames.size(); i++) {
                if (g_frames[i].type == type) {
                    if (out) *out = g_frames[i];
                    // Drops the match and whatever came before it. With A, B, C queued, waiting
                    // for B leaves only C, so tests must wait for frames in the order they are
                    // sent.
                    g_frames.erase(g_frames.begin(), g_frames.begin() + (long)i + 1);
                    return true;
                }
            }
            struct pollfd p = {master_, POLLIN, 0};
            // The short poll returns to the deadline check when the wire is quiet; the wait can
            // overrun its limit by about 50 ms.
            if (poll(&p, 1, 50) > 0) {
                uint8_t buf[512];
                ssize_t n = read(master_, buf, sizeof(buf));
                // One read may hold part of a frame or several frames. The parser keeps its state
                // between calls, so the pieces need no joining here.
                if (n > 0) TF_Accept(mcu_, buf, (uint32_t)n);
            }
        }
        return false;
    }

    int master_ = -1;
    int slaveFd_ = -1;
    TinyFrame* mcu_ = nullptr;
};

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list) out.push_back((uint8_t)b);
    return out;
}

std::vector<uint8_t> repeat(const std::vector<uint8_t>& unit, int times)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < times; i++) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// The sender is a plain function pointer without arguments, so senders that take some are wrapped
// by the small functions below; the others stand in the table directly.
struct SenderCase {
    const char* name;
    int (*send)();
    int type;
    std::vector<uint8_t> payload;
};

int send_image() { ImageInfo i; fun_ini_get_image(&i); return send_msg_image_config(&i); }
int send_capture() { CaptureInfo c; fun_ini_get_capture(&c); return send_msg_capture_config(&c); }
// Sets nine bits, 0x1FF, to show that just the low byte, 0xff, goes out.
int send_sys() { SysInfo s; memset(&s, 0, sizeof(s)); s.externalBatteryPack = 0x1FF; return send_msg_sys_config(&s); }
// 1700000000 is 0x6553F100, sent low byte first as 00 f1 53 65. The zone follows as signed
// minutes: 480 is e0 01 00 00.
int send_time() { return send_msg_set_time(1700000000u, "UTC+08:00"); }
// West of UTC the minutes are negative: -(5 * 60 + 30) = -330, which in two's complement is b6 fe
// ff ff on the wire.
int send_time_west() { return send_msg_set_time(1700000000u, "UTC-05:30"); }
// The colour is inverted on the wire: argument 1 arrives as 0 in the first word, and argument 0 as
// 1.
int send_led_red() { return send_msg_led_ctrl(1); }
int send_led_green() { return send_msg_led_ctrl(0); }
int send_interval() { return send_msg_interval_push_config(1); }
// 300 is 0x012c, so the payload starts with 2c 01.
int send_hb_timeout() { return send_msg_heartbeat_timeout(300); }
int send_wakeup_tcp() { return send_msg_soc_mqtt_wakeup(3); }

TEST_F(McuLink, TypedSendersPutTheirPayloadsOnTheWire)
{
    const SenderCase cases[] = {
        {"image config defaults", send_image, TF_REQ_SET_DAY_NIGHT_CONFIG, bytes({50, 0, 50, 0, 0, 50, 0, 0})},
        {"capture config defaults", send_capture, TF_REQ_SET_CAPTURE_CONFIG,
         bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0})},
        {"sys config low byte", send_sys, TF_REQ_SET_SYS_CONFIG, bytes({0xff})},
        {"set time east", send_time, TF_REQ_SET_TIME, bytes({0x00, 0xf1, 0x53, 0x65, 0xe0, 0x01, 0x00, 0x00})},
        {"set time west", send_time_west, TF_REQ_SET_TIME, bytes({0x00, 0xf1, 0x53, 0x65, 0xb6, 0xfe, 0xff, 0xff})},
        {"red led", send_led_red, TF_REQ_LED_CTRL, bytes({0, 0, 0, 0, 1, 0, 0, 0})},
        {"green led", send_led_green, TF_REQ_LED_CTRL, bytes({1, 0, 0, 0, 1, 0, 0, 0})},
        {"interval push", send_interval, TF_REQ_INTERVAL_PUSH, bytes({1, 0, 60, 0})},
        {"heartbeat timeout", send_hb_timeout, TF_REQ_HEARTBEAT_TIMEOUT, bytes({0x2c, 0x01, 0, 0})},
        {"day sections go as type 3", send_msg_day_section, TF_REQ_DAY_NIGHT_TASK, repeat(bytes({3, 8, 0, 17, 0}), 12)},
        {"empty trigger schedule", send_msg_schedule, TF_REQ_TRIGGER_TASK, std::vector<uint8_t>(50, 0)},
        {"heartbeat", send_msg_heartbeat, TF_REQ_KEEP_HEARTBEAT, {}},
        {"wake-up over the modem's listener", send_wakeup_tcp, TF_REQ_SOC_WAKEUP_MQTT, {}},
    };
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), 0);
        Frame f;
        // A missing frame ends the whole test, while a wrong payload only fails its own row.
        ASSERT_TRUE(next_of(c.type, &f)) << "no frame of type " << c.type;
        EXPECT_EQ(f.payload, c.payload);
    }
}

TEST_F(McuLink, SendsAreRefusedWhileTheLinkIsDisabled)
{
    msg_enable(0);
    EXPECT_EQ(send_msg_by_TF(TF_REQ_KEEP_HEARTBEAT, nullptr, 0), -1);
    msg_enable(1);
    // The refusal lasts only as long as the switch is off: the first send after enabling must
    // succeed.
    EXPECT_EQ(send_msg_by_TF(TF_REQ_G4_STATE, nullptr, 0), 0);
    ASSERT_TRUE(next_of(TF_REQ_G4_STATE));
    for (const Frame& f : g_frames) EXPECT_NE(f.type, TF_REQ_KEEP_HEARTBEAT);
}

TEST_F(McuLink, AnIncomingCallWhileConfigIsIdleSwitchesToConfigMode)
{
    EXPECT_EQ(send_msg_mode_change_config(), 0);
    // The order of these two waits matters, because next_of discards frames that precede the one
    // it finds.
    ASSERT_TRUE(next_of(TF_REQ_CONFIG_MODE));
    ASSERT_TRUE(next_of(TF_REQ_SOC_POWER_OFF_READY));
    EXPECT_TRUE(fun_sys_is_shutdown());
}

TEST_F(McuLink, TheLastWordIsPowerOff)
{
    stop_msg_receive();
    ASSERT_EQ(stop_msg_service(), 0);
    // The frame is read after the service has stopped; slaveFd_ still holds the slave end open, so
    // the buffered bytes remain readable.
    ASSERT_TRUE(next_of(TF_REQ_SOC_POWER_OFF));
    EXPECT_EQ(send_msg_by_TF(TF_REQ_KEEP_HEARTBEAT, nullptr, 0), -1) << "the link is closed after the last word";
}

TEST_F(McuLink, AfterARebootRequestTheLastWordIsTheResetPulseNotPowerOff)
{
    // The request has to come before the service stops, because it changes what stopping sends.
    fun_sys_reboot();
    stop_msg_receive();
    ASSERT_EQ(stop_msg_service(), 0);
    // An absent frame can only be shown by waiting out the full time, so the limit is cut from
    // 3000 to 500 ms.
    EXPECT_FALSE(next_of(TF_REQ_SOC_POWER_OFF, nullptr, 500));
    EXPECT_EQ(access(SYS_REBOOT_FLAG_FILE, F_OK), 0);
}

}  // namespace
