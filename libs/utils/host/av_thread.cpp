/* Locks and threads on pthreads. Mutexes are plain (non-recursive); the timed lock waits on the monotonic
 * clock so that setting the wall clock never shortens or stretches a wait. Every thread is joinable and has a
 * signal stack of 64 KiB (its own unless the runtime gave it one), so that a handler runs even after the
 * thread overflowed its stack. */
#include "av_thread.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <new>

#include "av_base.h"
#include "av_log.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

static const size_t THREAD_NAME_MAX = 15; /* the kernel's limit without the NUL */

static int report(int err, const char* what, const char* function, const char* file, int line)
{
    log_log(LOG_ERROR, file, function, line, "%s: %s", what, strerror(err));
    return AV_FAILURE;
}

int mutex_init(AvMutex* mutex, const char* function, const char* file, int line)
{
    if (!mutex) return AV_ERR_INVALID_PARAM;
    int err = pthread_mutex_init(&mutex->realMutex, nullptr);
    return err ? report(err, "mutex_init", function, file, line) : AV_SUCCESS;
}

int mutex_lock(AvMutex* mutex, const char* function, const char* file, int line)
{
    if (!mutex) return AV_ERR_INVALID_PARAM;
    int err = pthread_mutex_lock(&mutex->realMutex);
    return err ? report(err, "mutex_lock", function, file, line) : AV_SUCCESS;
}

int mutex_unlock(AvMutex* mutex, const char* function, const char* file, int line)
{
    if (!mutex) return AV_ERR_INVALID_PARAM;
    int err = pthread_mutex_unlock(&mutex->realMutex);
    return err ? report(err, "mutex_unlock", function, file, line) : AV_SUCCESS;
}

int mutex_destroy(AvMutex* mutex, const char* function, const char* file, int line)
{
    if (!mutex) return AV_ERR_INVALID_PARAM;
    int err = pthread_mutex_destroy(&mutex->realMutex);
    return err ? report(err, "mutex_destroy", function, file, line) : AV_SUCCESS;
}

int mutex_timelock(AvMutex* mutex, int milliseconds, const char* function, const char* file, int line)
{
    if (!mutex) return AV_ERR_INVALID_PARAM;
    int err;
    if (milliseconds <= 0) {
        err = pthread_mutex_trylock(&mutex->realMutex);
        if (err == EBUSY) return AV_ERR_TIMEOUT;
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
#if defined(__SANITIZE_THREAD__)
        /* The thread sanitizer does not see pthread_mutex_clocklock; tell it about the acquisition. */
        __tsan_mutex_pre_lock(&mutex->realMutex, __tsan_mutex_try_lock);
#endif
        err = pthread_mutex_clocklock(&mutex->realMutex, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_post_lock(&mutex->realMutex,
                               __tsan_mutex_try_lock | (err ? __tsan_mutex_try_lock_failed : 0u), 0);
#endif
        if (err == ETIMEDOUT) return AV_ERR_TIMEOUT;
    }
    return err ? report(err, "mutex_timelock", function, file, line) : AV_SUCCESS;
}

namespace {
/* Handed to the new thread so that its name is set before its entry runs. */
struct ThreadStart {
    av_thread_entry entry;
    void* argument;
    char name[THREAD_NAME_MAX + 1];
};
} // namespace

static const size_t SIGNAL_STACK_BYTES = 64 * 1024;

/* Gives the calling thread a signal stack when it has none: the mapping made, or null (one was there, or
 * none could be made). */
static void* install_signal_stack(void)
{
    stack_t old;
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return nullptr;
    void* mem = mmap(nullptr, SIGNAL_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = mem;
    ss.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, SIGNAL_STACK_BYTES);
        return nullptr;
    }
    return mem;
}

static void remove_signal_stack(void* mem)
{
    if (!mem) return;
    stack_t cur;
    if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == mem) {
        stack_t off;
        memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) != 0) return; /* still in use: left mapped */
    }
    munmap(mem, SIGNAL_STACK_BYTES);
}

int av_thread_signal_stack(void)
{
    stack_t old;
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return 0;
    return install_signal_stack() ? 0 : -1;
}

static void* thread_trampoline(void* raw)
{
    ThreadStart start = *(ThreadStart*)raw;
    delete (ThreadStart*)raw;
    if (start.name[0]) pthread_setname_np(pthread_self(), start.name);
    void* signalStack = install_signal_stack();
    void* result = start.entry(start.argument);
    remove_signal_stack(signalStack);
    return result;
}

int av_thread_create(AvThread* thread, int stackBytes, const char* name, av_thread_entry entry, void* argument,
                     int flag)
{
    (void)flag; /* a scheduling hint on the device; every thread stays joinable here */
    if (!thread || !entry) return AV_ERR_INVALID_PARAM;
    thread->started = 0;

    ThreadStart* start = new (std::nothrow) ThreadStart();
    if (!start) return AV_ERR_NO_MEMORY;
    start->entry = entry;
    start->argument = argument;
    if (name) {
        strncpy(start->name, name, THREAD_NAME_MAX);
        start->name[THREAD_NAME_MAX] = '\0';
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (stackBytes > 0) {
        size_t bytes = (size_t)stackBytes;
        if (bytes < (size_t)PTHREAD_STACK_MIN) bytes = (size_t)PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, bytes);
    }
    int err = pthread_create(&thread->realThread, &attr, thread_trampoline, start);
    pthread_attr_destroy(&attr);
    if (err) {
        delete start;
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "thread %s: %s", name ? name : "-", strerror(err));
        return AV_FAILURE;
    }
    thread->started = 1;
    return AV_SUCCESS;
}

int av_thread_destroy(AvThread* thread)
{
    if (!thread) return AV_ERR_INVALID_PARAM;
    if (!thread->started) return AV_SUCCESS;
    if (pthread_equal(thread->realThread, pthread_self())) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "a thread cannot wait for itself");
        return AV_FAILURE;
    }
    int err = pthread_join(thread->realThread, nullptr);
    thread->started = 0;
    if (err) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "pthread_join: %s", strerror(err));
        return AV_FAILURE;
    }
    return AV_SUCCESS;
}
