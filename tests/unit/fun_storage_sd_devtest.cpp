/* SD card client: forwarding to the board's "sd_service", the listeners of its card events, and a shutdown
 * that waits for a listener in progress. Runs inside the sandbox, the card driven through /sim/sd/state. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fun_storage_sd.h"
#include "hdf.h"
#include "sd_service.h"

namespace {

// Writes the new state beside the real file and renames it into place, so a reader polling the
// path sees the old text or the whole new text, never a half-written file. The temporary stream is
// destroyed at the end of its own statement, which flushes and closes it before the rename.
void write_state(const char* text)
{
    // The result is ignored because the directory usually exists already from an earlier call; a
    // real failure shows up in the rename check.
    mkdir("/sim/sd", 0755);
    std::ofstream("/sim/sd/state.tmp") << text;
    ASSERT_EQ(rename("/sim/sd/state.tmp", "/sim/sd/state"), 0);
}

/* What each listener heard. */
std::mutex g_lock;
std::condition_variable g_changed;
// Guarded by g_lock, since listeners append to it while the test thread waits and reads.
std::vector<std::pair<char, int>> g_heard; /* listener, flag */

void heard(char who, int flag)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_heard.push_back({who, flag});
    g_changed.notify_all();
}

void listener_a(int flag, void*) { heard('a', flag); }
void listener_b(int flag, void*) { heard('b', flag); }

// Waits up to 10 seconds for the total heard since SetUp, not for new entries: after two events
// with two listeners the count to ask for is 4. Returns false on timeout.
bool wait_heard(size_t count)
{
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(10), [&] { return g_heard.size() >= count; });
}

std::vector<std::pair<char, int>> heard_so_far()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_heard;
}

class SdClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        // Cleared without the lock, which relies on the previous TearDown having ended the events
        // first.
        g_heard.clear();
    }
    void TearDown() override
    {
        // The client goes down before the framework it talks to. Tests that already called deinit
        // reach this as a second call.
        fun_sd_deinit();
        hdf_stop();
    }
};

TEST_F(SdClient, WithoutTheServiceEveryCallFailsAndNothingCrashes)
{
    /* The framework is not running: the service is not found and its events cannot be subscribed. */
    EXPECT_EQ(fun_sd_init(), -1);
    EXPECT_EQ(fun_sd_mount(), -1);
    EXPECT_EQ(fun_sd_umount(), -1);
    EXPECT_EQ(fun_sd_format(), -1);
    EXPECT_EQ(fun_sd_remove(), -1);
    EXPECT_EQ(fun_sd_is_mounted(), AV_FALSE);
    EXPECT_EQ(fun_sd_is_removed(), AV_FALSE);
    AV_U64 capacity = 1, free = 1;
    EXPECT_EQ(fun_sd_size(&capacity, &free), -1);
    // The listener list works even though init returned -1; only deinit takes it away, as the last
    // check here shows.
    EXPECT_EQ(fun_sd_add_listener(listener_a), 0);
    EXPECT_EQ(fun_sd_remove_listener(listener_a), 0);
    EXPECT_EQ(fun_sd_add_listener(nullptr), -1);
    EXPECT_EQ(fun_sd_deinit(), 0);
    EXPECT_EQ(fun_sd_add_listener(listener_a), -1) << "no list after deinit";
}

TEST_F(SdClient, ForwardsToTheService)
{
    ASSERT_EQ(hdf_start(), 0);
    ASSERT_EQ(fun_sd_init(), 0);
    EXPECT_EQ(fun_sd_is_mounted(), AV_TRUE) << "the card found at start";
    // The order matters from here: format is refused, then the same call succeeds once the card is
    // unmounted, and the mount that follows is what lets the size be read.
    EXPECT_EQ(fun_sd_format(), -1) << "refused while mounted";
    EXPECT_EQ(fun_sd_umount(), 0);
    EXPECT_EQ(fun_sd_is_mounted(), AV_FALSE);
    EXPECT_EQ(fun_sd_format(), 0);
    EXPECT_EQ(fun_sd_mount(), 0);
    AV_U64 capacity = 0, free = 0;
    EXPECT_EQ(fun_sd_size(&capacity, &free), 0);
    EXPECT_GT(capacity, 0u);
    EXPECT_EQ(fun_sd_remove(), 0);
    EXPECT_EQ(fun_sd_is_removed(), AV_TRUE);
}

TEST_F(SdClient, EachEventReachesEveryListenerOnceInRegistrationOrder)
{
    ASSERT_EQ(hdf_start(), 0);
    ASSERT_EQ(fun_sd_init(), 0);
    ASSERT_EQ(fun_sd_add_listener(listener_a), 0);
    ASSERT_EQ(fun_sd_add_listener(listener_b), 0);
    write_state("removed");
    ASSERT_TRUE(wait_heard(2));
    write_state("inserted");
    ASSERT_TRUE(wait_heard(4));
    // Flag 2 goes with "removed" and flag 1 with "inserted"; within each event a comes before b,
    // as they were added.
    std::vector<std::pair<char, int>> expected = {{'a', 2}, {'b', 2}, {'a', 1}, {'b', 1}};
    EXPECT_EQ(heard_so_far(), expected);
}

TEST_F(SdClient, RemovingAListenerAddedTwiceRemovesBoth)
{
    ASSERT_EQ(hdf_start(), 0);
    ASSERT_EQ(fun_sd_init(), 0);
    ASSERT_EQ(fun_sd_add_listener(listener_a), 0);
    ASSERT_EQ(fun_sd_add_listener(listener_b), 0);
    ASSERT_EQ(fun_sd_add_listener(listener_a), 0);
    ASSERT_EQ(fun_sd_remove_listener(listener_a), 0);
    write_state("removed");
    ASSERT_TRUE(wait_heard(1));
    // The wait above ends at the first entry, so this pause gives a wrongly kept listener_a time
    // to be heard before the list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(heard_so_far(), (std::vector<std::pair<char, int>>{{'b', 2}}));
}

// Atomic because the listener sets them while the test thread polls them.
std::atomic<int> g_slowEntered{0}, g_slowDone{0}, g_slowCalls{0};

void slow_listener(int, void*)
{
    g_slowCalls++;
    g_slowEntered = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_slowDone = 1;
}

TEST_F(SdClient, DeinitWaitsForAListenerInProgressAndEndsTheEvents)
{
    ASSERT_EQ(hdf_start(), 0);
    ASSERT_EQ(fun_sd_init(), 0);
    ASSERT_EQ(fun_sd_add_listener(slow_listener), 0);
    write_state("removed");
    // Polls for up to 10 seconds (1000 times 10 ms) until the listener is inside its 300 ms sleep,
    // so that deinit is called while it is still running.
    for (int i = 0; i < 1000 && !g_slowEntered; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(g_slowEntered, 1);
    EXPECT_EQ(fun_sd_deinit(), 0);
    EXPECT_EQ(g_slowDone, 1) << "deinit returned while a listener still ran";

    write_state("inserted");
    // Leaves time for a late event to arrive; the call count must still be the 1 from the removal.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(g_slowCalls, 1) << "a listener ran after deinit";
}

TEST_F(SdClient, DeinitUnmountsTheCard)
{
    ASSERT_EQ(hdf_start(), 0);
    ASSERT_EQ(fun_sd_init(), 0);
    ASSERT_EQ(fun_sd_is_mounted(), AV_TRUE);
    EXPECT_EQ(fun_sd_deinit(), 0);
    // Asks the service directly, as the client is already shut down; the framework itself runs
    // until TearDown.
    const ISdDriverService* sd = static_cast<const ISdDriverService*>(hdf_service_bind(SD_SERVICE_NAME));
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->sd_is_mounted(), 0);
}

}  // namespace
