/* Configuration store: every setting of the camera in the INI file /config/sys.conf, mirrored in one
 * in-memory record (SystemConfig) behind the configuration lock. The store starts once during start-up
 * (fun_ini_init) and closes near the end of the shutdown (fun_ini_deinit).
 *
 * Results of the accessors: 0 done; -3 a required pointer is missing; -1 the store is not open; 1 (setters
 * that say so) a stored value changed that the caller has to re-apply. */
#pragma once

#include <stdint.h>

#include "qz_ini.h"

/* ---- Enumerations of the settings --------------------------------------------------------------------- */

/* A fixed underlying type: any number read from the file is a valid value of the field. */
typedef enum : int32_t { IMAGE_FULL = 0, IMAGE_CROP = 1 } IMAGE_TYPE_E;
typedef enum { PUSH_TIMING = 0, PUSH_TRIGGER = 1 } PUSH_MODE_E;
typedef enum { PUSH_MQTT = 0, PUSH_HTTP = 1, PUSH_PLATE = 2 } PUSH_POST_E;
typedef enum { PUSH_JSON = 0, PUSH_BINARY = 1 } PUSH_ENCODE_E;
typedef enum { SCHEDULE_OFF = 0, SCHEDULE_TRIGGER = 1, SCHEDULE_DAY = 2, SCHEDULE_NIGHT = 3 } SCHEDULE_TYPE_E;
typedef enum { LEN_NONE = 0, LEN_16MM = 1, LEN_6MM = 2 } LEN_TYPE_E;
typedef enum { LIGHT_NONE = 0, LIGHT_740NM = 1, LIGHT_850NM = 2 } LIGHT_TYPE_E;
typedef enum { ETH_STATIC = 0, ETH_DHCP = 1 } ETH_MODE_E;
typedef enum { STORAGE_OFFLINE = 0, STORAGE_UNFORMATTED = 1, STORAGE_NORMAL = 2 } STORAGE_STATUS_E;
typedef enum { GPS_UPDATE_AUTO = 0, GPS_UPDATE_MANUAL = 1 } GPS_UPDATE_E;
typedef enum { GPS_SYNC_NONE = 0, GPS_SYNC_SUCCESS = 1, GPS_SYNC_TIMEOUT = 2 } GPS_SYNC_E;

/* Bits of "others:reserve_options": what was kept over a factory reset. */
enum { KEEP_USER = 1, KEEP_CELLULAR = 2 };

/* Character positions of the 32-character device-information text "sys:dev_info". */
enum {
    CHIP_ID = 0,
    CHIP_HW_H = 1,
    CHIP_HW_L = 2,
    CHIP_MAIN = 3,
    CHIP_STRUCT = 4,
    CHIP_SENSOR = 5,
    CHIP_LEN = 6,
    CHIP_POWER = 7,
    CHIP_INTERFACE = 8,
    CHIP_LIGHT_SENSOR = 9,
    CHIP_LIGHT = 10,
    CHIP_IR = 11,
};
#define DEV_INFO_LEN 32

/* ---- Section records (text fields hold at most size - 1 characters) ------------------------------------ */

typedef struct {
    char name[64];
    char password[64];
    char newPassword[64]; /* filled by callers that change the password; never loaded or written */
    uint8_t level;
} UserInfo;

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
    int32_t modemVersionDetail[64]; /* never filled; the text lives in "sys:modem_version_detail" */
} SysInfo;

typedef struct {
    int32_t voltameterType;
    int32_t lenType;   /* LEN_TYPE_E */
    int32_t lightType; /* LIGHT_TYPE_E */
} HardwareInfo;

typedef struct {
    uint8_t sshEnable;
    uint32_t sshPort;
} SecurityInfo;

typedef struct {
    char uptime[32];
    int32_t batteryLevel;
    int32_t batteryHealth;
    int32_t powerSupply;
    char latitude[32];
    char longtitude[32];
    char altitude[32];
} StatusInfo;

typedef struct {
    char date[16];
    char time[16];
    char timezone[16]; /* offset label such as "UTC-10:30" */
    char zonename[16];
    char timeManual[32];
    uint8_t daylightSaving;
    uint8_t syncMode; /* 0: automatic time sync */
    uint8_t syncGps;
    uint8_t isNtpSucc;
} DateTimeInfo;

typedef struct {
    uint32_t mode; /* ETH_MODE_E */
    char ipAddr[64];
    char netmask[64];
    char gateway[64];
    char dns[64];
    int32_t mtu;
    int32_t enable; /* the device has Ethernet */
} EthInfo;

typedef struct {
    uint8_t enable;
    uint8_t module;
    uint8_t mode;
    uint8_t protocol;
    uint8_t bandwidth;
    uint8_t channel;
    uint8_t encryption;
    uint8_t clipher;
    uint8_t ipMode;
    char ssid[32];
    char wlanKey[64];
    char country[64];
} WifiInfo;

typedef struct {
    uint32_t leaseTime;
    char interface[32];
    char startIpAddr[32];
    char stopIpAddr[32];
    char netmask[32];
    char firstDns[64];
    char secondDns[64];
    char ipAddr[32];
} DhcpInfo;

typedef struct {
    int32_t enable;
    char apn[256];
    char userName[256];
    char password[128];
    char pinCode[256];
    char accessNum[256];
    int32_t authType;
    int32_t networkType;
    int32_t mtu;
    int32_t billDay;
    int32_t remoteWake;
    int32_t callWake;
    int32_t pingEnable;
    char pingAddr[32];
    int32_t redial;
    int32_t reset; /* billing reset flag */
    int32_t lastBill;
    int32_t traffic;
    char ipAddr[32];
    char gateway[32];
    char dns[32];
    int32_t redialInterval;
    int32_t idleTime;
    char phone[3][32];
} CellularInfo;

/* The modem's live state; never stored in the file. */
typedef struct {
    char isp[64];
    char connectStatus[32];
    char simStatus[32];
    int32_t signalStrength;
    int32_t sinr;
    char imei[64];
    char imsi[64];
    char iccid[64];
    int32_t dataMonthly;
    char ipAddr[32];
    char subMask[32];
    char gateway[32];
    char dns[32];
} CellularStatus;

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
    uint8_t uploadMode; /* PUSH_MODE_E */
    uint8_t frequency;
    char time1[16];
    char time2[16];
    uint8_t postEnable;
    uint8_t postType; /* PUSH_POST_E */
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
    uint32_t mqttEncodeType; /* PUSH_ENCODE_E */
    uint32_t httpEncodeType; /* PUSH_ENCODE_E */
} CaptureInfo;

/* One schedule slot. */
typedef struct {
    int32_t type; /* SCHEDULE_TYPE_E */
    int32_t hourStart;
    int32_t minStart;
    int32_t hourStop;
    int32_t minStop;
} SoltTime;

typedef struct {
    SoltTime slot[10];
} ScheduleTime;

/* The day window of each month, 0 to 11. */
typedef struct {
    SoltTime time[12];
} DaySection;

typedef struct {
    int32_t lastTime;
    int32_t updateTime;
    int32_t updateFlag;
} PushInfo;

typedef struct {
    uint32_t QOS;
    char name[128];
    char password[128];
    char host[128];
    char port[8];
    char id[128];
    uint8_t isUpdate;
    int32_t keepalive;
    int32_t keepaliveSoc;
    int32_t tlsEnable;
    int32_t tlsType;
    uint8_t snapshotEnable;
    uint8_t alarmEnable;
    uint8_t statusEnable;
    char snapshotTopic[512];
    char alarmTopic[512];
    char statusTopic[512];
    char configTopic[512];
    char configRespTopic[512];
} MqttInfo;

typedef struct {
    uint8_t status; /* STORAGE_STATUS_E */
    uint8_t mode;
    uint64_t capacity;
    uint64_t freeSpace;
} StorageInfo;

/* A corner as fractions of the picture's width and height. */
typedef struct {
    float x;
    float y;
} Point_T;

typedef struct {
    int32_t id;
    int32_t enable;
    Point_T point[4];
} Region_T;

typedef struct {
    uint32_t mode;
    double threshold;
    Region_T region[2];
    uint32_t lineX1;
    uint32_t lineY1;
    uint32_t lineX2;
    uint32_t lineY2;
} AlarmRoiInfo;

/* The last platform firmware upgrade. */
typedef struct {
    int32_t upgradeResult;
    int32_t bRebootPush; /* 1 while a result is owed to the platform */
    char msgId[128];
    char event[64];
    char context[256];
} ZELUpgradeInfo;

typedef struct {
    uint8_t takeOverPlatform;
    uint8_t autoProvision;
    uint8_t dataReportTakeover;
    uint8_t testEnv;
    char zelDmMQTTBroker[128];
    uint16_t zelDmMQTTPort;
    uint8_t autoProvisionAffect;
    ZELUpgradeInfo upgradeInfo;
} ZELInfo;

typedef struct {
    int32_t mode; /* GPS_UPDATE_E */
    char updateTime[32];
} GpsInfo;

/* Options kept over a factory reset; not 0 means keep. */
typedef struct {
    int32_t keepUser;
    int32_t keepCellular;
} ReserveOptions;

/* The whole in-memory record. */
typedef struct {
    UserInfo userInfo;
    SysInfo sysInfo;
    HardwareInfo hardwareInfo;
    SecurityInfo securityInfo;
    StatusInfo statusInfo;
    DateTimeInfo dateTimeInfo;
    EthInfo ethInfo;
    WifiInfo wifiInfo;
    DhcpInfo dhcpInfo;
    CellularInfo cellularInfo;
    CellularStatus cellularStatus;
    ImageInfo imageInfo;
    CaptureInfo captureInfo;
    ScheduleTime triggerSchedule;
    DaySection daySection;
    PushInfo pushInfo;
    MqttInfo mqttInfo;
    StorageInfo storageInfo;
    AlarmRoiInfo alarmRoi;
    ZELInfo zelInfo;
    GpsInfo gpsInfo;
    uint32_t imageCrc;
    uint32_t typecDetect;
    uint32_t demotionLimit; /* on at every start-up; never stored */
    uint32_t radarDebug;    /* not loaded: "others:radar_debug" is read from the file on each use */
    uint32_t webTimeout;    /* holds the network time-out ("others:network_timeout") */
    uint32_t mqttTimeout;   /* microseconds */
    uint32_t mqttConnectTimeout;
    uint32_t mqttPushTimeout;
    uint32_t curlConnectTimeout;
    uint32_t curlPushTimeout;
    uint32_t netFailCount; /* the value of the start-up */
    uint32_t gpsUpdateFlag; /* GPS_SYNC_E */
    int32_t gpsSyncNum;
    int32_t gpsRetryNum;
    int32_t reserveOptions; /* KEEP_USER | KEEP_CELLULAR read back after a reset */
    int32_t syncTimeEnd;
} SystemConfig;

/* ---- Change listener ----------------------------------------------------------------------------------- */

/* Changes that a user of the store has to re-apply, and the few notices that pass through the store. */
typedef enum {
    CFG_PUSH = 0,         /* the upload mode of the capture settings changed */
    CFG_STORAGE = 1,      /* never raised */
    CFG_SD_FORMAT = 2,    /* the SD card is about to be formatted */
    CFG_MQTT_UPDATE = 3,  /* the broker settings changed */
    CFG_TOPIC_UPDATE = 4, /* the configuration-request topic changed */
    CFG_MQTT_LOST = 5,    /* the MQTT connection was lost */
    CFG_GPS = 6,          /* never raised */
    CFG_EXPOSURE = 7,     /* exposure enable, maximum shutter or maximum gain changed */
    CFG_SYNC_TIME = 8,    /* the time is to be synchronised (automatic time-sync mode) */
    CFG_ZEL_UPDATE = 9,   /* the platform settings changed */
    CFG_SD_REMOVE = 10,   /* the SD card is about to be removed */
} CFG_LISTEN_E;

/* Called on the thread of the setter that raised the event, after the configuration lock is released; it
 * may call the store's getters and setters. arg is always null. */
typedef void (*CONFIG_LISTENER)(CFG_LISTEN_E event, void* arg);

/* The one listener slot; a later registration replaces an earlier one. The slot is never cleared. 0. */
int fun_ini_register_listener(CONFIG_LISTENER listener);

/* Notices that store nothing: each calls the listener (if one is registered) and returns 0. */
int fun_ini_storage_formating(void);   /* CFG_SD_FORMAT */
int fun_ini_storage_remove(void);      /* CFG_SD_REMOVE */
int fun_ini_mqtt_lost(void);           /* CFG_MQTT_LOST */
int fun_ini_set_zel_mqtt_update(void); /* CFG_MQTT_UPDATE */
int fun_ini_set_zel_update(void);      /* CFG_ZEL_UPDATE */
int fun_ini_update_ntp_time(void);     /* CFG_SYNC_TIME, only in automatic time-sync mode */

/* ---- Life cycle ---------------------------------------------------------------------------------------- */

/* 0, or -1 when the store is already open. Brings the configuration files in order and loads the record. */
int fun_ini_init(void);
/* -1 when the store is not open; else closes it and returns 0. */
int fun_ini_deinit(void);

/* ---- Section getters: copy one section out under the configuration lock -------------------------------- */
/* 0; -3 for a null record; -1 when the store is not open. */

int fun_ini_get_user(UserInfo* info);
int fun_ini_get_sys(SysInfo* info);
int fun_ini_get_security(SecurityInfo* info);
int fun_ini_get_status(StatusInfo* info);
int fun_ini_get_date_time(DateTimeInfo* info);
int fun_ini_get_eth(EthInfo* info);
int fun_ini_get_wifi(WifiInfo* info);
int fun_ini_get_dhcp(DhcpInfo* info);
int fun_ini_get_cellular(CellularInfo* info);
int fun_ini_get_cellular_status(CellularStatus* info);
int fun_ini_get_image(ImageInfo* info);
int fun_ini_get_capture(CaptureInfo* info);
int fun_ini_get_trigger_schedule(ScheduleTime* schedule);
int fun_ini_get_day_section(DaySection* section);
int fun_ini_get_push(PushInfo* info);
int fun_ini_get_mqtt(MqttInfo* info);
int fun_ini_get_storage(StorageInfo* info);
int fun_ini_get_alarm_roi(AlarmRoiInfo* info);
int fun_ini_get_zel(ZELInfo* info);
int fun_ini_get_gps(GpsInfo* info);

/* ---- Section setters ------------------------------------------------------------------------------------
 * Under the configuration lock each compares the given record field by field with the stored one and, for
 * each field that differs, stores it and writes its key to the live file; fields a setter does not keep are
 * ignored. Texts are cut to their field; screened texts (see fun_ini_verify_str) are stored only when the
 * INI library accepts them, a refused one is skipped and the rest of the record still stored. The event,
 * if any, is raised after the lock is released.
 * Results: -3 for a null record; -1 when the store is not open; else 0, or 1 where said: a stored value
 * changed that the caller has to re-apply. A failed write of the file is not reported. */

int fun_ini_set_user(UserInfo* info);       /* name, password (screened), level; 0 */
int fun_ini_set_sys(SysInfo* info);         /* device name, external battery pack; 1 when either changed */
/* SSH switch and port; port 2020 is refused: the stored port stays and is written back into info. 0. */
int fun_ini_set_security(SecurityInfo* info);
int fun_ini_set_status(StatusInfo* info);   /* 0 */
/* 1 when the time zone, the zone name, daylight saving or the sync mode changed. In automatic time-sync mode
 * every call clears the sync-end flag and raises CFG_SYNC_TIME. */
int fun_ini_set_date_time(DateTimeInfo* info);
int fun_ini_set_eth(EthInfo* info);         /* not the Ethernet presence; 1 when anything changed */
int fun_ini_set_wifi(WifiInfo* info);       /* 1 when anything changed */
int fun_ini_set_dhcp(DhcpInfo* info);       /* 0 */
/* 1 when anything but the MTU and the two wake switches changed. The access number, the addresses, the
 * redial timing, the phone numbers and the traffic counter are not kept here. */
int fun_ini_set_cellular(CellularInfo* info);
int fun_ini_set_cellular_status(CellularStatus* info); /* the whole record, in memory only; 0 */
/* 1 when a picture setting changed (brightness to device-name stamp); CFG_EXPOSURE when the exposure
 * switch or a limit changed. */
int fun_ini_set_image(ImageInfo* info);
/* 1 when a setting that the MCU or the pipeline uses changed; CFG_PUSH when the upload mode changed. Speed
 * limits out of range (0 to 70, low below high) are refused; a post-capture count of 0 or above 11 becomes 3
 * and an interval of 0 or above 60 becomes 10, also in info. postEnable and pushNow are never stored. */
int fun_ini_set_capture(CaptureInfo* info);
/* The day window of each month ("schedule:day_section_%d" as "08:00,17:00"); the slot type is not kept. 0. */
int fun_ini_set_day_section(DaySection* section);
/* The trigger schedule as a text of slots "hs:ms:he:me:type" separated by ';' (turned into ',' in the
 * caller's text); stored in "schedule:trigger" and parsed into the record. 0; -3; -1. */
int fun_ini_set_trigger_schedule(char* scheduleStr);
int fun_ini_set_push(PushInfo* info);       /* 0 */
/* Broker settings. 1 when one changed or isNeedUpdate is not 0; then, with a listener registered, the broker
 * is marked updated ("mqtt:update" 1) and CFG_MQTT_UPDATE raised. */
int fun_ini_set_mqtt(MqttInfo* mqttInfo, int isNeedUpdate);
/* The three topic switches and the five topics; 1 and CFG_TOPIC_UPDATE when the configuration-request topic
 * was stored. */
int fun_ini_set_topic(MqttInfo* mqttInfo);
int fun_ini_set_storage(StorageInfo* info); /* the file keeps the low 32 bits of the sizes; 0 */
/* Detection area; corners move only by 0.001 or more. 1 when anything changed. */
int fun_ini_set_alarm_roi(AlarmRoiInfo* info);
/* Platform settings and the last upgrade's record; 0. CFG_ZEL_UPDATE when a platform setting changed. */
int fun_ini_set_zel(ZELInfo* info);
/* GPS mode and update time; the manual mode clears the GPS update flag. 0. */
int fun_ini_set_gps(GpsInfo* info);

/* The text screen of the setters: 0 when the given text (dstStr) is to replace the stored one (srcStr):
 * both are present, they differ and the INI library accepts the given text; else -1. */
int fun_ini_verify_str(const char* srcStr, const char* dstStr);

/* ---- One-value readers of the record (no lock; pointers stay valid for the whole run) ------------------ */

const char* fun_ini_get_device_name(void);
const char* fun_ini_get_device_mac(void);
const char* fun_ini_get_device_mac_brief(void);
const char* fun_ini_get_sys_software(void);
const char* fun_ini_get_imei(void);
const char* fun_ini_get_time_zone(void);
const char* fun_ini_get_eth_mac(void); /* null unless the Ethernet MAC is 17 characters long */
const char* fun_ini_get_model(void);   /* the OEM model when an OEM is set, else the model */
int fun_ini_get_len_type(void);        /* LEN_TYPE_E */
int fun_ini_get_voltameter(void);
int fun_ini_is_ntp_succ(void);
int fun_ini_get_dst(void);
int fun_ini_is_sync_time_end(void);
int fun_ini_is_time_sync_auto(void);   /* 1 in automatic time-sync mode */
int fun_ini_get_cellular_mtu(void);
int fun_ini_is_remote_wake(void);
int fun_ini_is_call_wake(void);
int fun_ini_get_cellular_traffic(void);
int fun_ini_is_cellular_enable(void);  /* the cellular switch on a device with Ethernet, else 1 */
int fun_ini_show_osd_time(void);
int fun_ini_show_osd_device(void);
const char* fun_ini_get_http_url(void);
const char* fun_ini_get_http_name(void);
const char* fun_ini_get_http_password(void);
int fun_ini_is_capture_indicator(void);
int fun_ini_get_post_type(void);       /* PUSH_POST_E */
int fun_ini_is_image_crop(void);
int fun_ini_post_is_http(void);
int fun_ini_post_is_mqtt(void);
int fun_ini_post_is_trigger(void);
int fun_ini_post_is_enable(void);      /* always 1 */
int fun_ini_is_post_delete(void);      /* always 1 */
int fun_ini_get_encoding_type(void);   /* PUSH_ENCODE_E of the post type's uplink; 0 for another type */
int fun_ini_topic_snapshot_enable(void);
int fun_ini_topic_alarm_enable(void);
int fun_ini_topic_status_enable(void);
const char* fun_ini_get_topic_snapshot(void);
const char* fun_ini_get_topic_alarm(void);
const char* fun_ini_get_topic_status(void);
const char* fun_ini_get_topic_config(void);
const char* fun_ini_get_topic_config_resp(void);
int fun_ini_mqtt_is_update(void);      /* always 0 */
int fun_ini_is_post_capture_enable(void);
int fun_ini_get_post_capture_num(void);
int fun_ini_get_post_capture_interval(void);
int fun_ini_get_mqtt_connect_timeout(void); /* seconds */
int fun_ini_get_mqtt_push_timeout(void);    /* seconds */
int fun_ini_get_curl_connect_timeout(void); /* seconds */
int fun_ini_get_curl_push_timeout(void);    /* seconds */
int fun_ini_get_mqtt_timeout(void);         /* microseconds */
int fun_ini_get_network_timeout(void);      /* seconds */
int fun_ini_is_typec_detect(void);
int fun_ini_is_demotion_limit(void);
uint32_t fun_ini_get_image_crc(void);
int fun_ini_get_net_fail_count(void);       /* the value of the start-up */
int fun_ini_get_gps_retry_num(void);
int fun_ini_get_gps_update_flag(void);           /* GPS_SYNC_E */
int fun_ini_get_gps_sync_num(void);
int fun_ini_get_zel_takeover_enable(void);
int fun_ini_get_zel_data_report_enable(void);

/* ---- Readers of the live file (each call reads the file; the default when the key is absent) ----------- */

int fun_ini_get_web_timeout(void);       /* "others:web_timeout", 300 s */
int fun_ini_get_wake_interval(void);     /* "others:wake_interval", 60 min */
int fun_ini_get_push_interval(void);     /* "others:push_interval", 60 min */
int fun_ini_get_radar_enable(void);      /* "others:radar_enable", 1 */
int fun_ini_get_push_enable(void);       /* "others:push_enable", 1 */
int fun_ini_get_capture_timeout(void);   /* "others:capture_timeout", 3 */
int fun_ini_get_detect_timeout(void);    /* "others:detect_timeout", 3 s */
int fun_ini_get_curl_debug(void);        /* "others:curl_debug", 0 */
int fun_ini_get_log_level(void);         /* "others:log_level", 3 */
int fun_ini_get_radar_debug(void);       /* "others:radar_debug", 1 */
int fun_ini_is_storage_recover(void);    /* "others:sd_recover", 0 */
int fun_ini_get_capture_num(void);       /* "capture:num", 1 */
int fun_ini_get_capture_interval_ms(void); /* "capture:intervalMs", 300 ms */
int fun_ini_is_apn_update(void);         /* "cellular:apn_update", 0 */
/* "schedule:trigger" with ';' between the slots, at most scheduleLen - 1 characters (empty when absent).
 * 0; -3 for a null or empty buffer. */
int fun_ini_get_trigger_schedule_str(char* scheduleStr, int scheduleLen);

/* ---- One-value writers ------------------------------------------------------------------------------------
 * Writers of scalars take no lock and return the INI library's result (0, or -1 when the key could not be
 * written, also while the store is closed). */

/* Kept in the record and written to the file. */
int fun_ini_set_mqtt_connect_timeout(uint32_t sec);
int fun_ini_set_mqtt_push_timeout(uint32_t sec);
int fun_ini_set_curl_connect_timeout(uint32_t sec);
int fun_ini_set_curl_push_timeout(uint32_t sec);
int fun_ini_set_mqtt_timeout(uint32_t us);
int fun_ini_set_network_timeout(uint32_t sec);
int fun_ini_set_typec_detect(uint32_t enable);
int fun_ini_set_image_crc(uint32_t crc);
int fun_ini_set_gps_retry_num(int32_t num);

/* Written to the file only. */
int fun_ini_set_web_timeout(int sec);
int fun_ini_set_wake_interval(int mintue); /* minutes */
int fun_ini_set_push_interval(int mintue); /* minutes */
int fun_ini_set_radar_enable(int enable);
int fun_ini_set_push_enable(int enable);
int fun_ini_set_capture_timeout(int timeout);
int fun_ini_set_detect_timeout(int timeout);
int fun_ini_set_curl_debug(int enable);
int fun_ini_set_radar_debug(int enable);
int fun_ini_set_storage_recover(int recover);
int fun_ini_set_capture_interval_ms(int intervalMs);
int fun_ini_set_net_fail_count(int count);
/* Applies the level to the event log, then writes "others:log_level". */
int fun_ini_set_log_level(int level);
int fun_ini_clean_apn_update(void); /* "cellular:apn_update" 0 */

/* Sets the system root password to the firmware's root prefix followed by the web password (chpasswd on its
 * standard input, never on a command line). 0, or -1 when it was not set (store closed, no valid prefix,
 * an empty or unprintable password, chpasswd failed). */
int fun_ini_set_root_password(const char* webPassword);

/* Kept in the record only; 0. */
int fun_ini_set_ntp_succ(int succ);
int fun_ini_set_sync_time_end(int end);
int fun_ini_set_demotion_limit(int enable);
int fun_ini_set_gps_sync_num(int32_t num);
/* GPS_SYNC_NONE whenever the GPS mode is not automatic. */
int fun_ini_set_gps_update_flag(int flag);

/* Under the configuration lock; 0, or -1 when the store is not open. */
int fun_ini_set_voltameter(int voltameterType);  /* "sys:voltameter" */
int fun_ini_update_imei(const char* imeiCode);   /* "sys:imei_code"; -1 also for null */
int fun_ini_set_cellular_traffic(int traffic);   /* "cellular:traffic", when different */
int fun_ini_set_cellular_init_bill(int reset);   /* "cellular:reset", when different */
int fun_ini_mqtt_update(int updateFlag);         /* "mqtt:update" */

/* ---- Device information ---------------------------------------------------------------------------------
 * The 32-character device-information text gives the lens, the Ethernet presence and the IR light type, and
 * through the lens the default exposure limits. Setters: 0; -3 for null; -1 when the store is not open. */

/* Writes "sys:dev_info" (the plain text) and decodes it; any length but 32 leaves the decoded values. */
int fun_ini_set_dev_info(const char* devInfo);
const char* fun_ini_get_dev_info(void);                    /* null when absent */
int fun_ini_set_modem_version_detail(const char* verDetail); /* "sys:modem_version_detail", then decodes */
const char* fun_ini_get_modem_version_detail(void);        /* null when absent */
/* Stores a hardware version that differs from the stored one ("sys:hardware"). */
int fun_ini_update_hardware(const char* version);
/* The modem's code text: its first two characters become the cell code ("EX" becomes "EU"); the first code
 * "NA" also sets the cellular MTU to 1420 unless the cellular settings were kept over a reset. */
int fun_ini_update_model(const char* cellCode);
/* "<cell code> <lens>/<light>", such as "EU 6mm/850", cut to len - 1 characters. 0; -3 for a null buffer. */
int fun_ini_get_pn_string(char* pnString, int len);

/* ---- Options kept over a factory reset (/config/reserve.conf) ------------------------------------------ */

/* 1 when keepUser or keepCellular is set, else 0. */
int fun_ini_check_reserve(const ReserveOptions* options);
/* Writes the kept options before the restart: 0, -1 when the reserve file cannot be opened, -3 for null. */
int fun_ini_export_reserve(const ReserveOptions* options);
/* Copies the kept options into the live file (start-up after a reset): 0, also without a reserve file; -1. */
int fun_ini_import_reserve(void);
/* Reads the kept-option bits into the record: 0, also without a reserve file; -1 when it cannot be opened. */
int fun_ini_get_reserve_options(void);
/* Copy the user group ("user:name", "user:password", "user:level") or the cellular group key by key between
 * two open INI files; nothing when either handle is null. */
void fun_ini_copy_user(INI_HANDLE srcHandle, INI_HANDLE dstHandle);
void fun_ini_copy_cellular(INI_HANDLE srcHandle, INI_HANDLE dstHandle);

/* ---- Configuration document (JSON) ----------------------------------------------------------------------
 * The whole configuration as one JSON document of up to 14 objects ("system", "security", "eth", "wifi",
 * "cellular", "image", "capture", "mqtt", "alarmRoi", "schedule", "daySection", "dateTime", "zel", "gps"),
 * for the configuration download and upload. The export leaves the secrets out (passwords, the PIN, the
 * Wi-Fi key, the plate token); an import without them keeps the stored ones. */

/* Largest document the import takes (callers hand at most 1 MiB with its terminator). */
#define INI_IMPORT_MAX_SIZE 1048575
/* The import's result for a document with a fault: nothing was changed. */
#define INI_IMPORT_REFUSED -2

/* The document into dataBuf (size bytes): formatted with unformatFlag 0, compact otherwise. The length of
 * the text placed (at most size - 1 characters and a terminator; a document that does not fit is cut), 0
 * when it could not be printed; -1 when the store is not open, -3 for a null buffer or a size below 1. */
int fun_ini_export_cfg(char* dataBuf, int size, int unformatFlag);
/* Imports a document, all or nothing: every object present must be an object and every key present must
 * have its type and a value its setting takes (ranges, text lengths, addresses); only then are the objects
 * handed to the setters, in document order, with the changes carried out (MCU messages, restart flags,
 * image settings, time zone). Missing objects and keys keep their values; unknown ones are passed over.
 * 0 when imported; -1 when the store is not open or the text is no JSON document (or longer than
 * INI_IMPORT_MAX_SIZE); INI_IMPORT_REFUSED when the document has a fault (nothing changed). */
int fun_ini_import_cfg(const char* jsonStr);
/* The same, with why it failed into reason (size bytes; empty on success): for a refused document the key's
 * place and the fault, such as "capture.lowSpeedLimit: out of range (0 to 70)". */
int fun_ini_import_cfg_report(const char* jsonStr, char* reason, int size);
