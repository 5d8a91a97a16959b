/* Built-in detection engine: a YOLO-style detector on the IPU, an IoU tracker and region and line-crossing
 * alerts, behind one manager that callers hold as an opaque pointer.
 *
 * Order of use: initManager; alert channels (addAlarmChn / addAlarmLineChn, setTracker); startAlarm with
 * the settings and three callbacks; getInputAttr for the frame size the model takes; doAlarmSMD for every
 * frame (the results reach alarm_callback, also when there are none); deInitManager, which releases what
 * exists and nothing twice, whatever state the manager is in.
 *
 * Boxes, regions and lines are in display pixels (disp_size). Results are 0 and -1 unless said otherwise;
 * messages go to the standard output. Not thread-safe: one thread sets up, runs and removes. Debug
 * switches, read by startAlarm: "SS_ALGO" (timing prints), "SS_ALGO_A" (frame dumps), "SS_ALGO_S" (the INI
 * file whose key SS_ALGO_I of section [SET_ENV] names the dump directory). */
#pragma once

#include "mi_ipu.h"
#include "mi_sys.h"

#define ALARM_PATH_LEN 128
#define ALARM_MAX_RESULTS 200

typedef struct {
    MI_U32 width;
    MI_U32 height;
} Rect_t;

typedef struct {
    MI_U32 x, y, width, height; /* display pixels: top-left corner and size */
    MI_U32 alert;               /* 1: this box raises an alert */
    MI_U32 cls;                 /* class of the detection */
    MI_U32 flags;               /* 1 entered, 0 left, 0xFFFFFFFF no change or not evaluated */
    MI_U32 orien;               /* direction code, 0xFFFFFFFF none */
    MI_U64 pts;                 /* timestamp of the frame */
} Box_t;

typedef struct {
    MI_U32 x1, y1, x2, y2;
} Line_t;

typedef struct {
    MI_U32 width;
    MI_U32 height;
    MI_IPU_ELEMENT_FORMAT format;
} InputAttr_t;

typedef struct {
    char ipu_firmware_path[ALARM_PATH_LEN]; /* empty: "/config/dla/ipu_firmware.bin" */
    char Model[ALARM_PATH_LEN];             /* offline model file, required */
    float threshold;                        /* detection score threshold */
    Rect_t disp_size;
    /* Creates the IPU device; 0 on success. */
    MI_S32 (*create_device_callback)(MI_IPU_DevAttr_t* attr, char* firmwarePath);
    /* Every frame's results; the array is valid during the call only. */
    void (*alarm_callback)(Box_t* boxes, MI_S32 count, MI_S32 chn);
    /* Destroys the IPU device. */
    void (*destory_device_callback)(void);
} AlarmInfo_t;

/* Life cycle. */
int initManager(void** manager);
int deInitManager(void* manager);
int startAlarm(void* manager, AlarmInfo_t* info);
int initAlarm(void* manager, AlarmInfo_t* info);
int IPUCreateDevice(void* manager, char* firmwarePath, unsigned int maxVariableBufSize);
InputAttr_t getInputAttr(void* manager);

/* Alert channels. Ids are the caller's; every lookup takes the first channel with the id. */
int addAlarmChn(void* manager, int id, Box_t* boxes, int count);      /* the number of channels */
int addAlarmLineChn(void* manager, int id, Line_t* lines, int count); /* the number of channels */
int delAlarmChn(void* manager, int id);
int delAlarmLineChn(void* manager, int id);
int addAlarmRgn(void* manager, Box_t* boxes, int count, int id);
int addAlarmLine(void* manager, Line_t* lines, int count, int id);
int delAlarmRgn(void* manager, int id);
int delAlarmLine(void* manager, int id);
/* Replace the regions or lines of the first channel when it has the id; -1 only for an empty list. */
int resetAlarmRgn(void* manager, Box_t* boxes, int count, int id);
int resetAlarmLine(void* manager, Line_t* lines, int count, int id);
/* useTracker 1: tracked detections; 0: each detection alone. orienMode 1: entry and exit with direction. */
int setTracker(void* manager, int useTracker, int orienMode, int id);

/* One frame through the model of the kind; -1 for an unknown channel or a failed inference. */
int doAlarmSMD(void* manager, const MI_SYS_BufInfo_t* frame, int id);
int doAlarmPerson(void* manager, const MI_SYS_BufInfo_t* frame, int id);
int doAlarmFace(void* manager, const MI_SYS_BufInfo_t* frame, int id);
int doAlarmPF(void* manager, const MI_SYS_BufInfo_t* frame, int id);

/* Debug helpers. getIniKeyString copies at most size - 1 bytes of the value and a terminator. */
int getIniKeyString(const char* section, const char* key, const char* file, char* value, int size);
int save_buffer_to_file(const void* data, unsigned int size, const char* dir, unsigned int count);
