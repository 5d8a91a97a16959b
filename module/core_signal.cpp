/* Signal handling of the process (see core_signal.h). The handler only stores and writes: every call in it
 * is async-signal-safe, apart from backtrace(), whose unwinder is loaded before the first fault. */
#include "core_signal.h"

#include <execinfo.h>
#include <string.h>
#include <unistd.h>

#include "av_thread.h"
#include "fun_log.h"
#include "fun_sys.h"

namespace {

const char* const kBuildType = "C";
const char* const kFirmwareVersion = "21.1.0.8";
const char* const kBuildDate = "260420";
const char* const kRevision = "r6";

const int kHandledSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGUSR2, SIGSEGV, SIGBUS, SIGILL, SIGSTKFLT, SIGFPE, SIGABRT};
const int kMaxSignal = 65;
const int kMaxFrames = 100;

/* Written by the signal handler, read by the main loop. */
volatile sig_atomic_t lastSignal = 0;
volatile sig_atomic_t g_signalPending[kMaxSignal];

void write_text(int fd, const char* text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

void write_number(int fd, long value)
{
    char digits[24];
    int pos = (int)sizeof(digits) - 1;
    digits[pos] = '\0';
    bool negative = value < 0;
    unsigned long v = negative ? (unsigned long)(-value) : (unsigned long)value;
    do {
        digits[--pos] = (char)('0' + v % 10);
        v /= 10;
    } while (v && pos > 1);
    if (negative) digits[--pos] = '-';
    write_text(fd, &digits[pos]);
}

[[noreturn]] void report_fault(int signal)
{
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    write_text(STDERR_FILENO, "signal_handler: ");
    write_number(STDERR_FILENO, signal);
    write_text(STDERR_FILENO, "\n");
    write_text(STDERR_FILENO, kBuildType);
    write_text(STDERR_FILENO, "_");
    write_text(STDERR_FILENO, kFirmwareVersion);
    write_text(STDERR_FILENO, ".");
    write_text(STDERR_FILENO, kBuildDate);
    write_text(STDERR_FILENO, "-");
    write_text(STDERR_FILENO, kRevision);
    write_text(STDERR_FILENO, ", Obtained ");
    write_number(STDERR_FILENO, count);
    write_text(STDERR_FILENO, " stack frames.\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    _exit(1);
}

void signal_handler(int signal, siginfo_t* info, void* context)
{
    (void)context;
    if (core_signal_is_fault(signal, info ? info->si_code : SI_USER)) report_fault(signal);
    fun_sys_shutdown();
    if (signal != lastSignal) {
        lastSignal = signal;
        if (signal > 0 && signal < kMaxSignal) g_signalPending[signal] = 1;
    }
}

}  // namespace

int core_signal_is_fault(int signal, int code)
{
    if (signal == SIGSEGV) return 1;
    /* Codes above 0 are the kernel's own (ILL_ILLOPC, FPE_INTDIV, BUS_ADRERR, ...); SI_USER is 0, SI_QUEUE
     * and SI_TKILL are negative. */
    if (signal == SIGILL || signal == SIGBUS || signal == SIGFPE) return code > 0 ? 1 : 0;
    return 0;
}

void set_core_signal(void)
{
    /* The first backtrace loads the unwinder; do it now rather than inside a fault. */
    void* prime[1];
    backtrace(prime, 1);
    av_thread_signal_stack();

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO | SA_ONSTACK;
    for (int sig : kHandledSignals) sigaction(sig, &sa, nullptr);
}

void core_signal_report(void)
{
    for (int sig = 1; sig < kMaxSignal; sig++) {
        if (g_signalPending[sig]) {
            g_signalPending[sig] = 0;
            LOG_REPORT(MAIN_EX, SUB_ALL, "signal_handler: %d", sig);
        }
    }
}
