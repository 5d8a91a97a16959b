/* Picture index: the table "snapshot" in /mnt/mmc/index.db, one row per picture, and every statement on it;
 * the regular check with its backup, the repair from the backup and the rebuild from the card's files.
 *
 * Names, paths and blobs are bound parameters; integers the store chooses are formatted into the text.
 * Every use of the handle is under sqlMutex; a repair starts only after the failing operation released it,
 * and one repair runs at a time (a repair needed inside a rebuild is not nested).
 *
 * A second table, "pending", holds the row of each picture whose file is being written: an index opened
 * after a crash gives a complete file its row and removes a partial one, so the card and the index agree. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_thread.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage_internal.h"
#include "fun_storage_sd.h"
#include "sql_db.h"

namespace {

// Keeps the picture index usable through crashes and damage. After storage_index_init has made the
// lock and fun_storage_open_sqlite has set the shared handle, each operation takes the lock,
// checks the handle, runs its statement and turns the result code into its answer. A damage code
// met by most operations leads to db_recover, which puts the backup in place or has
// restore_from_card build a new index. fun_storage_check_db makes that backup after a check
// without failures. The column order of the tables matters, because "select *" rows are read by
// position.
const char kCreate[] =
    "create table if not exists snapshot(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL, "
    "finfo BLOB, bUpload INT DEFAULT 0);"
    "create table if not exists pending(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL, "
    "finfo BLOB);"
    "create index if not exists snapshot_key on snapshot(path, name);"
    "create index if not exists snapshot_time on snapshot(time);";
// The parameter order is the one bind_row uses; bUpload is left out, so a new row starts with the
// default 0 and counts as not uploaded.
const char kInsert[] = "insert into snapshot(name, size, time, type, path, finfo) values(?, ?, ?, ?, ?, ?);";
const char kPendingInsert[] = "insert into pending(name, size, time, type, path, finfo) values(?, ?, ?, ?, ?, ?);";
// SQLite names its rollback journal after the database file, so this path has to change together
// with STORAGE_INDEX_DB.
const char kJournal[] = "/mnt/mmc/index.db-journal";
// Bounds the memory one upload list can take; rows beyond it stay at bUpload 0 and are found by a
// later search.
const int kUploadListMax = 1500;
// Bounds the files removed while the lock is held and the length of the id list in the delete
// statement.
const int kRecycleMax = 1000;
/* The integer columns a caller may set. */
const char* const kUpdatable[] = {"bUpload"};

// sqlMutex guards sql and bRestore. lockReady tells whether the mutex exists, so it has to be read
// before locking. repairing is atomic because it is taken and given back without the mutex.
typedef struct {
    AvMutex sqlMutex;
    HSQLITE sql;
    AV_BOOL bRestore;
    bool lockReady;
    std::atomic<bool> repairing;
} StorageConfig;

StorageConfig g_storageInfo;

// Frees the statement at the end of its scope. Declare it after the SqlLock or in an inner block,
// so that it goes while the lock is held and before a repair closes the handle.
struct Stmt {
    HSQLSTMT s = nullptr;
    ~Stmt() { sql_stmt_free(s); }
};

/* The index lock, released early with unlock(). */
struct SqlLock {
    bool held = true;
    SqlLock() { MUTEX_LOCK(&g_storageInfo.sqlMutex); }
    void unlock()
    {
        // held makes a second unlock do nothing, so the destructor does not release the mutex
        // again after an early unlock().
        if (held) MUTEX_UNLOCK(&g_storageInfo.sqlMutex);
        held = false;
    }
    ~SqlLock() { unlock(); }
};

// Only this class of result starts a repair; other failures are returned to the caller and leave
// the index file alone.
bool is_damage(int rc) { return sql_check_result_code(rc) == -1; }

/* Cyan line and event record of a failure that met a damaged database. */
void report_damage(const char* what, int rc) { LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "%s(%d)", what, rc); }

/* Runs a fixed shell line on the store's own paths and records it. */
void run_file_command(const char* format, const char* a, const char* b)
{
    char line[160];
    snprintf(line, sizeof line, format, a, b);
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "%s", line);
    av_system(line);
}

/* Rows changed by the last statement on db, or -1. */
int last_changes(HSQLITE db)
{
    Stmt st;
    int n = 0;
    // SQLite keeps this count per connection and the next write replaces it, so ask under the same
    // lock as the statement it belongs to.
    if (sql_prepare(db, "select changes();", &st.s) != SQL_OK || sql_stmt_step(st.s) != SQL_ROW ||
        sql_column_int(st.s, 0, &n) != 0)
        return -1;
    return n;
}

/* A text column that must fit a field of STORAGE_FIELD_SIZE: false when it is missing or longer. */
bool read_field(HSQLSTMT st, int column, char* out)
{
    // One character larger than the field: a text of exactly STORAGE_FIELD_SIZE characters is then
    // seen at its full length and refused, where a buffer of the field's size could only show it
    // cut.
    char text[STORAGE_FIELD_SIZE + 1];
    if (sql_column_text(st, column, text, sizeof text) != 0 || strlen(text) >= STORAGE_FIELD_SIZE) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, text, strlen(text) + 1);
    return true;
}

/* Reads a row of "select *" into the item's fields (the list link is left alone). */
bool read_item(HSQLSTMT st, SqlItem* item)
{
    // Collected in a local row first, so a refused row leaves the caller's item unchanged. The
    // copy below goes field by field because copying the whole struct would overwrite the item's
    // list node.
    SqlItem row;
    memset(&row, 0, sizeof row);
    int type = 0;
    if (!read_field(st, 0, row.name) || !read_field(st, 4, row.path)) {
        log_warn("[Storage] index row with a name or path too long for its field skipped");
        return false;
    }
    sql_column_int(st, 1, &row.size);
    sql_column_int(st, 2, &row.time);
    sql_column_int(st, 3, &type);
    row.type = (SnapType)type;
    // A blob shorter than the field leaves zeros behind it, from the memset above.
    sql_column_blob(st, 5, row.data, sizeof row.data);
    memcpy(item->path, row.path, sizeof row.path);
    memcpy(item->name, row.name, sizeof row.name);
    memcpy(item->data, row.data, sizeof row.data);
    item->time = row.time;
    item->type = row.type;
    item->size = row.size;
    return true;
}

// Binds the six values in the order shared by kInsert and kPendingInsert, and stops at the first
// failure with its code.
int bind_row(HSQLSTMT st, const char* name, int size, int time, int type, const char* path, const void* blob,
             int blobSize)
{
    int rc;
    if ((rc = sql_bind_text(st, 1, name)) != SQL_OK || (rc = sql_bind_int(st, 2, size)) != SQL_OK ||
        (rc = sql_bind_int(st, 3, time)) != SQL_OK || (rc = sql_bind_int(st, 4, type)) != SQL_OK ||
        (rc = sql_bind_text(st, 5, path)) != SQL_OK)
        return rc;
    // A null pointer or a size below 1 is bound as an empty value, so pictures without extra data
    // can be indexed too.
    return sql_bind_blob(st, 6, blob && blobSize > 0 ? blob : nullptr, blob && blobSize > 0 ? blobSize : 0);
}

/* Prepares, binds name and path as parameters 1 and 2, runs. The result code (SQL_DONE on success). */
int run_keyed(HSQLITE db, const char* text, const char* name, const char* path)
{
    Stmt st;
    int rc = sql_prepare(db, text, &st.s);
    if (rc != SQL_OK) return rc;
    if ((rc = sql_bind_text(st.s, 1, name)) != SQL_OK || (rc = sql_bind_text(st.s, 2, path)) != SQL_OK) return rc;
    return sql_stmt_step(st.s);
}

// The list head has to be initialised even for an empty result, because
// fun_storage_search_end_sqlite walks it.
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
    // Stopping at max or on a cleared flag ends in SQL_DONE, just like running out of rows, so a
    // partial list counts as success. The flag is read again before each row.
    while ((max < 0 || result->curCnt < max) && (!keepGoing || *keepGoing)) {
        rc = sql_stmt_step(st);
        if (rc != SQL_ROW) return rc;
        SqlItem* item = static_cast<SqlItem*>(MEM_CALLOC(sizeof(SqlItem)));
        if (!item) return SQL_ERROR;
        if (!read_item(st, item)) {
            MEM_FREE(item);
            // A skipped row does not count towards max: with max 3 and one unreadable row, three
            // later or earlier readable rows are still collected.
            continue;
        }
        av_dlist_add_tail(&result->list, &item->node);
        result->curCnt++;
    }
    return SQL_DONE;
}

/* ---- Pictures a crash left half-saved (under the lock, on an index just opened) ---- */

struct PendingRow {
    std::string name, path;
    int size, time, type;
    unsigned char blob[32];
    int blobSize;
};

void finish_pending(HSQLITE db)
{
    // The rows are read into memory first, so the select is finished before the loop below writes
    // to the same database.
    std::vector<PendingRow> rows;
    {
        Stmt st;
        if (sql_prepare(db, "select name, size, time, type, path, finfo from pending;", &st.s) != SQL_OK) return;
        while (sql_stmt_step(st.s) == SQL_ROW) {
            PendingRow row;
            char name[STORAGE_FIELD_SIZE + 1], path[STORAGE_FIELD_SIZE + 1];
            sql_column_text(st.s, 0, name, sizeof name);
            sql_column_text(st.s, 4, path, sizeof path);
            row.name = name;
            row.path = path;
            sql_column_int(st.s, 1, &row.size);
            sql_column_int(st.s, 2, &row.time);
            sql_column_int(st.s, 3, &row.type);
            memset(row.blob, 0, sizeof row.blob);
            row.blobSize = sql_column_blob(st.s, 5, row.blob, sizeof row.blob);
            rows.push_back(row);
        }
    }
    for (const PendingRow& row : rows) {
        char file[STORAGE_PATH_MAX + 1];
        // These names lead to an unlink, so a row that is not a day directory with a picture name
        // of the store's own form touches no file.
        if (!storage_is_day_dir(row.path.c_str()) || !storage_is_picture_name(row.name.c_str()) ||
            !storage_card_file(row.path.c_str(), row.name.c_str(), file, sizeof file))
            continue;
        Stmt has;
        int n = 0;
        // A failing lookup returns before the final delete, so the pending rows are kept for the
        // next open.
        if (sql_prepare(db, "select count(*) from snapshot where name=? and path=?;", &has.s) != SQL_OK ||
            sql_bind_text(has.s, 1, row.name.c_str()) != SQL_OK || sql_bind_text(has.s, 2, row.path.c_str()) != SQL_OK ||
            sql_stmt_step(has.s) != SQL_ROW || sql_column_int(has.s, 0, &n) != 0)
            return;
        // The stop came after the picture got its row but before its pending row was removed; a
        // second row would list it twice.
        if (n > 0) continue;
        struct stat st;
        // The size tells whole from partial: a row saying 48213 bytes accepts a file of 48213
        // bytes, while one of 20480 is removed. A missing file also takes the else branch, where
        // unlink fails silently.
        if (stat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == row.size && row.size > 0) {
            Stmt ins;
            if (sql_prepare(db, kInsert, &ins.s) == SQL_OK &&
                bind_row(ins.s, row.name.c_str(), row.size, row.time, row.type, row.path.c_str(), row.blob,
                         row.blobSize) == SQL_OK &&
                sql_stmt_step(ins.s) == SQL_DONE)
                log_info("{Storage} -> %s completed after a stop", file);
        } else {
            if (unlink(file) == 0) log_info("{Storage} -> %s left half-written, removed", file);
            storage_remove_empty_dir(row.path.c_str());
        }
    }
    // Empties the table in one go, including rows the name check passed over, so they do not come
    // back at each open.
    sql_excute(db, "delete from pending;");
}

/* ---- Statements with damage handling ---- */

int run_update(SqlItem* item, const char* entry, int value, int* damage)
{
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    char text[96];
    // A column name cannot be a bound parameter, so entry becomes part of the statement. The
    // caller must have matched it against kUpdatable.
    snprintf(text, sizeof text, "update snapshot set %s=%d where name=? and path=?;", entry, value);
    int rc = run_keyed(info.sql, text, item->name, item->path);
    if (rc != SQL_DONE) {
        if (is_damage(rc)) *damage = rc;
        return -1;
    }
    return last_changes(info.sql) > 0 ? 0 : -1;
}

/* The rebuild itself; the caller holds the repair flag. */
int restore_from_card(void)
{
    StorageConfig& info = g_storageInfo;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore db from jpg file");
    {
        SqlLock lock;
        sql_close(info.sql);
        // Has to be null before the open below: fun_storage_open_sqlite returns 0 at once when a
        // handle is set and would not create the new file.
        info.sql = nullptr;
        unlink(STORAGE_INDEX_DB);
        unlink(kJournal);
        // Set in the same locked stretch that drops the handle. storage_index_ready then answers
        // false for the whole rebuild, even once the new, still incomplete index is open.
        info.bRestore = AV_TRUE;
    }
    if (!fun_sd_is_mounted() || fun_storage_open_sqlite(STORAGE_INDEX_DB) != 0) {
        log_error("restore db from jpg file fail");
        SqlLock lock;
        info.bRestore = AV_FALSE;
        return -1;
    }
    // Runs without the lock, since fun_storage_insert_sqlite takes it for each row. Damage met
    // during the walk finds the repair flag taken, so db_recover returns 0 and does not start
    // over.
    fun_storage_traverse_dir(STORAGE_ROOT);
    {
        SqlLock lock;
        info.bRestore = AV_FALSE;
    }
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore success");
    fun_ini_set_storage_recover(0);
    return 0;
}

bool take_repair(void)
{
    bool expected = false;
    // Test and set are one atomic step, so of two threads that meet damage together only one
    // repairs. Whoever gets true must call give_repair on each way out.
    if (g_storageInfo.repairing.compare_exchange_strong(expected, true)) return true;
    log_warn("[Storage] a repair of the index runs already");
    return false;
}

void give_repair(void) { g_storageInfo.repairing = false; }

}  // namespace

/* ---- Inside the store ---- */

int storage_index_init(void)
{
    StorageConfig& info = g_storageInfo;
    // A second call must not initialise a mutex that may be in use.
    if (info.lockReady) return 0;
    MUTEX_INIT(&info.sqlMutex);
    info.sql = nullptr;
    info.bRestore = AV_FALSE;
    info.lockReady = true;
    return 0;
}

int storage_index_deinit(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady) return 0;
    // Closing needs both the mutex and lockReady, so it comes before the flag is cleared and the
    // mutex destroyed. No other thread may still be using the index at this point.
    fun_storage_close_sqlite();
    info.lockReady = false;
    MUTEX_DESTROY(&info.sqlMutex);
    return 0;
}

bool storage_index_ready(void)
{
    if (!g_storageInfo.lockReady) return false;
    SqlLock lock;
    return g_storageInfo.sql && !g_storageInfo.bRestore;
}

// Returns 0 or a non-zero result code, so the caller can see why it failed. The row must be in
// place before the file is written, otherwise finish_pending knows nothing of a partial file.
int storage_pending_add(const char* path, const char* name, int picSize, int time, SnapType type,
                        const unsigned char blob[32])
{
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return SQL_ERROR;
    Stmt st;
    int rc = sql_prepare(info.sql, kPendingInsert, &st.s);
    if (rc == SQL_OK) rc = bind_row(st.s, name, picSize, time, type, path, blob, 32);
    if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    if (rc == SQL_DONE) return 0;
    // Freed by hand because db_recover closes the handle the statement belongs to. The null
    // afterwards keeps the destructor from freeing it twice.
    sql_stmt_free(st.s);
    st.s = nullptr;
    lock.unlock();
    if (is_damage(rc)) {
        report_damage("Db is bad", rc);
        db_recover();
    }
    // SQL_OK here would mean the insert did not finish, so it is turned into an error and not
    // passed on as success.
    return rc ? rc : SQL_ERROR;
}

void storage_pending_done(const char* path, const char* name, bool saved)
{
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return;
    run_keyed(info.sql, "delete from pending where name=? and path=?;", name, path);
    // A picture that was not saved also loses its index row, in case one was already inserted.
    if (!saved) run_keyed(info.sql, "delete from snapshot where name=? and path=?;", name, path);
}

/* ---- Interface ---- */

int fun_storage_open_sqlite(const char* path)
{
    StorageConfig& info = g_storageInfo;
    if (!path || !info.lockReady) return -1;
    SqlLock lock;
    // An open index stays as it is, whatever path is asked for; close it first to change files.
    if (info.sql) return 0;
    HSQLITE db = nullptr;
    if (sql_open(path, &db) != SQL_OK) {
        lock.unlock();
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Open %s fail", path);
        return -1;
    }
    // Each statement says "if not exists", so this runs on every open: it creates the tables in a
    // new file and changes nothing in a complete one.
    if (sql_excute(db, kCreate) != SQL_OK) {
        sql_close(db);
        lock.unlock();
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Format %s fail", path);
        return -1;
    }
    info.sql = db;
    // Runs before the lock is released, so no other thread sees the index while crash leftovers
    // are still being sorted out.
    finish_pending(db);
    return 0;
}

int fun_storage_close_sqlite(void)
{
    if (!g_storageInfo.lockReady) return 0;
    SqlLock lock;
    sql_close(g_storageInfo.sql);
    g_storageInfo.sql = nullptr;
    return 0;
}

int fun_storage_insert_sqlite(const char* path, char* name, int picSize, int time, SnapType type, void* data,
                              int dataSize)
{
    if (!path || !name) return -1;
    // Refused on the way in because read_item would skip such a row on each search, leaving a
    // picture that can be neither listed nor uploaded.
    if (strlen(path) >= STORAGE_FIELD_SIZE || strlen(name) >= STORAGE_FIELD_SIZE) {
        log_warn("[Storage] %s/%s: path or name longer than %d characters, not indexed", path, name,
                 STORAGE_FIELD_SIZE - 1);
        return -1;
    }
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady) return -1;
    SqlLock lock;
    if (!info.sql) return -1;
    int rc;
    {
        // The block frees the statement before the repair below closes the handle.
        Stmt st;
        rc = sql_prepare(info.sql, kInsert, &st.s);
        if (rc == SQL_OK) rc = bind_row(st.s, name, picSize, time, type, path, data, dataSize);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    }
    if (rc == SQL_DONE) return 0;
    lock.unlock();
    if (is_damage(rc)) {
        report_damage("Db is bad", rc);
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
    report_damage("Update fail", damage);
    // Only 1 means the backup is in place and open, so only then is the update tried again, once.
    // After a rebuild, or while another thread repairs, the answer is -1.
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
    // Asked before the file is touched: with the index closed or being rebuilt, the file would go
    // while its row could not be removed.
    if (!storage_index_ready()) return -1;
    /* The file first: a row without its file is found by the upload, a file without a row never. */
    if (unlink(file) != 0 && errno != ENOENT) {
        log_error("[Storage] remove %s: %s", file, strerror(errno));
        return -1;
    }
    storage_remove_empty_dir(item->path);
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    // Checked again because the lock was free since storage_index_ready, and a repair may have
    // closed the handle in between.
    if (!info.sql) return -1;
    int rc = run_keyed(info.sql, "delete from snapshot where name=? and path=?;", item->name, item->path);
    // Read before the unlock, while the delete is still the last write on this handle.
    int changed = rc == SQL_DONE ? last_changes(info.sql) : -1;
    lock.unlock();
    if (is_damage(rc)) {
        report_damage("Delete fail", rc);
        db_recover();
    }
    return changed > 0 ? 0 : -1;
}

int fun_storage_get_one_item(SqlItem* item)
{
    if (!item || !g_storageInfo.lockReady) return -1;
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    char text[96];
    snprintf(text, sizeof text, "select * from snapshot where bUpload=%d limit 0, 1;", 0);
    int rc;
    {
        Stmt st;
        rc = sql_prepare(info.sql, text, &st.s);
        if (rc == SQL_OK) rc = sql_stmt_step(st.s);
        if (rc == SQL_ROW) return read_item(st.s, item) ? 0 : -1;
    }
    // No waiting picture also gives 0 and leaves the item unchanged, so the caller has to clear it
    // beforehand to tell the two cases apart.
    if (rc == SQL_DONE) return 0;
    lock.unlock();
    if (is_damage(rc)) {
        report_damage("Get item fail", rc);
        db_recover();
    }
    return -1;
}

// Returns one page, newest first, with totalCnt counting all matches and not just the page. The
// caller frees the result with fun_storage_search_end_sqlite. Null stands for a failure; no match
// gives an empty list.
SqlResult* fun_storage_search_begin_sqlite(int startTime, int endTime, SnapType type, int start, int limit)
{
    if (!g_storageInfo.lockReady) return nullptr;
    if (start < 0) start = 0;
    if (limit < 0) limit = 0;
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return nullptr;
    SqlResult* result = new_result();
    if (!result) return nullptr;
    char filter[128], text[256];
    // type is a bit mask: 3 finds rows of type 1, 2 and 3, and a row of type 0 is never found.
    // Both time limits are included.
    snprintf(filter, sizeof filter, "where (type & %d) != 0 and time >= %d and time <= %d", (int)type, startTime,
             endTime);
    const char* failure = nullptr;
    int rc;
    {
        Stmt st;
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
        Stmt st;
        // SQLite reads "limit a, b" as skip a, return b: start 20 with limit 10 gives the 21st to
        // 30th newest.
        snprintf(text, sizeof text, "select * from snapshot %s order by time desc limit %d, %d;", filter, start, limit);
        rc = sql_prepare(info.sql, text, &st.s);
        if (rc == SQL_OK) rc = collect_rows(st.s, result, -1, nullptr);
        if (rc != SQL_DONE) failure = "Query fail";
    }
    lock.unlock();
    // From here the lock is free and both statements are gone, as db_recover needs; the partly
    // filled result is released first.
    if (failure) {
        fun_storage_search_end_sqlite(result);
        if (is_damage(rc)) {
            report_damage(failure, rc);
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
    // The safe form fetches the next node beforehand, because each item is freed inside the loop.
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &result->list)
    {
        av_dlist_del(pos);
        MEM_FREE(AV_DLIST_ENTRY(pos, SqlItem, node));
    }
    MEM_FREE(result);
}

// Lists the pictures not yet uploaded, oldest first. Clearing *isUploading from another thread
// ends the reading early, and the rows read so far are returned.
SqlResult* fun_storage_search_upload_begin(unsigned char* isUploading)
{
    if (!isUploading || !g_storageInfo.lockReady) return nullptr;
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return nullptr;
    SqlResult* result = new_result();
    if (!result) return nullptr;
    char text[96];
    snprintf(text, sizeof text, "select * from snapshot where bUpload=%d order by time ;", 0);
    Stmt st;
    int rc = sql_prepare(info.sql, text, &st.s);
    if (rc == SQL_OK) rc = collect_rows(st.s, result, kUploadListMax, isUploading);
    if (rc != SQL_DONE) {
        fun_storage_search_end_sqlite(result);
        return nullptr;
    }
    return result;
}

// Removes up to num of the oldest pictures, files and rows, and holds the lock throughout. A
// return of 0 does not say how many went; it may have been none.
int fun_storage_recycle_jpg(int num)
{
    if (!g_storageInfo.lockReady) return -1;
    if (num <= 0) return 0;
    if (num > kRecycleMax) num = kRecycleMax;
    SqlLock lock;
    StorageConfig& info = g_storageInfo;
    if (!info.sql) return -1;
    struct Old {
        int rowid;
        char name[STORAGE_FIELD_SIZE];
        char path[STORAGE_FIELD_SIZE];
    };
    std::vector<Old> rows;
    char text[96];
    snprintf(text, sizeof text, "select rowid, name, path from snapshot order by time limit 0, %d;", num);
    int rc;
    {
        Stmt st;
        rc = sql_prepare(info.sql, text, &st.s);
        while (rc == SQL_OK && (rc = sql_stmt_step(st.s)) == SQL_ROW) {
            Old row;
            int id = 0;
            // Set back to SQL_OK so the loop goes on, also after the continue below. A complete
            // read leaves the loop with SQL_DONE, which the check after it expects.
            rc = SQL_OK;
            if (sql_column_int(st.s, 0, &id) != 0 || !read_field(st.s, 1, row.name) || !read_field(st.s, 2, row.path))
                continue;
            row.rowid = id;
            rows.push_back(row);
        }
    }
    if (rc != SQL_DONE) {
        lock.unlock();
        if (is_damage(rc)) {
            report_damage("Query fail", rc);
            db_recover();
        }
        return -1;
    }
    /* Only pictures the store named itself go; a row goes with its file. */
    std::string ids;
    int skipped = 0;
    for (const Old& row : rows) {
        char file[STORAGE_PATH_MAX + 1];
        if (!storage_is_day_dir(row.path) || !storage_is_picture_name(row.name) ||
            !storage_card_file(row.path, row.name, file, sizeof file)) {
            skipped++;
            continue;
        }
        if (unlink(file) != 0 && errno != ENOENT) {
            log_error("[Storage] recycle %s: %s", file, strerror(errno));
            // The row stays out of the id list, so a picture whose file could not be removed keeps
            // its row and is tried again next time.
            continue;
        }
        storage_remove_empty_dir(row.path);
        // Rows 4 and 9 give "4,9" and so "delete from snapshot where rowid in (4,9);". The ids are
        // integers from the database, so the text needs no quoting.
        ids += (ids.empty() ? "" : ",") + std::to_string(row.rowid);
    }
    if (skipped) log_warn("[Storage] recycle: %d row(s) not of the store's own pictures left alone", skipped);
    if (ids.empty()) return 0;
    std::string del = "delete from snapshot where rowid in (" + ids + ");";
    rc = sql_excute(info.sql, del.c_str());
    /* A full card may have lacked room for the journal; the removed files made some. */
    if (rc != SQL_OK && !is_damage(rc)) rc = sql_excute(info.sql, del.c_str());
    lock.unlock();
    if (rc == SQL_OK) return 0;
    if (is_damage(rc)) {
        report_damage("Delete fail", rc);
        db_recover();
    }
    return -1;
}

// integrity_check answers a single row "ok" for a sound database and otherwise one row per
// problem. Any other text clears the flag, and nothing sets it again.
static int check_row(void* arg, int argc, char** argv, char** cols)
{
    if (argc < 1 || !argv[0] || strcmp(argv[0], "ok") != 0) *static_cast<int*>(arg) = 0;
    return 0;
}

// Returns 0 in every case, also when nothing was checked or a repair followed; the outcome is only
// in the event log.
int fun_storage_check_db(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady || !fun_sd_is_mounted()) return 0;
    bool failed = false;
    {
        SqlLock lock;
        // A connection of its own, so the check reads the file afresh and the shared handle may be
        // closed. The lock still keeps the store's other statements out.
        HSQLITE check = nullptr;
        if (sql_open(STORAGE_INDEX_DB, &check) != SQL_OK) {
            LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Open %s fail", STORAGE_INDEX_DB);
            failed = true;
        } else {
            int ok = 1;
            int rc = sql_execute_callback(check, "PRAGMA integrity_check;", check_row, &ok);
            if (rc != SQL_OK || !ok) {
                LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "PRAGMA %s fail", STORAGE_INDEX_DB);
                failed = true;
            }
            Stmt st;
            char text[96];
            snprintf(text, sizeof text, "select * from snapshot where bUpload=%d order by time ;", 0);
            // Only prepared, not run: SQLite resolves the table and column names at this step,
            // which shows that the expected layout is there.
            rc = sql_check_result_code(sql_prepare(check, text, &st.s));
            if (rc != 0) {
                LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check %s fail(%d)", STORAGE_INDEX_DB, rc);
                failed = true;
            }
            // Freed here because the destructor would only run at the end of the block, after
            // check has been closed.
            sql_stmt_free(st.s);
            st.s = nullptr;
            // A failed VACUUM is only a warning: the file merely stays larger, and the backup is
            // still made.
            if (sql_excute(check, "VACUUM;") != SQL_OK) LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "VACUUM fail");
            sql_close(check);
        }
        /* Copied under the lock: no statement can be half-way through the file. */
        if (!failed) run_file_command("cp -f %s %s", STORAGE_INDEX_DB, STORAGE_BACKUP_DB);
    }
    if (failed) {
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check db fail");
        // Called after the block so that the lock is free, since db_recover takes it again.
        db_recover();
    }
    return 0;
}

int fun_storage_restore_db(void)
{
    if (!g_storageInfo.lockReady || !take_repair()) return -1;
    int rc = restore_from_card();
    give_repair();
    return rc;
}

// Returns 1 when the backup was put in place and opened, otherwise 0, which covers a rebuild, a
// missing card and a repair already running. Call it without the lock and with no statement left
// on the shared handle.
int db_recover(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady || !take_repair()) return 0;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Recover");
    SqlLock lock;
    sql_close(info.sql);
    info.sql = nullptr;
    // Without the card there is nothing to repair; the index simply stays closed until it is
    // opened again.
    if (!fun_sd_is_mounted()) {
        lock.unlock();
        give_repair();
        return 0;
    }
    run_file_command("rm %s%s", STORAGE_INDEX_DB, "");
    unlink(kJournal); /* a journal left beside would be played into the copy */
    if (access(STORAGE_BACKUP_DB, F_OK) != 0) {
        lock.unlock();
        // The lock was released first because the rebuild takes it itself; the repair flag stays
        // taken, so no second repair can slip in between.
        restore_from_card();
        give_repair();
        return 0;
    }
    // Moved, not copied: if this copy turns out damaged, the next repair finds no backup and
    // rebuilds from the files. The next check without failures makes a new one.
    run_file_command("mv %s %s", STORAGE_BACKUP_DB, STORAGE_INDEX_DB);
    // Notes that the index came from a backup, which may lack pictures taken after it was made.
    // restore_from_card sets the mark back to 0 once a rebuild is done.
    fun_ini_set_storage_recover(1);
    lock.unlock();
    int restored = 1;
    if (fun_storage_open_sqlite(STORAGE_INDEX_DB) != 0) {
        restore_from_card(); /* the copy is damaged too */
        restored = 0;
    }
    give_repair();
    return restored;
}
