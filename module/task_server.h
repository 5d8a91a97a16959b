/* Task server: queued jobs run one at a time on the worker thread "task_server", lowest priority number
 * first and first in first out among equal priorities; the owner is told when the queue stayed empty. */
#pragma once

#include "av_thread.h"

/* Results of execute hooks, handed on to cleanup hooks. */
enum {
    TASK_SUCCESS = 0,
    TASK_FAILURE = -1,
    TASK_NOT_READY = 1,
    TASK_TIMEOUT = 2,
    TASK_CONTINUE = 3,
    TASK_CANCEL = 4, /* given only by the server, to the cleanup of a job removed unrun */
};

#define TASK_NAME_LEN 32

typedef struct task task_t;

typedef int (*execute_cb)(void* priv);
/* Reaches the job's data through task->priv. */
typedef void (*cleanup_cb)(task_t* task, int result);
/* A refused job: its data is the hook's to dispose of. Runs on the submitting thread. */
typedef void (*overflow_cb)(void* priv);
/* quitting is 1 for the last call, made by task_uninit. */
typedef void (*idle_cb)(int quitting);

struct task {
    unsigned int id;
    char name[TASK_NAME_LEN];
    int priority;
    void* priv;
    execute_cb execute;
    cleanup_cb cleanup;
    task_t* next;
};

/* A row of an owner's task table. */
typedef struct {
    const char* name;
    int priority;
    int isUrgent;
    execute_cb executeCb;
    cleanup_cb cleanupCb;
    overflow_cb overflowCb;
} TaskHandler;

typedef struct {
    idle_cb idle;
    int timeoutMs;
    int maxCount;
    int count; /* queued jobs */
    AvThread thread;
    AvMutex mutex;
    int running;
    task_t* head; /* sorted by ascending priority */
} task_server_t;

/* Starts the worker. -1 when idle is null or the server is already started. */
int task_init(idle_cb idle, int timeoutMs, int maxCount);
/* 0 when queued. Refused (-1): not running, or maxCount jobs queued and not urgent; the overflow hook then
 * gets priv on the calling thread. -1 without any hook when the job cannot be allocated. */
int task_submit(const char* name, int priority, void* priv, execute_cb execute, cleanup_cb cleanup,
                overflow_cb overflowCb, int bUrgent);
/* Asks for an idle call as soon as the queue has been empty for more than timeoutMs (at once when it has
 * been); the calls about every timeoutMs go on from there. For an owner whose reason to sleep has just come
 * (from any thread). */
int task_idle_check(void);
/* Removes the first queued job of that name unrun (a running job is not touched). The cleanup gets
 * TASK_CANCEL on the calling thread under the server's lock, so it must not submit or cancel. */
int task_cancel(const char* name);
int task_cancel_all(void);
/* Stops the server: the queued jobs run out first, unless the image pipeline is paused, in which case they
 * are cancelled. Then idle(1). The server can be started again afterwards. */
int task_uninit(void);
/* Prints the queued jobs on standard output. */
void task_dump(void);
