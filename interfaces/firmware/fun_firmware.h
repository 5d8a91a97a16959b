/* Header of the camera's firmware image: the checks every image passes before it is burnt, whether it was
 * uploaded through the web or found on the SD card. The header is text lines in the image's first bytes:
 * the magic line "@Magic:Tarvosin;" and the build time "@BuildTime:<yymmdd...>;". */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FW_HEADER_MAGIC "@Magic:Tarvosin;"
#define FW_HEADER_BUILD_TIME "@BuildTime"
/* Build date of the running firmware; an image built before it is a downgrade. */
#define FW_RUNNING_BUILD_DATE "260420"
/* An image is judged on at least this many leading bytes. */
#define FW_HEADER_MIN_SIZE 1024
/* ... and on at most this many: its header lines lie within them. */
#define FW_HEADER_WINDOW 4096
/* Longest build-time text taken from the header. */
#define FW_BUILD_TIME_MAX 15

typedef enum {
    FW_HEADER_OK = 0,
    FW_HEADER_SHORT = -1,         /* fewer than FW_HEADER_MIN_SIZE bytes to judge */
    FW_HEADER_NO_MAGIC = -2,      /* no magic line */
    FW_HEADER_NO_BUILD_TIME = -3, /* downgrade limit on and no readable build time */
    FW_HEADER_DOWNGRADE = -4,     /* downgrade limit on and the image is older than the running firmware */
} FW_HEADER_E;

/* Judges the leading bytes of an image (need not be NUL-terminated). With demotionLimit non-zero the build
 * time must be present and its first six characters must not sort below FW_RUNNING_BUILD_DATE. buildTime,
 * when given, receives the build-time text found (empty when none; at most size - 1 characters).
 * Returns an FW_HEADER_E; reports nothing (callers report in their own words). */
int fun_firmware_check_header(const uint8_t* buf, size_t len, int demotionLimit, char* buildTime, int size);
