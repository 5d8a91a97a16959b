/* Locks and threads. Timed locks and waits follow the monotonic clock, never the settable wall clock. */
#pragma once

#include <pthread.h>

typedef struct {
    pthread_mutex_t realMutex;
} AvMutex;

typedef struct {
    pthread_t realThread;
    int started; /* set by av_thread_create, cleared by av_thread_destroy */
} AvThread;

typedef void* (*av_thread_entry)(void* argument);

int mutex_init(AvMutex* mutex, const char* function, const char* file, int line);
int mutex_lock(AvMutex* mutex, const char* function, const char* file, int line);
int mutex_unlock(AvMutex* mutex, const char* function, const char* file, int line);
int mutex_destroy(AvMutex* mutex, const char* function, const char* file, int line);
/* 0 when the lock was taken within the given milliseconds. */
int mutex_timelock(AvMutex* mutex, int milliseconds, const char* function, const char* file, int line);

#define MUTEX_INIT(m) mutex_init((m), __func__, __FILE__, __LINE__)
#define MUTEX_LOCK(m) mutex_lock((m), __func__, __FILE__, __LINE__)
#define MUTEX_UNLOCK(m) mutex_unlock((m), __func__, __FILE__, __LINE__)
#define MUTEX_DESTROY(m) mutex_destroy((m), __func__, __FILE__, __LINE__)
#define MUTEX_TIMELOCK(m, ms) mutex_timelock((m), (ms), __func__, __FILE__, __LINE__)

/* Starts a thread; the name is cut to 15 characters. stackBytes 0 takes the default. The flag is a
 * scheduling hint; every thread stays joinable. 0 on success. */
int av_thread_create(AvThread* thread, int stackBytes, const char* name, av_thread_entry entry, void* argument,
                     int flag);
/* Gives the calling thread a signal stack unless it has one, so that a signal handler installed with
 * SA_ONSTACK runs even after a stack overflow (threads made by av_thread_create have one). 0 when the thread
 * has one; the stack of the main thread is kept for the whole process. */
int av_thread_signal_stack(void);
/* Waits for the thread to end (owners clear their loop flag first). 0 on success; 0 also when never started. */
int av_thread_destroy(AvThread* thread);
