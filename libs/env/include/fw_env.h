/* Boot-environment variables. */
#pragma once

/* Copies the variable's text into buffer (at most size - 1 bytes, always NUL-terminated). 0 when found,
 * -1 otherwise (the buffer then holds an empty text). Callers pass 32-byte buffers, 64 for dev_info. */
int fw_get_env(const char* name, char* buffer, int size);
/* Stores a value (any bytes but NUL; line breaks and backslashes are kept escaped in the file); 0 on success. */
int fw_set_env(const char* name, const char* value);
