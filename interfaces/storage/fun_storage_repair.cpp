/* Picture index, its upkeep: recycling the oldest pictures, the regular check with its backup, the repair
 * from the backup, and the pictures a crash left half-saved (the rebuild from the card's files is in
 * fun_storage_rebuild.cpp). One repair at a time; a repair asked for while one runs (from another thread)
 * does nothing. Costs: a recycling pass removes up to 1,000 files and deletes their rows in one statement,
 * reading past the rows it leaves; the backup is a copy of the index written aside and renamed. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "av_file.h"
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

/* Integrity check rows: anything but "ok" marks the check failed. */
int check_row(void* arg, int argc, char** argv, char** cols)
{
    if (argc < 1 || !argv[0] || strcmp(argv[0], "ok") != 0) *static_cast<int*>(arg) = 0;
    return 0;
}

/* A picture a crash left half-saved. */
struct PendingRow {
    std::string name, path;
    int size, time, type;
    unsigned char blob[32];
    int blobSize;
};

}  // namespace

bool storage_take_repair(void)
{
    bool expected = false;
    if (g_storageInfo.repairing.compare_exchange_strong(expected, true)) return true;
    log_warn("[Storage] a repair of the index runs already");
    return false;
}

void storage_give_repair(void) { g_storageInfo.repairing = false; }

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
    /* Oldest first, passing over the rows the store leaves alone (files it did not name), until num of its
     * own pictures are found: rows it never deletes cannot hold up the recycling of a full card. */
    std::string ids;
    int taken = 0, skipped = 0, rc;
    {
        StorageStmt st;
        rc = sql_prepare(info.sql, "select rowid, name, path from snapshot order by time;", &st.s);
        while (rc == SQL_OK && taken < num && (rc = sql_stmt_step(st.s)) == SQL_ROW) {
            rc = SQL_OK;
            int id = 0;
            char name[STORAGE_FIELD_SIZE], path[STORAGE_FIELD_SIZE], file[STORAGE_PATH_MAX + 1];
            if (sql_column_int(st.s, 0, &id) != 0 || !storage_read_field(st.s, 1, name) ||
                !storage_read_field(st.s, 2, path) || !storage_is_day_dir(path) || !storage_is_picture_name(name) ||
                !storage_card_file(path, name, file, sizeof file)) {
                skipped++;
                continue;
            }
            if (unlink(file) != 0 && errno != ENOENT) {
                log_error("[Storage] recycle %s: %s", file, strerror(errno));
                continue;
            }
            storage_remove_empty_dir(path);
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
            taken++;
        }
        if (rc == SQL_ROW) rc = SQL_OK; /* stopped with enough */
        if (rc == SQL_DONE) rc = SQL_OK;
    }
    if (rc != SQL_OK && ids.empty()) {
        lock.unlock();
        if (storage_is_damage(rc)) {
            storage_report_damage("Query fail", rc);
            db_recover();
        }
        return -1;
    }
    if (skipped) log_warn("[Storage] recycle: %d row(s) not of the store's own pictures passed over", skipped);
    if (ids.empty()) return 0;
    /* The rows of the files removed go even when the reading stopped on a failure. */
    std::string del = "delete from snapshot where rowid in (" + ids + ");";
    int drc = sql_excute(info.sql, del.c_str());
    /* A full card may have lacked room for the journal; the removed files made some. */
    if (drc != SQL_OK && !storage_is_damage(drc)) drc = sql_excute(info.sql, del.c_str());
    lock.unlock();
    if (drc == SQL_OK && rc == SQL_OK) return 0;
    int failed = drc != SQL_OK ? drc : rc;
    if (storage_is_damage(failed)) {
        storage_report_damage(drc != SQL_OK ? "Delete fail" : "Query fail", failed);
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
        /* A rebuild under way replaces the index when it is done. */
        if (info.bRestore) return 0;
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
            if (rc == 0 && !storage_schema_sound(check)) rc = -1;
            if (rc != 0) {
                LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check %s fail(%d)", STORAGE_INDEX_DB, rc);
                failed = true;
            }
            sql_stmt_free(st.s);
            st.s = nullptr;
            if (sql_excute(check, "VACUUM;") != SQL_OK) LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "VACUUM fail");
            sql_close(check);
        }
        /* Copied under the lock: no statement can be half-way through the file. The copy is written aside
         * and renamed, so the backup is the last good index or the one before, never a part of one. */
        if (!failed) {
            char line[160];
            snprintf(line, sizeof line, "cp -f %s %s", STORAGE_INDEX_DB, STORAGE_BACKUP_DB);
            if (av_copy_file(STORAGE_INDEX_DB, STORAGE_BACKUP_DB))
                LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "%s", line);
            else
                LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "Backup %s fail", STORAGE_BACKUP_DB);
        }
    }
    if (failed) {
        LOG_REPORT(MAIN_EX, SUB_OP_STORAGE, "Check db fail");
        db_recover();
    }
    return 0;
}

int fun_storage_restore_db(void)
{
    if (!g_storageInfo.lockReady || !storage_take_repair()) return -1;
    int rc = storage_rebuild_now();
    storage_give_repair();
    return rc;
}

int db_recover(void)
{
    StorageConfig& info = g_storageInfo;
    if (!info.lockReady || !storage_take_repair()) return 0;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Recover");
    StorageSqlLock lock;
    sql_close(info.sql);
    info.sql = nullptr;
    if (!fun_sd_is_mounted()) {
        lock.unlock();
        storage_give_repair();
        return 0;
    }
    /* Owed before the index goes: a stop from here on rebuilds at the next start rather than opening an
     * empty index in its place. */
    storage_owe_rebuild();
    run_file_command("rm %s%s", STORAGE_INDEX_DB, "");
    unlink(STORAGE_JOURNAL); /* a journal left beside would be played into the copy */
    if (access(STORAGE_BACKUP_DB, F_OK) != 0) {
        lock.unlock();
        storage_rebuild_start();
        return 0;
    }
    run_file_command("mv %s %s", STORAGE_BACKUP_DB, STORAGE_INDEX_DB);
    fun_ini_set_storage_recover(1);
    lock.unlock();
    if (fun_storage_open_sqlite(STORAGE_INDEX_DB) != 0) {
        storage_rebuild_start(); /* the copy is damaged too */
        return 0;
    }
    /* The copy is the index now: nothing owed. */
    unlink(STORAGE_REBUILD_DB);
    av_sync_path(STORAGE_ROOT);
    storage_give_repair();
    return 1;
}
