/* Boot environment kept as a text file of "name=value" lines in /sim/fw_env. A set rewrites the whole file
 * (temporary file, fsync, rename), so a reader sees the old or the new file, never a part of one. */
#include "av_file.h"
#include "fw_env.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "av_log.h"

static const char ENV_DIR[] = "/sim";
static const char ENV_FILE[] = "/sim/fw_env";
static const char ENV_TEMP_TEMPLATE[] = "/sim/fw_env.XXXXXX";

static pthread_mutex_t g_envLock = PTHREAD_MUTEX_INITIALIZER;

static bool valid_name(const char* name)
{
    if (!name || !*name) return false;
    for (const char* p = name; *p; p++) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

/* The file's text; a missing file is an empty environment. False when the file cannot be read. */
static bool read_env(std::string* content)
{
    content->clear();
    if (av_read_file(ENV_FILE, content)) return true;
    return errno == ENOENT;
}

/* Calls visit(line start, line length) for each line, without its line break. */
template <typename Visit> static void for_each_line(const std::string& content, Visit visit)
{
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        size_t length = end - start;
        if (length > 0 && content[start + length - 1] == '\r') length--;
        if (!visit(start, length)) return;
        start = end + 1;
    }
}

static bool line_has_name(const std::string& content, size_t start, size_t length, const std::string& name)
{
    return length > name.size() && content.compare(start, name.size(), name) == 0 &&
           content[start + name.size()] == '=';
}

static int replace_env(const std::string& content)
{
    char temp[sizeof ENV_TEMP_TEMPLATE];
    memcpy(temp, ENV_TEMP_TEMPLATE, sizeof temp);
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot write %s: %s", ENV_FILE, strerror(errno));
        return -1;
    }
    bool ok = fchmod(fd, 0644) == 0 && av_write_all(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(temp, ENV_FILE) != 0) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot write %s: %s", ENV_FILE, strerror(errno));
        unlink(temp);
        return -1;
    }
    int dir = open(ENV_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

/* Values are kept one per line: a backslash, CR and LF are written as \\, \r and \n. */
static std::string escape_value(const char* value)
{
    std::string out;
    for (const char* p = value; *p; p++) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += *p;
        }
    }
    return out;
}

static std::string unescape_value(const char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\' && i + 1 < length) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

int fw_get_env(const char* name, char* buffer, int size)
{
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    if (!valid_name(name)) return -1;
    try {
        std::string content, key(name);
        pthread_mutex_lock(&g_envLock);
        bool ok = false;
        try {
            ok = read_env(&content);
        } catch (...) {
        }
        pthread_mutex_unlock(&g_envLock);
        if (!ok) return -1;
        int rc = -1;
        for_each_line(content, [&](size_t start, size_t length) {
            if (!line_has_name(content, start, length, key)) return true;
            std::string value = unescape_value(content.data() + start + key.size() + 1, length - key.size() - 1);
            size_t valueLength = value.size();
            if (valueLength > (size_t)size - 1) valueLength = (size_t)size - 1;
            memcpy(buffer, value.data(), valueLength);
            buffer[valueLength] = '\0';
            rc = 0;
            return false;
        });
        return rc;
    } catch (...) {
        return -1;
    }
}

int fw_set_env(const char* name, const char* value)
{
    if (!valid_name(name) || !value) return -1;
    pthread_mutex_lock(&g_envLock);
    int rc = -1;
    try {
        std::string content, key(name), stored = escape_value(value);
        if (read_env(&content)) {
            std::string next;
            bool placed = false;
            for_each_line(content, [&](size_t start, size_t length) {
                if (line_has_name(content, start, length, key)) {
                    if (placed) return true; /* drop a repeated variable */
                    next.append(key).append("=").append(stored).append("\n");
                    placed = true;
                } else if (length > 0) {
                    next.append(content, start, length).append("\n");
                }
                return true;
            });
            if (!placed) next.append(key).append("=").append(stored).append("\n");
            rc = replace_env(next);
        } else {
            log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot read %s: %s", ENV_FILE, strerror(errno));
        }
    } catch (...) {
        rc = -1;
    }
    pthread_mutex_unlock(&g_envLock);
    return rc;
}
