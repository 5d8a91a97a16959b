/* Image pipeline, inside the service: the state record shared by fun_iav.cpp (life cycle, stream thread),
 * fun_iav_cache.cpp (frame caches), fun_iav_alarm.cpp (detection thread and alarm cache),
 * fun_iav_image.cpp (picture settings), fun_iav_stream.cpp (stream attributes) and fun_iav_osd.cpp
 * (preview overlay).
 *
 * Locks: each stream's frameMutex guards its list, counters and the reference fields of its nodes;
 * listenerMutex the listeners; alarmCacheMutex the alarm cache and its counters. Order: frameMutex, then
 * alarmCacheMutex, never the reverse. The flags and the detection timing fields are atomics read anywhere. */
#pragma once

#include <atomic>

#include "av_thread.h"
#include "av_wake.h"
#include "fun_debug.h"
#include "fun_iav.h"
#include "fun_iav_osd.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "qz_ini.h"

/* A cached frame; frameInfo comes first so that a FrameInfor handed out is the node. */
typedef struct {
    FrameInfor frameInfo;
    AV_U32 refNum;
    AV_BOOL bDiscard; /* out of the cache, freed at its last release */
    AvDList node;
} FrameNode;

typedef struct {
    AV_U32 width, height;
    AV_U32 cropX, cropY, cropW, cropH;
    AV_U32 srcFps, desFps;
    AV_U32 maxFrameNum, frameNum;
    AV_U32 maxCacheSize, cacheSize;
    AV_U32 inputChn, inputPort, vencChn;
    AV_U64 seq; /* next frame number */
    StreamId id;
    FrameType frameType;
    AvDList frameList; /* oldest first */
    AvMutex frameMutex;
} StreamInfo;

/* Holds a stream's frameMutex for a scope. */
class FrameLock {
public:
    explicit FrameLock(StreamInfo* stream) : m_stream(stream) { MUTEX_LOCK(&m_stream->frameMutex); }
    ~FrameLock() { MUTEX_UNLOCK(&m_stream->frameMutex); }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    StreamInfo* m_stream;
};

typedef struct {
    LISTENER_CB cb;
    void* priv;
    AvDList node;
} ListenerNode;

typedef struct {
    std::atomic<bool> bInit; /* between fun_iav_init and fun_iav_deinit */
    AV_U32 streamCnt;
    AV_S32 satuStregth;
    AV_U32 maxShutter;
    AV_U32 maxGain;
    std::atomic<DayNightMode> colorMode;
    OsdInfo osd; /* the preview overlay */
    AlarmAttr alarmAttr; /* under attrMutex */
    AvMutex attrMutex;
    StreamInfo streamInfo[ST_NUM];
    AvMutex listenerMutex;
    AvDList listenerList;
    AvMutex alarmCacheMutex;
    AvDList alarmCacheList; /* oldest first */
    AvThread frameTask, alarmTask;
    std::atomic<bool> frameTaskRun, alarmTaskRun;
    /* Raised to stop the stream and the detection thread: each waits on its own beside its descriptors. */
    AvWake frameWake = AV_WAKE_NONE;
    AvWake alarmWake = AV_WAKE_NONE;
    AV_S32 divpFd;
    MI_SYS_ChnPort_t stChnOutputPort;
    void* alarmManager;
    INI_HANDLE config;
    std::atomic<bool> bDlaMode;
    std::atomic<bool> bPause;
    std::atomic<AV_U32> intervalMs;
    std::atomic<AV_U64> lastCapPts;
    AV_U32 alarmCacheFrameNum, alarmCacheSize, MaxAlarmCacheSize;
} IavInfo;

extern IavInfo g_stIavInfo;

const AV_U32 IAV_ALARM_CACHE_MAX_NUM = 100;
const AV_U32 IAV_ALARM_CACHE_MAX_SIZE = 14680064;
const AV_U64 IAV_PTS_WINDOW_US = 1000000;

/* The stream thread alone (fun_iav.cpp), around a stream's reconfiguration: stop answers whether it ran. */
bool iav_stream_stop(void);
void iav_stream_start(void);

/* Frame caches (fun_iav_cache.cpp). Every call takes the stream's frameMutex itself. */
void iav_cache_setup(StreamInfo* stream, StreamId id, AV_U32 maxFrameNum, AV_U32 maxCacheSize);
void iav_cache_teardown(StreamInfo* stream);
/* A node for size bytes of frame data (zeroed), stamped with the stream's geometry and next seq. */
FrameNode* iav_frame_node_new(StreamInfo* stream, AV_U32 size, AV_U64 timestamp);
void iav_frame_node_free(FrameNode* node);
/* A node holding the frame's packs one after the other; null when a pack is malformed or memory is short. */
FrameNode* iav_frame_from_stream(StreamInfo* stream, const MI_VENC_Stream_t* frame);
/* Appends the node; -1 (node untouched) when *refuse is set once the lock is held. */
int iav_cache_push(StreamInfo* stream, FrameNode* node, const std::atomic<bool>* refuse = nullptr);
FrameInfor* iav_cache_take_newest(StreamInfo* stream);
FrameInfor* iav_cache_take_oldest(StreamInfo* stream);
FrameInfor* iav_cache_take_after(StreamInfo* stream, AV_U32 seq);
void iav_cache_release(StreamInfo* stream, FrameInfor* frame);
void iav_cache_clear(StreamInfo* stream);
/* Drops the unreferenced frames older than pts - 1 s. */
void iav_cache_clear_before(StreamInfo* stream, AV_U64 pts);
/* Take by time: the frame at or within a second after pts goes to the alarm cache (see fun_iav_get_frame_by_pts). */
FrameInfor* iav_cache_take_by_time(StreamInfo* stream, AV_U64 pts, const char* objName);

/* Detection and the alarm cache (fun_iav_alarm.cpp). */
void alarm_cache_setup(void);
void alarm_cache_teardown(void);
/* Copies the picture into the alarm cache unless it is full ("alarm cache overflow"); always 0. */
int alarm_cache_insert(const AV_U8* data, AV_U32 size, AV_U32 width, AV_U32 height, AV_U32 seq, AV_U64 timeUsec,
                       const char* objName);
void alarm_clear_cache(void);
void alarm_start(void);
void alarm_stop(void);
void set_alarm_attr_from_cfg(void);
float alarm_clamp_threshold(double threshold);
void detect_callback(int roi_id, char* obj_name, unsigned long long pts);

/* Detection through the built-in engine (fun_iav_engine.cpp), on the detection thread while bDlaMode is
 * cleared: set-up (0, or -1 with everything released), one picture, release. */
int alarm_engine_setup(const AlarmAttr* attr);
void alarm_engine_detect(const MI_SYS_BufInfo_t* buffer);
void alarm_engine_teardown(const AlarmAttr* attr);

/* Debug rows of module "iav" (fun_iav_alarm.cpp). */
extern const cli_info g_iavAlarmCli[];
extern const int g_iavAlarmCliCount;
