/* Task server. One worker thread looks at the queue every 50 ms, and at once when a job is submitted or the
 * server is stopped; only the queue and its count are under the server's mutex, so execute hooks and the
 * cleanup of finished jobs run unlocked on the worker and may submit.
 * Jobs come from the tracked allocator, one task_t each. While the image pipeline is paused the worker
 * holds (and the idle time does not grow). Lock order: this mutex before the MCU link's transmit lock and
 * the frame-cache locks. */
#include "task_server.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "av_mem.h"
#include "av_time.h"
#include "av_wake.h"
#include "fun_iav.h"
#include "fun_log.h"

namespace {

const int kWorkerStack = 262144;
const int kPollMs = 50;
const int kPausedCancelWaitMs = 100;

task_server_t g_task_server;
unsigned int g_taskId = 0;
/* Raised by a submit, by the stop and by task_idle_check; the worker clears it before it looks at the queue. */
AvWake g_workerWake = AV_WAKE_NONE;
/* An idle call is asked for as soon as the queue has been empty for the time-out. */
std::atomic<int> g_idleAsked{0};
/* Set between task_init and the end of task_uninit; guards calls made while the mutex does not exist. */
std::atomic<int> g_started{0};
/* Shared by every call that uses the server's mutex, exclusive while task_init creates it and while
 * task_uninit destroys it: a submitter from another service's thread that saw the server started cannot
 * reach the mutex after it is gone. Order: before the server's mutex. */
std::shared_mutex g_lifeLock;

/* Unlinks and returns the first job matching name (any job when name is null); caller holds the lock. */
task_t* unlink_job(const char* name)
{
    task_server_t& s = g_task_server;
    task_t** link = &s.head;
    while (*link) {
        task_t* job = *link;
        if (!name || strcmp(job->name, name) == 0) {
            *link = job->next;
            job->next = nullptr;
            s.count--;
            return job;
        }
        link = &job->next;
    }
    return nullptr;
}

/* Cleanup with TASK_CANCEL and free; caller holds the lock. */
void drop_job(task_t* job)
{
    if (job->cleanup) job->cleanup(job, TASK_CANCEL);
    MEM_FREE(job);
}

void cancel_all_locked(void)
{
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "task_cancel_all");
    while (task_t* job = unlink_job(nullptr)) drop_job(job);
}

void run_job(task_t* job, int remain)
{
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task(%u) start {name:%s;priority:%d;remain:%d}", job->id, job->name,
               job->priority, remain);
    int result = job->execute ? job->execute(job->priv) : TASK_SUCCESS;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task(%u) stop {name:%s;priority:%d;remain:%d}", job->id, job->name,
               job->priority, remain);
    if (job->cleanup) job->cleanup(job, result);
    MEM_FREE(job);
}

void* task_worker(void* argument)
{
    (void)argument;
    task_server_t& s = g_task_server;
    /* Time the queue has been empty (ms, pauses not counted): since the last idle call or job, and since the
     * last job. The idle hook runs when the first is above timeoutMs, or when asked for and the second is. */
    uint64_t idleMs = 0, emptyMs = 0;
    uint64_t last = av_get_monotonic_ms();
    for (;;) {
        av_wake_clear(&g_workerWake);
        uint64_t now = av_get_monotonic_ms();
        uint64_t elapsed = now - last;
        last = now;
        MUTEX_LOCK(&s.mutex);
        bool running = s.running != 0;
        bool queued = s.head != nullptr;
        MUTEX_UNLOCK(&s.mutex);
        if (!running && !queued) break;

        if (fun_get_iav_status()) {
            if (!running) {
                /* Stopping while the pipeline is paused: the queue would never drain. */
                MUTEX_LOCK(&s.mutex);
                cancel_all_locked();
                MUTEX_UNLOCK(&s.mutex);
            }
            av_msleep(kPollMs);
            last = av_get_monotonic_ms(); /* the idle time does not grow while paused */
            continue;
        }

        MUTEX_LOCK(&s.mutex);
        task_t* job = s.head;
        if (job) {
            s.head = job->next;
            job->next = nullptr;
            s.count--;
        }
        int remain = s.count;
        MUTEX_UNLOCK(&s.mutex);

        if (job) {
            run_job(job, remain);
            idleMs = emptyMs = 0;
            last = av_get_monotonic_ms();
            continue;
        }
        idleMs += elapsed;
        emptyMs += elapsed;
        uint64_t timeout = (uint64_t)(s.timeoutMs > 0 ? s.timeoutMs : 0);
        if (idleMs > timeout || (g_idleAsked && emptyMs > timeout)) {
            g_idleAsked = 0;
            s.idle(0);
            idleMs = 0;
        }
        av_wake_sleep(&g_workerWake, kPollMs);
    }
    printf("task_server exit\n");
    fflush(stdout);
    return nullptr;
}

}  // namespace

int task_init(idle_cb idle, int timeoutMs, int maxCount)
{
    if (!idle) return -1;
    std::unique_lock<std::shared_mutex> life(g_lifeLock);
    if (g_started.exchange(1)) return -1;
    task_server_t& s = g_task_server;
    s.idle = idle;
    s.timeoutMs = timeoutMs;
    s.maxCount = maxCount;
    s.count = 0;
    s.head = nullptr;
    s.running = 1;
    MUTEX_INIT(&s.mutex);
    if (av_wake_fd(&g_workerWake) < 0) av_wake_init(&g_workerWake);
    av_wake_clear(&g_workerWake);
    if (av_thread_create(&s.thread, kWorkerStack, "task_server", task_worker, nullptr, 0) != 0) {
        s.running = 0;
        MUTEX_DESTROY(&s.mutex);
        g_started = 0;
        return -1;
    }
    return 0;
}

int task_submit(const char* name, int priority, void* priv, execute_cb execute, cleanup_cb cleanup,
                overflow_cb overflowCb, int bUrgent)
{
    task_server_t& s = g_task_server;
    if (!name) name = "";
    std::shared_lock<std::shared_mutex> life(g_lifeLock);
    task_t* job = g_started ? (task_t*)MEM_CALLOC(sizeof(task_t)) : nullptr;
    if (g_started && !job) return -1;

    bool accepted = false;
    int count = 0;
    if (job) {
        MUTEX_LOCK(&s.mutex);
        count = s.count;
        accepted = s.running && (bUrgent == 1 || s.count < s.maxCount);
        if (accepted) {
            job->id = ++g_taskId;
            snprintf(job->name, sizeof job->name, "%s", name);
            job->priority = priority;
            job->priv = priv;
            job->execute = execute;
            job->cleanup = cleanup;
            task_t** link = &s.head;
            while (*link && (*link)->priority <= priority) link = &(*link)->next;
            job->next = *link;
            *link = job;
            s.count++;
            LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task(%u) submit {name:%s;priority:%d;remain:%d}", job->id,
                       job->name, job->priority, s.count);
        }
        MUTEX_UNLOCK(&s.mutex);
    }
    if (accepted) av_wake_raise(&g_workerWake);
    life.unlock();
    if (accepted) return 0;

    MEM_FREE(job);
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task submit failed {name:%s;priority:%d;remain:%d}", name, priority, count);
    if (overflowCb) overflowCb(priv);
    return -1;
}

int task_idle_check(void)
{
    g_idleAsked = 1;
    av_wake_raise(&g_workerWake);
    return 0;
}

int task_cancel(const char* name)
{
    std::shared_lock<std::shared_mutex> life(g_lifeLock);
    if (!name || !g_started) return 0;
    task_server_t& s = g_task_server;
    MUTEX_LOCK(&s.mutex);
    if (task_t* job = unlink_job(name)) {
        LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task cancel {name:%s}", name);
        drop_job(job);
    }
    MUTEX_UNLOCK(&s.mutex);
    return 0;
}

int task_cancel_all(void)
{
    std::shared_lock<std::shared_mutex> life(g_lifeLock);
    if (!g_started) return 0;
    task_server_t& s = g_task_server;
    MUTEX_LOCK(&s.mutex);
    cancel_all_locked();
    MUTEX_UNLOCK(&s.mutex);
    return 0;
}

int task_uninit(void)
{
    task_server_t& s = g_task_server;
    if (!g_started) return 0;
    /* A hook of the worker cannot wait for the worker. */
    if (s.thread.started && pthread_equal(s.thread.realThread, pthread_self())) return -1;

    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Task uninit");
    MUTEX_LOCK(&s.mutex);
    s.running = 0;
    MUTEX_UNLOCK(&s.mutex);
    av_wake_raise(&g_workerWake);
    if (fun_get_iav_status()) {
        task_cancel_all();
        av_msleep(kPausedCancelWaitMs);
    }
    av_thread_destroy(&s.thread);
    s.idle(1);
    std::unique_lock<std::shared_mutex> life(g_lifeLock);
    g_started = 0;
    MUTEX_DESTROY(&s.mutex);
    s.head = nullptr;
    s.count = 0;
    return 0;
}

void task_dump(void)
{
    std::shared_lock<std::shared_mutex> life(g_lifeLock);
    if (!g_started) return;
    task_server_t& s = g_task_server;
    MUTEX_LOCK(&s.mutex);
    for (const task_t* job = s.head; job; job = job->next)
        printf("task(%u) name: %s, priority: %d\n", job->id, job->name, job->priority);
    fflush(stdout);
    MUTEX_UNLOCK(&s.mutex);
}
