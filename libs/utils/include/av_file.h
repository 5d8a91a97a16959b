/* Whole-file helpers shared by the layers that keep small state files. */
#pragma once

#include <stddef.h>

#include <string>

/* Writes every byte, retrying short writes and EINTR. False on an error. */
bool av_write_all(int fd, const void* data, size_t length);
/* Reads the whole regular file into text. False when it cannot be opened or read (errno tells why). */
bool av_read_file(const char* path, std::string* text);
