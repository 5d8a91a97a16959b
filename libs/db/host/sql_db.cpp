/* SQLite access layer on the system's SQLite 3. A handle carries the path it was opened with, which the
 * fault injection of db_test_hook.h (and the sandbox's slow steps, av_file.h) match. Every database is
 * opened with SQLite's defensive settings, since some come from a removable card. Statements run in
 * SQLite's autocommit mode unless the caller opens a transaction. */
#include "sql_db.h"

#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "av_file.h"
#include "av_log.h"
#include "sql_fail.h"

struct SqlDatabase {
    sqlite3* db;
    std::string path;
};

struct SqlStatement {
    sqlite3_stmt* stmt;
};

namespace {

const int kBusyTimeoutMs = 2000;

int primary(int code) { return code & 0xff; }

}  // namespace

int sql_open(const char* path, HSQLITE* out)
{
    if (!out) return SQLITE_MISUSE;
    *out = nullptr;
    if (!path || !*path) return SQLITE_MISUSE;
    /* Only a database file of its own: a FIFO in its place would hold the first read for ever, a link would
     * lead the writes elsewhere. */
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        log_warn("[DB] open %s: not a plain file", path);
        return SQLITE_CANTOPEN;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        log_debug("[DB] open %s: %s", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return primary(rc) ? primary(rc) : SQLITE_ERROR;
    }
    /* A file that came from elsewhere (a card) may carry any schema: no writes to the schema itself, no
     * functions with side effects reached from its views and triggers. */
    int on = 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || !on ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on) != SQLITE_OK || on) {
        log_error("[DB] open %s: the defensive settings are not available", path);
        sqlite3_close(db);
        return SQLITE_ERROR;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    SqlDatabase* handle = new (std::nothrow) SqlDatabase{db, path};
    if (!handle) {
        sqlite3_close(db);
        return SQLITE_NOMEM;
    }
    *out = handle;
    return SQLITE_OK;
}

int sql_close(HSQLITE handle)
{
    if (!handle) return 0;
    if (sqlite3_close(handle->db) != SQLITE_OK) {
        /* A statement was left unfreed: the connection goes once the last statement is freed. */
        log_warn("[DB] close %s: statements still open", handle->path.c_str());
        sqlite3_close_v2(handle->db);
    }
    delete handle;
    return 0;
}

int sql_excute(HSQLITE handle, const char* statement)
{
    return sql_execute_callback(handle, statement, nullptr, nullptr);
}

int sql_execute_callback(HSQLITE handle, const char* statement, sql_callback callback, void* arg)
{
    if (!handle || !statement) return SQLITE_MISUSE;
    int injected = sql_fail_take(handle->path.c_str());
    if (injected) return injected;
    av_sim_slow_step(handle->path.c_str());
    char* message = nullptr;
    int rc = sqlite3_exec(handle->db, statement, callback, arg, &message);
    if (rc != SQLITE_OK) log_debug("[DB] %s: %s (%d)", handle->path.c_str(), message ? message : "", rc);
    sqlite3_free(message);
    return primary(rc);
}

int sql_prepare(HSQLITE handle, const char* statement, HSQLSTMT* out)
{
    if (!out) return SQLITE_MISUSE;
    *out = nullptr;
    if (!handle || !statement) return SQLITE_MISUSE;
    int injected = sql_fail_take(handle->path.c_str());
    if (injected) return injected;
    av_sim_slow_step(handle->path.c_str());
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle->db, statement, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        log_debug("[DB] %s: %s (%d)", handle->path.c_str(), sqlite3_errmsg(handle->db), rc);
        sqlite3_finalize(stmt);
        return primary(rc);
    }
    if (!stmt) return SQLITE_MISUSE; /* empty statement text */
    SqlStatement* wrapped = new (std::nothrow) SqlStatement{stmt};
    if (!wrapped) {
        sqlite3_finalize(stmt);
        return SQLITE_NOMEM;
    }
    *out = wrapped;
    return SQLITE_OK;
}

int sql_stmt_step(HSQLSTMT stmt)
{
    if (!stmt) return SQLITE_MISUSE;
    return primary(sqlite3_step(stmt->stmt));
}

int sql_stmt_free(HSQLSTMT stmt)
{
    if (!stmt) return 0;
    sqlite3_finalize(stmt->stmt);
    delete stmt;
    return 0;
}

int sql_bind_int(HSQLSTMT stmt, int index, int value)
{
    if (!stmt) return SQLITE_MISUSE;
    return primary(sqlite3_bind_int(stmt->stmt, index, value));
}

int sql_bind_int64(HSQLSTMT stmt, int index, int64_t value)
{
    if (!stmt) return SQLITE_MISUSE;
    return primary(sqlite3_bind_int64(stmt->stmt, index, (sqlite3_int64)value));
}

int sql_bind_text(HSQLSTMT stmt, int index, const char* text)
{
    if (!stmt) return SQLITE_MISUSE;
    if (!text) return primary(sqlite3_bind_null(stmt->stmt, index));
    return primary(sqlite3_bind_text(stmt->stmt, index, text, -1, SQLITE_TRANSIENT));
}

int sql_bind_blob(HSQLSTMT stmt, int index, const void* data, int size)
{
    if (!stmt || size < 0) return SQLITE_MISUSE;
    if (!data) return primary(sqlite3_bind_null(stmt->stmt, index));
    return primary(sqlite3_bind_blob(stmt->stmt, index, data, size, SQLITE_TRANSIENT));
}

/* True when the current row has the column and it is not NULL. */
static bool has_value(HSQLSTMT stmt, int index)
{
    return stmt && index >= 0 && index < sqlite3_data_count(stmt->stmt) &&
           sqlite3_column_type(stmt->stmt, index) != SQLITE_NULL;
}

int sql_column_int(HSQLSTMT stmt, int index, int* out)
{
    if (!out) return -1;
    *out = 0;
    if (!has_value(stmt, index)) return -1;
    *out = sqlite3_column_int(stmt->stmt, index);
    return 0;
}

int sql_column_text(HSQLSTMT stmt, int index, char* out, int size)
{
    if (!out || size <= 0) return -1;
    out[0] = '\0';
    if (!has_value(stmt, index)) return -1;
    const unsigned char* text = sqlite3_column_text(stmt->stmt, index);
    int bytes = sqlite3_column_bytes(stmt->stmt, index);
    if (!text) return -1;
    int n = bytes < size - 1 ? bytes : size - 1;
    memcpy(out, text, (size_t)n);
    out[n] = '\0';
    return 0;
}

int sql_column_blob(HSQLSTMT stmt, int index, void* out, int size)
{
    if (!stmt || !out || size < 0 || index < 0 || index >= sqlite3_data_count(stmt->stmt)) return -1;
    const void* data = sqlite3_column_blob(stmt->stmt, index);
    int bytes = sqlite3_column_bytes(stmt->stmt, index);
    if (!data || bytes <= 0) return 0;
    int n = bytes < size ? bytes : size;
    memcpy(out, data, (size_t)n);
    return n;
}

int sql_check_result_code(int code)
{
    if (code < 0) return SQLITE_ERROR; /* not a result code of this layer: some other failure */
    switch (primary(code)) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return 0;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return -1;
    default: return code;
    }
}
