/* Whole-file helpers shared by the layers that keep small state files. */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

/* Writes every byte, retrying short writes and EINTR. False on an error. */
bool av_write_all(int fd, const void* data, size_t length);
/* Reads the whole regular file into text. The file is opened without blocking and its type checked before
 * anything is read, so a FIFO, device or directory in its place is refused (EINVAL) instead of waited on.
 * False when it cannot be opened or read (errno tells why: ENOENT for a missing file). */
bool av_read_file(const char* path, std::string* text);
/* The lines of a text, without their '\n' (a last line without one counts too). */
std::vector<std::string> av_split_lines(const std::string& text);
/* True when path is a regular file itself (not followed through a link). */
bool av_is_regular_file(const char* path);

/* Flushes a file or a directory to its storage. False when it cannot be opened or synced. */
bool av_sync_path(const char* path);
/* Makes a finished temporary file the file at path: syncs temp, renames it over path and syncs path's
 * directory, so that after a power loss path is the old file or the new one, never a part of one. On
 * failure temp is removed and path left as it was. */
bool av_commit_file(const char* temp, const char* path);
/* Copies the regular file src over dst the same way, through "<dst>.tmp". False (dst untouched) when src is
 * no regular file or a step fails. */
bool av_copy_file(const char* src, const char* dst);

/* Test seam of the device sandbox: when the control file /sim/slow has a line "<path prefix> <ms>" whose
 * prefix starts path, the caller's step on path waits that long first (and says so on the console), so a
 * test can stop the process half-way through a write. Layers call it once per step of a write. Costs one
 * stat when the file is absent, as it always is on a camera. */
void av_sim_slow_step(const char* path);
