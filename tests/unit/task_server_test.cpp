/* Task server: ordering, the queue limit and the overflow hook, cancel, resubmitting cleanups, the pause of
 * the image pipeline, both ways of stopping, and the idle hook. A "gate" job holds the worker so that the
 * jobs behind it queue up in a known state. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fun_iav.h"
#include "task_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives the task server with small jobs whose hooks write each call, with its time and thread, to
// g_rec; the tests then check order, results and timing from that record. The fixture's job() owns
// the job data, and submit() hands it over with execute_job, cleanup_job and overflow_job.
// close_gate() needs a started server and parks the worker inside a job, so that later jobs stay
// queued until open_gate(). Each test calls task_init itself. TearDown opens the gate, resumes the
// pipeline and stops the server, in that order.
struct Event {
    std::string what; /* "run:<name>", "cleanup:<name>", "overflow:<name>", "idle:<quitting>" */
    int result;
    Clock::time_point at;
    std::thread::id thread;
};

/* Everything the hooks saw, in order. */
class Recorder {
public:
    void add(const std::string& what, int result = 0)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The time is taken under the lock, so the order of the events and the order of their
        // times agree.
        events_.push_back({what, result, Clock::now(), std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Returns a copy, so that callers can walk it while the worker goes on adding events.
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> named(const std::string& prefix)
    {
        std::vector<std::string> out;
        // Takes the lock through events(). Locking mutex_ here as well would deadlock, since it is
        // not recursive.
        for (const Event& e : events())
            if (e.what.compare(0, prefix.size(), prefix) == 0) out.push_back(e.what.substr(prefix.size()));
        return out;
    }
    // Counts by prefix, not by whole name: "run:" counts every job that ran, "run:refused" those
    // whose name starts with "refused".
    size_t count(const std::string& prefix) { return named(prefix).size(); }
    /* Waits (deadline only) until at least n events start with prefix. */
    bool wait_for(const std::string& prefix, size_t n, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs with mutex_ held, so it counts in events_ directly and does not call
        // count(). Events recorded before the call count too, so a wait that starts late still
        // succeeds.
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            size_t k = 0;
            for (const Event& e : events_)
                if (e.what.compare(0, prefix.size(), prefix) == 0) k++;
            return k >= n;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Global because the hooks are plain functions that cannot reach the fixture.
Recorder g_rec;

/* A job's data: its name and the result its execute hook returns. */
struct Job {
    std::string name; /* what the hooks record */
    std::string task; /* the task's name when it differs */
    int result = TASK_SUCCESS;
    // Makes cleanup_job submit the job once more; the hook clears it.
    bool resubmit = false;
};

int execute_job(void* priv)
{
    Job* job = static_cast<Job*>(priv);
    g_rec.add("run:" + job->name);
    // The server passes this value on to the cleanup hook, which is how a test sees TASK_TIMEOUT
    // arrive there.
    return job->result;
}

void cleanup_job(task_t* task, int result)
{
    Job* job = static_cast<Job*>(task->priv);
    g_rec.add("cleanup:" + job->name, result);
    if (job->resubmit) {
        // The flag is cleared first, or the job would resubmit itself without end. Flag and name
        // are both changed before the submit, because the job is in the server's hands again after
        // it.
        job->resubmit = false;
        job->name += "+again";
        task_submit(job->name.c_str(), 0, job, execute_job, cleanup_job, nullptr, 0);
    }
}

void overflow_job(void* priv) { g_rec.add("overflow:" + static_cast<Job*>(priv)->name); }

// Gives "idle:0" for calls while the server runs and "idle:1" for the one made when it stops.
void on_idle(int quitting) { g_rec.add("idle:" + std::to_string(quitting)); }

/* Holds the worker inside a job until opened. */
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the worker and awaited by close_gate(), while open goes the other way, from the test
    // to the worker. Both use the same condition variable.
    bool entered = false;
    bool open = false;
};
Gate g_gate;

int execute_gate(void*)
{
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // Waiting releases the mutex, which lets close_gate() see entered and open_gate() set open.
    g_gate.cv.wait(lock, [] { return g_gate.open; });
    // Recorded on the way out, so a parked worker leaves no event, and "run:gate" means that the
    // gate has been passed.
    g_rec.add("run:gate");
    return TASK_SUCCESS;
}

class TaskServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec.clear();
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.entered = g_gate.open = false;
    }
    void TearDown() override
    {
        // A worker still inside the gate would keep task_uninit() waiting, so the gate is opened
        // first, even when a test has failed halfway.
        open_gate();
        fun_iav_resume();
        // The worker must have ended before the fixture is destroyed, because queued tasks point
        // into jobs_.
        task_uninit();
    }

    /* Submits the gate and waits until the worker is inside it. */
    void close_gate()
    {
        // The gate has no cleanup hook, so tests that wait for a number of "cleanup:" events do
        // not count it.
        ASSERT_EQ(task_submit("gate", 0, nullptr, execute_gate, nullptr, nullptr, 0), 0);
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        ASSERT_TRUE(g_gate.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_gate.entered; }))
            << "the worker never started the gate job";
    }
    void open_gate()
    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.open = true;
        g_gate.cv.notify_all();
    }
    Job* job(const std::string& name, int result = TASK_SUCCESS)
    {
        // Each job is allocated on its own, so the pointers given to the server stay valid when
        // the vector grows.
        jobs_.push_back(std::make_unique<Job>());
        jobs_.back()->name = name;
        jobs_.back()->result = result;
        return jobs_.back().get();
    }
    int submit(Job* j, int priority, int urgent = 0)
    {
        // Lets two jobs share a task name for task_cancel and still be told apart in the record.
        const std::string& name = j->task.empty() ? j->name : j->task;
        return task_submit(name.c_str(), priority, j, execute_job, cleanup_job, overflow_job, urgent);
    }

    /* The jobs that ran, in order, without those of the given name. */
    static std::vector<std::string> runs_except(const std::string& name)
    {
        std::vector<std::string> runs = g_rec.named("run:");
        // Drops every run of that name, such as the gate or the probes, and keeps the order of the
        // rest.
        runs.erase(std::remove(runs.begin(), runs.end(), name), runs.end());
        return runs;
    }

    std::vector<std::unique_ptr<Job>> jobs_;
};

struct OrderCase {
    std::vector<int> priorities;
    std::vector<std::string> expected; /* job i is named "j<i>" */
};

TEST_F(TaskServer, RunsLowestPriorityFirstAndInSubmitOrderAmongEquals)
{
    // In the first row j1 (0) runs first, then j3 (2), then j0 and j2, which share 3 and keep
    // their submit order. The third row shows that a negative priority goes ahead of 0.
    const OrderCase cases[] = {
        {{3, 0, 3, 2}, {"j1", "j3", "j0", "j2"}},
        {{5, 5, 5}, {"j0", "j1", "j2"}},
        {{2, 1, 0, -1}, {"j3", "j2", "j1", "j0"}},
    };
    // The arguments are the idle hook, the idle time-out in milliseconds and the number of jobs
    // the queue takes.
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    for (const OrderCase& c : cases) {
        g_rec.clear();
        {
            std::lock_guard<std::mutex> lock(g_gate.mutex);
            // The round before left both flags set. Without the reset close_gate() would return at
            // once and the gate would not hold the worker.
            g_gate.entered = g_gate.open = false;
        }
        close_gate();
        for (size_t i = 0; i < c.priorities.size(); i++)
            ASSERT_EQ(submit(job("j" + std::to_string(i)), c.priorities[i]), 0);
        open_gate();
        // A job's cleanup follows its run, so by then all the runs of this round are recorded.
        ASSERT_TRUE(g_rec.wait_for("cleanup:", c.expected.size()));
        EXPECT_EQ(runs_except("gate"), c.expected);
    }
}

TEST_F(TaskServer, RefusesNonUrgentJobWhenQueueIsFullButTakesAnUrgentOne)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    // The worker is parked, so none of these leaves the queue. The gate job is running and takes
    // none of the 80 places.
    for (int i = 0; i < 80; i++) ASSERT_EQ(submit(job("q" + std::to_string(i)), 1), 0) << "job " << i;

    Job* refused = job("refused");
    EXPECT_EQ(submit(refused, 1), -1);
    // With the worker parked, the refused submit is the only source of a new event, so the last
    // event is the overflow call.
    std::vector<Event> events = g_rec.events();
    ASSERT_EQ(g_rec.named("overflow:"), std::vector<std::string>({"refused"}));
    EXPECT_EQ(events.back().thread, std::this_thread::get_id()) << "overflow hook must run on the submitter";

    EXPECT_EQ(submit(job("urgent"), 1, 1), 0) << "an urgent job is queued beyond the limit";
    open_gate();
    // The 80 queued jobs and the urgent one. The gate has no cleanup hook, and the refused job
    // gets the overflow call instead.
    ASSERT_TRUE(g_rec.wait_for("cleanup:", 81));
    EXPECT_EQ(g_rec.named("run:").size(), 82u); /* the gate, 80 queued, the urgent one */
    // It has the same priority as the others and still runs last: urgent lifts the limit but does
    // not move the job forward.
    EXPECT_EQ(g_rec.named("run:").back(), "urgent");
    EXPECT_EQ(g_rec.count("run:refused"), 0u);
}

TEST_F(TaskServer, CancelRemovesFirstQueuedJobOfThatNameAndLeavesTheRunningOne)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    Job* first = job("x1");
    Job* other = job("y");
    Job* second = job("x2");
    // Same task name but different job names, so the record shows which of the two was cancelled.
    first->task = second->task = "x";
    ASSERT_EQ(submit(first, 1), 0);
    ASSERT_EQ(submit(other, 1), 0);
    ASSERT_EQ(submit(second, 1), 0);

    EXPECT_EQ(task_cancel("x"), 0);
    EXPECT_EQ(task_cancel("gate"), 0) << "the running job is not in the queue";
    EXPECT_EQ(task_cancel("absent"), 0);
    std::vector<Event> events = g_rec.events();
    // A single event proves that cancelling the running job and an unknown name called no hook,
    // although both returned 0.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "cleanup:x1");
    EXPECT_EQ(events[0].result, TASK_CANCEL);

    open_gate();
    // The cancelled x1 already counts as one; y and x2 are the other two.
    ASSERT_TRUE(g_rec.wait_for("cleanup:", 3));
    EXPECT_EQ(g_rec.named("run:"), std::vector<std::string>({"gate", "y", "x2"}));
}

TEST_F(TaskServer, CancelAllCleansEveryQueuedJobUnrun)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    // The priorities rise with the index, so the cleanups are expected in queue order, c0 to c2.
    for (int i = 0; i < 3; i++) ASSERT_EQ(submit(job("c" + std::to_string(i)), i), 0);
    EXPECT_EQ(task_cancel_all(), 0);
    for (const Event& e : g_rec.events()) EXPECT_EQ(e.result, TASK_CANCEL) << e.what;
    EXPECT_EQ(g_rec.named("cleanup:"), std::vector<std::string>({"c0", "c1", "c2"}));
    open_gate();
    ASSERT_TRUE(g_rec.wait_for("run:gate", 1));
    // Shows that emptying the queue leaves the server running and taking new jobs.
    ASSERT_EQ(submit(job("after"), 0), 0);
    ASSERT_TRUE(g_rec.wait_for("cleanup:after", 1));
    EXPECT_EQ(g_rec.named("run:"), std::vector<std::string>({"gate", "after"}));
}

TEST_F(TaskServer, CleanupGetsTheResultAndMayResubmit)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    Job* j = job("retry", TASK_TIMEOUT);
    j->resubmit = true;
    ASSERT_EQ(submit(j, 2), 0);
    // One cleanup for the first run and one for the job that the first cleanup submitted from
    // inside the hook.
    ASSERT_TRUE(g_rec.wait_for("cleanup:", 2));
    std::vector<Event> cleanups;
    for (const Event& e : g_rec.events())
        if (e.what.rfind("cleanup:", 0) == 0) cleanups.push_back(e);
    EXPECT_EQ(cleanups[0].what, "cleanup:retry");
    EXPECT_EQ(cleanups[0].result, TASK_TIMEOUT);
    EXPECT_EQ(cleanups[1].what, "cleanup:retry+again");
    EXPECT_EQ(g_rec.named("run:"), std::vector<std::string>({"retry", "retry+again"}));
}

TEST_F(TaskServer, JobSubmittedWhilePausedWaitsForResume)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    // Paused before the submit, so the worker has no chance to take the job first.
    fun_iav_pause();
    ASSERT_EQ(submit(job("held"), 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(g_rec.count("run:"), 0u) << "a paused pipeline holds the worker";
    fun_iav_resume();
    EXPECT_TRUE(g_rec.wait_for("run:held", 1));
}

TEST_F(TaskServer, UninitWhilePausedCancelsEveryQueuedJob)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    for (int i = 0; i < 3; i++) ASSERT_EQ(submit(job("p" + std::to_string(i)), i), 0);
    // Pausing before the gate opens makes the worker finish the gate job and then stop at the
    // pause, with the three jobs still queued.
    fun_iav_pause();
    open_gate();
    ASSERT_TRUE(g_rec.wait_for("run:gate", 1));
    EXPECT_EQ(task_uninit(), 0);

    EXPECT_EQ(g_rec.named("cleanup:"), std::vector<std::string>({"p0", "p1", "p2"}));
    for (const Event& e : g_rec.events()) {
        if (e.what.rfind("cleanup:", 0) == 0) {
            EXPECT_EQ(e.result, TASK_CANCEL) << e.what;
        }
    }
    EXPECT_EQ(g_rec.named("run:"), std::vector<std::string>({"gate"}));
    // The closing idle call is made even when the queue was cancelled and not run.
    EXPECT_EQ(g_rec.events().back().what, "idle:1");
}

TEST_F(TaskServer, UninitRunsOutTheQueueThenCallsIdleOnceMore)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    // The priorities are 3, 2 and 1, so the jobs run in reverse, r2 first.
    for (int i = 0; i < 3; i++) ASSERT_EQ(submit(job("r" + std::to_string(i)), 3 - i), 0);
    // Needs its own thread: task_uninit() waits for the worker, which is held until the gate opens
    // below.
    std::thread stopper([] { task_uninit(); });
    /* Once stopping, new jobs are refused (probes accepted before that run last and are left out below). */
    for (int i = 0; i < 2000 && submit(job("probe"), 100) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Opened only after the probing has ended, so the three jobs were still queued during it. The
    // probes' priority of 100 puts them behind those jobs.
    open_gate();
    stopper.join();

    EXPECT_EQ(runs_except("probe"), std::vector<std::string>({"gate", "r2", "r1", "r0"}));
    // The loop ends at the first refusal, so there is exactly one overflow call.
    EXPECT_EQ(g_rec.count("overflow:probe"), 1u);
    EXPECT_EQ(g_rec.events().back().what, "idle:1");
    EXPECT_EQ(g_rec.count("idle:1"), 1u);
}

TEST_F(TaskServer, PauseDuringTheDrainStillLetsUninitFinish)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    close_gate();
    for (int i = 0; i < 2; i++) ASSERT_EQ(submit(job("d" + std::to_string(i)), 0), 0);
    std::mutex m;
    std::condition_variable cv;
    // A thread cannot be joined with a deadline, so the stopper reports its end through this flag.
    bool done = false;
    std::thread stopper([&] {
        task_uninit();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); /* uninit has seen a running pipeline */
    // Paused while the worker is still in the gate, so it meets the pause as soon as it comes out,
    // with d0 and d1 not yet run.
    fun_iav_pause();
    open_gate();
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            << "task_uninit hung on a paused worker";
    }
    // Frees a hung worker so that the join below can return; the test then fails instead of
    // hanging.
    if (!done) fun_iav_resume();
    stopper.join();
    EXPECT_EQ(g_rec.named("cleanup:"), std::vector<std::string>({"d0", "d1"}));
    EXPECT_EQ(g_rec.named("run:"), std::vector<std::string>({"gate"}));
}

TEST_F(TaskServer, IdleHookAboutOneSecondAfterTheLastJobThenAboutEverySecond)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    ASSERT_EQ(submit(job("last"), 0), 0);
    ASSERT_TRUE(g_rec.wait_for("idle:0", 3, 15));
    std::vector<Event> events = g_rec.events();
    Clock::time_point lastEnd{}, prev{};
    std::vector<double> gaps;
    for (const Event& e : events) {
        // The first gap is measured from the end of the job, each later one from the idle call
        // before it. A cleanup at 10.0 s and idle calls at 11.0 and 12.1 s give gaps of 1.0 and
        // 1.1.
        if (e.what == "cleanup:last") lastEnd = prev = e.at;
        if (e.what == "idle:0") {
            gaps.push_back(std::chrono::duration<double>(e.at - prev).count());
            prev = e.at;
        }
    }
    ASSERT_NE(lastEnd, Clock::time_point{});
    for (size_t i = 0; i < gaps.size(); i++) {
        // The lower bound lies just under the time-out of 1 s; the upper one leaves room for a
        // slow machine.
        EXPECT_GE(gaps[i], 0.9) << "idle call " << i;
        EXPECT_LE(gaps[i], 3.0) << "idle call " << i;
    }
}

TEST_F(TaskServer, AnIdleCheckAskedForComesAsSoonAsTheQueueHasBeenEmptyForTheTimeOut)
{
    /* A long time-out: the regular calls are 3 s apart, an asked-for one comes within a few passes. */
    ASSERT_EQ(task_init(on_idle, 3000, 80), 0);
    ASSERT_TRUE(g_rec.wait_for("idle:0", 1, 15));
    // No job has been submitted, so the last event is the idle call just awaited.
    Clock::time_point first = g_rec.events().back().at;
    task_idle_check();
    ASSERT_TRUE(g_rec.wait_for("idle:0", 2, 15));
    double gap = std::chrono::duration<double>(g_rec.events().back().at - first).count();
    // A regular call would come about 3 s after the first, so a gap under 2 s can only be the one
    // asked for.
    EXPECT_LT(gap, 2.0) << "the asked-for call waited for the regular one";

    /* Right after a job the queue has not been empty for the time-out: the call waits for it. */
    g_rec.clear();
    ASSERT_EQ(submit(job("work"), 0), 0);
    ASSERT_TRUE(g_rec.wait_for("cleanup:work", 1));
    Clock::time_point end = g_rec.events().back().at;
    // Asked for right after the job's cleanup, when the queue has been empty for almost no time.
    task_idle_check();
    ASSERT_TRUE(g_rec.wait_for("idle:0", 1, 15));
    gap = std::chrono::duration<double>(g_rec.events().back().at - end).count();
    // Just under the 3 s time-out, to allow for small differences between the recorded times and
    // the server's own.
    EXPECT_GE(gap, 2.9) << "an idle call came before the queue had been empty for the time-out";
}

TEST_F(TaskServer, NoIdleCallsWhilePaused)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    fun_iav_pause();
    // More than twice the time-out, so a worker that ignored the pause would have called the hook
    // by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(g_rec.count("idle:"), 0u);
    fun_iav_resume();
    EXPECT_TRUE(g_rec.wait_for("idle:0", 1));
}

TEST_F(TaskServer, StartAndStopRules)
{
    EXPECT_EQ(task_init(nullptr, 1000, 80), -1);
    // A job refused for want of a server still gets its overflow call, just as one refused by a
    // full queue does.
    EXPECT_EQ(submit(job("early"), 0), -1) << "nothing is queued before the server starts";
    EXPECT_EQ(g_rec.named("overflow:"), std::vector<std::string>({"early"}));
    // Stopping a server that does not run succeeds, which also lets TearDown follow a test that
    // has already stopped it.
    EXPECT_EQ(task_uninit(), 0);

    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    EXPECT_EQ(task_init(on_idle, 1000, 80), -1) << "a second worker must not start";
    ASSERT_EQ(task_uninit(), 0);
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0) << "the server starts again after a stop";
    ASSERT_EQ(submit(job("again"), 0), 0);
    EXPECT_TRUE(g_rec.wait_for("run:again", 1));
}

// Stands in for overflow_job, which would dereference the null data these jobs are submitted with.
void forget_job(void*) {}

/* Other services' threads submit, cancel and dump at any time; stopping and starting the server under
 * them must not hand them a mutex that is being created or destroyed. */
TEST_F(TaskServer, CallsFromOtherThreadsSurviveStopAndStart)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; t++) {
        // The index is captured by value, since the loop goes on changing t while the threads run;
        // stop is shared by reference.
        callers.emplace_back([&stop, t] {
            while (!stop) {
                if (t == 0) task_submit("other", 5, nullptr, nullptr, nullptr, forget_job, 0);
                if (t == 1) task_cancel("other");
                if (t == 2) task_cancel_all();
            }
        });
    }
    // Starts and stops follow each other without a pause, so that the callers' calls fall before,
    // during and after each of them.
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
        ASSERT_EQ(task_uninit(), 0);
    }
    stop = true;
    for (std::thread& c : callers) c.join();
}

TEST_F(TaskServer, DumpListsTheQueuedJobs)
{
    ASSERT_EQ(task_init(on_idle, 1000, 80), 0);
    // Keeps both jobs in the queue, so that the dump has something to list.
    close_gate();
    ASSERT_EQ(submit(job("late"), 7), 0);
    ASSERT_EQ(submit(job("soon"), 1), 0);
    testing::internal::CaptureStdout();
    task_dump();
    std::string out = testing::internal::GetCapturedStdout();
    // The newline is part of the searched text, so priority 1 cannot match a longer number such as
    // 10.
    size_t soon = out.find(" name: soon, priority: 1\n");
    size_t late = out.find(" name: late, priority: 7\n");
    ASSERT_NE(soon, std::string::npos) << out;
    ASSERT_NE(late, std::string::npos) << out;
    // "late" was submitted first, so this order shows that the dump follows the queue's
    // priorities.
    EXPECT_LT(soon, late);
    EXPECT_EQ(out.find("gate"), std::string::npos) << "the running job is not queued";
}

}  // namespace
