/* Event log: the device's persistent record of what happened, and the paired console report. */
#pragma once

#include <stdint.h>

#include "av_log.h"

typedef enum {
    MAIN_ALL = 0,
    MAIN_EX = 1, /* exception: a failure */
    MAIN_WN = 2, /* warning */
    MAIN_OP = 3, /* operation: a request carried out, a state reached */
    MAIN_DE = 4, /* debug */
} LOG_MAIN_E;

typedef enum {
    SUB_ALL = 0,
    SUB_API_MODIFY_USER = 1,
    SUB_API_MODIFY_CHIP = 2,
    SUB_API_SET_SYS = 3,
    SUB_API_SET_SECURITY = 4,
    SUB_API_SET_ETH = 5,
    SUB_API_SET_WIFI = 6,
    SUB_API_SET_CELLULAR = 7,
    SUB_API_SET_IMAGE = 8,
    SUB_API_SET_CAPTURE = 9,
    SUB_API_SET_ROI = 10,
    SUB_API_SET_STORAGE = 11,
    SUB_API_SET_TIME = 12,
    SUB_API_SET_SCHEDULE = 13,
    SUB_API_SET_HEARTBEAT = 14,
    SUB_API_SET_RADAR = 15,
    SUB_API_SET_PUSH = 16,
    SUB_API_SET_TYPEC = 17,
    SUB_API_SET_TIMEOUT = 18,
    SUB_API_DEMOTION_LIMIT = 19,
    SUB_API_SHUTDOWN = 20,
    SUB_API_REBOOT = 21,
    SUB_API_RESET = 22,
    SUB_API_CMD = 23,
    SUB_API_TEST_HEAT = 24,
    SUB_API_UPGRADE = 25,
    SUB_API_SD_SEARCH = 26,
    SUB_API_SD_EXPORT = 27,
    SUB_API_SD_FORMAT = 28,
    SUB_API_LOG = 29,
    SUB_API_DEBUG = 30,
    SUB_API_EXPORT_CFG = 31,
    SUB_API_IMPORT_CFG = 32,
    SUB_API_SD_REMOVE = 33,
    SUB_OP_NET = 101,
    SUB_OP_CELLULAR = 102,
    SUB_OP_GPS = 103,
    SUB_OP_ETH = 104,
    SUB_OP_CURL = 105,
    SUB_OP_DOWNLOAD = 106,
    SUB_OP_MQTT = 107,
    SUB_OP_NTP = 108,
    SUB_OP_PUSH = 109,
    SUB_OP_STORAGE = 110,
    SUB_OP_SYS = 111,
    SUB_OP_IOCTL = 112,
    SUB_OP_WIFI = 113,
    SUB_OP_INI = 114,
    SUB_OP_RADAR = 115,
    SUB_OP_BATTERY = 116,
    SUB_OP_ZEL = 117,
    SUB_OP_MSG = 1001,
    SUB_OP_BOOT = 1002,
    SUB_OP_CONFIG = 1003,
    SUB_OP_WORK = 1004,
} LOG_SUB_E;

/* A query on the log: the time range (0 and 0 for none) and paging (limit 0 or less for none). The class and
 * source are carried for the caller; they select nothing. */
typedef struct {
    uint32_t startTime; /* first second of the range */
    uint32_t endTime;   /* last second of the range, inclusive */
    LOG_MAIN_E mainType;
    LOG_SUB_E subType;
    int32_t start; /* records to skip when paging */
    int32_t limit; /* largest number of records handed out */
} LogSearch;

/* One record as read back. */
typedef struct {
    uint32_t time;
    LOG_MAIN_E mainType;
    LOG_SUB_E subType;
    char detail[512];
} LogInfo;

int fun_log_init(void);
int fun_log_deinit(void);
int fun_log_set_level(LOG_MAIN_E level);
/* Records one event; -1 when the log is not open or the class is filtered out, else 0. */
int fun_log_record(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/* The source's label ("Msg", "Boot", ...; "-" for unknown values), cut to len bytes with its terminator. */
void convert_sub_desc(LOG_SUB_E subType, char* subDesc, int len);

/* Integrity check and repair of the database: 0 when it passed, -1 when it was rebuilt (or the log is closed). */
int fun_log_check_db(void);
/* The records of the search as CSV text in a buffer from the tracked allocator (free with MEM_FREE) and its
 * length without the terminator in *dateLen; null (length untouched) when the log is closed or a query fails. */
char* fun_log_export(LogSearch search, int* dateLen);
/* The number of records in the search's time range into *count; 0, or -1 when closed or a query fails. */
int fun_log_search(LogSearch search, int* count, char* logBuf, int bufSize);

/* Console level that goes with an event class. */
int fun_log_console_level(LOG_MAIN_E mainType);
/* A report: the cyan console line "[label] text" at the class's level, then the event record. */
void fun_log_report(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* file, const char* function, int line,
                    const char* fmt, ...) __attribute__((format(printf, 6, 7)));

#define LOG_REPORT(mainType, subType, ...) \
    fun_log_report((mainType), (subType), __FILE__, __func__, __LINE__, __VA_ARGS__)
