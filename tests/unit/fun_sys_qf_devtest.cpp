/* Modem firmware flashing inside the device sandbox, against a modem on a pseudo-terminal at /dev/ttyUSB2:
 * the version check, which tool runs (the firmware's QFirehose on the command path, never the card's unless
 * the debug variable is set), and that no reader stays on the AT port. The long waits are skipped. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fun_sys.h"
#include "fun_sys_internal.h"
#include "fw_env.h"

namespace {

/* The recorded tool calls, without the modem's USB drivers (loaded once when its supply is first switched on). */
std::vector<std::string> cmd_log()
{
    std::vector<std::string> out;
    std::ifstream in("/sim/cmd.log");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("modprobe ", 0) != 0) out.push_back(line);
    return out;
}

// Adds up the seconds the code asked to wait. The tests use the sum to see which waits were
// reached, without spending the time.
unsigned g_slept = 0;
void no_sleep(unsigned int seconds) { g_slept += seconds; }

/* A modem that answers "AT+QGMR" with its version text. */
class Modem {
public:
    // Each early return leaves thread_ unstarted, and ready() then answers false. The thread
    // starts last, when the descriptors and the link it serves are in place.
    explicit Modem(std::string answer) : answer_(std::move(answer))
    {
        char slave[128];
        if (openpty(&master_, &slave_, slave, nullptr, nullptr) != 0) return;
        slaveName_ = slave;
        struct termios tio;
        // Raw mode stops the terminal from echoing and from translating CR and LF, so the command
        // and the reply pass through unchanged.
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        unlink(SYS_MODEM_AT_PORT);
        if (symlink(slave, SYS_MODEM_AT_PORT) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~Modem()
    {
        // The thread has to end before the descriptors are closed, or it would go on polling a
        // closed one. It wakes at least every 20 ms when idle and then sees stop_. Removing the
        // link lets a later case run with no modem on the port.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        unlink(SYS_MODEM_AT_PORT);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    bool ready() const { return thread_.joinable(); }
    int queries() const { return queries_; }

    /* Descriptors of this process open on the modem's port, the test's own included. */
    int open_on_port() const
    {
        // Looks at where each entry in /proc/self/fd leads. A descriptor opened through the link
        // at the AT port shows the real terminal name, so it is found too. The modem's own slave_
        // always counts, so 1 means that the code under test has closed its end.
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        while (struct dirent* e = readdir(d)) {
            char link[320], target[256];
            snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
            ssize_t len = readlink(link, target, sizeof target - 1);
            // Skips "." and "..", which are not links. readlink() writes no NUL, so the line below
            // adds it; one byte of target is kept free for that.
            if (len <= 0) continue;
            target[len] = '\0';
            n += slaveName_ == target;
        }
        closedir(d);
        return n;
    }

private:
    void serve()
    {
        std::string heard;
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            // A command may arrive in pieces, so the text is collected until the whole command
            // with its CR is there.
            heard.append(buf, (size_t)n);
            size_t at = heard.find("AT+QGMR\r");
            if (at == std::string::npos) continue;
            // The command is 8 characters long with its CR. Removing it keeps one query from being
            // answered twice.
            heard.erase(0, at + 8);
            // Counted before the reply is sent, so a caller that has its answer also finds the
            // count up to date.
            queries_++;
            // The reply starts with the command itself, as from a modem with echo on, so the
            // reader has to find the version behind it.
            std::string reply = "AT+QGMR\r\r\n" + answer_ + "\r\n\r\nOK\r\n";
            if (write(master_, reply.data(), reply.size()) < 0) break;
        }
    }

    std::string answer_;
    std::string slaveName_;
    int master_ = -1;
    // Kept open for the modem's whole life, so the master sees no hang-up when the code under test
    // closes the port between two queries.
    int slave_ = -1;
    // stop_ and queries_ are shared between the test and the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

class FunSysQf : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_slept = 0;
        sys_set_sleep(no_sleep);
    }
    void TearDown() override { sys_set_sleep(nullptr); }

    // Lays out a card with a tool that only records its arguments, so /sim/card_tool_ran exists
    // only if the card's own tool was run. A null version leaves the version file out.
    static void put_card(const char* version)
    {
        mkdir(SYS_QF_CARD_DIR, 0755);
        std::ofstream(SYS_QF_CARD_TOOL) << "#!/bin/sh\necho \"$@\" > /sim/card_tool_ran\n";
        // A file made by ofstream is not executable. Without this step the card's tool could not
        // run, and the tests that expect it not to run would prove nothing.
        chmod(SYS_QF_CARD_TOOL, 0755);
        if (version) std::ofstream(SYS_QF_CARD_VERSION) << version << "\n";
    }
};

TEST_F(FunSysQf, RequestedFlashRunsTheFirmwaresToolWithTheDirectory)
{
    Modem modem("EG95EXGAR08A02M1G");
    ASSERT_TRUE(modem.ready());
    EXPECT_EQ(fun_sys_upgrade_QF(), 0) << "nothing requested";
    EXPECT_EQ(modem.queries(), 0);
    // Only notes the request and the directory. The modem is asked and the tool is run in the next
    // call of fun_sys_upgrade_QF(), which also uses the request up.
    ASSERT_EQ(fun_sys_do_upgrade_QF("/mnt/mmc/fw_EG95"), 0);
    EXPECT_EQ(fun_sys_upgrade_QF(), 0);
    EXPECT_EQ(modem.queries(), 1);
    EXPECT_EQ(cmd_log(), std::vector<std::string>{"QFirehose -f /mnt/mmc/fw_EG95"});
    EXPECT_EQ(modem.open_on_port(), 1) << "a reader was left on the AT port";
    EXPECT_EQ(fun_sys_upgrade_QF(), 0);
    EXPECT_EQ(cmd_log().size(), 1u) << "one request, one flash";
}

TEST_F(FunSysQf, RequestWhoseModemCheckFailsIsNotRetried)
{
    struct Case {
        const char* answer; /* null: no modem on the port */
        const char* why;
    };
    const Case cases[] = {{nullptr, "no modem"}, {"EC25EFAR06A08M4G", "another modem"}};
    for (const Case& c : cases) {
        Modem* modem = c.answer ? new Modem(c.answer) : nullptr;
        ASSERT_EQ(fun_sys_do_upgrade_QF("/mnt/mmc/fw"), 0);
        EXPECT_EQ(fun_sys_upgrade_QF(), -1) << c.why;
        // 0 means that no request was left: the failed attempt has used it up.
        EXPECT_EQ(fun_sys_upgrade_QF(), 0) << c.why << ": a failed check is not retried";
        if (modem) {
            EXPECT_EQ(modem->open_on_port(), 1) << c.why << ": a reader was left on the AT port";
        }
        // Ends the modem and removes its link before the next case, which may need an empty port
        // or bring its own modem.
        delete modem;
    }
    EXPECT_TRUE(cmd_log().empty());
}

TEST_F(FunSysQf, RefusedDirectoriesRaiseNoRequest)
{
    const std::string tooLong = "/" + std::string(127, 'a');
    // The directory ends up as an argument of QFirehose. Relative paths, a leading dash, "..",
    // spaces and shell characters are refused, and so is a path of 128 characters.
    const char* refused[] = {"", "fw", "-f", "/mnt/mmc/../etc", "/mnt/mmc/fw;reboot", "/mnt/mmc/f w",
                             "/mnt/mmc/$(id)", tooLong.c_str()};
    Modem modem("EG95EXGAR08A02M1G");
    for (const char* path : refused) {
        EXPECT_EQ(fun_sys_do_upgrade_QF(path), -1) << path;
        // 0 stands for no request, where a stored one would have led to a check. The modem is
        // there and would answer, so its query count of 0 shows that it was not asked.
        EXPECT_EQ(fun_sys_upgrade_QF(), 0);
    }
    EXPECT_EQ(fun_sys_do_upgrade_QF(nullptr), -1);
    EXPECT_EQ(modem.queries(), 0);
    EXPECT_TRUE(cmd_log().empty());
}

TEST_F(FunSysQf, CardFlashUsesTheFirmwaresToolAndOnlyTheCardsFiles)
{
    // Lower case on purpose: the card's version text must match the modem's upper-case answer
    // regardless of case.
    put_card("exgar08a04m1g");
    Modem modem("EG95EXGAR08A02M1G");
    ASSERT_TRUE(modem.ready());
    EXPECT_EQ(fun_sys_check_QF(), 0);
    EXPECT_EQ(cmd_log(), std::vector<std::string>{"QFirehose -f /mnt/mmc/EG"});
    EXPECT_NE(access("/sim/card_tool_ran", F_OK), 0) << "code from the card was run";
    EXPECT_EQ(modem.queries(), 2) << "the version is asked before and after the flash";
    EXPECT_EQ(modem.open_on_port(), 1) << "a reader was left on the AT port";
    // The first 3 seconds are the modem's power-up wait. The other 50 belong to a flash that
    // succeeded; AFlashWhoseToolFailsIsNoSuccess sees only the 3.
    EXPECT_EQ(g_slept, 3u + 20u + 30u);
}

TEST_F(FunSysQf, AFlashWhoseToolFailsIsNoSuccess)
{
    /* The tool ends with status 3: the card flash fails, so boot mode goes on instead of restarting. */
    std::ofstream("/sim/QFirehose.status") << "3\n";
    put_card("EXGAR08A04M1G");
    Modem modem("EG95EXGAR08A02M1G");
    ASSERT_TRUE(modem.ready());
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_sys_check_QF(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cmd_log(), std::vector<std::string>{"QFirehose -f /mnt/mmc/EG"});
    EXPECT_NE(out.find("4G upgrade fail(3)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Ready to reboot"), std::string::npos) << "no count-down to a restart";
    EXPECT_EQ(g_slept, 3u) << "only the modem's power-up wait";

    /* Asked for: the result is the failure, and the MCU is not asked to restart the system. */
    ASSERT_EQ(fun_sys_do_upgrade_QF("/mnt/mmc/fw_EG95"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_sys_upgrade_QF(), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4G upgrade fail(3)"), std::string::npos) << out;
    // The status file is still in place, so this run fails in the same way. The missing text shows
    // that the failure path ends before the restart request.
    EXPECT_EQ(out.find("TF_REQ_REBOOT_READY"), std::string::npos) << out;
    EXPECT_EQ(out.find("4G upgrade over"), std::string::npos) << out;
}

TEST_F(FunSysQf, CardsOwnToolRunsOnlyWithTheDebugVariable)
{
    put_card("EXGAR08A04M1G");
    ASSERT_EQ(fw_set_env(SYS_QF_DEBUG_ENV, "enable"), 0);
    Modem modem("EG95EXGAR08A02M1G");
    EXPECT_EQ(fun_sys_check_QF(), 0);
    std::ifstream ran("/sim/card_tool_ran");
    std::string args;
    // If the card's tool did not run, the file is missing, args stays empty and the comparison
    // fails.
    std::getline(ran, args);
    EXPECT_EQ(args, "-f /mnt/mmc/EG");
    for (const std::string& l : cmd_log()) EXPECT_EQ(l.rfind("QFirehose", 0), std::string::npos) << l;
}

TEST_F(FunSysQf, CardFlashRefusals)
{
    struct Case {
        bool card;
        const char* version; /* null: no version file */
        const char* answer;  /* null: no modem */
        const char* why;
    };
    // Each row spoils one condition and leaves the others good, so a refusal can be traced to that
    // one. "link" is not a version text but tells the loop to make the version file a symbolic
    // link.
    const Case cases[] = {
        {false, "EXGAR08A04M1G", "EG95EXGAR08A02M1G", "no tool on the card"},
        {true, "EXGAR08A04M1G", nullptr, "no answer to AT+QGMR"},
        {true, "EXGAR08A04M1G", "EC25EFAR06A08M4G", "not an EG95"},
        {true, nullptr, "EG95EXGAR08A02M1G", "version file lost"},
        {true, "NAXDR05A03M4G", "EG95EXGAR08A02M1G", "firmware for another modem code"},
        {true, "E", "EG95EXGAR08A02M1G", "version text too short"},
        {true, "link", "EG95EXGAR08A02M1G", "version file a link off the card"},
    };
    for (const Case& c : cases) {
        // Clears what the case before left on the card. unlink() removes a link itself and not the
        // file it leads to.
        unlink(SYS_QF_CARD_TOOL);
        unlink(SYS_QF_CARD_VERSION);
        if (c.card) put_card(strcmp(c.version ? c.version : "", "link") == 0 ? nullptr : c.version);
        if (c.version && strcmp(c.version, "link") == 0) {
            /* The text it leads to would pass the check. */
            std::ofstream("/tmp/qf_version") << "EXGAR08A04M1G\n";
            ASSERT_EQ(symlink("/tmp/qf_version", SYS_QF_CARD_VERSION), 0);
        }
        // The directory and a fitting version file are there, so the missing tool is the only
        // reason left to refuse.
        if (!c.card) {
            mkdir(SYS_QF_CARD_DIR, 0755);
            std::ofstream(SYS_QF_CARD_VERSION) << c.version << "\n";
        }
        Modem* modem = c.answer ? new Modem(c.answer) : nullptr;
        EXPECT_EQ(fun_sys_check_QF(), -1) << c.why;
        delete modem;
    }
    // Checked once after all cases: neither the firmware's tool nor the card's was started in any
    // of them.
    EXPECT_TRUE(cmd_log().empty());
    EXPECT_NE(access("/sim/card_tool_ran", F_OK), 0);
}

}  // namespace
