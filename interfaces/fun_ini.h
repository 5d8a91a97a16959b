/* Configuration store: /config/sys.conf mirrored in one in-memory record behind one lock.
 * Only the sections and accessors the running services use so far are declared here. */
#pragma once

#include <stdint.h>

/* Declares the records that the configuration store hands out and the getters that fill them. The
   records are plain data without pointers, so a section is copied with one assignment and the
   caller's copy shares nothing with the store. A section getter returns 0 after filling the
   caller's record and -3 for a null pointer. The scalar getters return the value itself and have
   no error code. */
typedef enum { IMAGE_FULL = 0, IMAGE_CROP = 1 } IMAGE_TYPE_E;
typedef enum { PUSH_TIMING = 0, PUSH_TRIGGER = 1 } PUSH_MODE_E;
typedef enum { PUSH_MQTT = 0, PUSH_HTTP = 1, PUSH_PLATE = 2 } PUSH_POST_E;
typedef enum { PUSH_JSON = 0, PUSH_BINARY = 1 } PUSH_ENCODE_E;
typedef enum { SCHEDULE_OFF = 0, SCHEDULE_TRIGGER = 1, SCHEDULE_DAY = 2, SCHEDULE_NIGHT = 3 } SCHEDULE_TYPE_E;

/* The text fields have a fixed size that includes the closing NUL where one is written:
   software[64] holds at most 63 characters. */
typedef struct {
    char company[64];
    char deviceName[64];
    char model[32];
    char cellCode[8];
    char hardware[32];
    char software[64];
    char mac[32];
    char sn[64];
    char manufacturingDate[32];
    int32_t oem;
    char oemModel[32];
    char oemTitle[64];
    char macBrief[32];
    char imeiCode[32];
    char ethMac[32];
    char secretKey[16];
    int32_t externalBatteryPack;
    int32_t modemVersionDetail[64];
} SysInfo;

/* Settings of one byte hold 0 to 255, so a larger value would wrap; maxShutter and maxGain have 32
   bits. */
typedef struct {
    uint8_t brightness;
    uint8_t contrast;
    uint8_t saturation;
    uint8_t sharpness;
    uint8_t denoise;
    uint8_t dnMode;
    uint8_t dayToNight;
    uint8_t nightToDay;
    uint8_t irStrength;
    uint8_t showTimestamp;
    uint8_t showDeviceName;
    uint8_t exposureEnable;
    uint32_t maxShutter;
    uint32_t maxGain;
} ImageInfo;

/* A copy of this section carries the user names, passwords and plateToken as readable text, so
   take care where a whole copy is printed or sent. */
typedef struct {
    IMAGE_TYPE_E imageType;
    uint32_t width;
    uint32_t height;
    uint8_t sensitivity;
    uint8_t indicator;
    uint8_t radarSensitivity;
    uint8_t lowSpeedLimit;
    uint8_t highSpeedLimit;
    uint8_t continuous;
    uint8_t intervalUnit;
    uint32_t interval;
    uint8_t uploadMode;
    uint8_t frequency;
    char time1[16];
    char time2[16];
    uint8_t postEnable;
    uint8_t postType;
    uint8_t postDelete;
    char host[64];
    uint32_t port;
    char userName[64];
    char password[64];
    char httpUrl[256];
    uint32_t httpPort;
    char httpUserName[64];
    char httpPassword[64];
    char plateUrl[256];
    char plateToken[128];
    char plateRegions[128];
    char plateId[64];
    uint8_t plateMMC;
    uint32_t cropX;
    uint32_t cropY;
    uint32_t cropW;
    uint32_t cropH;
    uint8_t pushNow;
    uint8_t postCaptureEnable;
    uint32_t postCaptureNum;
    uint32_t postCaptureInterval;
    uint32_t imageQuality;
    uint32_t mqttEncodeType;
    uint32_t httpEncodeType;
} CaptureInfo;

/* Hours and minutes are separate numbers: hourStart 8 with minStart 0 is 08:00. */
typedef struct {
    int32_t type;
    int32_t hourStart;
    int32_t minStart;
    int32_t hourStop;
    int32_t minStop;
} SoltTime;

/* Wrapping the array in a struct lets copy_section assign all ten slots at once, which a bare
   array would not allow. */
typedef struct {
    SoltTime slot[10];
} ScheduleTime;

typedef struct {
    SoltTime time[12];
} DaySection;

int fun_ini_init(void);
int fun_ini_deinit(void);

int fun_ini_get_sys(SysInfo* info);
int fun_ini_get_image(ImageInfo* info);
int fun_ini_get_capture(CaptureInfo* info);
int fun_ini_get_trigger_schedule(ScheduleTime* schedule);
int fun_ini_get_day_section(DaySection* section);

/* Both text getters return a pointer into the store's own record; the caller must neither free nor
   change it. */
const char* fun_ini_get_sys_software(void);
const char* fun_ini_get_time_zone(void);
int fun_ini_get_wake_interval(void);
int fun_ini_is_remote_wake(void);
int fun_ini_is_call_wake(void);
