/* Device information kept scrambled in the boot variable dev_info, the translation of a time-zone label to
 * a zone file through the zone database, and the test whether a GPS fix is usable. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "av_codec.h"
#include "av_log.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fun_sys_internal.h"
#include "fw_env.h"
#include "sql_db.h"

#define DEV_INFO_ENV "dev_info"
#define DEV_INFO_CRC_POS 31
/* 2023-01-01 00:00:00 UTC: earlier GPS times are not usable. */
#define GPS_VALID_FROM 1672531200ULL

/* ---- Device information ----------------------------------------------------------------------------- */

static uint8_t chip_crc(const char* text) { return av_crc8((const uint8_t*)text, DEV_INFO_CRC_POS); }

int fun_sys_update_chip_info(void)
{
    char devInfo[64] = {0};
    fw_get_env(DEV_INFO_ENV, devInfo, sizeof devInfo);
    if (strlen(devInfo) != DEV_INFO_LEN) {
        fun_ini_set_dev_info("");
        return -1;
    }
    log_warn("[sys]---> devInfo = %s ", devInfo);
    av_shift_decrypt(devInfo);
    if (chip_crc(devInfo) != (uint8_t)devInfo[DEV_INFO_CRC_POS]) {
        fun_ini_set_dev_info("");
        return -1;
    }
    fun_ini_set_dev_info(devInfo);
    if (devInfo[CHIP_LIGHT_SENSOR] == '1') {
        fun_iav_set_adc_type(1);
        log_warn("[sys]---> new light sensor ");
    } else {
        fun_iav_set_adc_type(0);
    }
    char hardware[16];
    snprintf(hardware, sizeof hardware, "V%c.%c", devInfo[CHIP_HW_H], devInfo[CHIP_HW_L]);
    fun_ini_update_hardware(hardware);
    return 0;
}

int fun_sys_change_chip_info(const char* chip)
{
    char text[64] = {0};
    if (chip) snprintf(text, sizeof text, "%s", chip);
    if (strlen(text) <= 30) {
        log_error("[sys]-> Invalid chip");
        return -1;
    }
    uint8_t crc = chip_crc(text);
    if (crc == 0) {
        /* A NUL in the last place would cut the stored text to 31 characters. */
        log_error("[sys]-> Invalid chip");
        return -1;
    }
    text[DEV_INFO_CRC_POS] = (char)crc;
    text[DEV_INFO_LEN] = '\0';
    log_warn("[sys]-> chip=%s ", text);
    av_shift_encrypt(text);
    log_warn("[sys]-> encrypt=%s ", text);
    if (fw_set_env(DEV_INFO_ENV, text) != 0) {
        log_error("[sys]-> store %s failed", DEV_INFO_ENV);
        return -1;
    }
    return fun_sys_update_chip_info();
}

/* ---- Time zone -------------------------------------------------------------------------------------- */

int sys_translate_timezone_db(const char* dbPath, const char* timeZone, const char* zoneName, char* zoneFile,
                              int len)
{
    if (!dbPath || !timeZone || !zoneName || !zoneFile || len < 1) return -1;
    HSQLITE db = nullptr;
    /* Opening would create a missing file: a database that is not there is a failed open. */
    if (access(dbPath, R_OK) != 0 || sql_open(dbPath, &db) != SQL_OK || !db) {
        LOG_REPORT(MAIN_EX, SUB_OP_SYS, "Open %s fail", dbPath);
        return -1;
    }
    HSQLSTMT stmt = nullptr;
    int result = -1;
    if (sql_prepare(db, "SELECT zonefile FROM zonemap WHERE timezone = ? AND name = ?", &stmt) == SQL_OK &&
        sql_bind_text(stmt, 1, timeZone) == SQL_OK && sql_bind_text(stmt, 2, zoneName) == SQL_OK) {
        int step = sql_stmt_step(stmt);
        if (step == SQL_ROW) {
            /* A zone file cut to the caller's buffer would name another file: such a row is refused. */
            char file[512];
            if (sql_column_text(stmt, 0, file, sizeof file) == 0 && file[0] && strlen(file) < (size_t)len &&
                strlen(file) < sizeof file - 1) {
                memcpy(zoneFile, file, strlen(file) + 1);
                result = 0;
            }
        } else if (step == SQL_DONE) {
            LOG_REPORT(MAIN_EX, SUB_OP_SYS, "Zone(%s|%s) not found", timeZone, zoneName);
        }
    }
    sql_stmt_free(stmt);
    sql_close(db);
    return result;
}

int fun_sys_translate_timezone(const char* timeZone, const char* zoneName, char* zoneFile, int len)
{
    if (!fun_ini_get_dst()) return -1;
    return sys_translate_timezone_db(SYS_ZONE_DB, timeZone, zoneName, zoneFile, len);
}

/* ---- GPS fix ------------------------------------------------------------------------------------------ */

/* A decimal number with nothing but blanks around it. */
static bool parse_coordinate(const char* text, double* value)
{
    errno = 0;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || errno == ERANGE || !isfinite(v)) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
    if (*end) return false;
    *value = v;
    return true;
}

int fun_sys_check_gps_valid(uint64_t timestamp, const char* latitude, const char* longtitude, const char* altitude)
{
    if (timestamp < GPS_VALID_FROM) return -1;
    if (!latitude || !longtitude || !altitude || !*latitude || !*longtitude || !*altitude) return -1;
    double lat = 0, lon = 0, alt = 0;
    if (!parse_coordinate(latitude, &lat) || !parse_coordinate(longtitude, &lon) || !parse_coordinate(altitude, &alt))
        return -1;
    /* The receiver reports 0 for all three while it has no fix. */
    if (lat == 0.0 && lon == 0.0 && alt == 0.0) return -1;
    return 0;
}
