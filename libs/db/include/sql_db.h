/* SQLite access layer: open a database file, run statements, prepare, bind, step and read columns.
 * A handle is used by one thread at a time (callers serialise with their own lock). Results are SQLite's own
 * primary result codes: 0 success, 100 a row is ready, 101 done, 11 damaged, 26 not a database. */
#pragma once

#include <stdint.h>

#define SQL_OK 0
#define SQL_ERROR 1
#define SQL_BUSY 5
#define SQL_READONLY 8
#define SQL_IOERR 10
#define SQL_CORRUPT 11
#define SQL_FULL 13
#define SQL_CANTOPEN 14
#define SQL_NOTADB 26
#define SQL_ROW 100
#define SQL_DONE 101

typedef struct SqlDatabase* HSQLITE;
typedef struct SqlStatement* HSQLSTMT;

/* Called once per result row with the row's column texts (null for NULL values); 0 goes on, else aborts. */
typedef int (*sql_callback)(void* arg, int argc, char** argv, char** cols);

/* Opens (or creates) the database file with SQLite's defensive settings (the schema cannot be written, its
 * views and triggers call no function with side effects). 0 and a usable handle, else a result code and *out
 * null: 14 (cannot open) also for a link or anything but a plain file at the path. */
int sql_open(const char* path, HSQLITE* out);
/* Closes the handle (null tolerated). 0. */
int sql_close(HSQLITE handle);

/* Runs one or more statements that return no rows of interest. 0, else a result code. */
int sql_excute(HSQLITE handle, const char* statement);
/* Runs the statement and calls `callback` per result row. 0, else a result code (the callback's abort too). */
int sql_execute_callback(HSQLITE handle, const char* statement, sql_callback callback, void* arg);

/* Prepares one statement. 0, else a result code; *out may be set on failure and is then freed by the caller. */
int sql_prepare(HSQLITE handle, const char* statement, HSQLSTMT* out);
/* 100 a row is ready, 101 done, otherwise the failure's result code (11 when the database is damaged). */
int sql_stmt_step(HSQLSTMT stmt);
/* Frees the statement (null tolerated). 0. */
int sql_stmt_free(HSQLSTMT stmt);

/* Parameters count from 1. Texts and blobs are copied. 0, else a result code. */
int sql_bind_int(HSQLSTMT stmt, int index, int value);
int sql_bind_int64(HSQLSTMT stmt, int index, int64_t value);
int sql_bind_text(HSQLSTMT stmt, int index, const char* text);
int sql_bind_blob(HSQLSTMT stmt, int index, const void* data, int size);

/* Columns of the current row count from 0.
 * sql_column_int: 0 and the value; -1 (and 0) for a missing column or a NULL value.
 * sql_column_text: copies at most size bytes with the terminator; 0, or -1 (and an empty text) for a missing
 *   column or a NULL value.
 * sql_column_blob: copies at most size bytes; the number of bytes copied (0 for NULL), -1 for a missing column. */
int sql_column_int(HSQLSTMT stmt, int index, int* out);
int sql_column_text(HSQLSTMT stmt, int index, char* out, int size);
int sql_column_blob(HSQLSTMT stmt, int index, void* out, int size);

/* 0 for success (0, 100, 101), -1 when the code means the database file is damaged (11, 26), any other
 * result code unchanged. */
int sql_check_result_code(int code);
