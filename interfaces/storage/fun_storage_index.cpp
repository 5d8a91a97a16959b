/* Picture index: the table "snapshot" in /mnt/mmc/index.db, one row per picture, and the statements of the
 * store's operations on it (the check, repair, rebuild and recycling are in fun_storage_repair.cpp).
 *
 * Names, paths and blobs are bound parameters; integers the store chooses are formatted into the text.
 * Every use of the handle is under sqlMutex; a failing operation releases it before the repair starts.
 * A second table, "pending", holds the row of each picture whose file is being written (see
 * storage_pending_add). Indexes on the key, the time and the upload flag keep every statement off a scan
 * of the table: on 100,000 rows a statement is some microseconds of SQLite work (a search over a day of
 * pictures about half a millisecond); each change adds a commit, the larger cost on a card. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "av_log.h"
#include "av_mem.h"
#include "av_thread.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage_internal.h"
#include "fun_storage_sd.h"
#include "sql_db.h"

namespace {

const char kCreate[] =
    "create table if not exists snapshot(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL, "
    "finfo BLOB, bUpload INT DEFAULT 0);";
/* Not needed to read the index: an index of an older make on a write-protected card opens without them. */
const char kCreateExtras[] =
    "create table if not exists pending(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL, "
    "finfo BLOB);"
    "create index if not exists snapshot_key on snapshot(path, name);"
    "create index if not exists snapshot_time on snapshot(time, type);"
    "create index if not exists snapshot_upload on snapshot(bUpload);";
/* The columns of snapshot in their order: statements that select * read them by position. */
const char* const kColumns[] = {"name", "size", "time", "type", "path", "finfo", "bUpload"};
const char kPendingInsert[] = "insert into pending(name, size, time, type, path, finfo) values(?, ?, ?, ?, ?, ?);";
const int kUploadListMax = 1500;
/* The integer columns a caller may set. */
const char* const kUpdatable[] = {"bUpload"};

/* Rows changed by the last statement on db, or -1. */
int last_changes(HSQLITE db)
{
    StorageStmt st;
    int n = 0;
    if (sql_prepare(db, "select changes();", &st.s) != SQL_OK || sql_stmt_step(st.s) != SQL_ROW ||
        sql_column_int(st.s, 0, &n) != 0)
        return -1;
    return n;
}

/* Reads a row of "select *" into the item's fields (the list link is left alone). */
bool read_item(HSQLSTMT st, SqlItem* item)
{
    SqlItem row;
    memset(&row, 0, sizeof row);
    int type = 0;
    if (!storage_read_field(st, 0, row.name) || !storage_read_field(st, 4, row.path)) {
        log_warn("[Storage] index row with a name or path too long for its field skipped");
        return false;
    }
    sql_column_int(st, 1, &row.size);
    sql_column_int(st, 2, &row.time);
    sql_column_int(st, 3, &type);
    /* Any number may stand in a card's file: only the store's own types are made a SnapType. */
    row.type = type >= SNAP_UNKNOWN && type <= SNAP_ALL ? (SnapType)type : SNAP_UNKNOWN;
    sql_column_blob(st, 5, row.data, sizeof row.data);
    memcpy(item->path, row.path, sizeof row.path);
    memcpy(item->name, row.name, sizeof row.name);
    memcpy(item->data, row.data, sizeof row.data);
    item->time = row.time;
    item->type = row.type;
    item->size = row.size;
    return true;
}

SqlResult* new_result(void)
{
    SqlResult* result = static_cast<SqlResult*>(MEM_CALLOC(sizeof(SqlResult)));
    if (result) av_dlist_init(&result->list);
    return result;
}

/* Appends the rows of a prepared "select *" to the result, at most max (-1: all) while keepGoing allows. The
 * last step's result code. */
int collect_rows(HSQLSTMT st, SqlResult* result, int max, const unsigned char* keepGoing)
{
    int rc;
    while ((max < 0 || result->curCnt < max) && (!keepGoing || *keepGoing)) {
        rc = sql_stmt_step(st);
        if (rc != SQL_ROW) return rc;
        SqlItem* item = static_cast<SqlItem*>(MEM_CALLOC(sizeof(SqlItem)));
        if (!item) return SQL_ERROR;
        if (!read_item(st, item)) {
            MEM_FREE(item);
            continue;
        }
        av_dlist_add_tail(&result->list, &item->node);
        result->curCnt++;
    }
    return SQL_DONE;
}

/* ---- Statements with damage handling ---- */

int run_update(SqlItem* item, const char* entry, int value, int* damage)
{
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    char text[96];
    snprintf(text, sizeof text, "update snapshot set %s=%d where name=? and path=?;", entry, value);
    int rc = storage_run_keyed(info.sql, text, item->name, item->path);
    if (rc != SQL_DONE) {
        if (storage_is_damage(rc)) *damage = rc;
        return -1;
    }
    return last_changes(info.sql) > 0 ? 0 : -1;
}

}  // namespace

/* ---- Shared with fun_storage_repair.cpp ---- */

StorageConfig g_storageInfo;

bool storage_is_damage(int rc) { return sql_check_result_code(rc) == -1; }

void storage_report_damage(const char* what, int rc) { LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "%s(%d)", what, rc); }

/* A text column that must fit a field of STORAGE_FIELD_SIZE: false when it is missing or longer. */
bool storage_read_field(HSQLSTMT st, int column, char* out)
{
    char text[STORAGE_FIELD_SIZE + 1];
    if (sql_column_text(st, column, text, sizeof text) != 0 || strlen(text) >= STORAGE_FIELD_SIZE) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, text, strlen(text) + 1);
    return true;
}

int storage_bind_row(HSQLSTMT st, const char* name, int size, int time, int type, const char* path, const void* blob,
                     int blobSize)
{
    int rc;
    if ((rc = sql_bind_text(st, 1, name)) != SQL_OK || (rc = sql_bind_int(st, 2, size)) != SQL_OK ||
        (rc = sql_bind_int(st, 3, time)) != SQL_OK || (rc = sql_bind_int(st, 4, type)) != SQL_OK ||
        (rc = sql_bind_text(st, 5, path)) != SQL_OK)
        return rc;
    return sql_bind_blob(st, 6, blob && blobSize > 0 ? blob : nullptr, blob && blobSize > 0 ? blobSize : 0);
}

/* Prepares, binds name and path as parameters 1 and 2, runs. The result code (SQL_DONE on success). */
int storage_run_keyed(HSQLITE db, const char* text, const char* name, const char* path)
{
    StorageStmt st;
    int rc = sql_prepare(db, text, &st.s);
    if (rc != SQL_OK) return rc;
    if ((rc = sql_bind_text(st.s, 1, name)) != SQL_OK || (rc = sql_bind_text(st.s, 2, path)) != SQL_OK) return rc;
    return sql_stmt_step(st.s);
}

/* ---- Inside the store ---- */

int storage_index_init(void)
{
    StorageConfig& info = g_storageInfo;
    if (info.lockReady) return 0;
    /* The mutex outlives the service: a card event or a late caller that saw the service up must not find
     * it destroyed; after deinit they find lockReady clear, or no index, under the mutex. */
    if (!info.mutexMade) {
        MUTEX_INIT(&info.sqlMutex);
        info.mutexMade = true;
    }
    info.sql = nullptr;
    info.bRestore = AV_FALSE;
    info.lockReady = true;
    return 0;
}

int storage_index_deinit(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady) return 0;
    fun_storage_close_sqlite();
    info.lockReady = false;
    return 0;
}

bool storage_index_ready(void)
{
    if (!g_storageInfo.lockReady) return false;
    StorageSqlLock lock;
    return g_storageInfo.sql && !g_storageInfo.bRestore;
}

int storage_pending_add(const char* path, const char* name, int picSize, int time, SnapType type,
                        const unsigned char blob[32])
{
    if (!g_storageInfo.lockReady) return SQL_ERROR;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return SQL_ERROR;
    StorageStmt st;
    int rc = sql_prepare(info.sql, kPendingInsert, &st.s);
    if (rc == SQL_OK) rc = storage_bind_row(st.s, name, picSize, time, type, path, blob, 32);
    if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    if (rc == SQL_DONE) return 0;
    sql_stmt_free(st.s);
    st.s = nullptr;
    lock.unlock();
    if (storage_is_damage(rc)) {
        storage_report_damage("Db is bad", rc);
        db_recover();
    }
    return rc ? rc : SQL_ERROR;
}

int storage_index_add_saved(const char* path, const char* name, int picSize, int time, SnapType type,
                            const unsigned char blob[32])
{
    if (!g_storageInfo.lockReady) return -1;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    int rc = sql_excute(info.sql, "begin;");
    if (rc == SQL_OK) {
        StorageStmt st;
        rc = sql_prepare(info.sql, STORAGE_INSERT_SQL, &st.s);
        if (rc == SQL_OK) rc = storage_bind_row(st.s, name, picSize, time, type, path, blob, 32);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    }
    if (rc == SQL_DONE) rc = storage_run_keyed(info.sql, "delete from pending where name=? and path=?;", name, path);
    if (rc == SQL_DONE) rc = sql_excute(info.sql, "commit;");
    if (rc == SQL_OK) return 0;
    sql_excute(info.sql, "rollback;");
    lock.unlock();
    if (storage_is_damage(rc)) {
        storage_report_damage("Db is bad", rc);
        db_recover();
    }
    return -1;
}

void storage_pending_undo(const char* path, const char* name)
{
    if (!g_storageInfo.lockReady) return;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return;
    storage_run_keyed(info.sql, "delete from pending where name=? and path=?;", name, path);
    storage_run_keyed(info.sql, "delete from snapshot where name=? and path=?;", name, path);
}

/* ---- Interface ---- */

int storage_create_tables(HSQLITE db, const char* path)
{
    if (sql_excute(db, kCreate) != SQL_OK || !storage_schema_sound(db)) return -1;
    int rc = sql_excute(db, kCreateExtras);
    if (rc != SQL_OK) log_warn("[Storage] %s: no save marks or lookup indexes (%d)", path, rc);
    return 0;
}

bool storage_schema_sound(HSQLITE db)
{
    StorageStmt st;
    char type[16] = "";
    if (sql_prepare(db, "select type from sqlite_master where lower(name)='snapshot';", &st.s) != SQL_OK ||
        sql_stmt_step(st.s) != SQL_ROW || sql_column_text(st.s, 0, type, sizeof type) != 0 ||
        strcmp(type, "table") != 0 || sql_stmt_step(st.s) != SQL_DONE) {
        log_warn("[Storage] the index's snapshot is no table");
        return false;
    }
    StorageStmt cols;
    if (sql_prepare(db, "select name from pragma_table_info('snapshot') order by cid;", &cols.s) != SQL_OK)
        return false;
    for (const char* column : kColumns) {
        char name[32] = "";
        if (sql_stmt_step(cols.s) != SQL_ROW || sql_column_text(cols.s, 0, name, sizeof name) != 0 ||
            strcasecmp(name, column) != 0) {
            log_warn("[Storage] the index's snapshot has not the index's columns");
            return false;
        }
    }
    return true;
}

int fun_storage_open_sqlite(const char* path)
{
    StorageConfig& info = g_storageInfo;
    if (!path || !info.lockReady) return -1;
    StorageSqlLock lock;
    if (info.sql) return 0;
    HSQLITE db = nullptr;
    if (sql_open(path, &db) != SQL_OK) {
        lock.unlock();
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Open %s fail", path);
        return -1;
    }
    if (storage_create_tables(db, path) != 0) {
        sql_close(db);
        lock.unlock();
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Format %s fail", path);
        return -1;
    }
    info.sql = db;
    storage_finish_pending(db);
    return 0;
}

int fun_storage_close_sqlite(void)
{
    if (!g_storageInfo.lockReady) return 0;
    StorageSqlLock lock;
    sql_close(g_storageInfo.sql);
    g_storageInfo.sql = nullptr;
    return 0;
}

int fun_storage_insert_sqlite(const char* path, char* name, int picSize, int time, SnapType type, void* data,
                              int dataSize)
{
    if (!path || !name) return -1;
    if (strlen(path) >= STORAGE_FIELD_SIZE || strlen(name) >= STORAGE_FIELD_SIZE) {
        log_warn("[Storage] %s/%s: path or name longer than %d characters, not indexed", path, name,
                 STORAGE_FIELD_SIZE - 1);
        return -1;
    }
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady) return -1;
    StorageSqlLock lock;
    if (!info.sql) return -1;
    int rc;
    {
        StorageStmt st;
        rc = sql_prepare(info.sql, STORAGE_INSERT_SQL, &st.s);
        if (rc == SQL_OK) rc = storage_bind_row(st.s, name, picSize, time, type, path, data, dataSize);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    }
    if (rc == SQL_DONE) return 0;
    lock.unlock();
    if (storage_is_damage(rc)) {
        storage_report_damage("Db is bad", rc);
        db_recover();
    }
    return -1;
}

int fun_storage_update_sqlite(SqlItem* item, char* entry, int value)
{
    if (!item || !entry || !g_storageInfo.lockReady) return -1;
    bool known = false;
    for (const char* column : kUpdatable) known = known || strcmp(column, entry) == 0;
    if (!known) {
        log_error("[Storage] update of column \"%s\" refused", entry);
        return -1;
    }
    int damage = 0;
    int rc = run_update(item, entry, value, &damage);
    if (!damage) return rc;
    storage_report_damage("Update fail", damage);
    if (db_recover() != 1) return -1;
    damage = 0;
    return run_update(item, entry, value, &damage);
}

int fun_storage_delete_sqlite(SqlItem* item)
{
    if (!item || !g_storageInfo.lockReady) return -1;
    char file[STORAGE_PATH_MAX + 1];
    if (!storage_card_file(item->path, item->name, file, sizeof file)) {
        log_error("[Storage] delete %s/%s refused: not a card file", item->path, item->name);
        return -1;
    }
    if (!storage_index_ready()) return -1;
    /* The file first: a row without its file is found by the upload, a file without a row never. */
    if (unlink(file) != 0 && errno != ENOENT) {
        log_error("[Storage] remove %s: %s", file, strerror(errno));
        return -1;
    }
    storage_remove_empty_dir(item->path);
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    int rc = storage_run_keyed(info.sql, "delete from snapshot where name=? and path=?;", item->name, item->path);
    int changed = rc == SQL_DONE ? last_changes(info.sql) : -1;
    lock.unlock();
    if (storage_is_damage(rc)) {
        storage_report_damage("Delete fail", rc);
        db_recover();
    }
    return changed > 0 ? 0 : -1;
}

int fun_storage_get_one_item(SqlItem* item)
{
    if (!item || !g_storageInfo.lockReady) return -1;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    char text[96];
    snprintf(text, sizeof text, "select * from snapshot where bUpload=%d limit 0, 1;", 0);
    int rc;
    {
        StorageStmt st;
        rc = sql_prepare(info.sql, text, &st.s);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
        if (rc == SQL_ROW) return read_item(st.s, item) ? 0 : -1;
    }
    if (rc == SQL_DONE) return 0;
    lock.unlock();
    if (storage_is_damage(rc)) {
        storage_report_damage("Get item fail", rc);
        db_recover();
    }
    return -1;
}

SqlResult* fun_storage_search_begin_sqlite(int startTime, int endTime, SnapType type, int start, int limit)
{
    if (!g_storageInfo.lockReady) return nullptr;
    if (start < 0) start = 0;
    if (limit < 0) limit = 0;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return nullptr;
    SqlResult* result = new_result();
    if (!result) return nullptr;
    char filter[128], text[256];
    snprintf(filter, sizeof filter, "where (type & %d) != 0 and time >= %d and time <= %d", (int)type, startTime,
             endTime);
    const char* failure = nullptr;
    int rc;
    {
        StorageStmt st;
        snprintf(text, sizeof text, "select count(*) from snapshot %s;", filter);
        rc = sql_prepare(info.sql, text, &st.s);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
        if (rc == SQL_ROW) {
            sql_column_int(st.s, 0, &result->totalCnt);
            rc = SQL_OK;
        } else {
            failure = "Select count fail";
        }
    }
    if (!failure) {
        StorageStmt st;
        snprintf(text, sizeof text, "select * from snapshot %s order by time desc limit %d, %d;", filter, start, limit);
        rc = sql_prepare(info.sql, text, &st.s);
        if (rc == SQL_OK) rc = collect_rows(st.s, result, -1, nullptr);
        if (rc != SQL_DONE) failure = "Query fail";
    }
    lock.unlock();
    if (failure) {
        fun_storage_search_end_sqlite(result);
        if (storage_is_damage(rc)) {
            storage_report_damage(failure, rc);
            db_recover();
        }
        return nullptr;
    }
    log_info("[Storage]--->totalCnt = %d\n", result->totalCnt);
    return result;
}

void fun_storage_search_end_sqlite(SqlResult* result)
{
    if (!result) return;
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &result->list)
    {
        av_dlist_del(pos);
        MEM_FREE(AV_DLIST_ENTRY(pos, SqlItem, node));
    }
    MEM_FREE(result);
}

SqlResult* fun_storage_search_upload_begin(unsigned char* isUploading)
{
    if (!isUploading || !g_storageInfo.lockReady) return nullptr;
    StorageSqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return nullptr;
    SqlResult* result = new_result();
    if (!result) return nullptr;
    char text[96];
    snprintf(text, sizeof text, "select * from snapshot where bUpload=%d order by time ;", 0);
    StorageStmt st;
    int rc = sql_prepare(info.sql, text, &st.s);
    if (rc == SQL_OK) rc = collect_rows(st.s, result, kUploadListMax, isUploading);
    if (rc != SQL_DONE) {
        fun_storage_search_end_sqlite(result);
        return nullptr;
    }
    return result;
}
