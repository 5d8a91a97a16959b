/* The radio layer against a small scripted modem on a pseudo-terminal: the reports of the current state at
 * ril_run, de-duplicated registration reports, reports while a command waits, a callback that calls the
 * layer, PIN handling, refused APN texts, masked log lines, a time-out, the port's hang-up and re-open, and
 * the layer after ril_uninit. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ril.h"
#include "ril_host.h"

namespace {

using Clock = std::chrono::steady_clock;
// Linux ioctl request that hangs up the terminal behind a descriptor. The kernel grants it only to
// a process with CAP_SYS_ADMIN.
const int kTIOCVHANGUP = 0x5437;

/* The modem: answers commands from its state, sends reports on request, records what it heard. */
class FakeModem {
public:
    FakeModem()
    {
        char name[64];
        // On failure the path stays empty and no thread starts; SetUp checks the path and ends the
        // test there.
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
        m_path = name;
        // Without raw mode the terminal would echo the modem's own lines back to it and translate
        // the CR that ends a command. It is set before the thread starts to read.
        raw(m_slave);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeModem()
    {
        // The thread uses the master descriptor, so it is joined before the descriptors are
        // closed. It sees the flag after at most one poll time-out of 20 ms, unless it is busy
        // with input.
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        close(m_master);
        close(m_slave);
    }
    const std::string& path() const { return m_path; }

    void set_sim(const std::string& code)
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_sim = code;
    }
    void set_stat(int stat)
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_stat = stat;
    }
    /* A report sent just before the answer to this command. */
    void report_before(const std::string& cmd, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_reportBefore[cmd] = line;
    }
    // This one leaves only AT+CIMI unanswered, the next one every command. Both are atomic because
    // the test sets them while the modem thread reads them.
    std::atomic<bool> silentImsi{false};
    std::atomic<bool> silent{false};

    void inject(const std::string& line) { send({line}); }
    /* The modem restarts: every open descriptor of the port is hung up. */
    void hangup()
    {
        // Keeps send() from writing while the slave side is being replaced.
        std::lock_guard<std::mutex> lock(m_ioLock);
        ioctl(m_slave, kTIOCVHANGUP);
        close(m_slave);
        // Opened again by path, as the old descriptor is dead after the hang-up. O_NOCTTY keeps
        // the port from becoming the controlling terminal of the test process.
        m_slave = open(m_path.c_str(), O_RDWR | O_NOCTTY);
        raw(m_slave);
    }
    std::vector<std::string> heard()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heard;
    }
    int count(const std::string& prefix)
    {
        int n = 0;
        // Adds 1 for each command that starts with the prefix, so AT+CPIN=" counts PIN entries
        // whatever the PIN. The loop runs over a copy, without holding the lock.
        for (const auto& c : heard()) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    static void raw(int fd)
    {
        struct termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }

    // Puts CR LF before and after each line and writes all lines at once. The lock keeps a report
    // injected by the test thread from landing inside an answer.
    void send(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const auto& l : lines) out += "\r\n" + l + "\r\n";
        std::lock_guard<std::mutex> lock(m_ioLock);
        (void)!write(m_master, out.data(), out.size());
    }

    // Builds the whole reply to one command: a report planned with report_before, if there is one,
    // then the answer lines and the final result code. An empty vector means that the modem stays
    // silent.
    std::vector<std::string> answer(const std::string& cmd)
    {
        if (silent) return {};
        // Held to the end, because sim refers to m_sim itself and a correct PIN changes it below.
        std::lock_guard<std::mutex> lock(m_stateLock);
        const std::string& sim = m_sim;
        int stat = m_stat;
        auto before = m_reportBefore.find(cmd);
        std::vector<std::string> out;
        if (before != m_reportBefore.end()) out.push_back(before->second);
        auto ok = [&](std::vector<std::string> lines) {
            out.insert(out.end(), lines.begin(), lines.end());
            out.push_back("OK");
            return out;
        };
        if (cmd == "AT+CPIN?") return ok({"+CPIN: " + sim});
        // Cell details are added only for state 1; state 0 gives just "+CEREG: 2,0".
        if (cmd == "AT+CEREG?") return ok({"+CEREG: 2," + std::to_string(stat) + (stat == 1 ? ",\"1A2B\",\"1\",7" : "")});
        // Cuts off "AT" and the question mark: AT+CGREG? has 9 characters, so substr(2, 6) gives
        // "+CGREG". Both domains always answer state 0, which leaves the registration to CEREG.
        if (cmd == "AT+CGREG?" || cmd == "AT+CREG?") return ok({cmd.substr(2, cmd.size() - 3) + ": 2,0"});
        if (cmd == "AT+CGSN") return ok({"866123045678901"});
        if (cmd == "AT+CIMI") return silentImsi ? std::vector<std::string>{} : ok({"262011234567890"});
        if (cmd == "AT+CFUN?") return ok({"+CFUN: 1"});
        if (cmd == "AT+QPINC=\"SC\"") return ok({"+QPINC: \"SC\",3,10"});
        if (cmd.compare(0, 9, "AT+CPIN=\"") == 0) {
            // A wrong PIN leaves the SIM state as it was, so the test can try again.
            if (cmd != "AT+CPIN=\"" + m_pin + "\"") {
                out.push_back("+CME ERROR: 16");
                return out;
            }
            m_sim = "READY";
            return ok({"+CPIN: READY"}); /* the report follows the answer on the same write */
        }
        // Settings the script does not know are accepted, which lets the layer's preparation
        // commands through. Unknown queries and AT+FOO end in ERROR.
        if (cmd.compare(0, 2, "AT") == 0 && cmd.find('?') == std::string::npos && cmd != "AT+FOO") return ok({});
        out.push_back("ERROR");
        return out;
    }

    // Modem thread: collects bytes, cuts them into commands, records each one and sends its reply.
    void serve()
    {
        std::string buf;
        while (m_running) {
            struct pollfd p = {m_master, POLLIN, 0};
            // The short time-out lets the loop look at m_running even when nothing arrives.
            if (poll(&p, 1, 20) <= 0) continue;
            char data[512];
            ssize_t n = read(m_master, data, sizeof data);
            // Reading the master fails while no slave descriptor is open, as can happen during
            // hangup(). The pause avoids a busy loop until the port is back.
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            buf.append(data, (size_t)n);
            size_t cut;
            // A command ends at CR. One read may bring several commands or only part of one; the
            // part stays in buf for the next read.
            while ((cut = buf.find('\r')) != std::string::npos) {
                std::string cmd = buf.substr(0, cut);
                buf.erase(0, cut + 1);
                if (cmd.empty()) continue;
                {
                    // Recorded before the reply goes out, so once a call has its answer the test
                    // is sure to find the command in heard().
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_heard.push_back(cmd);
                }
                std::vector<std::string> lines = answer(cmd);
                if (cmd.compare(0, 9, "AT+CPIN=\"") == 0 && !lines.empty() && lines.back() == "OK") {
                    // Turns {"+CPIN: READY", "OK"} around, so the new SIM state arrives after the
                    // command has finished. A refused PIN ends in an error line and is not
                    // touched.
                    std::swap(lines[lines.size() - 2], lines.back()); /* OK, then +CPIN: READY */
                }
                if (!lines.empty()) send(lines);
            }
        }
    }

    int m_master = -1, m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
    // m_lock guards m_heard, m_ioLock the writes and the exchange of the slave, m_stateLock the
    // SIM state, the registration and the planned reports. None is taken while another is held, so
    // their order does not matter.
    std::mutex m_lock, m_ioLock, m_stateLock;
    std::vector<std::string> m_heard;
    std::string m_sim = "READY";
    int m_stat = 1;
    const std::string m_pin = "7391";
    std::map<std::string, std::string> m_reportBefore;
};

/* What the layer handed out. */
struct Seen {
    // Guards reports and logs. onReport is called without it and is therefore set before the layer
    // starts.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> reports;
    std::vector<std::string> logs;
    std::function<void(RilResponseInfo*)> onReport;
};
// The callbacks get no user pointer, so they reach the current test's record through this global.
Seen* g_seen = nullptr;

void record_report(RilResponseInfo* r)
{
    // Runs before the lock is taken: the hook may call the layer, whose log lines take the same
    // non-recursive mutex. It also means that a report is counted only once its hook has finished.
    if (g_seen->onReport) g_seen->onReport(r);
    std::lock_guard<std::mutex> lock(g_seen->lock);
    g_seen->reports.push_back(r->type);
    g_seen->cond.notify_all();
}

void record_log(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(g_seen->lock);
    g_seen->logs.push_back(std::to_string(level) + " " + text);
}

class RilSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = &seen;
        ASSERT_FALSE(modem.path().empty());
        // Port and callbacks are set before any ril_init, so the log lines and reports of the
        // start are caught as well.
        ril_host_set_port(modem.path().c_str());
        ril_registerLogCallback(record_log);
        ril_registerResponseCallback(record_report);
    }
    void TearDown() override
    {
        // The layer is ended first, as its callbacks use g_seen, which is cleared last.
        ril_uninit();
        ril_host_set_port(nullptr);
        ril_registerResponseCallback(nullptr);
        ril_registerLogCallback(nullptr);
        g_seen = nullptr;
    }
    void start()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(ril_init(""), 0);
        ASSERT_EQ(ril_run(), 0);
    }
    /* Waits until the reports so far are `want`, then a little longer for any extra one. */
    std::vector<int> reports_become(const std::vector<int>& want, int ms = 3000)
    {
        // Waits for the number of reports, not their content, and returns what really came for the
        // caller to compare. The second wait runs its full 200 ms when no extra report arrives, so
        // each call that passes costs at least that.
        std::unique_lock<std::mutex> lock(seen.lock);
        seen.cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return seen.reports.size() >= want.size(); });
        seen.cond.wait_for(lock, std::chrono::milliseconds(200), [&] { return seen.reports.size() > want.size(); });
        return seen.reports;
    }
    std::vector<std::string> logs()
    {
        std::lock_guard<std::mutex> lock(seen.lock);
        return seen.logs;
    }

    Seen seen;
    FakeModem modem;
};

const int kReady = RIL_URC_RESP_TYPE_CPIN_READY, kPin = RIL_URC_RESP_TYPE_CPIN_REQUIRED,
          kReg = RIL_URC_RESP_TYPE_NETWORK_REGISTERED, kDereg = RIL_URC_RESP_TYPE_NETWORK_DEREGISTERED,
          kReset = RIL_URC_RESP_TYPE_MODEM_RESET, kBadPin = RIL_URC_RESP_TYPE_PIN_INCORRECT;

TEST_F(RilSession, ReportsTheCurrentStateOnceWhenItRuns)
{
    start();
    EXPECT_EQ(reports_become({kReady, kReg}), (std::vector<int>{kReady, kReg}));
    EXPECT_EQ(ril_init(""), 1) << "already started";
    // Still one after the second ril_init, so that call did not prepare the modem again.
    EXPECT_EQ(modem.count("ATE0"), 1);
    EXPECT_EQ(modem.count("AT+CEREG=2"), 1);
}

TEST_F(RilSession, ReportsNoChangeOfCellAndEachChangeOfRegistration)
{
    start();
    reports_become({kReady, kReg});
    // Only the cell changes here and the state stays 1, so no report may follow. "+CREG: 0"
    // repeats a known state as well. Then 2 means no longer registered and 5 means registered
    // while roaming, which gives one report each.
    modem.inject("+CEREG: 1,\"1A2B\",\"2\",7");
    modem.inject("+CREG: 0");
    modem.inject("+CEREG: 2");
    modem.inject("+CEREG: 5,\"1A2B\",\"3\",7");
    EXPECT_EQ(reports_become({kReady, kReg, kDereg, kReg}), (std::vector<int>{kReady, kReg, kDereg, kReg}));
}

TEST_F(RilSession, ReportsArriveWhileACommandWaitsForItsAnswer)
{
    // The modem sends this line just ahead of the IMEI, so the layer must pass it on as a report
    // and not take it for the answer.
    modem.report_before("AT+CGSN", "+CEREG: 0");
    start();
    reports_become({kReady, kReg});
    char imei[64] = "x";
    EXPECT_EQ(ril_getImei(imei, sizeof imei), 0);
    EXPECT_STREQ(imei, "866123045678901");
    EXPECT_EQ(reports_become({kReady, kReg, kDereg}), (std::vector<int>{kReady, kReg, kDereg}));
}

TEST_F(RilSession, TheCallbackMayCallTheLayerAndEvenEndIt)
{
    std::string imei;
    seen.onReport = [&](RilResponseInfo* r) {
        if (r->type != kReg) return;
        char text[64] = {0};
        ril_getImei(text, sizeof text);
        imei = text;
        // Has to return although the callback that called it is still running.
        ril_uninit();
    };
    start();
    // Serves only as a wait: the registration report is recorded after the hook returns, so imei
    // is filled by then.
    reports_become({kReady, kReg});
    EXPECT_EQ(imei, "866123045678901");
    char text[64];
    EXPECT_EQ(ril_getImei(text, sizeof text), RIL_ERR_NOT_RUNNING);
}

TEST_F(RilSession, APinRefusedIsReportedAndAnUnchangedSimStateIsNotReportedAgain)
{
    modem.set_sim("SIM PIN");
    // Not registered from the start, so the missing PIN is the only state to report.
    modem.set_stat(0);
    start();
    EXPECT_EQ(reports_become({kPin}), (std::vector<int>{kPin}));
    modem.inject("+CPIN: SIM PIN");
    // One PIN holds a letter and the other has only three digits.
    EXPECT_EQ(ril_setPin("12a4", 4), RIL_ERR_INVALID);
    EXPECT_EQ(ril_setPin("123", 3), RIL_ERR_INVALID);
    EXPECT_EQ(modem.count("AT+CPIN=\""), 0) << "refused PINs are not sent";
    EXPECT_EQ(ril_getPinRemainTimes(), 3);
    // Well formed but not the modem's PIN, so it is sent, answered with +CME ERROR: 16 and also
    // reported as incorrect.
    EXPECT_EQ(ril_setPin("4826", 4), RIL_ERR_CME);
    EXPECT_EQ(reports_become({kPin, kBadPin}), (std::vector<int>{kPin, kBadPin}));
    EXPECT_EQ(ril_setPin("7391", 4), 0);
    EXPECT_EQ(reports_become({kPin, kBadPin, kReady}), (std::vector<int>{kPin, kBadPin, kReady}));
}

TEST_F(RilSession, ApnTextsThatWouldChangeTheCommandAreRefusedWithoutSending)
{
    start();
    ApnInfo apn;
    memset(&apn, 0, sizeof apn);
    apn.apn_type = APN_IP_TYPE_IPV4;
    apn.auth_type = APN_AUTH_TYPE_PAP;
    struct Case {
        const char *name, *user, *pass;
    };
    // Each entry spoils one field with a character that would end the quoted text, the parameter
    // or the command.
    const Case refused[] = {
        {"inter\"net", "", ""}, {"internet;+CFUN=0", "", ""}, {"a,b", "", ""},
        {"internet", "u\"", ""}, {"internet", "", "p;AT"}, {"internet", "", "p\r\nAT+CFUN=0"},
    };
    for (const Case& c : refused) {
        snprintf(apn.apn_name, sizeof apn.apn_name, "%s", c.name);
        snprintf(apn.user_name, sizeof apn.user_name, "%s", c.user);
        snprintf(apn.passwd, sizeof apn.passwd, "%s", c.pass);
        EXPECT_EQ(ril_setApnInfo(1, &apn), RIL_ERR_INVALID) << c.name << " / " << c.user << " / " << c.pass;
    }
    EXPECT_EQ(modem.count("AT+QICSGP"), 0);
    snprintf(apn.apn_name, sizeof apn.apn_name, "internet");
    snprintf(apn.user_name, sizeof apn.user_name, "camuser");
    // A comma and a blank are allowed in a password, though a comma in the APN name is refused
    // above. The command must carry them unchanged inside the quotes.
    snprintf(apn.passwd, sizeof apn.passwd, "pw, 5ecret");
    EXPECT_EQ(ril_setApnInfo(1, &apn), 0);
    EXPECT_EQ(modem.count("AT+QICSGP=1,1,\"internet\",\"camuser\",\"pw, 5ecret\",1"), 1);
    EXPECT_EQ(ril_setApnInfo(17, &apn), RIL_ERR_INVALID) << "no such context";
}

TEST_F(RilSession, LogLinesNeverHoldThePinTheUserOrThePassword)
{
    modem.set_sim("SIM PIN");
    start();
    // One wrong and one right PIN, so both the failing and the succeeding path write their log
    // lines.
    ril_setPin("4826", 4);
    ril_setPin("7391", 4);
    ApnInfo apn;
    memset(&apn, 0, sizeof apn);
    apn.apn_type = APN_IP_TYPE_IPV4;
    snprintf(apn.apn_name, sizeof apn.apn_name, "internet");
    snprintf(apn.user_name, sizeof apn.user_name, "camuser");
    snprintf(apn.passwd, sizeof apn.passwd, "pw-5ecret");
    ril_setApnInfo(1, &apn);
    bool sawMasked = false;
    for (const auto& l : logs()) {
        for (const char* secret : {"4826", "7391", "camuser", "pw-5ecret"})
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
        // The 4 is the log level that record_log puts in front. Without this check the test would
        // also pass if nothing were logged at all.
        sawMasked = sawMasked || l == "4 AT> AT+CPIN=\"***\"";
    }
    EXPECT_TRUE(sawMasked) << "the PIN command is logged, masked";
}

TEST_F(RilSession, ACommandWithoutAnswerTimesOutAndTheNextOneIsAnswered)
{
    start();
    // Set after the start, and only for this one command, so the IMEI query below still gets its
    // answer.
    modem.silentImsi = true;
    char text[64];
    auto t0 = Clock::now();
    EXPECT_EQ(ril_getImsi(text, sizeof text), RIL_ERR_TIMEOUT);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(2500));
    // The buffer was not initialised, so the layer itself must have emptied it on the time-out.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ril_getImei(text, sizeof text), 0);
    EXPECT_STREQ(text, "866123045678901");
}

TEST_F(RilSession, AHangUpIsOneModemResetAndTheSessionComesBack)
{
    start();
    reports_become({kReady, kReg});
    modem.hangup();
    // After the reset the SIM and registration states are reported again although they have not
    // changed, so the layer may not compare them with those from before the hang-up.
    std::vector<int> want{kReady, kReg, kReset, kReady, kReg};
    EXPECT_EQ(reports_become(want, 5000), want);
    EXPECT_EQ(modem.count("ATE0"), 2) << "the session is prepared again on the re-opened port";
    char text[64];
    EXPECT_EQ(ril_getImei(text, sizeof text), 0);
}

TEST_F(RilSession, AfterUninitEveryCallFailsAtOnceAndNoReportComes)
{
    start();
    reports_become({kReady, kReg});
    EXPECT_EQ(ril_uninit(), 0);
    // Taken after ril_uninit, so commands sent while ending do not count against the check below.
    size_t heard = modem.heard().size();
    auto t0 = Clock::now();
    char text[64];
    EXPECT_EQ(ril_getImei(text, sizeof text), RIL_ERR_NOT_RUNNING);
    EXPECT_LT(ril_getCfunState(), 0) << "0 would read as radio off";
    EXPECT_EQ(ril_getSimCardState(), SIM_STATE_UNKNOWN);
    EXPECT_LT(ril_isNetworkRegistered(), 0);
    EXPECT_EQ(ril_setCfun(1), RIL_ERR_NOT_RUNNING);
    // One limit for all the calls above together, so none of them may wait for a modem answer.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(ril_uninit(), 0) << "a second uninit is harmless";
    modem.inject("+CEREG: 0");
    // The 200 ms wait for extra reports gives the injected line time to show up if anything still
    // listened.
    EXPECT_EQ(reports_become({kReady, kReg}), (std::vector<int>{kReady, kReg}));
    EXPECT_EQ(modem.heard().size(), heard) << "the port is not touched";
}

TEST_F(RilSession, InitFailsWithoutAPortOrAnAnsweringModem)
{
    ril_host_set_port("/nonexistent/ttyUSB2");
    EXPECT_LT(ril_init(""), 0);
    ril_host_set_port(modem.path().c_str());
    // Now the port opens but no command is answered, which must fail as well.
    modem.silent = true;
    EXPECT_LT(ril_init(""), 0);
    modem.silent = false;
    // 0 and not 1, so the failed attempts did not leave the layer marked as started.
    EXPECT_EQ(ril_init(""), 0);
}

}  // namespace
