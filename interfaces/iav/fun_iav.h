/* Image pipeline: attachment to the preloaded media pipeline, the time-ordered JPEG frame caches of the
 * snapshot and preview streams, the detection glue with its alarm cache of detection pictures, the picture
 * settings (image signal processor, JPEG quality, day/night tuning), the stream attributes and the preview
 * overlay. */
#pragma once

#include "av_base.h"
#include "av_dlist.h"

typedef enum { MCU_SELFCHECK_NONE = 0, MCU_SELFCHECK_FAILURE = 1, MCU_SELFCHECK_SUCCESS = 2 } MCU_SELFCHECK_STATE_E;

typedef enum { ST_SNAPSHOT = 0, ST_PREVIEW = 1, ST_NUM = 2 } StreamId;
typedef enum { FT_H264 = 0, FT_H265 = 1, FT_JPG = 2, FT_YUV = 3 } FrameType;
typedef enum { DNM_DAY = 0, DNM_NIGHT = 1, DNM_NUM = 2 } DayNightMode;
typedef enum { IQ_LOW = 0, IQ_MEDIUM = 1, IQ_HIGH = 2 } ImageQuality;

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

/* Size and crop of a stream: the stream thread stops, the scaler port and the encoder channel are set up
 * again and the thread starts again; the new geometry is written to the pipeline description. -1 when the
 * request is refused (nothing changed) or a step failed (the previous attributes keep working). */
int fun_iav_set_stream_attr(StreamId id, StreamAttr* attr);
int fun_iav_get_stream_attr(StreamId id, StreamAttr* attr);

/* Picture settings: strengths 0..100 (outside values are taken as the nearest bound), applied on the image
 * signal processor and kept in the pipeline description for the next start. 0, or -1 when the processor
 * or the description refused. */
int fun_iav_set_brightness_strength(AV_S32 strength);
int fun_iav_set_contrast_strength(AV_S32 strength);
/* Grey pictures at night: the processor gets 0, the description the day level. */
int fun_iav_set_saturation_strength(AV_S32 strength);
int fun_iav_set_sharpen_strength(AV_S32 strength);
int fun_iav_set_2dnr_strength(AV_S32 strength);
/* JPEG quality of the snapshot stream: IQ_LOW, IQ_MEDIUM, anything else high. */
int fun_iav_set_snapshot_quality(AV_S32 quality);
int fun_iav_set_adc_type(AV_U8 type);
/* Night exposure limits by lens type (0, 1, 2; others as 1): maxShutter 1..61 spans 100..6000 us, maxGain
 * 0..50 spans the sensor gain up to the lens's top; outside values are taken as the nearest bound. The
 * limits of the mode in force are applied. */
int fun_iav_set_expos_limit(AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain);
/* Day/night tuning: the mode is kept and written, and the processor loads the night tuning file for
 * DNM_NIGHT, the day file otherwise (an unknown mode is taken as day). */
int fun_iav_load_daynight_bin(DayNightMode mode);
/* The day/night mode in force. */
DayNightMode fun_iav_get_daynight_mode(void);
/* Has no effect. */
int fun_iav_set_daynight_mode(DayNightMode mode);

/* Strength mapping: ratio 0 gives minVal, 0.5 defVal, 1 maxVal, linear in between, truncated toward zero;
 * a ratio outside 0..1 is taken as the nearest bound. */
AV_S32 av_calc_set_val(AV_S32 minVal, AV_S32 defVal, AV_S32 maxVal, double ratio);
