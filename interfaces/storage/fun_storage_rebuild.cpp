/* Picture index, its rebuild from the pictures on the card. The new index is made aside, in rebuild.db, and
 * renamed over index.db only once it holds every picture found: a stop at any instant (a power loss, a
 * shutdown, the card pulled) leaves either the old index or the complete new one, never a part of one that
 * looks complete. While rebuild.db exists a rebuild is owed, and the next start or card insertion does it
 * again from the beginning.
 *
 * A rebuild asked for by a repair, at start-up or on a card event runs on a thread of its own, so the
 * start-up and the card events go on meanwhile; saves fail while it runs (no index is open). It stops at its
 * next file when the store stops or the system shuts down. Cost: one walk of the whole card and one insert
 * per picture, committed in batches. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "av_file.h"
#include "av_log.h"
#include "av_thread.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage_internal.h"
#include "fun_storage_sd.h"
#include "fun_sys.h"
#include "sql_db.h"

namespace {

const int kBatchRows = 256;

std::mutex g_threadLock;          /* start, stop and join of the rebuild thread */
AvThread g_rebuildThread;         /* under g_threadLock */
std::atomic<bool> g_stop{false};  /* the rebuild thread is to stop */

enum BuildResult { BUILD_DONE, BUILD_FAILED, BUILD_STOPPED };

bool stop_asked(void) { return g_stop.load() || fun_sys_is_shutdown(); }

/* The rebuild file emptied, the file itself (the mark) kept; its journal goes first so that it is never
 * played into the emptied file. */
bool empty_rebuild_file(void)
{
    if (unlink(STORAGE_REBUILD_JOURNAL) != 0 && errno != ENOENT) return false;
    int fd = open(STORAGE_REBUILD_DB, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int insert_found(HSQLITE db, const StorageFound& row)
{
    StorageStmt st;
    int rc = sql_prepare(db, STORAGE_INSERT_SQL, &st.s);
    if (rc == SQL_OK) rc = storage_bind_row(st.s, row.name, row.size, row.time, row.type, row.path, nullptr, 0);
    if (rc == SQL_OK) rc = sql_stmt_step(st.s);
    return rc == SQL_DONE ? SQL_OK : rc;
}

/* Walks the card into the rebuild file and renames it over the index. */
BuildResult build_aside(void)
{
    if (!fun_sd_is_mounted() || !storage_owe_rebuild() || !empty_rebuild_file()) return BUILD_FAILED;
    HSQLITE db = nullptr;
    if (sql_open(STORAGE_REBUILD_DB, &db) != SQL_OK) return BUILD_FAILED;
    if (storage_create_tables(db, STORAGE_REBUILD_DB) != 0 || sql_excute(db, "begin;") != SQL_OK) {
        sql_close(db);
        return BUILD_FAILED;
    }
    int rows = 0;
    bool batchFailed = false;
    int walked = storage_walk(
        STORAGE_ROOT,
        [&](const StorageFound& row) {
            int rc = insert_found(db, row);
            if (rc != SQL_OK) log_warn("[Storage] %s/%s not indexed (%d)", row.path, row.name, rc);
            if (++rows % kBatchRows == 0 && (sql_excute(db, "commit;") != SQL_OK || sql_excute(db, "begin;") != SQL_OK))
                batchFailed = true;
        },
        stop_asked);
    if (walked != 0 || batchFailed || sql_excute(db, "commit;") != SQL_OK) {
        sql_excute(db, "rollback;");
        sql_close(db);
        return walked != 0 && stop_asked() ? BUILD_STOPPED : BUILD_FAILED;
    }
    sql_close(db);
    /* A journal of the old index must never be played into the new one. */
    if (unlink(STORAGE_JOURNAL) != 0 && errno != ENOENT) return BUILD_FAILED;
    if (stop_asked()) return BUILD_STOPPED;
    return av_commit_file(STORAGE_REBUILD_DB, STORAGE_INDEX_DB) ? BUILD_DONE : BUILD_FAILED;
}

/* The whole rebuild; the caller holds the repair. */
int rebuild(void)
{
    StorageConfig& info = g_storageInfo;
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore db from jpg file");
    {
        StorageSqlLock lock;
        sql_close(info.sql);
        info.sql = nullptr;
        info.bRestore = AV_TRUE;
    }
    BuildResult built = build_aside();
    int opened = built == BUILD_DONE ? fun_storage_open_sqlite(STORAGE_INDEX_DB) : -1;
    {
        StorageSqlLock lock;
        info.bRestore = AV_FALSE;
    }
    if (built == BUILD_STOPPED) {
        log_warn("[Storage] rebuild of the index stopped; it is done again at the next start");
        return -1;
    }
    if (opened != 0) {
        log_error("restore db from jpg file fail");
        return -1;
    }
    LOG_REPORT(MAIN_OP, SUB_OP_STORAGE, "Restore success");
    fun_ini_set_storage_recover(0);
    return 0;
}

void* rebuild_entry(void*)
{
    rebuild();
    storage_give_repair();
    return nullptr;
}

}  // namespace

bool storage_owe_rebuild(void)
{
    if (av_is_regular_file(STORAGE_REBUILD_DB)) return true;
    unlink(STORAGE_REBUILD_DB); /* anything else in its place */
    int fd = open(STORAGE_REBUILD_DB, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_error("[Storage] cannot mark a rebuild of the index: %s", strerror(errno));
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return av_sync_path(STORAGE_ROOT) && ok;
}

int storage_open_or_repair(void)
{
    if (access(STORAGE_REBUILD_DB, F_OK) == 0) {
        log_warn("{Storage} -> a rebuild of the index did not end: done again");
        if (storage_take_repair()) storage_rebuild_start();
        return 0;
    }
    if (fun_storage_open_sqlite(STORAGE_INDEX_DB) == 0) return 0;
    db_recover();
    return -1;
}

void storage_rebuild_start(void)
{
    std::lock_guard<std::mutex> guard(g_threadLock);
    /* The last one has ended: it gave the repair back. */
    if (g_rebuildThread.started) av_thread_destroy(&g_rebuildThread);
    g_stop = false;
    if (av_thread_create(&g_rebuildThread, 0, "SdRestore", rebuild_entry, nullptr, 0) != 0) {
        log_error("[Storage] cannot start the rebuild of the index; it is owed to the next start");
        storage_give_repair();
    }
}

void storage_rebuild_stop(void)
{
    std::lock_guard<std::mutex> guard(g_threadLock);
    if (!g_rebuildThread.started || pthread_equal(pthread_self(), g_rebuildThread.realThread)) return;
    g_stop = true;
    av_thread_destroy(&g_rebuildThread);
    g_stop = false;
}

int storage_rebuild_now(void) { return rebuild(); }
