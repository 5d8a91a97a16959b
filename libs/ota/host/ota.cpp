/* Firmware burns on the host: each burn is recorded (image, size, CRC-32, downgrade limit) and answers the
 * configured result; nothing is flashed. An image that cannot be read is never burnt. */
#include "ota.h"

#include <stdio.h>

#include "av_log.h"
#include "ota_host.h"
#include "ota_record.h"

namespace {

int g_demotionLimit = 0; /* under g_otaLock */

}  // namespace

int ota_set_demotion_limit(int flag)
{
    std::lock_guard<std::mutex> guard(g_otaLock);
    // The value lasts until the next call. On the host it only appears in the burn lines and does
    // not change a burn's result.
    g_demotionLimit = flag ? 1 : 0;
    char line[64];
    snprintf(line, sizeof line, "demotion_limit %d", g_demotionLimit);
    ota_record(line);
    return 0;
}

int ota_burn(const char* path)
{
    // Refused before the lock is taken; such a call leaves no line in the record.
    if (!path || !*path) return -1;
    // Held to the end so that the limit, the configured result and the recorded line belong to one
    // call. The helpers do not take this lock themselves.
    std::lock_guard<std::mutex> guard(g_otaLock);
    unsigned int crc = 0;
    unsigned long long size = 0;
    char line[512];
    if (ota_file_crc32(path, &crc, &size) != 0) {
        snprintf(line, sizeof line, "burn %s unreadable result=-1", path);
        ota_record(line);
        log_error("[ota]---> cannot read image %s", path);
        return -1;
    }
    int result = ota_configured_result("burn");
    snprintf(line, sizeof line, "burn %s size=%llu crc=%08x limit=%d result=%d", path, size, crc, g_demotionLimit,
             result);
    ota_record(line);
    return result;
}

int ota_burn_debug(const char* path, uint32_t storedCrc, uint32_t* newCrc)
{
    if (!path || !*path || !newCrc) return -1;
    std::lock_guard<std::mutex> guard(g_otaLock);
    unsigned int crc = 0;
    unsigned long long size = 0;
    char line[512];
    if (ota_file_crc32(path, &crc, &size) != 0) {
        snprintf(line, sizeof line, "burn_debug %s unreadable result=-1", path);
        ota_record(line);
        return -1;
    }
    // A matching CRC decides first: the call answers 1 without reading the configured result, even
    // when that is set to -1.
    int result = crc == storedCrc ? 1 : ota_configured_result("burn_debug");
    snprintf(line, sizeof line, "burn_debug %s size=%llu crc=%08x stored=%08x result=%d", path, size, crc,
             (unsigned)storedCrc, result);
    ota_record(line);
    // Written only after a burn that succeeded, so on 1 or a failure the caller's variable keeps
    // its old value.
    if (result == 0) *newCrc = crc;
    return result;
}
