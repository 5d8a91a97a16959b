/* System flags and actions inside the device sandbox: marker files and the boot environment, the last word
 * to the MCU after a reset request, the burn of a waiting image at shutdown (/sim/ota.log), the deferred
 * re-apply of settings, and the commands the service runs (/sim/cmd.log of the stand-in tools). */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TinyFrame.h"
#include "av_system.h"
#include "av_time.h"
#include "fun_cli.h"
#include "fun_ini.h"
#include "fun_io.h"
#include "fun_sys.h"
#include "fun_sys_internal.h"
#include "fw_env.h"
#include "msg_server.h"
#include "ota_host.h"

namespace {

bool exists(const char* path) { return access(path, F_OK) == 0; }

// A missing file reads the same as an empty one: the result has no entries. Tests that need to
// tell the two apart use exists().
std::vector<std::string> lines_of(const char* path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Also returns an empty string when the file cannot be opened, so a check for empty text proves
// something only once exists() has confirmed the file.
std::string text_of(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// text is written out before the code under test looks for it.
void write_file(const char* path, const std::string& text) { std::ofstream(path) << text; }

// Compares whole lines, so a call logged with extra arguments is not counted for the shorter text
// it starts with.
int count_lines(const char* path, const std::string& line)
{
    int n = 0;
    for (const std::string& l : lines_of(path)) n += l == line;
    return n;
}

/* The stand-ins started in the background record their call a little later. */
bool wait_for_line(const char* path, const std::string& line, int timeoutMs = 5000)
{
    // The deadline uses the monotonic clock, so a change of the system time cannot stretch or cut
    // the wait. A log that does not exist yet counts as zero hits, and the loop looks again 20 ms
    // later.
    uint64_t end = av_get_monotonic_ms() + (uint64_t)timeoutMs;
    while (av_get_monotonic_ms() < end) {
        if (count_lines(path, line) > 0) return true;
        av_msleep(20);
    }
    return false;
}

/* ---- Flags, markers and the last word ---------------------------------------------------------------- */

TEST(FunSysFlags, ResetRequestLeavesBothMarkersAndEndsTheRun)
{
    EXPECT_EQ(fun_sys_reset(), 0);
    EXPECT_TRUE(exists(SYS_RESET_FLAG_FILE)) << "the next start resets the settings from this marker";
    EXPECT_TRUE(exists(SYS_REBOOT_FLAG_FILE));
    EXPECT_EQ(fun_sys_touch(SYS_RESET_FLAG_FILE), 0) << "touching an existing marker is fine";
    EXPECT_EQ(text_of(SYS_RESET_FLAG_FILE), "") << "markers are empty";
    // One reset request raises both the reboot and the shutdown state, while the hardware reset
    // state stays down. HardwareResetEndsWithThePulseAndNoPowerOffFrame covers that other path.
    EXPECT_TRUE(fun_sys_is_reboot());
    EXPECT_TRUE(fun_sys_is_shutdown());
    EXPECT_FALSE(fun_sys_is_hardwave_reset());
}

// Writing the marker takes two steps: fun_sys_wake_ready() raises the request and
// fun_sys_check_wake_ready() acts on it; without the first, the second leaves no file.
// fun_sys_check_wake() answers 0 and removes the marker when it is there, otherwise -1, which is
// why the same call fails again right after it succeeded.
TEST(FunSysFlags, WakeMarkerIsWrittenOnceAndConsumedOnce)
{
    EXPECT_EQ(fun_sys_check_wake(), -1);
    fun_sys_check_wake_ready();
    EXPECT_FALSE(exists(SYS_WAKE_FLAG_FILE)) << "no call, no marker";
    fun_sys_wake_ready();
    fun_sys_check_wake_ready();
    EXPECT_TRUE(exists(SYS_WAKE_FLAG_FILE));
    EXPECT_EQ(fun_sys_check_wake(), 0);
    EXPECT_FALSE(exists(SYS_WAKE_FLAG_FILE));
    EXPECT_EQ(fun_sys_check_wake(), -1);
}

/* The MCU on a pseudo-terminal at /dev/ttyS3: every frame the link sends is decoded. */
class McuOnPty : public ::testing::Test {
protected:
    // The listener is a plain function without a user pointer, so it reaches the running test's
    // types_ through this static. SetUp() has to set it before a frame can arrive.
    static std::vector<int>* s_types;

    static TF_Result capture(TinyFrame*, TF_Msg* msg)
    {
        // TF_STAY keeps the listener registered. Otherwise a later frame of the same type could be
        // missed and types_ would no longer show the full order.
        s_types->push_back(msg->type);
        return TF_STAY;
    }

    // The pseudo-terminal, the link at the serial device and the listeners are ready before the
    // message service is started, so its first frames already have a receiver.
    void SetUp() override
    {
        s_types = &types_;
        // reset_line() reads this log from the start, so pin changes left from earlier would be
        // taken for this test's pulse.
        unlink("/sim/gpio.log");
        char slave[128];
        ASSERT_EQ(openpty(&master_, &slaveFd_, slave, nullptr, nullptr), 0);
        // Raw mode turns off echo and newline translation. The frames are binary: with output
        // processing on, a 0x0A byte inside one would arrive as 0x0D 0x0A and spoil it.
        struct termios tio;
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        // symlink() fails when the name already exists, so the old entry has to go first.
        unlink(MSG_SERIAL_DEVICE);
        ASSERT_EQ(symlink(slave, MSG_SERIAL_DEVICE), 0);
        mcu_ = TF_Init(TF_MASTER);
        ASSERT_NE(mcu_, nullptr);
        std::vector<TF_Listener_info> rows;
        // One listener for each value from TF_REQ_SOC_POWER_ON up to and including
        // TF_REQ_SOC_POWER_OFF_READY. A frame type outside this range would not show up in types_.
        for (int t = TF_REQ_SOC_POWER_ON; t <= TF_REQ_SOC_POWER_OFF_READY; t++) rows.push_back({(TF_REQ_E)t, capture});
        ASSERT_TRUE(TF_AddListeners(mcu_, rows.data(), (int)rows.size()));
        ASSERT_EQ(fun_io_init(), 0);
        ASSERT_EQ(init_msg_service(), 0);
        ASSERT_EQ(start_msg_service(), 0);
    }

    // GoogleTest calls this even after a failed ASSERT in SetUp(), hence the checks for null and
    // -1. The message service is not stopped here: each test does that itself, while the
    // pseudo-terminal is still open.
    void TearDown() override
    {
        fun_io_deinit();
        if (mcu_) TF_DeInit(mcu_);
        if (master_ >= 0) close(master_);
        if (slaveFd_ >= 0) close(slaveFd_);
    }

    /* Everything on the wire until it has been quiet for a while. */
    void drain()
    {
        // Each read starts a new 300 ms wait, so the loop ends after that much silence. The tests
        // call this once the service has stopped and no new frames are due. A frame split over two
        // reads is still decoded, because the parser in mcu_ keeps its state between TF_Accept()
        // calls.
        struct pollfd p = {master_, POLLIN, 0};
        while (poll(&p, 1, 300) > 0) {
            uint8_t buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            TF_Accept(mcu_, buf, (uint32_t)n);
        }
    }

    std::vector<std::pair<int, int>> reset_line()
    {
        std::vector<std::pair<int, int>> out;
        for (const std::string& l : lines_of("/sim/gpio.log")) {
            // A log line holds a time in ms, a pad and a level. Lines of another form and changes
            // on other pads are dropped, so only the level sequence of the reset pad is compared.
            unsigned long long ms;
            int pad, value;
            if (sscanf(l.c_str(), "%llu %d %d", &ms, &pad, &value) == 3 && pad == GPIO_MCU_RST)
                out.push_back({pad, value});
        }
        return out;
    }

    std::vector<int> types_;
    int master_ = -1;
    // Held open by the fixture so that the master sees no hang-up when the service closes its own
    // end; drain() can then still wait for silence.
    int slaveFd_ = -1;
    TinyFrame* mcu_ = nullptr;
};

std::vector<int>* McuOnPty::s_types = nullptr;

TEST_F(McuOnPty, HardwareResetEndsWithThePulseAndNoPowerOffFrame)
{
    // The request sets the boot variable resetState and the reset marker and ends the run, but
    // leaves no reboot marker. That is the difference from fun_sys_reset(), which leaves both
    // markers.
    fun_sys_hardwave_reset();
    char state[32];
    ASSERT_EQ(fw_get_env("resetState", state, sizeof state), 0);
    EXPECT_STREQ(state, "enable");
    EXPECT_TRUE(exists(SYS_RESET_FLAG_FILE));
    EXPECT_FALSE(exists(SYS_REBOOT_FLAG_FILE)) << "a hardware reset is no reboot request";
    EXPECT_TRUE(fun_sys_is_shutdown());

    stop_msg_receive();
    ASSERT_EQ(stop_msg_service(), 0);
    drain();
    // This loop also passes when no frame was captured. The exact level sequence below is what
    // shows that the reset was carried out.
    for (int t : types_) EXPECT_NE(t, TF_REQ_SOC_POWER_OFF) << "the power-off word after a reset request";
    // The whole sequence is compared, so an extra level change on the reset pad, even one made
    // while the pins are set up, fails the test as well.
    std::vector<std::pair<int, int>> expected = {{GPIO_MCU_RST, 1}, {GPIO_MCU_RST, 0}};
    EXPECT_EQ(reset_line(), expected) << "the MCU reset pulse: high, then low";
}

TEST_F(McuOnPty, WithoutARequestTheLastWordIsPowerOffAndNoPulse)
{
    stop_msg_receive();
    ASSERT_EQ(stop_msg_service(), 0);
    drain();
    // back() on an empty vector is undefined, so an empty capture has to stop the test here. Other
    // frames may come before the power-off frame; only the last one is fixed.
    ASSERT_FALSE(types_.empty());
    EXPECT_EQ(types_.back(), TF_REQ_SOC_POWER_OFF);
    EXPECT_TRUE(reset_line().empty());
}

/* ---- Burn of a waiting image at shutdown ------------------------------------------------------------- */

class FunSysUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(fun_ini_init(), 0);
        // The two header lines take 17 and 21 bytes, and 2048 bytes of filler follow: 2086 in all,
        // the size expected in the burn record. A change to this text has to be carried over
        // there.
        write_file(SYS_UPGRADE_IMAGE, std::string("@Magic:Tarvosin;\n@BuildTime:20260101;\n") +
                                          std::string(2048, 'x'));
    }
    void TearDown() override { fun_ini_deinit(); }

    /* What the shutdown path does after the modules are gone. */
    void shut_down()
    {
        // The burn comes after fun_sys_deinit(), so the upgrade and reset requests have to survive
        // it. The settings store is still open at this point; TearDown() closes it later.
        fun_sys_deinit();
        fun_sys_check_upgrade();
    }

    std::vector<std::string> record() { return lines_of(OTA_RECORD_FILE); }
};

TEST_F(FunSysUpgrade, WaitingImageIsBurntAtShutdownWithTheConfiguredDowngradeLimit)
{
    fun_ini_set_demotion_limit(0);
    fun_sys_upgrade_ready();
    EXPECT_TRUE(record().empty()) << "nothing is burnt before the shutdown";
    EXPECT_TRUE(fun_sys_is_reboot()) << "the run ends to burn the image";
    EXPECT_TRUE(exists(SYS_REBOOT_FLAG_FILE));
    shut_down();

    std::vector<std::string> lines = record();
    ASSERT_EQ(lines.size(), 2u) << text_of(OTA_RECORD_FILE);
    // Read back from the store instead of assuming the 0 set above, so the test compares the burn
    // with what the store really answers.
    int limit = fun_ini_is_demotion_limit() ? 1 : 0;
    EXPECT_EQ(lines[0], "demotion_limit " + std::to_string(limit)) << "the limit is set before the burn";
    // rfind() with position 0 tests for a prefix. The checksum value after "crc=" is left open,
    // and the next check looks at the limit and the result behind it.
    EXPECT_EQ(lines[1].rfind("burn /tmp/KXImage size=2086 crc=", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" limit=" + std::to_string(limit) + " result=0"), std::string::npos) << lines[1];
    EXPECT_FALSE(exists(SYS_RESET_FLAG_FILE)) << "no reset was asked for";
}

// SetUp() has put an image in place, yet nothing is burnt: the file alone is no request,
// fun_sys_upgrade_ready() has to be called too.
TEST_F(FunSysUpgrade, NoImageWaitingNoBurn)
{
    shut_down();
    EXPECT_FALSE(exists(OTA_RECORD_FILE));
}

// fun_sys_upgrade_reset(1) only notes the wish. The reset marker and reserve.conf appear after the
// burn has answered 0, so both are checked before and after shut_down().
TEST_F(FunSysUpgrade, ResetAskedWithTheUpgradeIsArmedOnlyAfterASuccessfulBurn)
{
    fun_sys_upgrade_reset(1);
    fun_sys_upgrade_ready();
    EXPECT_FALSE(exists(SYS_RESET_FLAG_FILE)) << "the old firmware keeps its settings until the burn succeeded";
    EXPECT_FALSE(exists("/config/reserve.conf"));
    shut_down();
    EXPECT_TRUE(exists(SYS_RESET_FLAG_FILE));
    EXPECT_NE(text_of("/config/reserve.conf").find("reserve_options"), std::string::npos)
        << "user and cellular settings are kept over the reset";
}

TEST_F(FunSysUpgrade, FailedBurnKeepsTheSettings)
{
    write_file(OTA_RESULT_FILE, "burn -1\n");
    fun_sys_upgrade_reset(1);
    fun_sys_upgrade_ready();
    shut_down();
    std::vector<std::string> lines = record();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("result=-1"), std::string::npos) << lines[1];
    EXPECT_FALSE(exists(SYS_RESET_FLAG_FILE)) << "a failed burn must not wipe the settings at the next start";
    EXPECT_FALSE(exists("/config/reserve.conf"));
}

TEST_F(FunSysUpgrade, ResetRequestWithdrawnBeforeTheImageArrivedIsNotCarriedOut)
{
    fun_sys_upgrade_reset(1);
    // The last call counts: 0 takes back the 1 before it, and the upgrade goes on without a reset.
    fun_sys_upgrade_reset(0);
    fun_sys_upgrade_ready();
    shut_down();
    EXPECT_FALSE(exists(SYS_RESET_FLAG_FILE));
}

TEST_F(FunSysUpgrade, MissingImageIsAFailedBurn)
{
    unlink(SYS_UPGRADE_IMAGE);
    // The reset is requested here as well, to show that an unreadable image blocks it just as a
    // burn that answers -1 does.
    fun_sys_upgrade_reset(1);
    fun_sys_upgrade_ready();
    shut_down();
    EXPECT_EQ(record().back(), "burn /tmp/KXImage unreadable result=-1");
    EXPECT_FALSE(exists(SYS_RESET_FLAG_FILE));
}

/* ---- Deferred re-apply ------------------------------------------------------------------------------- */

struct Applied {
    // Names of the watchers in the order they ran. The tests compare the whole list, so a missing,
    // repeated or misplaced call shows up.
    std::vector<std::string> calls;
    StreamAttr stream{};
    AV_S32 quality = -1;
    AlarmAttr alarm{};
    // The three counters tell a watcher how many more times to raise its own request while it
    // runs.
    int flagDuringCapture = 0; /* requests to make from inside the next capture re-apply */
    int flagDuringAlarm = 0;
    int flagDuringCellular = 0;
};
// The watchers are plain functions without a context argument, so they share this one record.
// FunSysConfig::SetUp() replaces it before each test.
Applied g_applied;

int watch_stream(StreamId id, StreamAttr* attr)
{
    g_applied.calls.push_back(id == ST_SNAPSHOT ? "stream" : "stream(preview)");
    // Copied by value, so the test can look at the attributes after the pass has ended.
    g_applied.stream = *attr;
    if (g_applied.flagDuringCapture > 0) {
        // Counted down before the request is raised. With 1 the watcher asks once; without the
        // count each pass would ask for another one and the request would never settle.
        g_applied.flagDuringCapture--;
        fun_sys_update_capture();
    }
    return 0;
}
int watch_quality(AV_S32 q)
{
    g_applied.calls.push_back("quality");
    g_applied.quality = q;
    return 0;
}
int watch_alarm(AlarmAttr* attr)
{
    g_applied.calls.push_back("alarm");
    g_applied.alarm = *attr;
    if (g_applied.flagDuringAlarm > 0) {
        g_applied.flagDuringAlarm--;
        fun_sys_update_alarm();
    }
    return 0;
}
int watch_cellular(void)
{
    g_applied.calls.push_back("cellular");
    if (g_applied.flagDuringCellular > 0) {
        g_applied.flagDuringCellular--;
        fun_sys_update_cellular();
    }
    return 0;
}
// Filled by position, so the order has to match the members of SysApplyOps.
const SysApplyOps kWatch = {watch_stream, watch_quality, watch_alarm, watch_cellular};

class FunSysConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_applied = Applied();
        sys_set_apply_ops(&kWatch);
        ASSERT_EQ(fun_ini_init(), 0);
    }
    void TearDown() override
    {
        sys_set_apply_ops(nullptr);
        fun_ini_deinit();
    }
};

// The requests are raised in the reverse order, so the expected list shows that the pass sets the
// order, not the callers. One capture request leads to two calls, stream and quality. The second
// pass finds no request left and does nothing.
TEST_F(FunSysConfig, RequestsAreAppliedOnceInOrderCaptureDetectionCellular)
{
    fun_sys_update_cellular();
    fun_sys_update_alarm();
    fun_sys_update_capture();
    fun_sys_update_capture();
    EXPECT_TRUE(fun_sys_is_capture_update());
    fun_sys_check_config();
    std::vector<std::string> expected = {"stream", "quality", "alarm", "cellular"};
    EXPECT_EQ(g_applied.calls, expected) << "two capture requests before the pass are applied once";
    EXPECT_FALSE(fun_sys_is_capture_update());
    g_applied.calls.clear();
    fun_sys_check_config();
    EXPECT_TRUE(g_applied.calls.empty());
}

// The first pass calls stream, which raises the request again, and then quality. The request must
// still stand afterwards, so it has to be cleared before the settings are applied, not after. The
// second pass applies both again and leaves nothing pending: four calls in all.
TEST_F(FunSysConfig, CaptureChangeFlaggedDuringTheReapplyIsAppliedAtTheNextPass)
{
    g_applied.flagDuringCapture = 1;
    fun_sys_update_capture();
    fun_sys_check_config();
    EXPECT_TRUE(fun_sys_is_capture_update()) << "the change made during the re-apply was lost";
    fun_sys_check_config();
    EXPECT_FALSE(fun_sys_is_capture_update());
    std::vector<std::string> expected = {"stream", "quality", "stream", "quality"};
    EXPECT_EQ(g_applied.calls, expected);
}

TEST_F(FunSysConfig, DetectionAndCellularChangesFlaggedDuringTheirReapplyAreKept)
{
    g_applied.flagDuringAlarm = 1;
    g_applied.flagDuringCellular = 1;
    fun_sys_update_alarm();
    fun_sys_update_cellular();
    fun_sys_check_config();
    fun_sys_check_config();
    // The first pass makes each watcher raise its own request again, the second applies these, and
    // the third must find nothing. A request that is never cleared would add to the four expected
    // calls.
    fun_sys_check_config();
    std::vector<std::string> expected = {"alarm", "cellular", "alarm", "cellular"};
    EXPECT_EQ(g_applied.calls, expected);
}

TEST_F(FunSysConfig, SnapshotStreamGetsTheStoredSizeCropAndQuality)
{
    CaptureInfo capture{};
    // The expected values come from the store, not from constants, so the test does not depend on
    // particular factory settings.
    ASSERT_EQ(fun_ini_get_capture(&capture), 0);
    fun_sys_update_capture();
    fun_sys_check_config();
    ASSERT_EQ(g_applied.calls.front(), "stream");
    EXPECT_EQ(g_applied.stream.width, capture.width);
    EXPECT_EQ(g_applied.stream.height, capture.height);
    // Cropping is on for IMAGE_CROP only. The crop position and size are passed on in either case.
    EXPECT_EQ(g_applied.stream.crop.enable, capture.imageType == IMAGE_CROP ? AV_TRUE : AV_FALSE);
    EXPECT_EQ(g_applied.stream.crop.x, capture.cropX);
    EXPECT_EQ(g_applied.stream.crop.y, capture.cropY);
    EXPECT_EQ(g_applied.stream.crop.w, capture.cropW);
    EXPECT_EQ(g_applied.stream.crop.h, capture.cropH);
    EXPECT_EQ(g_applied.quality, (AV_S32)capture.imageQuality);
}

TEST_F(FunSysConfig, DetectionGetsRegionsCornersInOrderAndTheLine)
{
    AlarmRoiInfo roi{};
    ASSERT_EQ(fun_ini_get_alarm_roi(&roi), 0);
    fun_sys_update_alarm();
    fun_sys_check_config();
    const AlarmAttr& a = g_applied.alarm;
    EXPECT_DOUBLE_EQ(a.threshold, roi.threshold);
    // Any stored mode other than ALARM_LINE is expected as ALARM_ROI.
    EXPECT_EQ((uint32_t)a.mode, roi.mode == ALARM_LINE ? (uint32_t)ALARM_LINE : (uint32_t)ALARM_ROI);
    for (int i = 0; i < 2; i++) {
        // Only the low byte of the stored id is kept: 257 would become 1.
        EXPECT_EQ(a.roi[i].id, (AV_U8)(roi.region[i].id & 0xFF));
        EXPECT_EQ(a.roi[i].enable, roi.region[i].enable ? AV_TRUE : AV_FALSE);
        // Stored points 0 to 3 are top left, top right, bottom right and bottom left, going round
        // the region. Swapped corners would give a crossed shape.
        const AV_POINT corners[4] = {a.roi[i].rect.leftTop, a.roi[i].rect.rightTop, a.roi[i].rect.rightBottom,
                                     a.roi[i].rect.leftBottom};
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(corners[k].x, roi.region[i].point[k].x) << "region " << i << " corner " << k;
            EXPECT_FLOAT_EQ(corners[k].y, roi.region[i].point[k].y) << "region " << i << " corner " << k;
        }
    }
    EXPECT_EQ(a.line.x1, roi.lineX1);
    EXPECT_EQ(a.line.y1, roi.lineY1);
    EXPECT_EQ(a.line.x2, roi.lineX2);
    EXPECT_EQ(a.line.y2, roi.lineY2);
}

TEST_F(FunSysConfig, WithTheStoreClosedNothingIsApplied)
{
    // TearDown() closes the store again, so fun_ini_deinit() is called twice in this test.
    fun_ini_deinit();
    fun_sys_update_capture();
    fun_sys_update_alarm();
    fun_sys_check_config();
    EXPECT_TRUE(g_applied.calls.empty());
    EXPECT_FALSE(fun_sys_is_capture_update()) << "a failed read is not retried forever";
}

/* ---- Commands ---------------------------------------------------------------------------------------- */

TEST(FunSysCommands, SdDriverIsReloadedOncePerRun)
{
    EXPECT_EQ(fun_sys_modprobe_mmc(2), 0);
    // Answers 0 without running a command: the first slot number, 2, stays in force for the run.
    // The counts of 1 hold only if nothing else in this run has reloaded the driver.
    EXPECT_EQ(fun_sys_modprobe_mmc(3), 0);
    EXPECT_EQ(count_lines("/sim/cmd.log", "rmmod kdrv_sdmmc"), 1);
    EXPECT_EQ(count_lines("/sim/cmd.log", "modprobe kdrv_sdmmc koSlotNums=2"), 1);
    EXPECT_EQ(count_lines("/sim/cmd.log", "modprobe kdrv_sdmmc koSlotNums=3"), 0);
}

TEST(FunSysCommands, SshServerStartsOnlyOnAValidPort)
{
    // 0 and 65536 lie just outside the port range 1 to 65535. The call with 0 as first argument
    // succeeds but starts no server, so the log may hold only the line of the last call.
    EXPECT_EQ(fun_sys_set_ssh(1, 0), -1);
    EXPECT_EQ(fun_sys_set_ssh(1, 65536), -1);
    EXPECT_EQ(fun_sys_set_ssh(0, 2222), 0);
    EXPECT_EQ(fun_sys_set_ssh(1, 2222), 0);
    ASSERT_TRUE(wait_for_line("/sim/cmd.log", "dropbear -p 2222"));
    for (const std::string& l : lines_of("/sim/cmd.log")) {
        EXPECT_TRUE(l == "dropbear -p 2222") << "unexpected server start: " << l;
    }
}

TEST(FunSysCommands, OemBurnUnpacksTheOemWebPagesAndAnswersTheBurnResult)
{
    ASSERT_EQ(system("mkdir -p /tmp/web && echo oem > /tmp/web/index.html && "
                     "tar -C /tmp/web -czf /oem/web.tar.gz index.html"),
              0);
    // 2 is neither success nor the usual -1, so the test sees whether the burn's own result is
    // handed through unchanged.
    write_file(OTA_RESULT_FILE, "oem_burn 2\n");
    EXPECT_EQ(fun_sys_oem_burn(), 2);
    EXPECT_EQ(text_of("/usr/customer/www/index.html"), "oem\n");
    EXPECT_EQ(lines_of(OTA_RECORD_FILE), std::vector<std::string>{"oem_burn result=2"});
}

TEST(FunSysCommands, TypeCSuspendsTheIdleTimeoutOnlyWithDetectionOn)
{
    ASSERT_EQ(fun_ini_init(), 0);
    fun_sys_set_typec_connect(1);
    // The expected value follows the stored detection setting, so the test holds with detection on
    // or off. After the disconnect it is 0 in both cases.
    EXPECT_EQ(fun_sys_is_disable_timeout(), fun_ini_is_typec_detect() ? 1 : 0);
    fun_sys_set_typec_connect(0);
    EXPECT_EQ(fun_sys_is_disable_timeout(), 0);
    fun_ini_deinit();
}

}  // namespace
