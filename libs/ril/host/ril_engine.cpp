/* The session of the radio layer: the reader thread (lines of the port: the answer of the command in flight,
 * reports, hang-up and re-open), the report thread (the response callback, the session set-up after a
 * re-open) and the tracked state that turns answers and reports into de-duplicated reports.
 *
 * Locks: m_cmdLock is held by a caller for its whole command; m_lock guards the port, the command in flight,
 * the queue and the tracked state, and is never held while a callback or the log callback runs. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "ril_engine.h"

namespace ril {

namespace {

std::mutex g_sessionLock;
std::shared_ptr<Session> g_session;

/* Reports the layer knows. Rows without a reaction are only kept apart from answers. */
enum class Urc { Reg, Cpin, Cfun, Rdy, Call, Sms, Known };
// A line that begins with one of these prefixes stays out of the answer of a command that has no
// prefix of its own: a +CEREG: report that arrives during ATE0 goes to the tracked state instead.
const struct {
    const char* prefix;
    Urc kind;
} kUrcs[] = {
    {"+CREG:", Urc::Reg},       {"+CGREG:", Urc::Reg},      {"+CEREG:", Urc::Reg},     {"+CPIN:", Urc::Cpin},
    {"+CFUN:", Urc::Cfun},      {"RDY", Urc::Rdy},          {"+CLCC:", Urc::Call},     {"+CMTI:", Urc::Sms},
    {"RING", Urc::Known},       {"+QIND:", Urc::Known},     {"+QUSIM:", Urc::Known},   {"+QSIMSTAT:", Urc::Known},
    {"+CGEV:", Urc::Known},     {"POWERED DOWN", Urc::Known}, {"+QMTSTAT:", Urc::Known}, {"+QMTRECV:", Urc::Known},
    {"+QMTOPEN:", Urc::Known},  {"+QMTCLOSE:", Urc::Known}, {"+QMTCONN:", Urc::Known}, {"+QMTSUB:", Urc::Known},
    {"+QIURC:", Urc::Known},    {"+QIOPEN:", Urc::Known},
};

bool starts_with(const std::string& s, const char* prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && s.compare(0, n, prefix) == 0;
}

const Urc* find_urc(const std::string& line)
{
    for (const auto& row : kUrcs)
        if (starts_with(line, row.prefix)) return &row.kind;
    return nullptr;
}

/* The SIM report that a state stands for; 0 for states that report nothing (busy, unknown, other locks). */
int sim_report_kind(RilSimState state)
{
    switch (state) {
    case SIM_STATE_CPIN_SIM_READY: return RIL_URC_RESP_TYPE_CPIN_READY;
    case SIM_STATE_CPIN_SIM_PIN: return RIL_URC_RESP_TYPE_CPIN_REQUIRED;
    case SIM_STATE_CPIN_SIM_PUK: return RIL_URC_RESP_TYPE_CPUK_REQUIRED;
    case SIM_STATE_REMOVED:
    case SIM_STATE_CPIN_SIM_NOT_READY:
    case SIM_STATE_CPIN_SIM_NOT_INSERTED:
    case SIM_STATE_CPIN_SIM_FAILURE:
    case SIM_STATE_CPIN_SIM_WRONG: return RIL_URC_RESP_TYPE_CPIN_NOT_READY;
    default: return 0;
    }
}

}  // namespace

std::shared_ptr<Session> current_session()
{
    std::lock_guard<std::mutex> lock(g_sessionLock);
    // The caller gets its own reference, so the session outlives a set_session() that replaces it
    // meanwhile.
    return g_session;
}

void set_session(std::shared_ptr<Session> session)
{
    std::lock_guard<std::mutex> lock(g_sessionLock);
    g_session = std::move(session);
}

Session::~Session()
{
    stop();
    // A std::thread that is destroyed while joinable terminates the program, so whatever stop()
    // leaves joinable is detached.
    if (m_reader.joinable()) m_reader.detach();
    if (m_reporter.joinable()) m_reporter.detach();
}

int Session::open(const std::string& port)
{
    m_port = port;
    int fd = port_open(port);
    if (fd < 0) return fd;
    // Nothing reads the byte that stop() writes here, so the read end stays ready and a later poll
    // on it returns at once. Non-blocking, so that stop() cannot hang on the write.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return -err;
    }
    m_fd = fd;
    m_openedAtMs = monotonic_ms();
    // Each thread holds a reference, so dropping the others does not end the session: stop() must
    // be called. The object must already belong to a shared_ptr, or shared_from_this() throws.
    auto self = shared_from_this();
    m_reader = std::thread([self] { self->reader_loop(); });
    m_reporter = std::thread([self] { self->report_loop(); });
    pthread_setname_np(m_reader.native_handle(), "ril_reader");
    pthread_setname_np(m_reporter.native_handle(), "ril_report");
    return 0;
}

void Session::stop()
{
    {
        // The flag is set before the wake-ups, so a thread that wakes finds it. The block ends
        // before the joins, because both threads need m_lock on their way out.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped) return;
        m_stopped = true;
        m_running = false;
        // The caller in command() gets its error now instead of waiting for its time-out.
        if (m_pending && !m_pending->done) {
            m_pending->answer->result = RIL_ERR_NOT_RUNNING;
            m_pending->done = true;
        }
        m_jobs.clear();
    }
    m_answerCond.notify_all();
    m_jobCond.notify_all();
    if (m_wake[1] >= 0) {
        char c = 'x';
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_reader.joinable()) {
        // A thread cannot join itself, and the log callback also runs on the reader.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
    if (m_reporter.joinable()) {
        if (m_reporter.get_id() == std::this_thread::get_id())
            m_reporter.detach(); /* ril_uninit from inside the callback: the thread ends after it */
        else
            m_reporter.join();
    }
    // The reader polls and reads the descriptor without m_lock, so it is closed only once the
    // reader was joined or is this very thread.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

/* ---- Commands ----------------------------------------------------------------------------------------- */

int Session::command(const std::string& cmd, const char* prefix, int timeoutMs, Answer& answer)
{
    // Not to be called on the reader thread, which delivers the answer this call waits for. The
    // reset comes before any return, so a reused answer keeps no old lines.
    answer = Answer();
    std::string masked = mask_secrets(cmd);
    // Time spent here behind another command is not part of timeoutMs, as the deadline is set
    // later.
    std::lock_guard<std::mutex> one(m_cmdLock);
    Pending pending{cmd, prefix ? prefix : "", &answer, false};
    int wfd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped) return answer.result = RIL_ERR_NOT_RUNNING;
        if (m_fd < 0) return answer.result = RIL_ERR_NO_PORT;
        /* A copy of the descriptor: the reader may close the port on a hang-up while this writes. */
        wfd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (wfd < 0) return answer.result = RIL_ERR_NO_PORT;
        // Set before the write, so that even an immediate answer finds its command. pending lives
        // on this stack, so m_pending must be cleared before the return.
        m_pending = &pending;
    }
    ril_log(4, "AT> %s", masked.c_str());
    std::string line = cmd + "\r";
    // One deadline for the write and the wait: with 3000 ms, a write that takes 200 ms leaves 2800
    // ms for the answer.
    uint64_t deadline = monotonic_ms() + (uint64_t)timeoutMs;
    int written = port_write(wfd, line.data(), line.size(), timeoutMs);
    ::close(wfd);

    std::unique_lock<std::mutex> lock(m_lock);
    // When the reader or stop() has already ended the command, that result stands.
    if (written != 0 && !pending.done) {
        answer.result = RIL_ERR_NO_PORT;
        pending.done = true;
    }
    while (!pending.done) {
        uint64_t now = monotonic_ms();
        // Leaving here keeps the unsigned difference below from wrapping. The loop also absorbs
        // spurious wake-ups.
        if (now >= deadline) break;
        m_answerCond.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
    m_pending = nullptr;
    if (!pending.done) {
        answer.result = RIL_ERR_TIMEOUT;
        // The log callback might call into this session, and m_lock is not recursive.
        lock.unlock();
        ril_log(2, "no answer to %s within %d ms", masked.c_str(), timeoutMs);
    }
    return answer.result;
}

int Session::prepare(int syncAttempts)
{
    Answer a;
    int r = RIL_ERR_TIMEOUT;
    /* The first commands after an open may meet a modem that is still starting. */
    for (int i = 0; i < syncAttempts && r != RIL_OK; i++) {
        // An ERROR is retried like silence. With no answer at all, 3 attempts take about 900 ms
        // and 20 about 6 s.
        r = command("AT", "", kSyncTimeoutMs, a);
        if (r == RIL_ERR_NOT_RUNNING || r == RIL_ERR_NO_PORT) return r;
    }
    if (r != RIL_OK) return r;
    static const char* const kSetup[] = {
        "ATE0",         /* no echo */
        "AT+CMEE=1",    /* numeric +CME ERROR codes */
        "AT+CREG=2",    /* registration reports with the cell, in each domain */
        "AT+CGREG=2",
        "AT+CEREG=2",
        "AT+QURCCFG=\"urcport\",\"usbat\"", /* reports on this port */
    };
    for (const char* cmd : kSetup) {
        // A setting that the modem refuses or leaves unanswered neither stops the others nor
        // changes the result; only a stopped session or a lost port does.
        r = command(cmd, "", kCommandTimeoutMs, a);
        if (r == RIL_ERR_NOT_RUNNING || r == RIL_ERR_NO_PORT) return r;
    }
    return RIL_OK;
}

void Session::run()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Commands sent before run() may have changed the tracked state while their reports were
        // dropped. Forgetting it makes the first values count as changes again.
        forget_state_locked();
    }
    // Set before the job is queued, because the report thread skips the state query while this is
    // false.
    m_running = true;
    queue_job(false, true); /* the session was just prepared: the state only */
}

/* ---- Tracked state -------------------------------------------------------------------------------------- */

void Session::queue_locked(std::vector<Report>& reports)
{
    if (m_stopped || !m_running) {
        reports.clear();
        return;
    }
    for (auto& r : reports) m_jobs.push_back(Job{false, false, std::move(r)});
    if (!reports.empty()) m_jobCond.notify_all();
    reports.clear();
}

void Session::queue_job(bool resync, bool synthesise)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped) return;
    // The report is a filler that the report thread ignores as long as resync or synthesise is
    // set; with both false it would be delivered as a modem reset.
    m_jobs.push_back(Job{resync, synthesise, Report{RIL_URC_RESP_TYPE_MODEM_RESET, 0, ""}});
    m_jobCond.notify_all();
}

int Session::sim_change_locked(RilSimState state)
{
    int kind = sim_report_kind(state);
    // A kind of 0 leaves m_simKind alone: ready, busy, ready gives one report, not two.
    if (kind == 0 || kind == m_simKind) return 0;
    m_simKind = kind;
    return kind;
}

int Session::reg_change_locked(int domain, int stat)
{
    m_regStat[domain] = stat;
    bool registered = false;
    // Registered means registered in at least one domain. When two are registered and one drops,
    // nothing is reported; the loss of the second one is.
    for (int s : m_regStat) registered = registered || reg_is_registered(s);
    if (registered == m_registered) return 0; /* a new cell, or another domain: no change */
    m_registered = registered;
    return registered ? RIL_URC_RESP_TYPE_NETWORK_REGISTERED : RIL_URC_RESP_TYPE_NETWORK_DEREGISTERED;
}

void Session::forget_state_locked()
{
    m_simKind = 0;
    m_registered = false;
    for (int& s : m_regStat) s = 0;
}

void Session::note_sim(RilSimState state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    int kind = sim_change_locked(state);
    if (kind == 0) return;
    std::vector<Report> reports{Report{(RilResponseType)kind, (int)state, ""}};
    queue_locked(reports);
}

void Session::note_reg(int domain, int stat)
{
    if (domain < 0 || domain >= REG_DOMAINS) return;
    std::lock_guard<std::mutex> lock(m_lock);
    int kind = reg_change_locked(domain, stat);
    if (kind == 0) return;
    std::vector<Report> reports{Report{(RilResponseType)kind, stat, ""}};
    queue_locked(reports);
}

void Session::note_report(RilResponseType type, int code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Not compared with earlier reports, so repeats go out as well.
    std::vector<Report> reports{Report{type, code, text}};
    queue_locked(reports);
}

int Session::reg_stat() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The first registered domain wins; without one, the value is that of REG_EPS.
    for (int s : m_regStat)
        if (reg_is_registered(s)) return s;
    return m_regStat[REG_EPS];
}

/* ---- Reader ---------------------------------------------------------------------------------------------- */

bool Session::wait_wake(int ms)
{
    struct pollfd p = {m_wake[0], POLLIN, 0};
    // A time-out and an interrupted poll both count as no stop, and the reader goes on to its next
    // attempt.
    int r = poll(&p, 1, ms);
    return r > 0;
}

void Session::on_line(const std::string& line, std::vector<Report>& reports, bool& resync)
{
    // The order of the checks matters: echo, final result, the command's own prefix, then the
    // reports. A line with the command's prefix belongs to the answer even when the table lists
    // it, so a +CREG: line is not taken as a report while a command with that prefix is in flight.
    if (m_pending && !m_pending->done) {
        Pending& p = *m_pending;
        if (line == p.cmd) return; /* echo */
        FinalResult fr = parse_final(line);
        if (fr.kind != Final::None) {
            p.answer->cme = fr.code;
            p.answer->result = fr.kind == Final::Ok         ? RIL_OK
                               : fr.kind == Final::CmeError ? RIL_ERR_CME
                                                            : RIL_ERR_GENERIC;
            p.done = true;
            m_answerCond.notify_all();
            return;
        }
        if (!p.prefix.empty() && starts_with(line, p.prefix.c_str())) {
            p.answer->lines.push_back(line);
            return;
        }
        if (!find_urc(line)) {
            // A command with a prefix drops lines that are neither its own nor a report.
            if (p.prefix.empty()) p.answer->lines.push_back(line);
            return;
        }
    }
    const Urc* urc = find_urc(line);
    if (!urc) return;
    // The state is tracked even before run(); only the reports are discarded at the end. resync is
    // kept, since the settings are needed in either case.
    bool running = m_running && !m_stopped;
    switch (*urc) {
    case Urc::Reg: {
        int domain, stat;
        if (!parse_reg(line, false, domain, stat)) return;
        int kind = reg_change_locked(domain, stat);
        if (kind) reports.push_back(Report{(RilResponseType)kind, stat, line});
        break;
    }
    case Urc::Cpin: {
        RilSimState state;
        if (!parse_cpin(line, state)) return;
        int kind = sim_change_locked(state);
        if (kind) reports.push_back(Report{(RilResponseType)kind, (int)state, line});
        break;
    }
    case Urc::Cfun: {
        int fun;
        if (parse_cfun(line, fun) && fun == 0) reports.push_back(Report{RIL_URC_RESP_TYPE_CFUN_OFF, 0, line});
        break;
    }
    case Urc::Rdy:
        resync = true; /* a restarted modem has lost the session settings */
        // With the limit of 30000 ms, a RDY 12 s after the open only asks for the settings again,
        // while one after 45 s also clears the state and reports a reset.
        if (monotonic_ms() - m_openedAtMs >= kRdyAfterOpenMs) {
            forget_state_locked();
            reports.push_back(Report{RIL_URC_RESP_TYPE_MODEM_RESET, 0, line});
        }
        break;
    case Urc::Call: {
        int stat;
        if (parse_clcc(line, stat)) reports.push_back(Report{RIL_URC_RESP_TYPE_CALL_STATE_CHANGE, stat, line});
        break;
    }
    case Urc::Sms: reports.push_back(Report{RIL_URC_RESP_TYPE_SMS_RECV_MSG, 0, line}); break;
    case Urc::Known: break;
    }
    if (!running) reports.clear();
}

void Session::on_lost(std::vector<Report>& reports)
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // The half line from before the hang-up must not join the first line after it.
    m_splitter.reset();
    if (m_pending && !m_pending->done) {
        m_pending->answer->result = RIL_ERR_NO_PORT;
        m_pending->done = true;
        m_answerCond.notify_all();
    }
    forget_state_locked();
    // Reported once for each loss; the reader clears the flag when the port is open again.
    if (m_running && !m_lostReported) reports.push_back(Report{RIL_URC_RESP_TYPE_MODEM_RESET, 0, ""});
    m_lostReported = true;
}

void Session::reader_loop()
{
    char buf[1024];
    std::vector<std::string> lines;
    std::vector<Report> reports;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped) return;
            fd = m_fd;
        }
        if (fd < 0) {
            if (wait_wake(kReopenIntervalMs)) return;
            int nfd = port_open(m_port);
            if (nfd < 0) continue;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // stop() may have come during port_open(). The new descriptor is not in m_fd yet,
                // so it is closed here.
                if (m_stopped) {
                    ::close(nfd);
                    return;
                }
                m_fd = nfd;
                m_openedAtMs = monotonic_ms();
                m_lostReported = false;
            }
            ril_log(3, "AT port %s open again", m_port.c_str());
            // The report thread does the set-up, because prepare() waits for answers that only
            // this thread reads.
            queue_job(true, m_running);
            continue;
        }
        // fd is used without m_lock: while this loop runs, only this thread closes it.
        struct pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        bool lost = false;
        ssize_t n = 0;
        // Input goes before a hang-up flag, so what is still buffered is read first; a read of 0
        // or a real error then marks the loss.
        if (p[0].revents & POLLIN) {
            n = ::read(fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) lost = true;
        } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lost = true;
        }
        bool resync = false;
        lines.clear();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped) return;
            if (n > 0) {
                m_splitter.feed(buf, (size_t)n, lines);
                for (const auto& line : lines) on_line(line, reports, resync);
            }
            if (lost) on_lost(reports);
            queue_locked(reports);
        }
        // The modem may echo a command or return stored credentials, so received lines are masked
        // as well.
        for (const auto& line : lines) ril_log(4, "AT< %s", mask_secrets(line).c_str());
        if (lost) ril_log(3, "AT port %s lost (modem restarting)", m_port.c_str());
        if (resync) queue_job(true, m_running);
    }
}

/* ---- Reports ------------------------------------------------------------------------------------------------ */

void Session::report_loop()
{
    // One buffer for all reports: what the callback is given holds its report only until the
    // callback returns.
    std::unique_ptr<RilResponseInfo> info(new RilResponseInfo);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_jobCond.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
            if (m_stopped) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.resync || job.synthesise) {
            if (job.resync && prepare(kResyncAttempts) != RIL_OK) continue;
            if (job.synthesise && m_running) synthesise();
            continue;
        }
        RilResponseCallback cb = response_callback();
        // Without a callback the report is dropped, not kept for a later one. The callback is read
        // anew for each report.
        if (!cb || !m_running) continue;
        memset(info.get(), 0, sizeof *info);
        info->type = job.report.type;
        info->resultCode = job.report.code;
        // One byte stays free, so the zeros from memset end the text; resultStrLen is the length
        // after the cut.
        size_t len = std::min(job.report.text.size(), sizeof info->resultBuf - 1);
        memcpy(info->resultBuf, job.report.text.data(), len);
        info->resultStrLen = (int)len;
        cb(info.get());
    }
}

}  // namespace ril
