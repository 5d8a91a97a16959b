/* The firmware's password settings and the system root password.
 *
 * The default web password (used while "user:password" is empty) and the root password prefix are settings
 * of the firmware, "firmware:web_password" and "firmware:root_prefix" in the factory file, each Base64 text
 * of 8 bytes. The root password is the prefix followed by the web password; it is handed to chpasswd on its
 * standard input, never on a command line, and never reaches a console line or a log. */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "av_codec.h"
#include "av_log.h"
#include "av_system.h"
#include "fun_ini_internal.h"

namespace {

const int kDecodedSize = 32;

/* Clears a buffer that held a secret, in a way the compiler keeps. */
void wipe(void* data, size_t size) { explicit_bzero(data, size); }

/* A password fit for the chpasswd line: printable, no line break. */
bool printable(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p < 0x20 || *p == 0x7f) return false;
    }
    return true;
}

/* The Base64 setting decoded into out (a text); false when absent, malformed or not printable. */
bool decode_setting(INI_HANDLE handle, const char* key, char* out, int size)
{
    const char* text = qz_ini_getstr(handle, key);
    if (!text || !text[0] || size <= 0) return false;
    uint8_t decoded[kDecodedSize];
    int length = 0;
    bool ok = av_base64_decode(text, decoded, kDecodedSize - 1, &length) == 0 && length > 0;
    if (ok) {
        decoded[length] = 0;
        ok = strlen((const char*)decoded) == (size_t)length && printable((const char*)decoded) && length < size;
    }
    if (ok) memcpy(out, decoded, (size_t)length + 1);
    wipe(decoded, sizeof(decoded));
    return ok;
}

}  // namespace

/* SIGPIPE is held back on this thread during the write: a child that dies early gives EPIPE here, and the
 * signal the write raised is taken back before it is let through, so it never reaches the process's
 * shutdown handler. */
bool ini_write_to_child(FILE* stream, const char* data, size_t length)
{
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    sigemptyset(&pending);
    sigpending(&pending);
    bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

    int fd = fileno(stream);
    bool ok = fd >= 0;
    bool broken = false;
    while (ok && length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            ok = false;
            break;
        }
        data += n;
        length -= (size_t)n;
    }
    if (broken && !pendingBefore) {
        struct timespec none = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return ok;
}

bool ini_default_web_password(INI_HANDLE handle, char* out, int size)
{
    if (decode_setting(handle, "firmware:web_password", out, size)) return true;
    log_warn("[INI]---> no valid default web password setting");
    return false;
}

int ini_set_root_password(INI_HANDLE handle, const char* webPassword)
{
    char prefix[kDecodedSize];
    if (!decode_setting(handle, "firmware:root_prefix", prefix, (int)sizeof(prefix))) {
        log_warn("[INI]---> root password not set: no valid root prefix setting");
        return -1;
    }
    if (!webPassword || !webPassword[0] || !printable(webPassword)) {
        wipe(prefix, sizeof(prefix));
        log_warn("[INI]---> root password not set: the web password is empty or not printable");
        return -1;
    }
    /* "root:" + prefix + web password + line break. */
    char line[8 + kDecodedSize + sizeof(UserInfo::password)];
    int n = snprintf(line, sizeof(line), "root:%s%s\n", prefix, webPassword);
    wipe(prefix, sizeof(prefix));
    int result = -1;
    if (n > 0 && n < (int)sizeof(line)) {
        FILE* child = av_vpopen("chpasswd -m", "w");
        if (!child) {
            log_error("[INI]---> chpasswd cannot be started");
        } else {
            bool written = ini_write_to_child(child, line, (size_t)n);
            int status = av_vpclose(child);
            if (written && status == 0) {
                result = 0;
            } else {
                log_warn("[INI]---> chpasswd failed(%d)", status);
            }
        }
    }
    wipe(line, sizeof(line));
    return result;
}

int fun_ini_set_root_password(const char* webPassword)
{
    IniLive live;
    if (!live.get()) return -1;
    return ini_set_root_password(live.get(), webPassword);
}
