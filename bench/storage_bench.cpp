// Picture index costs on an index of 100,000 rows: inserting a row, taking the next picture to upload (and
// marking it sent), and a paged search by time and type; each beside the same statements on plain SQLite,
// prepared once and run inside one transaction (the floor the index's own costs sit above: its lock, a
// statement prepared per call, a commit per write). The index lives in a scratch folder under the build tree
// that is removed afterwards; the store's console lines go to /dev/null while a benchmark runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fun_storage.h"
#include "fun_storage_internal.h"

namespace {

const int ROWS = 100000;
const int BASE_TIME = 1776384000; /* a day in April 2026 */
const int SPAN = 30 * 86400;      /* rows spread over 30 days */

/* Standard output to /dev/null for the life of the object. */
class QuietConsole {
public:
    QuietConsole()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietConsole()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

/* A scratch index of ROWS rows; removed with the object. */
class Index {
public:
    Index()
    {
        std::string templ = std::string(QZ_BENCH_SCRATCH) + "/storage.XXXXXX";
        if (!mkdtemp(&templ[0])) return;
        dir_ = templ;
        path_ = dir_ + "/index.db";
    }
    ~Index()
    {
        unlink(path_.c_str());
        unlink((path_ + "-journal").c_str());
        rmdir(dir_.c_str());
    }
    const char* path() const { return path_.c_str(); }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_, path_;
};

/* Name, path, time and type of row i, as the store would have them. */
void row_values(int i, char* name, size_t nameSize, char* path, size_t pathSize, int* time, int* type)
{
    *time = BASE_TIME + (int)((long long)i * SPAN / ROWS);
    *type = i % 3 == 0 ? SNAP_TIMIMG : SNAP_TRIGGER;
    snprintf(name, nameSize, "2026041%d%07d%dT.jpg", (i / 10000) % 10, i % 10000000, i % 100);
    snprintf(path, pathSize, "/mnt/mmc/202604%02d", 1 + (*time - BASE_TIME) / 86400 % 30);
}

const char INSERT[] = "insert into snapshot(name, size, time, type, path, finfo) values(?, ?, ?, ?, ?, ?);";

/* Fills the index with ROWS rows in one transaction (tables made by the store's own open). */
bool fill(sqlite3* db)
{
    sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, INSERT, -1, &st, nullptr) != SQLITE_OK) return false;
    unsigned char blob[32] = {0xfa, 0x00, 0x01};
    for (int i = 0; i < ROWS; i++) {
        char name[32], path[32];
        int time, type;
        row_values(i, name, sizeof name, path, sizeof path, &time, &type);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, 200000 + i % 1000);
        sqlite3_bind_int(st, 3, time);
        sqlite3_bind_int(st, 4, type);
        sqlite3_bind_text(st, 5, path, -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 6, blob, sizeof blob, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) break;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

/* Makes the scratch index through the store and fills it; the store keeps it open. */
bool open_store(const Index& index)
{
    storage_index_init();
    if (!index.ok() || fun_storage_open_sqlite(index.path()) != 0) return false;
    sqlite3* db = nullptr;
    bool filled = sqlite3_open(index.path(), &db) == SQLITE_OK && fill(db);
    sqlite3_close(db);
    return filled;
}

/* Opens the scratch index made by the store and fills it, for the plain statements. */
sqlite3* open_plain(const Index& index)
{
    if (!open_store(index)) return nullptr;
    fun_storage_close_sqlite();
    sqlite3* db = nullptr;
    if (sqlite3_open(index.path(), &db) != SQLITE_OK) return nullptr;
    return db;
}

void BM_IndexInsert(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    if (!open_store(index)) return state.SkipWithError("no index");
    unsigned char blob[32] = {0xfa, 0x00, 0x01};
    int i = ROWS;
    for (auto _ : state) {
        char name[32], path[32];
        int time, type;
        row_values(i++, name, sizeof name, path, sizeof path, &time, &type);
        if (fun_storage_insert_sqlite(path, name, 200000, time, (SnapType)type, blob, sizeof blob) != 0)
            return state.SkipWithError("insert failed");
    }
    fun_storage_close_sqlite();
}
BENCHMARK(BM_IndexInsert);

void BM_PlainInsertInOneTransaction(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    sqlite3* db = open_plain(index);
    if (!db) return state.SkipWithError("no index");
    sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, INSERT, -1, &st, nullptr);
    unsigned char blob[32] = {0xfa, 0x00, 0x01};
    int i = ROWS;
    for (auto _ : state) {
        char name[32], path[32];
        int time, type;
        row_values(i++, name, sizeof name, path, sizeof path, &time, &type);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, 200000);
        sqlite3_bind_int(st, 3, time);
        sqlite3_bind_int(st, 4, type);
        sqlite3_bind_text(st, 5, path, -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 6, blob, sizeof blob, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) return state.SkipWithError("insert failed");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainInsertInOneTransaction);

/* The timed upload's step: the first unsent row, then its upload flag set. */
void BM_IndexNextUpload(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    if (!open_store(index)) return state.SkipWithError("no index");
    char entry[] = "bUpload";
    for (auto _ : state) {
        SqlItem item;
        item.size = 0;
        if (fun_storage_get_one_item(&item) != 0 || item.size == 0) return state.SkipWithError("no row");
        if (fun_storage_update_sqlite(&item, entry, 1) != 0) return state.SkipWithError("update failed");
    }
    fun_storage_close_sqlite();
}
BENCHMARK(BM_IndexNextUpload);

void BM_PlainNextUploadInOneTransaction(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    sqlite3* db = open_plain(index);
    if (!db) return state.SkipWithError("no index");
    sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
    sqlite3_stmt *sel = nullptr, *upd = nullptr;
    sqlite3_prepare_v2(db, "select * from snapshot where bUpload=0 limit 0, 1;", -1, &sel, nullptr);
    sqlite3_prepare_v2(db, "update snapshot set bUpload=1 where name=? and path=?;", -1, &upd, nullptr);
    for (auto _ : state) {
        if (sqlite3_step(sel) != SQLITE_ROW) return state.SkipWithError("no row");
        sqlite3_bind_text(upd, 1, (const char*)sqlite3_column_text(sel, 0), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(upd, 2, (const char*)sqlite3_column_text(sel, 4), -1, SQLITE_TRANSIENT);
        sqlite3_reset(sel);
        if (sqlite3_step(upd) != SQLITE_DONE) return state.SkipWithError("update failed");
        sqlite3_reset(upd);
    }
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
    sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainNextUploadInOneTransaction);

/* A web search: trigger pictures of one day, the third page of 20. */
void BM_IndexSearch(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    if (!open_store(index)) return state.SkipWithError("no index");
    const int from = BASE_TIME + 10 * 86400, to = from + 86400 - 1;
    for (auto _ : state) {
        SqlResult* result = fun_storage_search_begin_sqlite(from, to, SNAP_TRIGGER, 40, 20);
        if (!result || result->curCnt != 20) return state.SkipWithError("short result");
        benchmark::DoNotOptimize(result->totalCnt);
        fun_storage_search_end_sqlite(result);
    }
    fun_storage_close_sqlite();
}
BENCHMARK(BM_IndexSearch);

void BM_PlainSearchInOneTransaction(benchmark::State& state)
{
    QuietConsole quiet;
    Index index;
    sqlite3* db = open_plain(index);
    if (!db) return state.SkipWithError("no index");
    sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
    const int from = BASE_TIME + 10 * 86400, to = from + 86400 - 1;
    char count[160], list[200];
    snprintf(count, sizeof count, "select count(*) from snapshot where (type & %d) != 0 and time >= %d and time <= %d;",
             SNAP_TRIGGER, from, to);
    snprintf(
        list, sizeof list,
        "select * from snapshot where (type & %d) != 0 and time >= %d and time <= %d order by time desc limit %d, %d;",
        SNAP_TRIGGER, from, to, 40, 20);
    sqlite3_stmt *cnt = nullptr, *sel = nullptr;
    sqlite3_prepare_v2(db, count, -1, &cnt, nullptr);
    sqlite3_prepare_v2(db, list, -1, &sel, nullptr);
    for (auto _ : state) {
        if (sqlite3_step(cnt) != SQLITE_ROW) return state.SkipWithError("no count");
        benchmark::DoNotOptimize(sqlite3_column_int(cnt, 0));
        sqlite3_reset(cnt);
        int n = 0;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(sel, 0));
            n++;
        }
        sqlite3_reset(sel);
        if (n != 20) return state.SkipWithError("short result");
    }
    sqlite3_finalize(cnt);
    sqlite3_finalize(sel);
    sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainSearchInOneTransaction);

}  // namespace
