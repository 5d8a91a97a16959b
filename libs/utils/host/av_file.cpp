/* Whole-file helpers: reading a small file without ever blocking on something that is not a file, and
 * replacing a file so that a power loss leaves the old or the new one. */
#include "av_file.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "av_log.h"

namespace {

const char kSlowFile[] = "/sim/slow";
const char kCopySuffix[] = ".tmp";

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

/* Opens a regular file for reading without waiting on a FIFO or a device; -1 (errno set) otherwise. */
int open_regular(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    /* Reads of a regular file never block; clear the flag all the same for any later use. */
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/* The directory part of path ("." for a bare name). */
std::string dir_of(const char* path)
{
    std::string copy(path);
    return std::string(dirname(&copy[0]));
}

}  // namespace

bool av_write_all(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= (size_t)n;
    }
    return true;
}

bool av_read_file(const char* path, std::string* text)
{
    if (!path || !text) {
        errno = EINVAL;
        return false;
    }
    Fd f(open_regular(path));
    if (f.fd < 0) return false;
    text->clear();
    struct stat st;
    if (fstat(f.fd, &st) == 0 && st.st_size > 0) text->reserve((size_t)st.st_size);
    char chunk[16384];
    for (;;) {
        ssize_t n = read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text->append(chunk, (size_t)n);
    }
    return true;
}

std::vector<std::string> av_split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool av_is_regular_file(const char* path)
{
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool av_sync_path(const char* path)
{
    if (!path) return false;
    Fd f(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
    return fsync(f.fd) == 0;
}

bool av_commit_file(const char* temp, const char* path)
{
    if (!temp || !path) return false;
    av_sim_slow_step(path);
    bool ok = av_sync_path(temp) && rename(temp, path) == 0;
    if (!ok) {
        int saved = errno;
        unlink(temp);
        errno = saved;
        return false;
    }
    /* The rename itself is on the storage only once its directory is. */
    av_sync_path(dir_of(path).c_str());
    return true;
}

bool av_copy_file(const char* src, const char* dst)
{
    if (!src || !dst) return false;
    Fd in(open_regular(src));
    if (in.fd < 0) return false;
    std::string temp = std::string(dst) + kCopySuffix;
    /* A temporary left by an interrupted copy is replaced; O_EXCL never writes through a planted link. */
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    bool ok;
    {
        Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.fd < 0) return false;
        ok = true;
        char chunk[65536];
        for (;;) {
            ssize_t n = read(in.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!av_write_all(out.fd, chunk, (size_t)n)) {
                ok = false;
                break;
            }
        }
        ok = ok && fsync(out.fd) == 0;
        int closed = close(out.fd);
        out.fd = -1;
        ok = ok && closed == 0;
    }
    if (!ok) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return av_commit_file(temp.c_str(), dst);
}

void av_sim_slow_step(const char* path)
{
    struct stat st;
    if (!path || stat(kSlowFile, &st) != 0) return;
    std::string rules;
    if (!av_read_file(kSlowFile, &rules)) return;
    for (const std::string& line : av_split_lines(rules)) {
        char prefix[512];
        int ms = 0;
        if (sscanf(line.c_str(), "%511s %d", prefix, &ms) != 2 || ms <= 0) continue;
        if (strncmp(path, prefix, strlen(prefix)) != 0) continue;
        log_log(LOG_INFO, __FILE__, __func__, __LINE__, "[sim] slow step on %s (%d ms)", path, ms);
        struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        return;
    }
}
