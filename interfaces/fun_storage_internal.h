/* Inside the picture store: what its three files (store, index, card client) share, and the seams its
 * tests use. Not for other services. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "fun_storage.h"

#define STORAGE_DIR_MAX 63   /* longest directory path a picture may have */
#define STORAGE_PATH_MAX 511 /* longest path the card walk follows */
#define STORAGE_RECYCLE_NUM 1000

/* ---- Names (fun_storage.cpp) ---- */

/* The day directory text and the file name of a picture: 0, or -1 when a text does not fit its buffer
 * (day at least 9 bytes; name at most 31 characters) or seq is negative. */
int storage_make_name(uint64_t seconds, int seq, SnapType type, char* day, int daySize, char* name, int nameSize);
/* True for a name the store gives its pictures ("<14 digits><digits><C|T>.jpg", at most 31 characters). */
bool storage_is_picture_name(const char* name);
/* True for a day directory of the card ("/mnt/mmc/<8 digits>"). */
bool storage_is_day_dir(const char* path);
/* "<path>/<name>" into out when it names a file on the card (path is /mnt/mmc or below it, with no "." or
 * ".." step; name is one plain entry). False when not, or when it does not fit. */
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
/* Marks a picture as being written, before its file is; an open index finishes or undoes what a crash left
 * (a complete file gets its row, a partial one is removed). 0, or the result code of the failure. */
int storage_pending_add(const char* path, const char* name, int picSize, int time, SnapType type,
                        const unsigned char blob[32]);
/* Drops the mark: saved once the picture has its row; otherwise its file is gone again and any row of it is
 * deleted too. */
void storage_pending_done(const char* path, const char* name, bool saved);

/* ---- File operations of a save, replaceable by tests (errno as the real calls set it) ---- */

typedef struct {
    int (*make_dir)(const char* path, mode_t mode);
    FILE* (*open_file)(const char* path, const char* mode);
    size_t (*write_file)(const void* data, size_t size, size_t count, FILE* file);
} StorageFileOps;

/* Null puts the real calls back. */
void storage_set_file_ops(const StorageFileOps* ops);
