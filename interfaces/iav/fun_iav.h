/* Image pipeline: attachment to the preloaded media pipeline, the time-ordered JPEG frame caches of the
 * snapshot and preview streams, and the detection glue with its alarm cache of detection pictures. */
#pragma once

#include "av_base.h"
#include "av_dlist.h"

typedef enum { MCU_SELFCHECK_NONE = 0, MCU_SELFCHECK_FAILURE = 1, MCU_SELFCHECK_SUCCESS = 2 } MCU_SELFCHECK_STATE_E;

typedef enum { ST_SNAPSHOT = 0, ST_PREVIEW = 1, ST_NUM = 2 } StreamId;
typedef enum { FT_H264 = 0, FT_H265 = 1, FT_JPG = 2, FT_YUV = 3 } FrameType;
typedef enum { DNM_DAY = 0, DNM_NIGHT = 1 } DayNightMode;

/* One encoded frame as handed out; callers must not change it. */
typedef struct {
    StreamId id;
    AV_U32 width;
    AV_U32 height;
    AV_U64 timestamp; /* µs of the media clock (the wall clock once fun_iav_sync_pts has run) */
    AV_U32 seq;
    FrameType type;
    AV_U8* data;
    AV_U32 size;
} FrameInfor;

typedef void (*LISTENER_CB)(FrameInfor* frame, void* priv);

typedef enum { ALARM_ROI = 0, ALARM_LINE = 1 } AalarmMode;

typedef struct {
    AV_U8 id;
    AV_BOOL enable;
    AV_QUAD rect; /* fractions of the picture's width and height */
} AlarmRoi;

typedef struct {
    AV_U32 x1;
    AV_U32 y1;
    AV_U32 x2;
    AV_U32 y2; /* pixels of a 1920 x 1080 picture */
} AlarmLine;

typedef struct {
    double threshold;
    AalarmMode mode;
    AlarmRoi roi[2];
    AlarmLine line;
} AlarmAttr;

/* One detection picture waiting for the work cycle; owns its copy of the JPEG. */
typedef struct {
    AV_U8* data;
    AV_U32 size;
    AV_U32 width;
    AV_U32 height;
    AV_U32 seq;
    AV_U64 timeUsec; /* µs since 1970 */
    char objName[32];
    AvDList node;
} AlarmCache;

/* Life cycle (process start-up and shutdown). fun_iav_start answers -1 when the detection port cannot be
 * opened (the stream thread runs, detection does not start). */
int fun_iav_init(void);
int fun_iav_deinit(void);
int fun_iav_start(void);
int fun_iav_stop(void);

/* Pause around firmware transfers: every cache is emptied and stays empty until resume; the task server
 * holds its worker meanwhile. */
int fun_iav_pause(void);
int fun_iav_resume(void);
/* Non-zero while the pipeline is paused. */
int fun_get_iav_status(void);

/* Frames, from any thread. Every frame handed out carries a reference: give it back with
 * fun_iav_release_frame (null is ignored). fun_iav_get_last_frame waits up to about 100 ms for a frame. */
FrameInfor* fun_iav_get_last_frame(StreamId id);
void fun_iav_release_frame(FrameInfor* frame);
FrameInfor* fun_iav_get_first_frame(StreamId id);
/* Releases frame; the oldest cached frame with a greater seq, or null. */
FrameInfor* fun_iav_get_next_frame(StreamId id, FrameInfor* frame);
/* Copies the frame taken at pts or within the second after it into the alarm cache with objName. The
 * answer only tells whether a frame was found: it carries no reference and must not be used. */
FrameInfor* fun_iav_get_frame_by_pts(StreamId id, AV_U64 pts, char* objName);
/* Listeners are called on the stream thread with each new frame, before it enters its cache. */
int fun_iav_add_listener(LISTENER_CB cb, void* priv);
int fun_iav_del_listener(LISTENER_CB cb);
/* Sets the media clock to pts (µs); callers pass the wall clock after every change of the system time. */
void fun_iav_sync_pts(AV_U64 pts);

/* Detection settings and the alarm cache. */
int fun_iav_set_alarm_attr(AlarmAttr* attr);
int fun_iav_set_alarm_interval(AV_U32 intervalMs);
AV_U32 fun_iav_get_alarm_interval(void);
/* The oldest detection picture, taken out of the cache (still counted until fun_iav_alarm_cache_free). */
AlarmCache* fun_iav_alarm_pop_cache(void);
void fun_iav_alarm_cache_free(AlarmCache* cache);

/* Picture settings on the image signal processor and the encoders. */
typedef struct {
    AV_BOOL enable;
    AV_U32 x;
    AV_U32 y;
    AV_U32 w;
    AV_U32 h; /* pixels of the sensor picture */
} CropAttr;

typedef struct {
    AV_U32 width;
    AV_U32 height;
    CropAttr crop;
} StreamAttr;

int fun_iav_set_stream_attr(StreamId id, StreamAttr* attr);
int fun_iav_set_snapshot_quality(AV_S32 quality);
int fun_iav_set_adc_type(AV_U8 type);
int fun_iav_set_expos_limit(AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain);
/* The day/night mode in force. */
DayNightMode fun_iav_get_daynight_mode(void);
/* Switches the day/night mode (the light the MCU reports); 0. */
int fun_iav_load_daynight_bin(DayNightMode mode);
