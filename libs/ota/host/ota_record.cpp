/* The record of the host burns (/sim/ota.log) and the results a test configures (/sim/ota_result). */
#include "ota_record.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "av_file.h"
#include "av_log.h"
#include "ota_host.h"

// Not recursive: the burn functions take it once and then call ota_record() and
// ota_configured_result(), which must not lock it again.
std::mutex g_otaLock;

bool ota_record(const char* line)
{
    std::string text(line);
    text += '\n';
    // Opened anew for each line, so the file may be removed or emptied between calls; it is
    // created again when missing.
    int fd = open(OTA_RECORD_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("[ota]---> cannot open %s", OTA_RECORD_FILE);
        return false;
    }
    bool ok = av_write_all(fd, text.data(), text.size());
    close(fd);
    return ok;
}

int ota_configured_result(const char* call)
{
    std::string content;
    if (!av_read_file(OTA_RESULT_FILE, &content)) return 0;
    size_t callLength = strlen(call);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        // The name must be followed by a space, so "burn" does not match the line "burn_debug 1",
        // which has '_' at that place.
        if (line.compare(0, callLength, call) != 0 || line.size() <= callLength || line[callLength] != ' ') continue;
        const char* value = line.c_str() + callLength + 1;
        char* rest = nullptr;
        long result = strtol(value, &rest, 10);
        // A line without a usable number is passed over and a later line for the same call may
        // still answer. The first usable line wins, and text behind its number is ignored.
        if (rest == value || result < -1000 || result > 1000) continue;
        return (int)result;
    }
    return 0;
}

int ota_file_crc32(const char* path, unsigned int* crc, unsigned long long* size)
{
    static uint32_t table[256];
    static std::once_flag built;
    // Built once even when threads arrive together, since this function does not rely on
    // g_otaLock.
    std::call_once(built, [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // Eight shifts, one per bit: 0x80 reaches 1 after seven and the eighth gives
            // 0xEDB88320, so that is table[128].
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    if (!path || !crc || !size) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint32_t c = 0xFFFFFFFFu;
    unsigned long long total = 0;
    unsigned char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A failed read gives up the partial sum; *crc and *size are set only after the end of the
        // file was reached.
        if (n < 0) {
            close(fd);
            return -1;
        }
        // An empty file ends here at once and succeeds with CRC 0 and size 0.
        if (n == 0) break;
        for (ssize_t i = 0; i < n; i++) c = table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
        total += (unsigned long long)n;
    }
    close(fd);
    *crc = c ^ 0xFFFFFFFFu;
    *size = total;
    return 0;
}
