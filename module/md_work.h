/* Work module: the state its files share and the functions they call in each other.
 *
 * md_work.cpp          module hooks, work mode start and stop, MQTT start and stop, network and settings
 *                      listeners, debug commands
 * md_work_handler.cpp  the MCU handlers and the work GPS callback
 * md_work_capture.cpp  the "CaptureHandler" and "FrameCache" threads
 * md_work_task.cpp     the task table and delivery by name
 * md_work_idle.cpp     the sleep decision and the power-off handshake
 *
 * Threads: the MCU receiver (handlers), the task worker (tasks, idle hook), the two capture threads, the
 * network and cellular services (listeners, GPS callback) and the setters' threads (settings listener). The
 * flags below are single atomic values, each written as a whole. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "TinyFrame.h"
#include "av_base.h"
#include "av_thread.h"
#include "av_wake.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_cellular.h"
#include "fun_dfota.h"
#include "fun_iav.h"
#include "fun_mqtt.h"
#include "fun_net.h"
#include "fun_push.h"
#include "task_server.h"

struct MdWorkConfig {
    std::atomic<uint8_t> loaded{0};
    std::atomic<uint8_t> initFlag{0};        /* work mode is running */
    std::atomic<uint8_t> captureInitFlag{0}; /* the capture threads have been started */
    std::atomic<uint8_t> captureThreadRuinning{0};
    AvThread captureThread{};
    std::atomic<uint8_t> isGpsSync{0}; /* the MCU asked for a GPS sync that has not ended */
    AvThread cacheThread{};
    std::atomic<AV_BOOL> bCacheThreadRun{AV_FALSE};
    /* Wall-clock ms at which the radar's no-target time-out ran out; 0 while a target is seen. */
    std::atomic<AV_U64> DiscardAfterTimeMs{0};
    std::atomic<AV_BOOL> bTriggerEnable{AV_FALSE}; /* the MCU's trigger schedule is active */
    /* ms time of the detection picture that starts a post-capture series; 0 when none is pending. */
    std::atomic<AV_U64> pcStartTime{0};
    std::atomic<uint8_t> idleFlag{0};     /* nothing was delivered since the last idle decision */
    std::atomic<uint8_t> shutdownFlag{0}; /* the MCU asked for power-off while work was not idle */
    std::atomic<uint8_t> mqttConnecting{0};
    std::atomic<uint8_t> wakeSource{0}; /* 0 modem MQTT wake, 1 call wake, 2 modem heartbeat */
    std::atomic<uint8_t> platformThreadRunning{0};
    AvThread qzPlatformThread{};
    std::atomic<uint8_t> platformRestartFlag{0};
    std::atomic<uint32_t> wkupSource{0}; /* the MCU's last wake-source mask */
    /* Raised to stop the capture threads: it ends their sleeps at once. */
    AvWake captureWake = AV_WAKE_NONE;
};

extern MdWorkConfig g_workConfig;

/* ---- md_work.cpp ---- */

int on_work_init(void);
/* -1 when work mode is not running. */
int on_work_deinit(void);
void mqtt_connecting(void);
void mqtt_disconnecting(void);
int network_is_ready(void);
int mqtt_is_ready(void);
void net_state_change(NET_STATE_E state);
/* Sends a message without payload to the MCU, logged as "<- " and its type's name. */
void config_change_listen(CFG_LISTEN_E event, void* arg);

/* ---- md_work_handler.cpp ---- */

extern const TF_Listener_info g_work_msg_listener[];
extern const int g_work_msg_listener_count;
/* The names of the set wake bits joined in table order, cut to size - 1 characters; the text's length. */
int work_wkup_source_text(uint32_t mask, char* out, int size);
void celeular_gps_cb(uint32_t time, const char* latitude, const char* longitude, const char* altitude);
/* Asks for a GPS position for celeular_gps_cb: 0 when asked; -1 when the cellular service refused, after the
 * callback's failure path has run (a pending sync ends and the MCU gets TF_REQ_SYNC_GPS). */
int work_request_gps(void);

/* ---- md_work_capture.cpp ---- */

/* Starts both threads once per run of them: 0, or the error of the "CaptureHandler" creation. */
int capture_init(void);
void destory_work_thread(void);
/* 1 while the radar pad shows a target; a pad that cannot be read counts as no target. */
int radar_has_target(void);

/* The radar pad's level as a target: 1 target, 0 none, -1 no usable level (255, -1 or anything else). */
int work_radar_level(int level);
/* A detection picture taken after the no-target time-out ran out, or while the trigger schedule is off. */
int work_picture_is_dropped(AV_U64 cacheTimeMs, AV_U64 discardAfterMs, AV_BOOL triggerEnable);

/* FrameCache's own state, reset when the thread starts (times in ms). */
typedef struct {
    AV_U64 lastLedTime;
    int postRemain; /* pictures still to take in the series */
    int postInterval;
    AV_U64 lastPostTime;
} FrameCacheState;

/* 1 when the green LED may blink now (more than 2 s since the last blink), which is then recorded. */
int work_led_blink_due(FrameCacheState* st, AV_U64 nowTime);
/* A detection picture was handed on with post-capture on: the series waits again from its time. */
void work_post_capture_restart(FrameCacheState* st, std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime,
                               AV_U64 cacheTime);
/* Starts a series once the interval has passed after pcStartTime; 1 when a series snapshot is due now. */
int work_post_capture_due(FrameCacheState* st, const std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime,
                          int num, int intervalSec);
/* A series snapshot was taken (or tried): counts it and ends the series after the last one. */
void work_post_capture_taken(FrameCacheState* st, std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime);

/* The memory watch's own counters. */
typedef struct {
    int drop_now;
    unsigned int count;
    unsigned int write_count;
} MemWatchState;

/* One pass of the memory watch with the given readers: 1 when the low-memory record is due now, with the
 * free KiB in *freeKiB; else 0. A failed read (negative) is no low memory. */
int work_mem_watch_pass(MemWatchState* st, int (*readFreeKiB)(void), void (*dropCaches)(void), int* freeKiB);

/* ---- md_work_task.cpp ---- */

extern const TaskHandler g_task_listener[];
extern const int sTaskCount;
/* Submits the named task with the data; the result of task_submit, -1 for a name not in the table. */
int delivery_task(const char* name, void* priv);
/* -1 when the platform thread does not run; else stops it, 0. */
int qzplatform_check_deinit(void);

/* ---- md_work_idle.cpp ---- */

int is_idle(void);
void task_idel_cb(int quitting);
TF_Result handle_soc_shutdown(TinyFrame* tf, TF_Msg* msg);
void check_net_valid(void);
