/* Pending injected failures (db_test_hook.h), as the statement calls see them. */
#pragma once

/* The result code the next statement on `path` must answer, or 0 to run it. Consumes one failure. */
int sql_fail_take(const char* path);
