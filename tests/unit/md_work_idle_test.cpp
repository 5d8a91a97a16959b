/* The work cycle's sleep decision: the work module's idle state, the task server's idle hook and the MCU's
 * power-off request. The system's shutdown flag cannot be cleared within a process, so each case that may
 * raise it runs in a child process and reports through its exit code. No MCU link is open here: sends are
 * refused, and what was offered shows in the console text. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "fun_sys.h"
#include "md_work.h"

namespace {

struct WorkState {
    uint8_t captureInitFlag;
    uint8_t isGpsSync;
    AV_U64 pcStartTime;
    AV_U64 discardAfterTimeMs;
    uint8_t idleFlag;
    uint8_t shutdownFlag;
};

void set_state(const WorkState& s)
{
    MdWorkConfig& w = g_workConfig;
    w.captureInitFlag = s.captureInitFlag;
    w.isGpsSync = s.isGpsSync;
    w.pcStartTime = s.pcStartTime;
    w.DiscardAfterTimeMs = s.discardAfterTimeMs;
    w.idleFlag = s.idleFlag;
    w.shutdownFlag = s.shutdownFlag;
}

class WorkIdle : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { set_state({0, 0, 0, 0, 0, 0}); }
};

TEST_F(WorkIdle, IdleStateOfTheWorkModule)
{
    struct Case {
        WorkState state;
        int idle;
        const char* why;
    } cases[] = {
        {{0, 1, 5, 0, 0, 0}, 1, "capture threads not running: idle whatever else is pending"},
        {{1, 0, 0, 0, 1, 0}, 1, "nothing delivered since the last idle decision"},
        {{1, 0, 0, 0, 0, 0}, 0, "a task was delivered since"},
        {{1, 1, 0, 0, 1, 0}, 0, "a GPS sync the MCU asked for is pending"},
        {{1, 0, 1700000000000ULL, 0, 1, 0}, 0, "a post-capture series is pending"},
    };
    for (const Case& c : cases) {
        set_state(c.state);
        EXPECT_EQ(is_idle(), c.idle) << c.why;
    }
}

TEST_F(WorkIdle, IdleHookWaitsForTheRadarTimeOutOrTheMcu)
{
    /* The radar still sees a target and the MCU asked for nothing: an empty queue alone is no reason to
     * sleep. */
    set_state({1, 0, 0, 0, 0, 0});
    task_idel_cb(0);
    EXPECT_EQ(g_workConfig.idleFlag, 0);
    EXPECT_EQ(is_idle(), 0);
}

/* In a child: sets the state, runs the step, exits with 1 when the shutdown flag is set, plus 2 when the
 * ready message was offered to the MCU, plus 4 when the work module's shutdownFlag is set. */
template <typename Step> void run_child(const WorkState& s, Step step)
{
    set_state(s);
    testing::internal::CaptureStdout();
    step();
    std::string out = testing::internal::GetCapturedStdout();
    bool offered = out.find("<- TF_REQ_SOC_POWER_OFF_READY") != std::string::npos;
    int code = (fun_sys_is_shutdown() ? 1 : 0) | (offered ? 2 : 0) | (g_workConfig.shutdownFlag ? 4 : 0);
    exit(code);
}

TEST_F(WorkIdle, NoTargetTimeOutOffersThePowerOffWithoutEndingTheRun)
{
    EXPECT_EXIT(run_child({1, 0, 0, 1700000000000ULL, 0, 0}, [] { task_idel_cb(0); }),
                ::testing::ExitedWithCode(2), "");
}

TEST_F(WorkIdle, RequestRememberedWhileBusyEndsTheRunAtTheNextIdleHook)
{
    EXPECT_EXIT(run_child({1, 0, 0, 0, 0, 1}, [] { task_idel_cb(0); }), ::testing::ExitedWithCode(1 | 2 | 4), "");
}

TEST_F(WorkIdle, RequestEndsTheRunEvenWhenAModuleIsBusy)
{
    /* A GPS sync keeps the work module busy: no ready message, but the MCU's request still ends the run. */
    EXPECT_EXIT(run_child({1, 1, 0, 0, 0, 1}, [] { task_idel_cb(0); }), ::testing::ExitedWithCode(1 | 4), "");
}

TEST_F(WorkIdle, McuRequestWhileIdleEndsTheRunAtOnce)
{
    EXPECT_EXIT(run_child({1, 0, 0, 0, 1, 0}, [] { handle_soc_shutdown(nullptr, nullptr); }),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(WorkIdle, McuRequestWhileBusyIsRemembered)
{
    EXPECT_EXIT(run_child({1, 0, 0, 0, 0, 0}, [] { handle_soc_shutdown(nullptr, nullptr); }),
                ::testing::ExitedWithCode(4), "");
}

}  // namespace
