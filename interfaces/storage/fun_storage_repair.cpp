/* Picture index, its upkeep: recycling the oldest pictures, the regular check with its backup, the repair
 * from the backup and the rebuild from the card's files, and the pictures a crash left half-saved.
 * One repair runs at a time; a repair asked for while one runs (from a rebuild's own inserts, or from
 * another thread) does nothing. Costs: a recycling pass removes up to 1,000 files and deletes their rows in
 * one statement; a rebuild walks the whole card and inserts one row per picture. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "av_log.h"
#include "av_system.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage_internal.h"
#include "fun_storage_sd.h"

namespace {

const int kRecycleMax = 1000;

/* Runs a fixed shell line on the store's own paths and records it. */
void run_file_command(const char* format, const char* a, const char* b)
{
    char line[160];
    snprintf(line, sizeof line, format, a, b);
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "%s", line);
    av_system(line);
}

/* The rebuild itself; the caller holds the repair flag. */
int restore_from_card(void)
{
    StorageConfig& info = g_storageInfo;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore db from jpg file");
    {
        StorageSqlLock lock;
        sql_close(info.sql);
        info.sql = nullptr;
        unlink(STORAGE_INDEX_DB);
        unlink(STORAGE_JOURNAL);
        info.bRestore = AV_TRUE;
    }
    if (!fun_sd_is_mounted() || fun_storage_open_sqlite(STORAGE_INDEX_DB) != 0) {
        log_error("restore db from jpg file fail");
        StorageSqlLock lock;
        info.bRestore = AV_FALSE;
        return -1;
    }
    fun_storage_traverse_dir(STORAGE_ROOT);
    {
        StorageSqlLock lock;
        info.bRestore = AV_FALSE;
    }
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore success");
    fun_ini_set_storage_recover(0);
    return 0;
}

bool take_repair(void)
{
    bool expected = false;
    if (g_storageInfo.repairing.compare_exchange_strong(expected, true)) return true;
    log_warn("[Storage] a repair of the index runs already");
    return false;
}

/* Integrity check rows: anything but "ok" marks the check failed. */
int check_row(void* arg, int argc, char** argv, char** cols)
{
    if (argc < 1 || !argv[0] || strcmp(argv[0], "ok") != 0) *static_cast<int*>(arg) = 0;
    return 0;
}

void give_repair(void) { g_storageInfo.repairing = false; }

/* A picture a crash left half-saved. */
struct PendingRow {
    std::string name, path;
    int size, time, type;
    unsigned char blob[32];
    int blobSize;
};

}  // namespace

void storage_finish_pending(HSQLITE db)
{
    std::vector<PendingRow> rows;
    {
        StorageStmt st;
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
        if (!storage_is_day_dir(row.path.c_str()) || !storage_is_picture_name(row.name.c_str()) ||
            !storage_card_file(row.path.c_str(), row.name.c_str(), file, sizeof file))
            continue;
        StorageStmt has;
        int n = 0;
        if (sql_prepare(db, "select count(*) from snapshot where name=? and path=?;", &has.s) != SQL_OK ||
            sql_bind_text(has.s, 1, row.name.c_str()) != SQL_OK ||
            sql_bind_text(has.s, 2, row.path.c_str()) != SQL_OK || sql_stmt_step(has.s) != SQL_ROW ||
            sql_column_int(has.s, 0, &n) != 0)
            return;
        if (n > 0) continue;
        struct stat st;
        if (stat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == row.size && row.size > 0) {
            StorageStmt ins;
            if (sql_prepare(db, STORAGE_INSERT_SQL, &ins.s) == SQL_OK &&
                storage_bind_row(ins.s, row.name.c_str(), row.size, row.time, row.type, row.path.c_str(), row.blob,
                                 row.blobSize) == SQL_OK &&
                sql_stmt_step(ins.s) == SQL_DONE)
                log_info("{Storage} -> %s completed after a stop", file);
        } else {
            if (unlink(file) == 0) log_info("{Storage} -> %s left half-written, removed", file);
            storage_remove_empty_dir(row.path.c_str());
        }
    }
    if (!rows.empty()) sql_excute(db, "delete from pending;");
}

int fun_storage_recycle_jpg(int num)
{
    if (!g_storageInfo.lockReady) return -1;
    if (num <= 0) return 0;
    if (num > kRecycleMax) num = kRecycleMax;
    StorageSqlLock lock;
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
        StorageStmt st;
        rc = sql_prepare(info.sql, text, &st.s);
        while (rc == SQL_OK && (rc = sql_stmt_step(st.s)) == SQL_ROW) {
            Old row;
            int id = 0;
            rc = SQL_OK;
            if (sql_column_int(st.s, 0, &id) != 0 || !storage_read_field(st.s, 1, row.name) ||
                !storage_read_field(st.s, 2, row.path))
                continue;
            row.rowid = id;
            rows.push_back(row);
        }
    }
    if (rc != SQL_DONE) {
        lock.unlock();
        if (storage_is_damage(rc)) {
            storage_report_damage("Query fail", rc);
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
            continue;
        }
        storage_remove_empty_dir(row.path);
        ids += (ids.empty() ? "" : ",") + std::to_string(row.rowid);
    }
    if (skipped) log_warn("[Storage] recycle: %d row(s) not of the store's own pictures left alone", skipped);
    if (ids.empty()) return 0;
    std::string del = "delete from snapshot where rowid in (" + ids + ");";
    rc = sql_excute(info.sql, del.c_str());
    /* A full card may have lacked room for the journal; the removed files made some. */
    if (rc != SQL_OK && !storage_is_damage(rc)) rc = sql_excute(info.sql, del.c_str());
    lock.unlock();
    if (rc == SQL_OK) return 0;
    if (storage_is_damage(rc)) {
        storage_report_damage("Delete fail", rc);
        db_recover();
    }
    return -1;
}

int fun_storage_check_db(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady || !fun_sd_is_mounted()) return 0;
    bool failed = false;
    {
        StorageSqlLock lock;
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
            StorageStmt st;
            char text[96];
            snprintf(text, sizeof text, "select * from snapshot where bUpload=%d order by time ;", 0);
            rc = sql_check_result_code(sql_prepare(check, text, &st.s));
            if (rc != 0) {
                LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check %s fail(%d)", STORAGE_INDEX_DB, rc);
                failed = true;
            }
            sql_stmt_free(st.s);
            st.s = nullptr;
            if (sql_excute(check, "VACUUM;") != SQL_OK) LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "VACUUM fail");
            sql_close(check);
        }
        /* Copied under the lock: no statement can be half-way through the file. */
        if (!failed) run_file_command("cp -f %s %s", STORAGE_INDEX_DB, STORAGE_BACKUP_DB);
    }
    if (failed) {
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check db fail");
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

int db_recover(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady || !take_repair()) return 0;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Recover");
    StorageSqlLock lock;
    sql_close(info.sql);
    info.sql = nullptr;
    if (!fun_sd_is_mounted()) {
        lock.unlock();
        give_repair();
        return 0;
    }
    run_file_command("rm %s%s", STORAGE_INDEX_DB, "");
    unlink(STORAGE_JOURNAL); /* a journal left beside would be played into the copy */
    if (access(STORAGE_BACKUP_DB, F_OK) != 0) {
        lock.unlock();
        restore_from_card();
        give_repair();
        return 0;
    }
    run_file_command("mv %s %s", STORAGE_BACKUP_DB, STORAGE_INDEX_DB);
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
