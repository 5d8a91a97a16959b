/* Fault injection for tests of the SQLite access layer's callers: the next statements on a database answer a
 * chosen result code without running. A statement is one sql_prepare, sql_excute or sql_execute_callback
 * call on a handle opened with the given path (compared as given to sql_open), on any handle of that path,
 * before or after a reopen.
 *
 * A running program is reached through the control file SQL_FAIL_FILE: lines "path code count". Before each
 * statement the layer looks for the file (one stat); when present it is read, its lines are added as if
 * given to sql_test_fail_next, and it is removed. Write it elsewhere and rename it into place. */
#pragma once

#define SQL_FAIL_FILE "/sim/db_fail"

/* The next `count` statements on `path` answer `code` (count 0 cancels). 0, -1 for bad arguments. */
int sql_test_fail_next(const char* path, int code, int count);
/* Cancels every pending failure. */
void sql_test_fail_clear(void);
