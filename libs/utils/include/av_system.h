/* Shell lines through /bin/sh. Callers validate every value they place into a line. */
#pragma once

#include <stdio.h>

/* Runs the line and waits; the shell's exit status, -1 when it could not be run. */
int av_system(const char* line);
/* Runs the line and captures its standard output (at most size - 1 bytes, NUL-terminated).
 * Returns the number of bytes read (below 1 when nothing was read); *length gets the same when given. */
int av_execute_cmd(const char* line, char* out, int size, int* length);
FILE* av_vpopen(const char* line, const char* mode);
int av_vpclose(FILE* stream);

/* Non-zero for an absolute path made only of letters, digits and "/._-": safe to place into a shell line. */
int av_shell_safe_path(const char* path);
/* Non-zero for a host name or a dotted IPv4 address that may be placed into a shell line: 1 to 253 letters,
 * digits, dots and hyphens, not beginning with a hyphen. */
int av_shell_safe_host(const char* host);
