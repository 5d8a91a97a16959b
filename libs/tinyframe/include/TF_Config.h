/* Messages of the MCU link: frame types, the enumerations carried in payloads and the payload records.
 *
 * Payload records are little-endian with natural alignment; the pad bytes are part of each record's size
 * and are sent as zero (fill a record from zero before setting its fields). Every size and offset below is
 * fixed by the MCU firmware and checked at compile time at the end of this file. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

/* Message type, carried as the frame type. */
typedef enum {
    /* Matching is by plain equality in dispatch, with no wildcard, so a listener registered with
       this value gets only frames whose type field is 0. */
    TF_REQ_ANY = 0,
    TF_REQ_SOC_POWER_ON = 1,
    TF_REQ_SOC_POWER_OFF = 2,
    TF_REQ_SOC_POWER_OFF_READY = 3,
    TF_REQ_MCU_UPDATE = 4,
    TF_REQ_MCU_VERSION = 5,
    TF_REQ_RADAR = 6,
    TF_REQ_SWITCH_MODE = 7,
    TF_REQ_PUSH = 8,
    TF_REQ_UPGRADE = 9,
    TF_REQ_UPGRADE_READY = 10,
    TF_REQ_REBOOT_READY = 11,
    TF_REQ_RESET_READY = 12,
    TF_REQ_CONFIG_MODE = 13,
    TF_REQ_BOOT_OVER = 14,
    TF_REQ_CONFIG_OVER = 15,
    TF_REQ_SET_CAPTURE_CONFIG = 16,
    TF_REQ_SET_DAY_NIGHT_CONFIG = 17,
    TF_REQ_GET_CAPTURE_CONFIG = 18,
    TF_REQ_GET_DAY_NIGHT_CONFIG = 19,
    TF_REQ_BATTERY = 20,
    TF_REQ_LIGHT_ADC = 21,
    TF_REQ_HARDWARE_RESET = 22,
    TF_REQ_DAY_NIGHT_MODE = 23,
    TF_REQ_G4_STATE = 24,
    TF_REQ_SYNC_GPS = 25,
    TF_REQ_SYNC_TIME = 26,
    TF_REQ_SET_TIME = 27,
    TF_REQ_GET_TIME = 28,
    TF_REQ_LOW_POWER = 29,
    TF_REQ_OUT_LOW_POWER = 30,
    TF_REQ_CONNECT_TYPEC = 31,
    TF_REQ_DISCONNECT_TYPEC = 32,
    TF_REQ_G4_WAKEUP_CALL = 33,
    TF_REQ_G4_WAKEUP_MQTT = 34,
    TF_REQ_SAVE_PICTURE = 35,
    TF_REQ_GREEN_LED_BLINK = 36,
    TF_REQ_KEEP_HEARTBEAT = 37,
    TF_REQ_RADAR_STATE = 38,
    TF_REQ_LED_CTRL = 39,
    TF_REQ_SELF_CHECK = 40,
    TF_REQ_SYSTEM_INFO = 41,
    TF_REQ_GPS_POWER_ON = 42,
    TF_REQ_G4_HEART_BEAT = 43,
    TF_REQ_SOC_DEBUG = 44,
    TF_REQ_RADAR_ENABLE = 45,
    TF_REQ_G4_WAKEUP_SET = 46,
    TF_REQ_TRIGGER_TASK = 47,
    TF_REQ_MCU_INFO = 48,
    TF_REQ_INTERVAL_PUSH = 49,
    TF_REQ_SOC_WAKEUP_MQTT = 50,
    TF_REQ_UPDATE_TIME = 51,
    TF_REQ_DAY_NIGHT_TASK = 52,
    TF_REQ_TRIGGER_STATUS = 53,
    TF_REQ_HW_INFO = 54,
    TF_REQ_TEST_HEAT = 55,
    TF_REQ_DEV_RUN_STATUS = 56,
    TF_REQ_MCU_LOG = 57,
    TF_REQ_DEV_DEBUG = 58,
    TF_REQ_RADAR_TARGET_INFO = 59,
    TF_REQ_HEARTBEAT_TIMEOUT = 60,
    TF_REQ_GET_SYS_CONFIG = 61,
    TF_REQ_SET_SYS_CONFIG = 62,
    TF_REQ_SET_GPS_RETRY_CONFIG = 63,
    /* One past the last type, since the values run from 0 to 63 without a gap. TinyFrame.cpp
       asserts that its name table has exactly this many rows, so a new type needs a new value here
       and a row there, or the build stops. */
    TF_REQ_MAX = 64
} TF_REQ_E;

/* "TF_REQ_SOC_POWER_ON" and so on; "TF_REQ_UNKNOWN" for any other value. Never null. */
const char* tf_req_name(int type);

/* Mode bits of ReqSwitchMode.mode. */
typedef enum {
    /* Has no bit set, so it cannot be tested with a mask. The values after it are powers of two
       and can be combined: 5 is SOC_MODE_BOOT with SOC_MODE_WORK. */
    SOC_MODE_MIN = 0,
    SOC_MODE_BOOT = 1,
    SOC_MODE_CONFIG = 2,
    SOC_MODE_WORK = 4,
    SOC_MODE_STANBY = 8,
    SOC_MODE_HALT = 16
} SOC_MODE_E;

/* Wake sources: bit n of TF_DEV_RUN_STATUS_S.wkupSource is set for source n. */
typedef enum {
    /* These are bit numbers, not masks, so shift before testing: TYPEC_WKUP is 5 and its mask is
       1u << 5, or 0x20. Value 0 is a real source with mask 0x01, not "no source". */
    PUSH_TASK_WKUP = 0,
    SAVE_PIC_TASK_WKUP = 1,
    G4_HEART_BEAT_WKUP = 2,
    SYNC_TINE_WKUP = 3,
    SYNC_GPS_WKUP = 4,
    TYPEC_WKUP = 5,
    LOW_POWER_WKUP = 6,
    RADAR_WKUP = 7,
    G4_RI_SHORT_WKUP = 8,
    G4_RI_LONG_WKUP = 9,
    MODE_CHANGE_WKUP = 10,
    MCU_RESTART_WKUP = 11
} WKUP_SOURCE_E;

typedef enum { PUSH_TYPE_TIMING = 0, PUSH_TYPE_TRIGGER = 1 } TF_PUSH_TYPE_E;
typedef enum { LED_RED = 0, LED_GREEN = 1 } TF_LED_E;
/* Fuel gauge fitted. */
typedef enum { FG_MAX1726 = 0, FG_BQ28Z610 = 1 } TF_FG_E;
/* Self-check item. */
typedef enum {
    /* Also what a handler sees in ReqSlefCheck.id after an empty frame, because tf_copy_payload
       zeroes the record first. */
    SELF_CHK_NONE = 0,
    SELF_CHK_MP2760 = 1,
    SELF_CHK_MAX1726 = 2,
    SELF_CHK_KLD2 = 3,
    SELF_CHK_LIGHT_SENSOR = 4,
    SELF_CHK_PAC9536 = 5
} TF_CHK_E;

/* The enumerations above travel as 4-byte fields; those fields are uint32_t below. */

typedef struct {
    uint32_t mode; /* SOC_MODE_E bits */
} ReqSwitchMode;

/* The single bytes are grouped so that every wider field falls on its natural boundary: pad takes
   offset 5 so time1 starts at 6, pad1 takes 11 so interval starts at 12, and reserve fills 21 to
   23 so the size is a multiple of 4. */
typedef struct {
    uint32_t uploadMode; /* TF_PUSH_TYPE_E */
    uint8_t frequency;
    uint8_t pad;
    /* The range is 0 to 1439. For example 06:30 is 6 * 60 + 30 = 390, or 0x0186, and travels as
       the bytes 86 01. */
    uint16_t time1; /* minutes of the day */
    uint16_t time2;
    uint8_t continuous;
    uint8_t pad1;
    uint32_t interval;
    uint32_t wakeupTime;
    uint8_t timingPushNow;
    uint8_t reserve[3];
} TaskConfig;

typedef struct {
    uint8_t sensitive;
    uint8_t indicator;
    uint8_t lowSpeedLimit;
    uint8_t highSpeedLimit;
} RadarConfig;

/* Both parts are embedded whole, so any change in the size of TaskConfig moves radar and breaks
   this record as well. */
typedef struct {
    TaskConfig task;
    RadarConfig radar;
} CaptureConfig;

typedef struct {
    uint16_t dayToNight;
    uint16_t nightToDay;
    uint8_t mode;
    uint8_t irStrength;
    uint8_t presentMode;
    /* Seven bytes of fields would be rounded up to 8 anyway because of the uint16_t members;
       naming the last byte lets it be set to zero explicitly. */
    uint8_t pad;
} ReqDayNightConfig;

/* Five 16-bit fields need only 2-byte alignment, so the record ends at 10 bytes and is not rounded
   up to 12. */
typedef struct {
    uint16_t soc;
    uint16_t capacity;
    uint16_t cycle_count;
    uint16_t health;
    uint16_t powerSupply;
} ReqBattery;

typedef struct {
    uint16_t adc;
} ReqLightAdc;

typedef struct {
    uint32_t timeStamp;        /* UTC seconds */
    /* Signed, and in minutes while timeStamp is in seconds, so multiply by 60 before combining the
       two. An offset of -300 travels as D4 FE FF FF. */
    int32_t timeZoneMinOffset; /* minutes */
} ReqSyncTime;

typedef struct {
    uint32_t led; /* TF_LED_E */
    uint8_t enable;
    uint8_t reserve[3];
} ReqLedCtrl;

typedef struct {
    uint32_t id;      /* TF_CHK_E */
    /* A name of 16 characters leaves no room for a NUL, so limit every read to the array size, for
       instance with a "%.16s" format. */
    uint8_t name[16]; /* text, not always terminated */
    /* A frame with fewer than 21 payload bytes does not reach this field, and tf_copy_payload then
       leaves it 0, which reads as failed. */
    uint8_t result;   /* 0 failed, else passed */
    uint8_t reserve[3];
} ReqSlefCheck;

/* With one byte, an empty frame and a frame carrying 0 give the same record; only the count
   returned by tf_copy_payload tells them apart. The same holds for the other one-byte records. */
typedef struct {
    uint8_t hasTarget;
} ReqRadarState;

typedef struct {
    uint8_t enable;
} ReqRadarCtrl;

typedef struct {
    uint8_t enable;
} RegTriggerStatus;

typedef struct {
    uint8_t externalBatteryPack;
} SysConfig;

typedef struct {
    uint8_t call;
    uint8_t mqtt;
} Req4gWakeupSet;

/* Made of single bytes only, so its alignment is 1 and arrays of it have no gaps: element i starts
   at 5 * i. A wider member would bring in padding and shift the schedules built from it. */
typedef struct {
    uint8_t type;
    uint8_t hourStart;
    uint8_t minStart;
    uint8_t hourStop;
    uint8_t minStop;
} ReqSoltTime;

/* The 10 trigger-schedule slots. */
typedef struct {
    ReqSoltTime slot[10];
} ReqScheduleTime;

/* The 12 day sections, one per month. */
typedef struct {
    /* Indexed from 0 to 11. At 60 bytes this is the largest record here, well under
       TF_MAX_PAYLOAD, so each record fits in one frame. */
    ReqSoltTime time[12];
} ReqDayNightScheduleTime;

typedef struct {
    uint16_t chargeCurrent;
    uint16_t chargeStat;
    uint16_t chargeVoltage;
    uint16_t powerGoodStat;
    uint16_t soc;
    uint16_t capacity;
    uint16_t voltage;
    uint16_t healthy;
    uint8_t radarEnable;
    /* Keeps the 16-bit fields that follow on even offsets, starting at 18. */
    uint8_t pad;
    uint16_t chargeICBatteryVoltage;
    uint16_t chargeICInputVoltage;
    uint16_t chargeICInputCurrent;
    uint16_t powerSupply;
} ReqMcuInfo;

typedef struct {
    uint8_t enable;
    uint8_t pad;
    uint16_t time;
} ReqIntervalPush;

typedef struct {
    uint8_t enable;
    uint8_t pad;
    uint16_t time;
} GpsTaskConfig;

typedef struct {
    uint8_t triggerSchedule;
    uint8_t typec;
    uint8_t wifi;
    uint8_t pad;
    /* More than one bit may be set: 0x81 means PUSH_TASK_WKUP (bit 0) and RADAR_WKUP (bit 7). The
       sources defined so far use bits 0 to 11. */
    uint32_t wkupSource; /* bit mask of WKUP_SOURCE_E */
} TF_DEV_RUN_STATUS_S;

typedef struct {
    uint32_t timeStamp;
    /* Signed, so keep it in a signed type when widening it; through uint16_t a value of -1 would
       become 65535. */
    int16_t speed;
    uint8_t reserve[2];
} TF_RADAR_TARGET_INFO_S;

typedef struct {
    /* Text that fills all 48 bytes has no NUL, so bound the length when printing or copying it. */
    char radarTrigger[48]; /* text, not always terminated */
} TF_MCU_LOG_S;

typedef struct {
    uint32_t fg; /* TF_FG_E */
} TF_HW_INFO_S;

typedef struct {
    uint8_t speedEnable;
} TF_RADAR_DEBUG_S;

typedef struct {
    uint8_t enable;
    uint8_t irIntensity;
    uint8_t irCutStatus;
} TF_DN_DEBUG_S;

/* Both parts consist of single bytes, so dayNight follows directly at offset 1 and the whole takes
   4 bytes with no padding. */
typedef struct {
    TF_RADAR_DEBUG_S radar;
    TF_DN_DEBUG_S dayNight;
} TF_DEV_DEBUG_S;

/* ---- layout checks ---- */

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "payload records are sent as they lie in memory");
#endif
/* A compiler may pick a narrower type for an enumeration, for example under -fshort-enums. The
   record fields are uint32_t and keep their width regardless; this check stops a build whose
   enumerations would no longer match them. */
static_assert(sizeof(TF_REQ_E) == 4 && sizeof(TF_CHK_E) == 4, "enumerations are 4 bytes wide");

/* Checks one field, so TF_LAYOUT(TaskConfig, time1, 6) fails with the text "TaskConfig.time1
   offset". The size checks alone would miss two fields of equal width being swapped. */
#define TF_LAYOUT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field " offset")

static_assert(sizeof(ReqSwitchMode) == 4, "ReqSwitchMode size");
TF_LAYOUT(ReqSwitchMode, mode, 0);

static_assert(sizeof(TaskConfig) == 24, "TaskConfig size");
TF_LAYOUT(TaskConfig, uploadMode, 0);
TF_LAYOUT(TaskConfig, frequency, 4);
TF_LAYOUT(TaskConfig, pad, 5);
TF_LAYOUT(TaskConfig, time1, 6);
TF_LAYOUT(TaskConfig, time2, 8);
TF_LAYOUT(TaskConfig, continuous, 10);
TF_LAYOUT(TaskConfig, pad1, 11);
TF_LAYOUT(TaskConfig, interval, 12);
TF_LAYOUT(TaskConfig, wakeupTime, 16);
TF_LAYOUT(TaskConfig, timingPushNow, 20);
TF_LAYOUT(TaskConfig, reserve, 21);

static_assert(sizeof(RadarConfig) == 4, "RadarConfig size");
TF_LAYOUT(RadarConfig, sensitive, 0);
TF_LAYOUT(RadarConfig, indicator, 1);
TF_LAYOUT(RadarConfig, lowSpeedLimit, 2);
TF_LAYOUT(RadarConfig, highSpeedLimit, 3);

static_assert(sizeof(CaptureConfig) == 28, "CaptureConfig size");
TF_LAYOUT(CaptureConfig, task, 0);
TF_LAYOUT(CaptureConfig, radar, 24);

static_assert(sizeof(ReqDayNightConfig) == 8, "ReqDayNightConfig size");
TF_LAYOUT(ReqDayNightConfig, dayToNight, 0);
TF_LAYOUT(ReqDayNightConfig, nightToDay, 2);
TF_LAYOUT(ReqDayNightConfig, mode, 4);
TF_LAYOUT(ReqDayNightConfig, irStrength, 5);
TF_LAYOUT(ReqDayNightConfig, presentMode, 6);
TF_LAYOUT(ReqDayNightConfig, pad, 7);

static_assert(sizeof(ReqBattery) == 10, "ReqBattery size");
TF_LAYOUT(ReqBattery, soc, 0);
TF_LAYOUT(ReqBattery, capacity, 2);
TF_LAYOUT(ReqBattery, cycle_count, 4);
TF_LAYOUT(ReqBattery, health, 6);
TF_LAYOUT(ReqBattery, powerSupply, 8);

static_assert(sizeof(ReqLightAdc) == 2, "ReqLightAdc size");
TF_LAYOUT(ReqLightAdc, adc, 0);

static_assert(sizeof(ReqSyncTime) == 8, "ReqSyncTime size");
TF_LAYOUT(ReqSyncTime, timeStamp, 0);
TF_LAYOUT(ReqSyncTime, timeZoneMinOffset, 4);

static_assert(sizeof(ReqLedCtrl) == 8, "ReqLedCtrl size");
TF_LAYOUT(ReqLedCtrl, led, 0);
TF_LAYOUT(ReqLedCtrl, enable, 4);
TF_LAYOUT(ReqLedCtrl, reserve, 5);

static_assert(sizeof(ReqSlefCheck) == 24, "ReqSlefCheck size");
TF_LAYOUT(ReqSlefCheck, id, 0);
TF_LAYOUT(ReqSlefCheck, name, 4);
TF_LAYOUT(ReqSlefCheck, result, 20);
TF_LAYOUT(ReqSlefCheck, reserve, 21);

static_assert(sizeof(ReqRadarState) == 1, "ReqRadarState size");
TF_LAYOUT(ReqRadarState, hasTarget, 0);
static_assert(sizeof(ReqRadarCtrl) == 1, "ReqRadarCtrl size");
TF_LAYOUT(ReqRadarCtrl, enable, 0);
static_assert(sizeof(RegTriggerStatus) == 1, "RegTriggerStatus size");
TF_LAYOUT(RegTriggerStatus, enable, 0);
static_assert(sizeof(SysConfig) == 1, "SysConfig size");
TF_LAYOUT(SysConfig, externalBatteryPack, 0);

static_assert(sizeof(Req4gWakeupSet) == 2, "Req4gWakeupSet size");
TF_LAYOUT(Req4gWakeupSet, call, 0);
TF_LAYOUT(Req4gWakeupSet, mqtt, 1);

static_assert(sizeof(ReqSoltTime) == 5, "ReqSoltTime size");
TF_LAYOUT(ReqSoltTime, type, 0);
TF_LAYOUT(ReqSoltTime, hourStart, 1);
TF_LAYOUT(ReqSoltTime, minStart, 2);
TF_LAYOUT(ReqSoltTime, hourStop, 3);
TF_LAYOUT(ReqSoltTime, minStop, 4);

static_assert(sizeof(ReqScheduleTime) == 50, "ReqScheduleTime size");
TF_LAYOUT(ReqScheduleTime, slot, 0);
/* The last element is checked too: 9 * 5 = 45 shows that the slots are packed without gaps. */
TF_LAYOUT(ReqScheduleTime, slot[9], 45);
static_assert(sizeof(ReqDayNightScheduleTime) == 60, "ReqDayNightScheduleTime size");
TF_LAYOUT(ReqDayNightScheduleTime, time, 0);
TF_LAYOUT(ReqDayNightScheduleTime, time[11], 55);

static_assert(sizeof(ReqMcuInfo) == 26, "ReqMcuInfo size");
TF_LAYOUT(ReqMcuInfo, chargeCurrent, 0);
TF_LAYOUT(ReqMcuInfo, chargeStat, 2);
TF_LAYOUT(ReqMcuInfo, chargeVoltage, 4);
TF_LAYOUT(ReqMcuInfo, powerGoodStat, 6);
TF_LAYOUT(ReqMcuInfo, soc, 8);
TF_LAYOUT(ReqMcuInfo, capacity, 10);
TF_LAYOUT(ReqMcuInfo, voltage, 12);
TF_LAYOUT(ReqMcuInfo, healthy, 14);
TF_LAYOUT(ReqMcuInfo, radarEnable, 16);
TF_LAYOUT(ReqMcuInfo, pad, 17);
TF_LAYOUT(ReqMcuInfo, chargeICBatteryVoltage, 18);
TF_LAYOUT(ReqMcuInfo, chargeICInputVoltage, 20);
TF_LAYOUT(ReqMcuInfo, chargeICInputCurrent, 22);
TF_LAYOUT(ReqMcuInfo, powerSupply, 24);

static_assert(sizeof(ReqIntervalPush) == 4, "ReqIntervalPush size");
TF_LAYOUT(ReqIntervalPush, enable, 0);
TF_LAYOUT(ReqIntervalPush, pad, 1);
TF_LAYOUT(ReqIntervalPush, time, 2);
static_assert(sizeof(GpsTaskConfig) == 4, "GpsTaskConfig size");
TF_LAYOUT(GpsTaskConfig, enable, 0);
TF_LAYOUT(GpsTaskConfig, pad, 1);
TF_LAYOUT(GpsTaskConfig, time, 2);

static_assert(sizeof(TF_DEV_RUN_STATUS_S) == 8, "TF_DEV_RUN_STATUS_S size");
TF_LAYOUT(TF_DEV_RUN_STATUS_S, triggerSchedule, 0);
TF_LAYOUT(TF_DEV_RUN_STATUS_S, typec, 1);
TF_LAYOUT(TF_DEV_RUN_STATUS_S, wifi, 2);
TF_LAYOUT(TF_DEV_RUN_STATUS_S, pad, 3);
TF_LAYOUT(TF_DEV_RUN_STATUS_S, wkupSource, 4);

static_assert(sizeof(TF_RADAR_TARGET_INFO_S) == 8, "TF_RADAR_TARGET_INFO_S size");
TF_LAYOUT(TF_RADAR_TARGET_INFO_S, timeStamp, 0);
TF_LAYOUT(TF_RADAR_TARGET_INFO_S, speed, 4);
TF_LAYOUT(TF_RADAR_TARGET_INFO_S, reserve, 6);

static_assert(sizeof(TF_MCU_LOG_S) == 48, "TF_MCU_LOG_S size");
TF_LAYOUT(TF_MCU_LOG_S, radarTrigger, 0);

static_assert(sizeof(TF_HW_INFO_S) == 4, "TF_HW_INFO_S size");
TF_LAYOUT(TF_HW_INFO_S, fg, 0);

static_assert(sizeof(TF_RADAR_DEBUG_S) == 1, "TF_RADAR_DEBUG_S size");
TF_LAYOUT(TF_RADAR_DEBUG_S, speedEnable, 0);
static_assert(sizeof(TF_DN_DEBUG_S) == 3, "TF_DN_DEBUG_S size");
TF_LAYOUT(TF_DN_DEBUG_S, enable, 0);
TF_LAYOUT(TF_DN_DEBUG_S, irIntensity, 1);
TF_LAYOUT(TF_DN_DEBUG_S, irCutStatus, 2);
static_assert(sizeof(TF_DEV_DEBUG_S) == 4, "TF_DEV_DEBUG_S size");
TF_LAYOUT(TF_DEV_DEBUG_S, radar, 0);
TF_LAYOUT(TF_DEV_DEBUG_S, dayNight, 1);
/* Nested fields are checked from the start of the outer record: dayNight begins at 1 and enable is
   its first byte, so the offset is 1 + 0. */
TF_LAYOUT(TF_DEV_DEBUG_S, dayNight.enable, 1);
TF_LAYOUT(TF_DEV_DEBUG_S, dayNight.irIntensity, 2);
TF_LAYOUT(TF_DEV_DEBUG_S, dayNight.irCutStatus, 3);

#undef TF_LAYOUT
