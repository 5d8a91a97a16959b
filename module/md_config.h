/* Configuration-mode module: the state its files share and the functions they call in each other.
 *
 * md_config.cpp       module hooks, MCU handlers, start and stop of configuration mode and of the web side,
 *                     the "CgiChecker" and "MemoryChecker" threads with the idle power-off, debug commands
 * md_config_cgi.cpp   requests that wait on the MCU's answer (queue, answers, time-outs)
 * md_config_web.cpp   the "WebServer" thread: each request to the router, its result to the HTTP reply
 * md_config_live.cpp  the live snapshot and the MJPEG preview
 *
 * Threads: the MCU receiver (handlers, configuration start), "CgiChecker" (idle check, request time-outs),
 * "MemoryChecker", "WebServer" (every connection, the router, the MJPEG timer) and the console's thread
 * (debug commands). The flags are single atomic bytes; the queue is guarded by cgiMutex. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "av_dlist.h"
#include "av_thread.h"
#include "web_server.h"

/* One request waiting for the MCU. */
typedef struct {
    int sock;          /* worker end of the request's socket pair, or 0 or less for none; closed when freed */
    int req;           /* API result code of the kind of request */
    int time;          /* whole seconds of the monotonic clock when queued (shown by the debug command) */
    uint64_t timeMs;   /* milliseconds of the monotonic clock when queued */
    int len;           /* bytes of param */
    uint8_t* param;    /* the request's own data, or null */
    AvDList queue;
} CgiQueueData;

/* Largest number of waiting requests; a newer one evicts the oldest. */
#define CGI_QUEUE_MAX 20
/* A waiting request is answered by its time-out handler once it has waited this long (checked once a
 * second, so within about two seconds). */
#define CGI_TIMEOUT_MS 1000

struct MdConfigInfo {
    std::atomic<uint8_t> loaded{0};
    std::atomic<uint8_t> initFlag{0};   /* the web side has been started and not stopped */
    std::atomic<uint8_t> idleFlag{0};   /* the web idle time-out ran out once this run */
    std::atomic<uint8_t> wakeupFlag{0}; /* the web side was started by the modem's MQTT wake-up */
    std::atomic<uint8_t> mgRunning{0};  /* the web server's loop runs (or is starting) */
    AvThread webThread{};
    AvThread memThread{};
    AvMutex cgiMutex = {PTHREAD_MUTEX_INITIALIZER};
    AvDList cgiQueue{&cgiQueue, &cgiQueue};
    AvThread cgiThread{};
    std::atomic<uint8_t> cgiThreadRuinning{0};
};

extern MdConfigInfo g_configInfo;

/* Holds cgiMutex for a scope. */
struct CgiLock {
    CgiLock() { MUTEX_LOCK(&g_configInfo.cgiMutex); }
    ~CgiLock() { MUTEX_UNLOCK(&g_configInfo.cgiMutex); }
    CgiLock(const CgiLock&) = delete;
    CgiLock& operator=(const CgiLock&) = delete;
};

/* ---- md_config.cpp ---- */

int on_config_init(void);
/* 0, or the error of init_web_server. */
int on_web_init(void);
int on_config_deinit(void);

/* ---- md_config_cgi.cpp ---- */

/* Queues a request (web server thread): drops older ones of the same kind ("CGI repeat(%d)") and the oldest
 * beyond CGI_QUEUE_MAX - 1, then appends it. Takes sock over. 0. */
int insert_cgi_queue(int req, int sock, const void* param, int len);
/* Completes the oldest waiting request of that kind with the MCU's payload (receiver thread). 0, or -1 when
 * the web server does not run or no such request waits. */
int handle_one_cgi(int req, const void* data, int dataLen);
/* With cgiMutex held: answers and removes the requests that waited long enough. */
void check_cgi_timeout(void);
/* Removes every waiting request without an answer. */
void clear_cgi_queue(void);
/* Prints the waiting requests on the debug console. */
void show_cgi_queue(void);

/* ---- md_config_web.cpp ---- */

void* thread_web_server(void* argument);

/* ---- md_config_live.cpp ---- */

void handle_snapshot(WebConn* c);
void handle_mjpeg_req(WebConn* c);
/* The server's timer (every 100 ms): one frame to every MJPEG viewer. */
void mjpeg_cb(WebServer* mgr, void* userData);
