/* SD card service of the host board: the card as the folder /mnt/mmc driven from /sim/sd/ (state, capacity,
 * failing operations), its events to subscribers, read-only and unformatted cards, format and removal.
 * Runs inside the sandbox; each case in a fresh one (the service comes up with the card of that moment). */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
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

#include "hdf.h"
#include "sd_service.h"

namespace {

/* Writes a /sim/sd control file the way a test on the host does: temporary file, then rename. */
void write_sim(const char* name, const std::string& text)
{
    mkdir("/sim/sd", 0755);
    std::string path = std::string("/sim/sd/") + name;
    std::string tmp = path + ".tmp";
    // The stream is a temporary, closed by the end of this statement. The rename therefore
    // publishes a complete file, and a service polling at that moment sees the old text or the
    // new, not half of it.
    std::ofstream(tmp) << text;
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0) << path;
}

void write_file(const std::string& path, size_t bytes)
{
    // Exactly this many bytes are written, which the free space test relies on when it adds up
    // file sizes.
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link would still count as something left on the
    // card.
    return lstat(path.c_str(), &st) == 0;
}

/* Events a subscriber received, in order. */
struct Recorder {
    HdfServiceSubscriber sub;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> events;

    // The third member comes back to on_receive as priv, which is how the static function finds
    // its recorder.
    Recorder() : sub{nullptr, on_receive, this} {}

    // Runs outside the test's own thread, so the list is changed under the lock and waiters are
    // woken after each event.
    static int on_receive(HdfServiceSubscriber*, int id, void*, void* priv)
    {
        Recorder* self = static_cast<Recorder*>(priv);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back(id);
        self->changed.notify_all();
        return 0;
    }

    /* True once `count` events have come (generous deadline: the service looks every 100 ms). */
    bool wait_count(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is checked before sleeping and after each wake-up, so events that came
        // before the call count too. More events than asked for also satisfy it, which is why the
        // tests compare the whole list from seen() afterwards.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return events.size() >= count; });
    }

    // Returns a copy made under the lock, since another event may be appended while the caller
    // compares.
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

class SdService : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        ASSERT_EQ(hdf_start(), 0);
        sd_ = static_cast<const ISdDriverService*>(hdf_service_bind(SD_SERVICE_NAME));
        ASSERT_NE(sd_, nullptr);
    }
    void TearDown() override
    {
        // Subscriptions end while the framework is still running, before it is stopped.
        for (HdfSubscriptionHandle h : handles_) hdf_service_unsubscribe(h);
        hdf_stop();
    }
    HdfSubscriptionHandle subscribe(Recorder& r)
    {
        HdfSubscriptionHandle h = hdf_service_subscribe(SD_SERVICE_NAME, &r.sub);
        // A refused subscription gives null, and unsubscribing null is an error, so only real
        // handles are kept for TearDown.
        if (h) handles_.push_back(h);
        return h;
    }
    const ISdDriverService* sd_ = nullptr;
    std::vector<HdfSubscriptionHandle> handles_;
};

TEST_F(SdService, TheCardFoundAtStartIsMountedAndStopsWithTheFramework)
{
    EXPECT_EQ(sd_->sd_is_mounted(), 1);
    EXPECT_EQ(sd_->sd_is_removed(), 0);
    uint64_t capacity = 0, free = 0;
    EXPECT_EQ(sd_->sd_size(&capacity, &free), 0);
    EXPECT_GT(capacity, 0u);
    hdf_stop();
    EXPECT_EQ(hdf_service_bind(SD_SERVICE_NAME), nullptr);
    // The table obtained before the stop can still be called; it answers with a failure or "not
    // mounted".
    EXPECT_EQ(sd_->sd_mount(), -1);
    EXPECT_EQ(sd_->sd_is_mounted(), 0);
    Recorder r;
    EXPECT_EQ(hdf_service_subscribe(SD_SERVICE_NAME, &r.sub), nullptr) << "no events from a stopped framework";
    // Started again so that the stop in TearDown has a running framework to end.
    hdf_start();
}

TEST_F(SdService, SubscriptionNeedsTheSdServiceAndAReceiver)
{
    Recorder r;
    EXPECT_EQ(hdf_service_subscribe("gpio_service", &r.sub), nullptr) << "GPIO sends no events";
    EXPECT_EQ(hdf_service_subscribe(nullptr, &r.sub), nullptr);
    EXPECT_EQ(hdf_service_subscribe(SD_SERVICE_NAME, nullptr), nullptr);
    HdfServiceSubscriber noReceiver = {nullptr, nullptr, nullptr};
    EXPECT_EQ(hdf_service_subscribe(SD_SERVICE_NAME, &noReceiver), nullptr);
    EXPECT_EQ(hdf_service_unsubscribe(nullptr), -1);
}

TEST_F(SdService, InsertionAndRemovalReachEverySubscriberOnceInOrder)
{
    Recorder a, b;
    ASSERT_NE(subscribe(a), nullptr);
    ASSERT_NE(subscribe(b), nullptr);

    write_sim("state", "removed\n");
    // Waiting for the event replaces a fixed sleep: once it has arrived, the service's own answers
    // must already show the new state. The counts are totals since the subscription, so the next
    // wait asks for 2.
    ASSERT_TRUE(a.wait_count(1));
    EXPECT_EQ(sd_->sd_is_mounted(), 0) << "a pulled card is no longer mounted";
    EXPECT_EQ(sd_->sd_is_removed(), 1);
    EXPECT_EQ(sd_->sd_mount(), -1) << "no card to mount";

    write_sim("state", "inserted");
    ASSERT_TRUE(a.wait_count(2));
    EXPECT_EQ(sd_->sd_is_removed(), 0);
    EXPECT_EQ(sd_->sd_is_mounted(), 0) << "a card pushed in waits for its mount";
    EXPECT_EQ(sd_->sd_mount(), 0);
    EXPECT_EQ(sd_->sd_is_mounted(), 1);

    /* One card out and another (write-protected) one in. */
    write_sim("state", "readonly");
    // The state goes from one card straight to another with no "removed" written between, yet a
    // removal and an insertion are both reported: 2 events before plus 2 now make 4.
    ASSERT_TRUE(a.wait_count(4));
    ASSERT_TRUE(b.wait_count(4));
    const std::vector<int> expected = {SD_EVENT_REMOVED, SD_EVENT_INSERTED, SD_EVENT_REMOVED, SD_EVENT_INSERTED};
    EXPECT_EQ(a.seen(), expected);
    EXPECT_EQ(b.seen(), expected);
}

TEST_F(SdService, AReadOnlyCardRefusesWritesUntilUnmounted)
{
    write_sim("state", "readonly");
    ASSERT_EQ(sd_->sd_is_mounted(), 1) << "the card found at start is mounted, read-only";
    int fd = open("/mnt/mmc/probe", O_WRONLY | O_CREAT, 0644);
    // errno is saved at once, before a test macro or another call can overwrite it.
    int err = errno;
    EXPECT_LT(fd, 0);
    EXPECT_EQ(err, EROFS);
    if (fd >= 0) close(fd);
    EXPECT_EQ(sd_->sd_format(), -1) << "mounted";
    ASSERT_EQ(sd_->sd_umount(), 0);
    // The second refusal has a different cause from the first: the card is no longer mounted, so
    // only the write protection is left to stop the format.
    EXPECT_EQ(sd_->sd_format(), -1) << "a write-protected card cannot be formatted";
    fd = open("/mnt/mmc/probe", O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(fd, 0) << "the folder itself is writable once the card is unmounted";
    if (fd >= 0) close(fd);
}

TEST_F(SdService, FormatEmptiesAnUnmountedCardAndMakesAnUnformattedOneMountable)
{
    // A folder with a file inside makes the format descend, since a folder that is not empty
    // cannot simply be removed.
    mkdir("/mnt/mmc/20260417", 0755);
    write_file("/mnt/mmc/20260417/a.jpg", 10);
    write_file("/mnt/mmc/index.db", 10);
    EXPECT_EQ(sd_->sd_format(), -1) << "mounted";
    EXPECT_TRUE(exists("/mnt/mmc/20260417/a.jpg"));
    ASSERT_EQ(sd_->sd_umount(), 0);
    ASSERT_EQ(sd_->sd_format(), 0);
    EXPECT_FALSE(exists("/mnt/mmc/20260417"));
    EXPECT_FALSE(exists("/mnt/mmc/index.db"));
    EXPECT_TRUE(exists("/mnt/mmc")) << "the mount point stays";

    /* A card the board cannot mount until it is formatted. */
    Recorder r;
    ASSERT_NE(subscribe(r), nullptr);
    write_sim("state", "unformatted");
    // Swapping the card for an unformatted one counts as a removal and an insertion, hence two
    // events.
    ASSERT_TRUE(r.wait_count(2));
    EXPECT_EQ(sd_->sd_is_removed(), 0);
    EXPECT_EQ(sd_->sd_mount(), -1);
    write_file("/mnt/mmc/junk", 3);
    // The state file still says "unformatted" after this call, so the service itself has to
    // remember that the card is now formatted.
    ASSERT_EQ(sd_->sd_format(), 0);
    EXPECT_FALSE(exists("/mnt/mmc/junk"));
    EXPECT_EQ(sd_->sd_mount(), 0);
    EXPECT_EQ(sd_->sd_is_mounted(), 1);
}

TEST_F(SdService, FreeSpaceIsTheSetCapacityLessTheFilesOnTheCard)
{
    write_sim("capacity_kb", "100\n");
    mkdir("/mnt/mmc/d", 0755);
    write_file("/mnt/mmc/a", 6000);
    write_file("/mnt/mmc/d/b", 4000);
    uint64_t capacity = 0, free = 0;
    ASSERT_EQ(sd_->sd_size(&capacity, &free), 0);
    EXPECT_EQ(capacity, 102400u);
    // 100 KB is 100 x 1024 = 102400 bytes, less 6000 and 4000, which leaves 92400. The file in the
    // subfolder counts, and the folder itself costs nothing.
    EXPECT_EQ(free, 102400u - 10000u);

    write_file("/mnt/mmc/d/c", 200000);
    ASSERT_EQ(sd_->sd_size(&capacity, &free), 0);
    // The files now hold 210000 bytes, more than the capacity. With unsigned values a plain
    // subtraction would wrap to a huge number, so the result has to stop at 0.
    EXPECT_EQ(free, 0u) << "a card filled beyond its size has no room";

    ASSERT_EQ(sd_->sd_umount(), 0);
    ASSERT_EQ(sd_->sd_size(&capacity, &free), 0);
    EXPECT_EQ(capacity, 102400u);
    EXPECT_EQ(free, 0u) << "no free space on an unmounted card";

    write_sim("capacity_kb", "lots");
    // A capacity that is not a number makes the call fail instead of falling back to a default.
    EXPECT_EQ(sd_->sd_size(&capacity, &free), -1);
    EXPECT_EQ(sd_->sd_size(nullptr, &free), -1);
}

TEST_F(SdService, APreparedRemovalLastsUntilTheCardIsPulledAndPushedIn)
{
    Recorder r;
    ASSERT_NE(subscribe(r), nullptr);
    // The removal is asked for through the service with the state file untouched, and subscribers
    // still get the event.
    ASSERT_EQ(sd_->sd_remove(), 0);
    ASSERT_TRUE(r.wait_count(1));
    EXPECT_EQ(r.seen()[0], SD_EVENT_REMOVED);
    EXPECT_EQ(sd_->sd_is_removed(), 1);
    EXPECT_EQ(sd_->sd_is_mounted(), 0);
    EXPECT_EQ(sd_->sd_mount(), -1);
    EXPECT_EQ(sd_->sd_remove(), -1) << "nothing left to remove";

    write_sim("state", "inserted"); /* pulled and pushed in again */
    // Only one event is added, the insertion, because the card already counted as removed.
    ASSERT_TRUE(r.wait_count(2));
    EXPECT_EQ(r.seen(), (std::vector<int>{SD_EVENT_REMOVED, SD_EVENT_INSERTED}));
    EXPECT_EQ(sd_->sd_mount(), 0);
}

TEST_F(SdService, OperationsNamedInTheFailFileFail)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        int (*call)(const ISdDriverService*);
    };
    const Case cases[] = {
        {"mount", [](const ISdDriverService* s) { return s->sd_mount(); }},
        {"umount", [](const ISdDriverService* s) { return s->sd_umount(); }},
        {"format", [](const ISdDriverService* s) { return s->sd_format(); }},
        {"remove", [](const ISdDriverService* s) { return s->sd_remove(); }},
        {"size",
         [](const ISdDriverService* s) {
             uint64_t c, f;
             return s->sd_size(&c, &f);
         }},
    };
    ASSERT_EQ(sd_->sd_umount(), 0); /* so that format could succeed */
    for (const Case& c : cases) {
        // The name stands on the second line, after one that matches no operation, so the service
        // has to look at every line. Each round overwrites the file, leaving one operation failing
        // at a time.
        write_sim("fail", std::string("other\n") + c.name + "\n");
        EXPECT_EQ(c.call(sd_), -1) << c.name;
    }
    write_sim("fail", "");
    // An emptied file lifts the failures, and the mount also shows that the failed removal left
    // the card in place.
    EXPECT_EQ(sd_->sd_mount(), 0);
}

TEST_F(SdService, EndingASubscriptionWaitsForItsRunningCallback)
{
    struct Slow {
        HdfServiceSubscriber sub;
        // Atomic because the callback's thread sets these flags while the test's thread polls
        // them.
        std::atomic<int> entered{0};
        std::atomic<int> done{0};
    } slow;
    slow.sub = {nullptr,
                [](HdfServiceSubscriber*, int, void*, void* priv) {
                    Slow* s = static_cast<Slow*>(priv);
                    s->entered = 1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    s->done = 1;
                    return 0;
                },
                &slow};
    // The handle is not passed to the fixture, because the test ends this subscription itself and
    // TearDown must not end it again.
    HdfSubscriptionHandle h = hdf_service_subscribe(SD_SERVICE_NAME, &slow.sub);
    ASSERT_NE(h, nullptr);
    write_sim("state", "removed");
    // Polls for at most 1000 x 10 ms = 10 s. Going on as soon as the callback has been entered
    // puts the unsubscribe below inside its 300 ms sleep.
    for (int i = 0; i < 1000 && !slow.entered; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow.entered, 1);
    EXPECT_EQ(hdf_service_unsubscribe(h), 0);
    // The subscriber lives on this stack frame, so its owner depends on no callback running once
    // unsubscribe has returned.
    EXPECT_EQ(slow.done, 1) << "unsubscribe returned while the callback still ran";
    EXPECT_EQ(hdf_service_unsubscribe(h), -1) << "already ended";

    slow.entered = 0;
    write_sim("state", "inserted");
    // Long enough for several looks of the service at 100 ms each, so an event that was still
    // delivered would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(slow.entered, 0) << "an event after the end of the subscription";
}

}  // namespace
