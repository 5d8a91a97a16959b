/* Picture store on the SD card and its picture index.
 *
 * Pictures are JPEG files in one directory per day under /mnt/mmc ("<day>/<stamp><seq><C|T>.jpg"), each with
 * one row in the SQLite index /mnt/mmc/index.db (last good copy /mnt/mmc/backup.db; a rebuild from the
 * pictures is made in /mnt/mmc/rebuild.db and renamed over the index). The store follows the card:
 * inserted -> mounted and the index open; removed -> index closed and card unmounted. Every index operation
 * answers -1 (or null) while no index is open, a rebuild running included.
 *
 * Locks: the SD client's listener lock before the index lock; the index lock is a leaf otherwise. */
#pragma once

#include <stdint.h>
#include <time.h>

#include "av_dlist.h"
#include "fun_ini.h" /* STORAGE_STATUS_E */

#define STORAGE_ROOT "/mnt/mmc"
#define STORAGE_INDEX_DB "/mnt/mmc/index.db"
#define STORAGE_BACKUP_DB "/mnt/mmc/backup.db"
#define STORAGE_TEST_HEAT "/mnt/mmc/TestHeat"

typedef enum {
    SNAP_UNKNOWN = 0,
    SNAP_TIMIMG = 1,  /* taken on the MCU's request or in a post-capture series ("C") */
    SNAP_TRIGGER = 2, /* detection picture ("T") */
    SNAP_ALL = 3,     /* search mask for both */
} SnapType;

/* Extra facts of a picture, stored as the 32-byte little-endian "finfo" blob of its row. */
typedef struct {
    uint16_t msec;   /* milliseconds of the picture time, 0-999 */
    int8_t dayNight; /* 1 day, 2 night */
    uint8_t reserve[29];
} FileInfo;
static_assert(sizeof(FileInfo) == 32, "FileInfo is the 32-byte blob of an index row");

#define STORAGE_FIELD_SIZE 32 /* path and name hold at most 31 characters */

/* One index row in memory. */
typedef struct {
    char path[STORAGE_FIELD_SIZE]; /* directory of the file, no trailing slash */
    char name[STORAGE_FIELD_SIZE];
    char data[32]; /* the FileInfo blob; zero when the row has none */
    int time;      /* seconds since 1970 */
    SnapType type;
    int size; /* bytes */
    AvDList node;
} SqlItem;

/* A search result; give it back with fun_storage_search_end_sqlite. */
typedef struct {
    int totalCnt; /* rows matching the filter before paging */
    int curCnt;   /* rows in list */
    AvDList list; /* SqlItem in result order */
} SqlResult;

/* ---- Store ---- */

int fun_storage_init(void);
int fun_storage_deinit(void);
/* Writes one picture into its day directory and indexes it. 0 once both are done; -1 otherwise (no index,
 * a rebuild running, the file or its row could not be written: nothing of the picture is left then). */
int fun_storage_save_jpg(void* data, int size, int width, int height, int seq, unsigned long long timeUsec,
                         int isTiming);
/* Reads a picture name back: 0 with the time, sequence and type (SNAP_UNKNOWN for a letter other than C or
 * T); -1 when the name does not start with a 14-digit stamp and a sequence number. */
int parse_filename(char* filename, time_t* t, int* seq, SnapType* type);
/* Reads exactly size bytes of the card file "<path>/<name>" into data. 0 or -1 (also for a path outside the
 * card). */
int fun_storage_dump_jpg(char* path, char* name, void* data, int size);
int fun_storage_dump_jpg_by_item(SqlItem* item, void* data, int size);
/* Walks a card directory and everything below it, indexing every picture file found. */
int fun_storage_traverse_dir(const char* dir);
/* Sends the MCU the heating test request when /mnt/mmc/TestHeat exists. 0. */
int fun_storage_check_heat(void);
/* Sizes in bytes as the card service gives them, and STORAGE_STATUS_E. 0; -1 for a missing pointer. */
int fun_storage_status(unsigned long long* capacity, unsigned long long* free, unsigned char* status);
int fun_storage_is_mounted(void);
/* Formats the card and opens a fresh index: 0, or -1 when formatting, mounting or the new index failed. */
int fun_storage_format(void);
int fun_storage_remove(void);
int fun_storage_set_loop(unsigned char isLoop);

/* ---- Picture index ---- */

int fun_storage_open_sqlite(const char* path);
int fun_storage_close_sqlite(void);
/* 0 once the row is stored; -1 when it is not (also for a path or name longer than 31 characters). */
int fun_storage_insert_sqlite(const char* path, char* name, int picSize, int time, SnapType type, void* data,
                              int dataSize);
/* Sets an integer column ("bUpload") of the item's row: 0, or -1 when no row was changed. */
int fun_storage_update_sqlite(SqlItem* item, char* entry, int value);
/* Removes the item's file, its directory when left empty, and its row: 0, or -1 when the file could not be
 * removed or no row was deleted. */
int fun_storage_delete_sqlite(SqlItem* item);
/* The first row not uploaded into item: 0 (item untouched when there is none), -1 on failure. */
int fun_storage_get_one_item(SqlItem* item);
SqlResult* fun_storage_search_begin_sqlite(int startTime, int endTime, SnapType type, int start, int limit);
void fun_storage_search_end_sqlite(SqlResult* result);
SqlResult* fun_storage_search_upload_begin(unsigned char* isUploading);
/* Deletes the num oldest pictures (at most 1,000 a call), files and rows together. 0 or -1. */
int fun_storage_recycle_jpg(int num);
int fun_storage_check_db(void);
/* Rebuilds the index from the pictures on the card, on the caller's thread: 0, or -1 when it failed, was
 * stopped by a shutdown (it is then done again at the next start) or another repair runs. */
int fun_storage_restore_db(void);
/* Repair of a damaged index: 1 when the backup replaced it, 0 otherwise (a rebuild from the card then runs on
 * a thread of its own, or is owed to the next start). */
int db_recover(void);
