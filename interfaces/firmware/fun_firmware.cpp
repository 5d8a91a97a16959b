/* Firmware image header checks, shared by the web upload and the debug image on the SD card. Pure: no
 * state, no I/O; the bytes are never assumed to be NUL-terminated. */
#include "fun_firmware.h"

#include <string.h>

namespace {

const uint8_t* find_text(const uint8_t* buf, size_t len, const char* text)
{
    size_t n = strlen(text);
    if (n == 0 || len < n) return nullptr;
    return static_cast<const uint8_t*>(memmem(buf, len, text, n));
}

/* The text after "@BuildTime:" up to the next ';' (or NUL, or the end of the bytes), at most
 * FW_BUILD_TIME_MAX characters, as the header's "@BuildTime:%[^;]" reads it. Its length; 0 when there is
 * none (no such line, no ':' after the name, or nothing before the ';'). */
size_t read_build_time(const uint8_t* buf, size_t len, char* out)
{
    out[0] = '\0';
    const uint8_t* at = find_text(buf, len, FW_HEADER_BUILD_TIME);
    if (!at) return 0;
    const uint8_t* end = buf + len;
    const uint8_t* p = at + strlen(FW_HEADER_BUILD_TIME);
    if (p >= end || *p != ':') return 0;
    p++;
    size_t n = 0;
    while (p < end && *p != ';' && *p != '\0' && n < FW_BUILD_TIME_MAX) out[n++] = (char)*p++;
    out[n] = '\0';
    return n;
}

}  // namespace

int fun_firmware_check_header(const uint8_t* buf, size_t len, int demotionLimit, char* buildTime, int size)
{
    char found[FW_BUILD_TIME_MAX + 1];
    found[0] = '\0';
    int result = FW_HEADER_OK;
    if (!buf || len < FW_HEADER_MIN_SIZE) {
        result = FW_HEADER_SHORT;
    } else if (!find_text(buf, len, FW_HEADER_MAGIC)) {
        result = FW_HEADER_NO_MAGIC;
    } else {
        size_t n = read_build_time(buf, len, found);
        if (demotionLimit) {
            if (n == 0)
                result = FW_HEADER_NO_BUILD_TIME;
            else if (strncmp(found, FW_RUNNING_BUILD_DATE, strlen(FW_RUNNING_BUILD_DATE)) < 0)
                result = FW_HEADER_DOWNGRADE;
        }
    }
    if (buildTime && size > 0) {
        size_t n = strlen(found);
        if (n > (size_t)size - 1) n = (size_t)size - 1;
        memcpy(buildTime, found, n);
        buildTime[n] = '\0';
    }
    return result;
}
