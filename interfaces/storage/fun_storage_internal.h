/* Inside the picture store: what its three files (store, index, card client) share, and the seams its
 * tests use. Not for other services. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <functional>

#include "av_base.h"
#include "av_thread.h"
#include "fun_storage.h"
#include "sql_db.h"

#define STORAGE_DIR_MAX 63   /* longest directory path a picture may have */
#define STORAGE_PATH_MAX 511 /* longest path the card walk follows */
#define STORAGE_RECYCLE_NUM 1000

/* ---- Names (fun_storage.cpp) ---- */

/* The day directory text and the file name of a picture: 0, or -1 when a text does not fit its buffer
 * (day at least 9 bytes; name at most 31 characters) or seq is negative. */
int storage_make_name(uint64_t seconds, int seq, SnapType type, char* day, int daySize, char* name, int nameSize);
/* True for a name the store gives its pictures ("<14 digits><digits><C|T>.jpg", at most 31 characters, the
 * 14 digits a local time). */
bool storage_is_picture_name(const char* name);
/* True for a day directory of the card ("/mnt/mmc/<8 digits>"). */
bool storage_is_day_dir(const char* path);
/* True for the store's own database files in the card's top directory (index.db, backup.db, rebuild.db,
 * with their journals and temporaries, in any case): never a picture. */
bool storage_is_index_file(const char* path, const char* name);
/* "<path>/<name>" into out when it names a file on the card (path is /mnt/mmc or below it, with no "." or
 * ".." step and no link among its directories; name is one plain entry and none of the store's database
 * files). False when not, or when it does not fit. */
bool storage_card_file(const char* path, const char* name, char* out, size_t size);
/* Removes the directory when it is an empty directory below /mnt/mmc (never /mnt/mmc itself). */
void storage_remove_empty_dir(const char* path);

/* FileInfo as its 32-byte blob and back. */
void storage_pack_fileinfo(const FileInfo* info, unsigned char blob[32]);
void storage_unpack_fileinfo(const unsigned char blob[32], FileInfo* info);

/* ---- Index (fun_storage_index.cpp) ---- */

int storage_index_init(void);   /* the index lock */
int storage_index_deinit(void); /* closes the index, destroys the lock */
/* True while an index is open and no rebuild runs (saving is allowed). */
bool storage_index_ready(void);
/* Marks a picture as being written, before its file is: an index opened after a crash gives a complete file
 * its row and removes a partial one. 0, or the result code of the failure. */
int storage_pending_add(const char* path, const char* name, int picSize, int time, SnapType type,
                        const unsigned char blob[32]);
/* Gives a marked picture whose file is complete its row and drops the mark, in one transaction. 0 or -1. */
int storage_index_add_saved(const char* path, const char* name, int picSize, int time, SnapType type,
                            const unsigned char blob[32]);
/* Undoes a save whose file is gone again: drops the mark and any row of the picture. */
void storage_pending_undo(const char* path, const char* name);

/* ---- The card walk (fun_storage.cpp) ---- */

/* A picture file found on the card, as its index row. */
typedef struct {
    char name[STORAGE_FIELD_SIZE];
    char path[STORAGE_FIELD_SIZE];
    int size;
    int time;
    SnapType type;
} StorageFound;

/* True with its row when the file found by the walk can be indexed (its name read back, its texts fitting
 * the fields); false with a console line otherwise. */
bool storage_found_row(const char* dir, const char* name, const char* path, long long size, StorageFound* row);
/* Walks dir and everything below it (links are not followed), handing each non-empty .jpg file that can be
 * indexed to found. Asks stop (when given) before each entry: -1 once it answered true, else 0 (-1 also
 * when dir cannot be opened). */
int storage_walk(const char* dir, const std::function<void(const StorageFound&)>& found,
                 const std::function<bool()>& stop);

/* ---- Index state and helpers shared by fun_storage_index.cpp and fun_storage_repair.cpp ---- */

#define STORAGE_JOURNAL "/mnt/mmc/index.db-journal"
/* The index being rebuilt from the card, renamed over the index when complete. While it exists a rebuild
 * is owed: a start or card insertion that finds it rebuilds again. */
#define STORAGE_REBUILD_DB "/mnt/mmc/rebuild.db"
#define STORAGE_REBUILD_JOURNAL "/mnt/mmc/rebuild.db-journal"
#define STORAGE_INSERT_SQL "insert into snapshot(name, size, time, type, path, finfo) values(?, ?, ?, ?, ?, ?);"

typedef struct {
    AvMutex sqlMutex; /* guards every use of sql */
    HSQLITE sql;      /* the open index, or null */
    AV_BOOL bRestore; /* set while a rebuild runs: saving is refused */
    std::atomic<bool> lockReady; /* the index service is up (sqlMutex itself is made once and never destroyed) */
    bool mutexMade;
    std::atomic<bool> repairing;
} StorageConfig;

extern StorageConfig g_storageInfo;

struct StorageStmt {
    HSQLSTMT s = nullptr;
    ~StorageStmt() { sql_stmt_free(s); }
};

/* The index lock, released early with unlock(). */
struct StorageSqlLock {
    bool held = true;
    StorageSqlLock() { MUTEX_LOCK(&g_storageInfo.sqlMutex); }
    void unlock()
    {
        if (held) MUTEX_UNLOCK(&g_storageInfo.sqlMutex);
        held = false;
    }
    ~StorageSqlLock() { unlock(); }
};

bool storage_is_damage(int rc);
/* Cyan line and event record "<what>(<rc>)" of a statement that met a damaged index. */
void storage_report_damage(const char* what, int rc);
/* A text column that must fit a field of STORAGE_FIELD_SIZE: false when it is missing or longer. */
bool storage_read_field(HSQLSTMT st, int column, char* out);
/* Binds a row's values in the column order of STORAGE_INSERT_SQL (no blob for null or a size of 0). */
int storage_bind_row(HSQLSTMT st, const char* name, int size, int time, int type, const char* path, const void* blob,
                     int blobSize);
/* Prepares, binds name and path as parameters 1 and 2, steps: the step's result code (SQL_DONE). */
int storage_run_keyed(HSQLITE db, const char* text, const char* name, const char* path);
/* On an index just opened, with the lock held: finishes or undoes the saves a crash interrupted. */
void storage_finish_pending(HSQLITE db);
/* Creates the table and its companions on an open database: 0, -1 when the table cannot be made (the
 * companions are optional). The same statements for the index and a rebuild. */
int storage_create_tables(HSQLITE db, const char* path);
/* True when the database's "snapshot" is a table with the index's columns in their order (a view, or a
 * table of another shape, is a damaged index). */
bool storage_schema_sound(HSQLITE db);

/* ---- Repair and rebuild (fun_storage_repair.cpp, fun_storage_rebuild.cpp) ---- */

/* One repair at a time: true when the caller now holds it. */
bool storage_take_repair(void);
void storage_give_repair(void);
/* Opens the card's index, repairing it when it cannot be opened; a rebuild owed from an earlier run is
 * started instead. 0 when the index is open (or being rebuilt), -1 otherwise. */
int storage_open_or_repair(void);
/* Records that a rebuild is owed (the rebuild's file, synced into the card's directory). */
bool storage_owe_rebuild(void);
/* Starts the rebuild from the card on a thread of its own and returns; the caller holds the repair, which
 * passes to the rebuild. Saves fail while it runs. */
void storage_rebuild_start(void);
/* Asks a running rebuild to stop and waits for it: it stops at its next file, leaving the rebuild owed. */
void storage_rebuild_stop(void);
/* The rebuild on the caller's thread (the caller holds the repair): 0, or -1 when it failed or stopped. */
int storage_rebuild_now(void);

/* ---- File operations of a save, replaceable by tests (errno as the real calls set it) ---- */

typedef struct {
    int (*make_dir)(const char* path, mode_t mode);
    FILE* (*open_file)(const char* path, const char* mode);
    size_t (*write_file)(const void* data, size_t size, size_t count, FILE* file);
    int (*sync_path)(const char* path); /* a file or directory to the card: 0, or -1 with errno; null: the real */
} StorageFileOps;

/* Null puts the real calls back. */
void storage_set_file_ops(const StorageFileOps* ops);
