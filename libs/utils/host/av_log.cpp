/* Console log lines: "LEVEL file:line function: text", one write(2) per line on standard output.
 * Lines below LOG_DEBUG are dropped. A line is formatted on the stack (heap only for long texts). */
#include "av_log.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const int LOG_THRESHOLD = LOG_DEBUG;
static const char* const LEVEL_NAMES[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

/* Keeps whole lines apart when a write comes back short. */
static pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;

static const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void write_all(const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= (size_t)n;
    }
}

void log_log(int level, const char* file, const char* function, int line, const char* format, ...)
{
    if (level < LOG_THRESHOLD || !format) return;
    int savedErrno = errno;
    const char* name = LEVEL_NAMES[level > LOG_FATAL ? LOG_FATAL : level];

    char prefix[192];
    int p;
    if (file && function && *function)
        p = snprintf(prefix, sizeof prefix, "%-5s %s:%d %s: ", name, base_name(file), line, function);
    else if (file)
        p = snprintf(prefix, sizeof prefix, "%-5s %s:%d: ", name, base_name(file), line);
    else
        p = snprintf(prefix, sizeof prefix, "%-5s ", name);
    if (p < 0) p = 0;
    if ((size_t)p >= sizeof prefix) p = (int)sizeof prefix - 1;

    char stackBuf[1024];
    char* buf = stackBuf;
    size_t room = sizeof stackBuf;
    memcpy(buf, prefix, (size_t)p);

    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf + p, room - (size_t)p, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if ((size_t)n >= room - (size_t)p - 1) {
        /* Too long for the stack buffer: format again on the heap, or keep the cut line. */
        size_t need = (size_t)p + (size_t)n + 2;
        char* heap = (char*)malloc(need);
        if (heap) {
            memcpy(heap, prefix, (size_t)p);
            va_start(args, format);
            vsnprintf(heap + p, need - (size_t)p, format, args);
            va_end(args);
            buf = heap;
            room = need;
        } else {
            n = (int)(room - (size_t)p - 2);
        }
    }
    size_t length = (size_t)p + (size_t)n;
    while (length > (size_t)p && (buf[length - 1] == '\n' || buf[length - 1] == '\r')) length--;
    buf[length++] = '\n';

    fflush(stdout); /* keep order with anything printed through stdio */
    pthread_mutex_lock(&g_logLock);
    write_all(buf, length);
    pthread_mutex_unlock(&g_logLock);

    if (buf != stackBuf) free(buf);
    errno = savedErrno;
}
