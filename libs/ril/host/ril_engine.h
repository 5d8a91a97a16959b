/* Inside of the radio layer: one session per ril_init (port, reader and report threads, the command in
 * flight, the tracked SIM and registration state). The operations of ril_api.cpp run on it. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ril.h"
#include "ril_parse.h"

namespace ril {

/* Milliseconds a command waits for its final result unless it says otherwise. */
constexpr int kCommandTimeoutMs = 3000;
/* Interval of the re-open attempts after a hang-up. */
constexpr int kReopenIntervalMs = 500;
/* The "AT" that finds the modem: its time-out, the attempts of ril_init (which its caller repeats) and those
 * after a re-open (a modem that restarted may take seconds to answer). */
constexpr int kSyncTimeoutMs = 300;
constexpr int kInitAttempts = 3;
constexpr int kResyncAttempts = 20;
/* A "RDY" this soon after the port opened is the start-up the open already stands for. */
constexpr uint64_t kRdyAfterOpenMs = 30000;

struct Answer {
    int result = RIL_ERR_GENERIC; /* RIL_OK or a negative code */
    int cme = -1;                 /* the +CME ERROR code */
    std::vector<std::string> lines; /* the intermediate lines, in order */
};

struct Report {
    RilResponseType type;
    int code;
    std::string text;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    ~Session();
    /* Opens the port and starts the threads; negative errno-style result when the port cannot be opened. */
    int open(const std::string& port);
    /* Ends the threads and closes the port; no report is delivered once it returns (unless called from the
     * report thread itself, which then ends after the current report). */
    void stop();

    /* One command and its answer. prefix: the intermediate lines that belong to it ("" for any line that is
     * no report). */
    int command(const std::string& cmd, const char* prefix, int timeoutMs, Answer& answer);
    /* The session settings every (re-)opened port needs: echo off, numeric errors, registration reports. 0 when
     * the modem answered one of syncAttempts "AT". */
    int prepare(int syncAttempts);
    /* Starts the reports: the current state is queried and reported once. */
    void run();
    bool running() const { return m_running.load(); }

    /* State seen in answers or reports; changes become reports while running. */
    void note_sim(RilSimState state);
    void note_reg(int domain, int stat);
    void note_report(RilResponseType type, int code, const std::string& text);
    int reg_stat() const;

private:
    void reader_loop();
    void report_loop();
    void on_line(const std::string& line, std::vector<Report>& reports, bool& resync);
    void on_lost(std::vector<Report>& reports);
    void queue_locked(std::vector<Report>& reports);
    void queue_job(bool resync, bool synthesise);
    int sim_change_locked(RilSimState state);
    int reg_change_locked(int domain, int stat);
    void forget_state_locked();
    void synthesise();
    bool wait_wake(int ms);

    struct Job {
        bool resync;
        bool synthesise;
        Report report;
    };
    struct Pending {
        std::string cmd;
        std::string prefix;
        Answer* answer;
        bool done;
    };

    std::string m_port;
    mutable std::mutex m_lock; /* everything below but the threads */
    std::condition_variable m_answerCond;
    std::condition_variable m_jobCond;
    std::mutex m_cmdLock; /* one command in flight */
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    bool m_stopped = false;
    std::atomic<bool> m_running{false};
    Pending* m_pending = nullptr;
    std::deque<Job> m_jobs;
    LineSplitter m_splitter;
    uint64_t m_openedAtMs = 0;
    bool m_lostReported = false;
    int m_simKind = 0; /* the last SIM report (42 to 45), 0 for none */
    bool m_registered = false;
    int m_regStat[REG_DOMAINS] = {0, 0, 0};
    std::thread m_reader;
    std::thread m_reporter;
};

/* The session of the last successful ril_init, null before and after. */
std::shared_ptr<Session> current_session();
void set_session(std::shared_ptr<Session> session);

/* A log line to the registered callback (level 1 failure to 4 debug). */
void ril_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
RilResponseCallback response_callback();
uint64_t monotonic_ms();

/* The port (ril_port.cpp). */
int port_open(const std::string& path);
/* Writes all bytes within timeoutMs; 0, or -1. */
int port_write(int fd, const char* data, size_t length, int timeoutMs);

}  // namespace ril
