/* Delivery of the work tasks and the listeners that deliver them, against the real task server. A gate job
 * holds the worker so that delivered jobs stay queued. No MCU link is open: the answers to the MCU show as
 * their "<- " console lines. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "md_work.h"

namespace {

std::atomic<bool> g_gateOpen{false};
std::atomic<bool> g_gateEntered{false};

// Marks itself as entered, then holds the worker until g_gateOpen is set. It gives up after 1000
// waits of 10 ms, about 10 s, so a test that never opens the gate cannot keep the worker for ever.
int gate_execute(void*)
{
    g_gateEntered = true;
    for (int i = 0; i < 1000 && !g_gateOpen; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TASK_SUCCESS;
}

void idle_noop(int) {}

// Counts matches that do not overlap, since each search resumes behind the last match. The
// searched text must not be empty: the position would then never advance.
int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) n++;
    return n;
}

class WorkTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(task_init(idle_noop, 1000, 80), 0); }
    static void TearDownTestSuite() { task_uninit(); }

    void SetUp() override
    {
        // The flags are reset before the gate job is submitted, because the worker may enter the
        // job at once and a later reset would wipe g_gateEntered.
        g_workConfig.mqttConnecting = 0;
        g_gateOpen = false;
        g_gateEntered = false;
        ASSERT_EQ(task_submit("Gate", -1, nullptr, gate_execute, nullptr, nullptr, 1), 0);
        for (int i = 0; i < 500 && !g_gateEntered; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(g_gateEntered) << "the worker took the gate job";
        // Capturing starts only once the worker sits in the gate, so what was printed up to then
        // stays out of the counted text.
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // The queue is emptied before the gate opens; in the other order the worker would start
        // running the jobs a test left behind.
        task_cancel_all();
        g_gateOpen = true;
        // A capture still open here would make the next SetUp's CaptureStdout fail, so it is ended
        // unless output() has done it.
        if (!captured_) testing::internal::GetCapturedStdout();
        // The gate job looks at its flag every 10 ms; the pause lets it leave before the next
        // SetUp sets g_gateOpen to false again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ends the capture, so a test calls it once, after the last step whose text it wants to count.
    std::string output()
    {
        captured_ = true;
        return testing::internal::GetCapturedStdout();
    }
    bool captured_ = false;
};

TEST_F(WorkTask, UnknownNameIsRefusedAndLeavesTheIdleState)
{
    g_workConfig.idleFlag = 1;
    EXPECT_EQ(delivery_task("timing", nullptr), -1) << "names are exact";
    EXPECT_EQ(g_workConfig.idleFlag, 1);
    EXPECT_EQ(delivery_task("Timing", nullptr), 0);
    EXPECT_EQ(g_workConfig.idleFlag, 0) << "a delivered task keeps the work cycle awake";
    output();
}

TEST_F(WorkTask, SecondNetworkConnectWhileTheMqttStartIsQueuedDeliversNoSecondStart)
{
    net_state_change(NET_CONNECT);
    net_state_change(NET_CONNECT);
    std::string out = output();
    EXPECT_EQ(count_of(out, "{name:MqttInit;"), 1) << out;
    EXPECT_EQ(count_of(out, "MQTT connecting..."), 1) << out;
}

TEST_F(WorkTask, MqttStartCanBeAskedForAgainOnceTheQueuedOneHasEnded)
{
    net_state_change(NET_CONNECT);
    // With the gate open the worker reaches the queued start; the loop allows it about 5 s to end.
    g_gateOpen = true;
    for (int i = 0; i < 500 && g_workConfig.mqttConnecting; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(g_workConfig.mqttConnecting, 0) << "the start task's end clears the mark";
    net_state_change(NET_CONNECT);
    std::string out = output();
    EXPECT_EQ(count_of(out, "submit {name:MqttInit;"), 2) << out;
}

TEST_F(WorkTask, CardFormatOrRemovalCancelsTheQueuedUploadAndTheMcuHearsItsEnd)
{
    // The first event has cancelled its upload before the second round queues another, hence two
    // cancellations and two answers in the text.
    for (CFG_LISTEN_E event : {CFG_SD_FORMAT, CFG_SD_REMOVE}) {
        ASSERT_EQ(delivery_task("Timing", nullptr), 0);
        config_change_listen(event, nullptr);
    }
    std::string out = output();
    EXPECT_EQ(count_of(out, "Task cancel {name:Timing}"), 2) << out;
    EXPECT_EQ(count_of(out, "<- TF_REQ_PUSH"), 2) << out;
}

TEST_F(WorkTask, RefusedSnapshotStillAnswersTheMcu)
{
    // 80 is the limit given to task_init; the gate job is already running and takes no place in
    // the queue.
    for (int i = 0; i < 80; i++) ASSERT_EQ(delivery_task("CheckDB", nullptr), 0);
    EXPECT_EQ(delivery_task("Capture", nullptr), -1) << "the queue is full for non-urgent jobs";
    EXPECT_EQ(delivery_task("Status", nullptr), 0) << "urgent jobs pass the limit";
    std::string out = output();
    EXPECT_EQ(count_of(out, "<- TF_REQ_SAVE_PICTURE"), 1) << out;
}

TEST_F(WorkTask, CancelledNetworkRestartStartsNothingUnderTheServerLock)
{
    /* The cleanup of a cancelled job runs under the task server's lock; a delivery from there would wait for
     * that lock for ever. */
    ASSERT_EQ(delivery_task("NetReinit", nullptr), 0);
    ASSERT_EQ(delivery_task("MqttUpdate", nullptr), 0);
    task_cancel("NetReinit");
    task_cancel("MqttUpdate");
    std::string out = output();
    EXPECT_EQ(count_of(out, "{name:MqttInit;"), 0) << out;
    EXPECT_EQ(g_workConfig.mqttConnecting, 0);
}

}  // namespace
