/* Boot environment kept as a text file of "name=value" lines in /sim/fw_env. A set rewrites the whole file
 * (temporary file, fsync, rename), so a reader sees the old or the new file, never a part of one; every line
 * but the variable's own is kept byte for byte. */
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
#include "env_text.h"

static const char ENV_FILE[] = "/sim/fw_env";
static const char ENV_TEMP_TEMPLATE[] = "/sim/fw_env.XXXXXX";

static pthread_mutex_t g_envLock = PTHREAD_MUTEX_INITIALIZER;

/* The file's text; a missing file is an empty environment. False when the file cannot be read. */
static bool read_env(std::string* content)
{
    content->clear();
    if (av_read_file(ENV_FILE, content)) return true;
    return errno == ENOENT;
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
    bool ok = fchmod(fd, 0644) == 0 && av_write_all(fd, content.data(), content.size());
    ok = (close(fd) == 0) && ok;
    if (!ok) unlink(temp);
    if (!ok || !av_commit_file(temp, ENV_FILE)) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot write %s: %s", ENV_FILE, strerror(errno));
        return -1;
    }
    return 0;
}

int fw_get_env(const char* name, char* buffer, int size)
{
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    if (!env_text_valid_name(name)) return -1;
    try {
        std::string content, value;
        pthread_mutex_lock(&g_envLock);
        bool ok = false;
        try {
            ok = read_env(&content);
        } catch (...) {
        }
        pthread_mutex_unlock(&g_envLock);
        if (!ok || !env_text_get(content, name, &value)) return -1;
        size_t valueLength = value.size();
        if (valueLength > (size_t)size - 1) valueLength = (size_t)size - 1;
        memcpy(buffer, value.data(), valueLength);
        buffer[valueLength] = '\0';
        return 0;
    } catch (...) {
        return -1;
    }
}

int fw_set_env(const char* name, const char* value)
{
    if (!env_text_valid_name(name) || !value) return -1;
    pthread_mutex_lock(&g_envLock);
    int rc = -1;
    try {
        std::string content;
        if (read_env(&content)) {
            rc = replace_env(env_text_set(content, name, value));
        } else {
            log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot read %s: %s", ENV_FILE, strerror(errno));
        }
    } catch (...) {
        rc = -1;
    }
    pthread_mutex_unlock(&g_envLock);
    return rc;
}
