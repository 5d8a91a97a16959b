/* Event log: records in the SQLite table kxlog of /config/log.db, with the class filter, trimming, the
 * integrity check and rebuild, and the CSV export. Also the paired console report of every service.
 *
 * Cost: one insert (and its sync) per stored record. Past 50,000 rows or 4 MiB the next record first deletes
 * the 5,000 oldest rows and runs VACUUM, which holds the lock (and so every recording thread) for a while.
 * The row count is kept in memory; no count query runs per insert. An export allocates its whole text once,
 * sized from the rows it selects. The lock is a leaf: nothing that takes another service's lock runs under it. */
#include "fun_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "av_mem.h"
#include "av_system.h"
#include "av_thread.h"
#include "av_time.h"
#include "fun_ini.h"
#include "sql_db.h"

namespace {

const char LOG_DB_PATH[] = "/config/log.db";
const char LOG_DB_JOURNAL[] = "/config/log.db-journal";
const char LOG_DB_TEMPLATE[] = "/usr/customer/config/log.db";
const char LOG_DB_BACKUP[] = "/tmp/log_bak.db";
const char LOG_TABLE[] = "kxlog";
/* The template's table, made here only when the database lacks it (no template, or an empty file). */
const char LOG_CREATE_TABLE[] =
    "create table if not exists kxlog(time INTEGER, main_type INTEGER, sub_type INTEGER, detail TEXT);";
const char LOG_INSERT[] = "insert into kxlog(time, main_type, sub_type, detail) values(?, ?, ?, ?);";
const char LOG_RESTORED[] = "[DB]-> Restore database";
const char CSV_TITLE[] = "Time,Operate,Detail\n";

const int kMaxRows = 49999;                /* trim (and stop a rebuild's copy) above this many rows */
const long long kMaxBytes = 4194304;       /* trim above this file size */
const long long kCheckMaxBytes = 5242880;  /* the check rebuilds above this file size */
const int kTrimRows = 5000;
const int kDetailSize = 512;
const int kDateSize = 32;
const int kLabelSize = 128;
const int kLineSize = 768;
const int kEmptyExportSize = 120;

struct SubLabel {
    int value;
    const char* label;
};

const SubLabel kSubLabels[] = {
    {SUB_API_MODIFY_USER, "Modify user"}, {SUB_API_MODIFY_CHIP, "Modify chip"},
    {SUB_API_SET_SYS, "Set system"},      {SUB_API_SET_SECURITY, "Set ssh"},
    {SUB_API_SET_ETH, "Set eth"},         {SUB_API_SET_WIFI, "Set wifi"},
    {SUB_API_SET_CELLULAR, "Set cellular"}, {SUB_API_SET_IMAGE, "Set image"},
    {SUB_API_SET_CAPTURE, "Set capture"}, {SUB_API_SET_ROI, "Set ROI"},
    {SUB_API_SET_STORAGE, "Set storage"}, {SUB_API_SET_TIME, "Set time"},
    {SUB_API_SET_SCHEDULE, "Set schedule"}, {SUB_API_SET_HEARTBEAT, "Set heartbeat"},
    {SUB_API_SET_RADAR, "Set radar"},     {SUB_API_SET_PUSH, "Set push"},
    {SUB_API_SET_TYPEC, "Set typec"},     {SUB_API_SET_TIMEOUT, "Set timeout"},
    {SUB_API_DEMOTION_LIMIT, "Demotion limit"}, {SUB_API_SHUTDOWN, "Shutdown"},
    {SUB_API_REBOOT, "Reboot"},           {SUB_API_RESET, "Reset"},
    {SUB_API_CMD, "Cmd"},                 {SUB_API_TEST_HEAT, "Test heat"},
    {SUB_API_UPGRADE, "Upgrade"},         {SUB_API_SD_SEARCH, "SD search"},
    {SUB_API_SD_EXPORT, "SD export"},     {SUB_API_SD_FORMAT, "SD format"},
    {SUB_API_LOG, "Log"},                 {SUB_API_DEBUG, "Debug"},
    {SUB_API_EXPORT_CFG, "Export cfg"},   {SUB_API_IMPORT_CFG, "Import cfg"},
    {SUB_API_SD_REMOVE, "SD remove"},     {SUB_OP_NET, "Net"},
    {SUB_OP_CELLULAR, "4G"},              {SUB_OP_GPS, "GPS"},
    {SUB_OP_ETH, "Eth"},                  {SUB_OP_CURL, "Curl"},
    {SUB_OP_DOWNLOAD, "Download"},        {SUB_OP_MQTT, "MQTT"},
    {SUB_OP_NTP, "NTP"},                  {SUB_OP_PUSH, "Push"},
    {SUB_OP_STORAGE, "Storage"},          {SUB_OP_SYS, "System"},
    {SUB_OP_IOCTL, "Ioctl"},              {SUB_OP_WIFI, "Wifi"},
    {SUB_OP_INI, "INI"},                  {SUB_OP_RADAR, "Radar"},
    {SUB_OP_BATTERY, "Battery"},          {SUB_OP_ZEL, "ZEL"},
    {SUB_OP_MSG, "Msg"},                  {SUB_OP_BOOT, "Boot"},
    {SUB_OP_CONFIG, "Config"},            {SUB_OP_WORK, "Work"},
};

/* initFlag, curCount and logLevel are also read without the lock, hence atomic. */
struct DbInfo {
    std::atomic<int> initFlag;
    std::atomic<int> curCount;
    HSQLITE hsqlite;
    AvMutex lock;
    std::atomic<int> logLevel; /* LOG_MAIN_E */
};

DbInfo g_dbinfo;
/* The lock lives as long as the process: a record racing the shutdown never meets a destroyed mutex. */
std::once_flag g_lockOnce;

class DbLock {
public:
    DbLock() { MUTEX_LOCK(&g_dbinfo.lock); }
    ~DbLock() { MUTEX_UNLOCK(&g_dbinfo.lock); }
    DbLock(const DbLock&) = delete;
    DbLock& operator=(const DbLock&) = delete;
};

/* A prepared statement freed when it goes out of scope (or earlier with release()). */
class Statement {
public:
    Statement() = default;
    ~Statement() { release(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    int prepare(HSQLITE db, const char* text)
    {
        release();
        return sql_prepare(db, text, &m_stmt);
    }
    HSQLSTMT get() const { return m_stmt; }
    void release()
    {
        sql_stmt_free(m_stmt);
        m_stmt = nullptr;
    }

private:
    HSQLSTMT m_stmt = nullptr;
};

}  // namespace

static const char* sub_label(int subType)
{
    for (const SubLabel& row : kSubLabels) {
        if (row.value == subType) return row.label;
    }
    return "-";
}

static int max_label_length(void)
{
    static const int longest = [] {
        size_t n = 1;
        for (const SubLabel& row : kSubLabels) n = strlen(row.label) > n ? strlen(row.label) : n;
        return (int)n;
    }();
    return longest;
}

static long long file_size(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return (long long)st.st_size;
}

/* Runs "<verb> a b" with two of this file's own fixed paths. */
static void run_file_command(const char* format, const char* from, const char* to)
{
    char line[256];
    snprintf(line, sizeof(line), format, from, to);
    log_info("[DB]---> {av_system}: %s ", line);
    av_system(line);
}

static bool is_damage(int code) { return sql_check_result_code(code) == -1; }

/* Inserts one row with every value bound. 0, else the result code. */
static int insert_row(HSQLITE db, uint32_t time, int mainType, int subType, const char* detail)
{
    Statement stmt;
    int rc = stmt.prepare(db, LOG_INSERT);
    if (rc != SQL_OK) return rc;
    if ((rc = sql_bind_int64(stmt.get(), 1, (int64_t)time)) != SQL_OK) return rc;
    if ((rc = sql_bind_int(stmt.get(), 2, mainType)) != SQL_OK) return rc;
    if ((rc = sql_bind_int(stmt.get(), 3, subType)) != SQL_OK) return rc;
    if ((rc = sql_bind_text(stmt.get(), 4, detail)) != SQL_OK) return rc;
    rc = sql_stmt_step(stmt.get());
    return rc == SQL_DONE ? SQL_OK : rc;
}

/* Copies the rows of the old database into the open one, oldest first, each with its source, until the
 * count passes the row limit. Rows that cannot be read or stored are left behind. Lock held. */
static void copy_old_rows(HSQLITE db)
{
    HSQLITE old = nullptr;
    if (sql_open(LOG_DB_BACKUP, &old) != SQL_OK) return;
    char select[96];
    snprintf(select, sizeof(select), "select time, main_type, sub_type, detail from %s;", LOG_TABLE);
    Statement rows;
    if (rows.prepare(old, select) == SQL_OK) {
        /* One transaction: one sync for the whole copy instead of one per row. */
        bool inTransaction = sql_excute(db, "begin;") == SQL_OK;
        int rc;
        while ((rc = sql_stmt_step(rows.get())) == SQL_ROW) {
            int time = 0, mainType = 0, subType = 0;
            char detail[kDetailSize];
            sql_column_int(rows.get(), 0, &time);
            sql_column_int(rows.get(), 1, &mainType);
            sql_column_int(rows.get(), 2, &subType);
            sql_column_text(rows.get(), 3, detail, sizeof(detail));
            if (insert_row(db, (uint32_t)time, mainType, subType, detail) != SQL_OK) continue;
            if (++g_dbinfo.curCount > kMaxRows) break;
        }
        if (rc != SQL_ROW && rc != SQL_DONE) log_warn("[Log]-> old log read up to a failure (%d)", rc);
        if (inTransaction && sql_excute(db, "commit;") != SQL_OK) {
            log_error("[Log]-> old rows not kept");
            sql_excute(db, "rollback;");
            g_dbinfo.curCount = 0;
        }
    }
    rows.release();
    sql_close(old);
}

/* Replaces the live database with the template and copies back what can be read of the old one.
 * Lock held; statements on the old handle must be freed before. */
static void rebuild_db(void)
{
    if (g_dbinfo.hsqlite) {
        sql_close(g_dbinfo.hsqlite);
        g_dbinfo.hsqlite = nullptr;
    }
    unlink(LOG_DB_BACKUP);
    run_file_command("mv %s %s", LOG_DB_PATH, LOG_DB_BACKUP);
    /* A journal left by the old file must not be played into the fresh copy. */
    unlink(LOG_DB_JOURNAL);
    run_file_command("cp -p %s %s", LOG_DB_TEMPLATE, LOG_DB_PATH);

    HSQLITE db = nullptr;
    if (sql_open(LOG_DB_PATH, &db) != SQL_OK) {
        log_error("[DB]---> {sqlite_conn}: fail!");
        g_dbinfo.initFlag = 0;
        return;
    }
    g_dbinfo.hsqlite = db;
    g_dbinfo.curCount = 0;
    sql_excute(db, LOG_CREATE_TABLE);
    copy_old_rows(db);
    unlink(LOG_DB_BACKUP);
}

/* Reads the row count into curCount. Lock held. */
static void reread_count(void)
{
    char text[64];
    snprintf(text, sizeof(text), "select count(*) from %s;", LOG_TABLE);
    Statement stmt;
    int rc = stmt.prepare(g_dbinfo.hsqlite, text);
    if (rc != SQL_OK) {
        stmt.release();
        if (is_damage(rc)) rebuild_db();
        return;
    }
    rc = sql_stmt_step(stmt.get());
    if (rc == SQL_ROW) {
        int count = 0;
        sql_column_int(stmt.get(), 0, &count);
        g_dbinfo.curCount = count;
    } else if (is_damage(rc)) {
        log_error("[Log]-> db is corrupt");
        stmt.release();
        rebuild_db();
    } else {
        log_warn("[Log]-> sql_stmt_step = %d", rc);
        g_dbinfo.curCount = 0;
    }
}

static bool over_limits(long long size) { return g_dbinfo.curCount > kMaxRows || size > kMaxBytes; }

/* Keeps the table below its limits; runs before every insert. */
static void trim_db(void)
{
    bool reread = false;
    if (over_limits(file_size(LOG_DB_PATH))) {
        DbLock guard;
        if (!g_dbinfo.initFlag || !g_dbinfo.hsqlite) return;
        long long size = file_size(LOG_DB_PATH);
        if (over_limits(size)) {
            log_warn("[Log]-> log is overwrite, g_dbinfo.curCount=%d,  dbSize=%lld", g_dbinfo.curCount.load(), size);
            char text[128];
            /* By row: the oldest rows are the first in row order; rows sharing their times are not older. */
            snprintf(text, sizeof(text), "delete from %s where rowid in (select rowid from %s order by rowid limit 0, %d);",
                     LOG_TABLE, LOG_TABLE, kTrimRows);
            if (sql_excute(g_dbinfo.hsqlite, text) != SQL_OK) {
                rebuild_db();
                return;
            }
            g_dbinfo.curCount -= kTrimRows;
            if (sql_excute(g_dbinfo.hsqlite, "VACUUM;") != SQL_OK) log_warn("[Log]-> VACUUM failed!");
            reread = true;
        }
    }
    if (g_dbinfo.curCount < 1) reread = true;
    if (reread) {
        DbLock guard;
        if (g_dbinfo.initFlag && g_dbinfo.hsqlite) reread_count();
    }
}

void convert_sub_desc(LOG_SUB_E subType, char* subDesc, int len)
{
    if (!subDesc || len <= 0) return;
    snprintf(subDesc, (size_t)len, "%s", sub_label((int)subType));
}

int fun_log_console_level(LOG_MAIN_E mainType)
{
    switch (mainType) {
    case MAIN_EX: return LOG_ERROR;
    case MAIN_WN: return LOG_WARN;
    case MAIN_OP: return LOG_INFO;
    default: return LOG_DEBUG;
    }
}

int fun_log_init(void)
{
    if (g_dbinfo.initFlag) return 0;
    std::call_once(g_lockOnce, [] { MUTEX_INIT(&g_dbinfo.lock); });
    DbLock guard;
    if (g_dbinfo.initFlag) return 0;
    if (access(LOG_DB_PATH, F_OK) != 0) run_file_command("cp -p %s %s", LOG_DB_TEMPLATE, LOG_DB_PATH);
    HSQLITE db = nullptr;
    if (sql_open(LOG_DB_PATH, &db) != SQL_OK) {
        log_error("[DB]---> {sqlite_conn}: fail!");
        return -1;
    }
    g_dbinfo.hsqlite = db;
    g_dbinfo.curCount = 0;
    g_dbinfo.initFlag = 1;
    /* The first statement: a file that is no database, or a damaged one, is rebuilt here. */
    if (is_damage(sql_excute(db, LOG_CREATE_TABLE))) rebuild_db();
    return g_dbinfo.initFlag ? 0 : -1;
}

int fun_log_deinit(void)
{
    if (!g_dbinfo.initFlag) return -1;
    g_dbinfo.initFlag = 0;
    DbLock guard;
    sql_close(g_dbinfo.hsqlite);
    g_dbinfo.hsqlite = nullptr;
    return 0;
}

int fun_log_set_level(LOG_MAIN_E level)
{
    g_dbinfo.logLevel = (int)level;
    return 0;
}

int fun_log_record(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* fmt, ...)
{
    if (!g_dbinfo.initFlag) return -1;
    if ((int)mainType > g_dbinfo.logLevel) return -1;

    char detail[kDetailSize] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(detail, sizeof(detail), fmt, ap);
        va_end(ap);
    }

    trim_db();

    AvTimespec now = {0, 0};
    av_get_time(&now);
    uint32_t time = (uint32_t)now.sec;

    DbLock guard;
    if (!g_dbinfo.initFlag || !g_dbinfo.hsqlite) return -1;
    int rc = insert_row(g_dbinfo.hsqlite, time, (int)mainType, (int)subType, detail);
    if (rc == SQL_OK) {
        g_dbinfo.curCount++;
    } else if (is_damage(rc)) {
        rebuild_db();
        if (g_dbinfo.initFlag && insert_row(g_dbinfo.hsqlite, time, MAIN_EX, SUB_ALL, LOG_RESTORED) == SQL_OK) {
            g_dbinfo.curCount++;
        }
    }
    return 0;
}

static int integrity_row(void* arg, int argc, char** argv, char** cols)
{
    if (argc < 1 || !argv[0] || strcmp(argv[0], "ok") != 0) *(int*)arg = 1;
    return 0;
}

int fun_log_check_db(void)
{
    if (!g_dbinfo.initFlag) return -1;
    DbLock guard;
    if (!g_dbinfo.initFlag || !g_dbinfo.hsqlite) return -1;

    long long size = file_size(LOG_DB_PATH);
    if (size > kCheckMaxBytes) {
        log_warn("[Log]-> Log db is too big(%lld)", size);
        rebuild_db();
        return -1;
    }
    int failed = 0;
    int rc = sql_execute_callback(g_dbinfo.hsqlite, "PRAGMA integrity_check;", integrity_row, &failed);
    if (rc != SQL_OK || failed) {
        log_error("[Log]-> PRAGMA fail");
        rebuild_db();
        return -1;
    }
    if (sql_check_result_code(sql_excute(g_dbinfo.hsqlite, "VACUUM;")) != 0) {
        log_error("[Log]-> VACUUM fail");
        rebuild_db();
        return -1;
    }
    return 0;
}

/* " where time between a and b", or nothing without a time range. */
static std::string time_clause(const LogSearch& search)
{
    if (search.startTime == 0 && search.endTime == 0) return "";
    char text[64];
    snprintf(text, sizeof(text), " where time between %u and %u", search.startTime, search.endTime);
    return text;
}

/* Runs a query whose first row holds up to two integers. 0, else the failing result code (101 for no row).
 * A damaged database is rebuilt. Lock held. */
static int query_numbers(const std::string& text, long long* first, long long* second)
{
    Statement stmt;
    int rc = stmt.prepare(g_dbinfo.hsqlite, text.c_str());
    if (rc == SQL_OK) {
        rc = sql_stmt_step(stmt.get());
        if (rc == SQL_ROW) {
            char number[32];
            sql_column_text(stmt.get(), 0, number, sizeof(number));
            *first = atoll(number);
            if (second) {
                sql_column_text(stmt.get(), 1, number, sizeof(number));
                *second = atoll(number);
            }
            return SQL_OK;
        }
    }
    stmt.release();
    if (is_damage(rc)) rebuild_db();
    return rc == SQL_OK ? SQL_DONE : rc;
}

/* The count of the search's time range, before paging. */
static int count_range(const LogSearch& search, long long* count)
{
    return query_numbers("select count(*) from " + std::string(LOG_TABLE) + time_clause(search) + ";", count,
                         nullptr);
}

/* Lock held. The CSV rows of `select` appended to buf; false (with the reason printed) when they do not all
 * fit or the rows cannot all be read. */
static bool append_rows(const std::string& select, char* buf, int bufSize, int* offset, long long count)
{
    Statement stmt;
    int rc = stmt.prepare(g_dbinfo.hsqlite, select.c_str());
    if (rc == SQL_OK) {
        while ((rc = sql_stmt_step(stmt.get())) == SQL_ROW) {
            int time = 0, subType = 0;
            char detail[kDetailSize], date[kDateSize], label[kLabelSize], line[kLineSize];
            sql_column_int(stmt.get(), 0, &time);
            sql_column_int(stmt.get(), 2, &subType);
            sql_column_text(stmt.get(), 3, detail, sizeof(detail));
            date[0] = '\0';
            av_time_to_string_date((uint32_t)time, date, sizeof(date));
            /* Any number may stand in the file: labelled as a number, never made a source it is not. */
            snprintf(label, sizeof(label), "%s", sub_label(subType));
            int len = snprintf(line, sizeof(line), "%s,%s,%s\n", date, label, detail);
            if (len < 0 || len >= (int)sizeof(line) || len >= bufSize - *offset) {
                log_error("log export buffer is full, break! bufSize: %d, offset: %d, tmpOffset: %d, count: %lld, "
                          "tmpLogBuf: %s", bufSize, *offset, len, count, line);
                return false;
            }
            memcpy(buf + *offset, line, (size_t)len + 1);
            *offset += len;
        }
    }
    if (rc == SQL_DONE) return true;
    log_error("[Log]-> export query failed (%d)", rc);
    stmt.release();
    if (is_damage(rc)) rebuild_db();
    return false;
}

char* fun_log_export(LogSearch search, int* dateLen)
{
    if (!g_dbinfo.initFlag || !dateLen) return nullptr;
    /* The device line comes from the configuration store, read before the log's lock is taken. */
    SysInfo sys;
    memset(&sys, 0, sizeof(sys));
    fun_ini_get_sys(&sys);
    char device[sizeof(sys.mac) + sizeof(sys.software) + 4];
    snprintf(device, sizeof(device), "%s,%s\n", sys.mac, sys.software);

    DbLock guard;
    if (!g_dbinfo.initFlag || !g_dbinfo.hsqlite) return nullptr;

    long long count = 0;
    if (count_range(search, &count) != SQL_OK) return nullptr;
    if (search.limit > 0 && count > search.limit) count = search.limit;

    if (count == 0) {
        char* buf = (char*)MEM_ALLOC(kEmptyExportSize);
        if (!buf) return nullptr;
        snprintf(buf, kEmptyExportSize, "%s", CSV_TITLE);
        *dateLen = (int)strlen(buf);
        return buf;
    }

    /* Unpaged exports run oldest first (table order), paged ones newest first. */
    std::string rows = " from " + std::string(LOG_TABLE) + time_clause(search);
    if (search.limit > 0) {
        char page[64];
        snprintf(page, sizeof(page), " order by time desc limit %d,%d", search.start, search.limit);
        rows += page;
    }

    /* The buffer holds every selected row: the fixed fields at their longest plus the details' bytes. */
    long long selected = 0, detailBytes = 0;
    if (query_numbers("select count(*), cast(total(length(cast(detail as blob))) as integer) from (select detail" + rows + ");",
                      &selected, &detailBytes) != SQL_OK) {
        return nullptr;
    }
    long long perRow = (kDateSize - 1) + 1 + max_label_length() + 1 + 1;
    long long size = (long long)strlen(device) + (long long)strlen(CSV_TITLE) + selected * perRow + detailBytes + 1;
    if (size > 0x7fffffffLL) {
        log_error("[Log]-> export of %lld rows too large (%lld bytes)", selected, size);
        return nullptr;
    }
    char* buf = (char*)MEM_ALLOC((size_t)size);
    if (!buf) {
        log_error("[Log]-> no memory for an export of %lld bytes", size);
        return nullptr;
    }
    int offset = snprintf(buf, (size_t)size, "%s%s", device, CSV_TITLE);
    if (!append_rows("select time, main_type, sub_type, detail" + rows + ";", buf, (int)size, &offset, count)) {
        MEM_FREE(buf);
        return nullptr;
    }
    *dateLen = offset;
    return buf;
}

int fun_log_search(LogSearch search, int* count, char* logBuf, int bufSize)
{
    if (!g_dbinfo.initFlag || !count) return -1;
    if (logBuf && bufSize > 0) logBuf[0] = '\0';
    DbLock guard;
    if (!g_dbinfo.initFlag || !g_dbinfo.hsqlite) return -1;
    long long n = 0;
    int rc = count_range(search, &n);
    *count = (int)n;
    return rc == SQL_OK ? 0 : -1;
}

void fun_log_report(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* file, const char* function, int line,
                    const char* fmt, ...)
{
    char detail[kDetailSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(detail, sizeof(detail), fmt, ap);
    va_end(ap);

    char label[32];
    convert_sub_desc(subType, label, sizeof(label));
    log_log(fun_log_console_level(mainType), file, function, line, LOG_COLOR_CYAN "[%s] %s" LOG_COLOR_RESET, label,
            detail);
    fun_log_record(mainType, subType, "%s", detail);
}
