/* The process's signal handling: a fault raised by the kernel for a faulting instruction ends the process
 * with a backtrace and status 1 (returning from the handler would run the instruction again for ever), also
 * after a stack overflow; the same signals sent by a process set the shutdown flag and the run goes on to its
 * orderly end. Each case runs in a child process; a child still running after 10 s is ended by SIGALRM. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "av_thread.h"
#include "core_signal.h"
#include "fun_sys.h"

namespace {

const char kReport[] = "Obtained [0-9]+ stack frames";

void start_child(void)
{
    alarm(10);
    set_core_signal();
}

volatile int g_zero = 0;
volatile int g_sink = 0;

void illegal_instruction(void) { __builtin_trap(); }

/* The sanitizer would report the division itself; the test wants the processor's fault. */
__attribute__((no_sanitize_undefined)) void divide_by_zero(void) { g_sink = 7 / g_zero; }

void bus_error(void)
{
    /* A page of a file that has no byte there. */
    char path[] = "/tmp/core_signal_XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (page == MAP_FAILED) return;
    g_sink = *(volatile char*)page;
}

int deeper(int n)
{
    volatile char frame[4096];
    frame[0] = (char)n;
    return n < INT_MAX ? deeper(n + 1) + frame[0] : 0;
}

void* overflow_thread(void*)
{
    g_sink = deeper(0);
    return nullptr;
}

void stack_overflow(void)
{
    AvThread thread{};
    av_thread_create(&thread, 256 * 1024, "overflow", overflow_thread, nullptr, 0);
    av_thread_destroy(&thread);
}

class CoreSignal : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CoreSignal, AFaultingInstructionEndsTheProcessWithABacktrace)
{
    struct Case {
        void (*fault)(void);
        const char* report;
        const char* why;
    } cases[] = {
        {illegal_instruction, "signal_handler: 4\n", "illegal instruction"},
        {divide_by_zero, "signal_handler: 8\n", "division by zero"},
        {bus_error, "signal_handler: 7\n", "read past the end of a mapped file"},
        {stack_overflow, "signal_handler: 11\n", "stack overflow of a thread"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT((start_child(), c.fault(), exit(0)), ::testing::ExitedWithCode(1),
                    std::string(c.report) + "(.|\n)*" + kReport)
            << c.why;
    }
}

TEST_F(CoreSignal, FaultSignalsSentByAProcessSetTheShutdownFlag)
{
    for (int sig : {SIGILL, SIGBUS, SIGFPE}) {
        EXPECT_EXIT(
            {
                start_child();
                raise(sig);
                kill(getpid(), sig);
                exit(fun_sys_is_shutdown() ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "")
            << "signal " << sig;
    }
}

TEST(CoreSignalRule, WhichSignalsAreFaults)
{
    struct Case {
        int signal;
        int code;
        int fault;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 1}, {SIGSEGV, SI_USER, 1},  {SIGILL, ILL_ILLOPN, 1}, {SIGILL, SI_USER, 0},
        {SIGILL, SI_TKILL, 0},     {SIGILL, SI_QUEUE, 0},  {SIGFPE, FPE_INTDIV, 1}, {SIGFPE, SI_USER, 0},
        {SIGBUS, BUS_ADRERR, 1},   {SIGBUS, SI_TKILL, 0},  {SIGTERM, SI_USER, 0},   {SIGABRT, SI_TKILL, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core_signal_is_fault(c.signal, c.code), c.fault) << "signal " << c.signal << " code " << c.code;
}

}  // namespace
