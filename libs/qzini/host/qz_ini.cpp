/* INI handles: the file's image in memory behind a per-handle lock, written through on every set.
 *
 * A set renders the whole image with the change, writes it to "<path>.tmp" in the same folder, syncs it,
 * renames it over the file (keeping the file's mode) and syncs the folder; only then is the image changed,
 * so a failed write leaves both the file and the handle as they were. Texts handed out by qz_ini_getstr are
 * kept until the handle is closed, even when the key is set again. Locks: one per handle, plus one around
 * the temporary file (always taken inside a handle's lock); nothing is called out while either is held. */
#include "av_file.h"
#include "qz_ini.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "av_log.h"
#include "ini_text.h"

struct QzIni {
    std::mutex lock;
    std::string path;
    IniImage image;
    std::vector<std::unique_ptr<std::string>> retired; /* replaced texts a caller may still hold */
};

enum CopyKind { COPY_INT, COPY_STR, COPY_DOUBLE };

static const char TEMP_SUFFIX[] = ".tmp";

static std::atomic<int> g_resetFlag{RESET_NONE};
static std::mutex g_handlesLock;
static std::unordered_set<QzIni*> g_openHandles;
static std::mutex g_tempLock; /* two handles on one file must not share the temporary at once */

/* Replaces the file at path by text. 0, or -1 with errno in *error and the old file left in place. */
static int replace_file(const std::string& path, const std::string& text, int* error)
{
    std::string temp = path + TEMP_SUFFIX;
    std::lock_guard<std::mutex> guard(g_tempLock);
    mode_t mode = 0644;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    /* A temporary left by an interrupted write is discarded; O_EXCL never writes through a planted link. */
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
        *error = errno;
        return -1;
    }
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    bool ok = fchmod(fd, mode) == 0 && av_write_all(fd, text.data(), text.size());
    if (!ok) *error = errno;
    if (close(fd) != 0 && ok) {
        *error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return -1;
    }
    /* Synced, renamed and the folder synced: on the storage when the call returns. */
    if (!av_commit_file(temp.c_str(), path.c_str())) {
        *error = errno;
        return -1;
    }
    return 0;
}

static int set_value(INI_HANDLE handle, const std::string& section, const std::string& key, const std::string& value)
{
    if (!handle || !ini_settable(section, key)) return -1;
    int rc = -1, error = 0;
    try {
        std::lock_guard<std::mutex> guard(handle->lock);
        IniEdit edit = ini_plan(handle->image, section, key, value);
        if (replace_file(handle->path, ini_render(handle->image, &edit), &error) == 0) {
            ini_apply(&handle->image, edit, section, key, value, &handle->retired);
            rc = 0;
        }
    } catch (...) {
        error = ENOMEM;
    }
    if (rc != 0) log_error("cannot write %s (%s:%s): %s", handle->path.c_str(), section.c_str(), key.c_str(),
                           strerror(error));
    return rc;
}

/* Copies the raw text of section/key out of the handle; false when absent. */
static bool get_text(INI_HANDLE handle, const std::string& section, const std::string& key, std::string* text)
{
    std::lock_guard<std::mutex> guard(handle->lock);
    IniLine* line = ini_find(&handle->image, section, key);
    if (!line) return false;
    *text = *line->value;
    return true;
}

/* 0 copied, 1 absent in src (def written when given), -1 on error. */
static int copy_value(INI_HANDLE dst, INI_HANDLE src, const std::string& section, const std::string& key,
                      CopyKind kind, const int* def)
{
    if (!dst || !src) return -1;
    try {
        std::string text;
        bool found = get_text(src, section, key, &text);
        if (found && kind == COPY_INT) {
            int value = 0;
            found = ini_parse_int(text, &value);
            if (found) text = ini_format_int(value);
        } else if (found && kind == COPY_DOUBLE) {
            double value = 0;
            found = ini_parse_double(text, &value);
            if (found) text = ini_format_double(value);
        }
        if (found) return set_value(dst, section, key, text);
        if (def) return set_value(dst, section, key, ini_format_int(*def)) == 0 ? 1 : -1;
        return 1;
    } catch (...) {
        return -1;
    }
}

static int copy_key(INI_HANDLE dst, INI_HANDLE src, const char* name, CopyKind kind, const int* def)
{
    try {
        std::string section, key;
        if (!ini_split_key(name, &section, &key)) return -1;
        return copy_value(dst, src, section, key, kind, def);
    } catch (...) {
        return -1;
    }
}

int qz_ini_init(INI_RESET_E reset)
{
    g_resetFlag = reset;
    return 0;
}

void qz_ini_deinit(void)
{
    std::unordered_set<QzIni*> left;
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        left.swap(g_openHandles);
    }
    for (QzIni* handle : left) {
        { std::lock_guard<std::mutex> wait(handle->lock); }
        delete handle;
    }
    g_resetFlag = RESET_NONE;
}

INI_HANDLE qz_ini_open(const char* path)
{
    if (!path || !*path) return nullptr;
    try {
        std::string text;
        if (!av_read_file(path, &text)) return nullptr;
        std::unique_ptr<QzIni> handle(new QzIni);
        handle->path = path;
        ini_parse(text, &handle->image);
        std::lock_guard<std::mutex> guard(g_handlesLock);
        g_openHandles.insert(handle.get());
        return handle.release();
    } catch (...) {
        return nullptr;
    }
}

void qz_ini_close(INI_HANDLE handle)
{
    if (!handle) return;
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        if (g_openHandles.erase(handle) == 0) return; /* already closed by qz_ini_deinit */
    }
    { std::lock_guard<std::mutex> wait(handle->lock); } /* let a call in progress finish */
    delete handle;
}

int qz_ini_getint(INI_HANDLE handle, const char* key, int def)
{
    if (!handle) return def;
    try {
        std::string section, name, text;
        int value = def;
        if (ini_split_key(key, &section, &name) && get_text(handle, section, name, &text) &&
            ini_parse_int(text, &value))
            return value;
    } catch (...) {
    }
    return def;
}

double qz_ini_getdouble(INI_HANDLE handle, const char* key, double def)
{
    if (!handle) return def;
    try {
        std::string section, name, text;
        double value = def;
        if (ini_split_key(key, &section, &name) && get_text(handle, section, name, &text) &&
            ini_parse_double(text, &value))
            return value;
    } catch (...) {
    }
    return def;
}

const char* qz_ini_getstr(INI_HANDLE handle, const char* key)
{
    if (!handle) return nullptr;
    try {
        std::string section, name;
        if (!ini_split_key(key, &section, &name)) return nullptr;
        std::lock_guard<std::mutex> guard(handle->lock);
        IniLine* line = ini_find(&handle->image, section, name);
        if (!line) return nullptr;
        line->lent = true;
        return line->value->c_str();
    } catch (...) {
        return nullptr;
    }
}

int qz_ini_setint(INI_HANDLE handle, const char* key, int value)
{
    try {
        std::string section, name;
        if (!handle || !ini_split_key(key, &section, &name)) return -1;
        return set_value(handle, section, name, ini_format_int(value));
    } catch (...) {
        return -1;
    }
}

int qz_ini_setstr(INI_HANDLE handle, const char* key, const char* value)
{
    try {
        std::string section, name;
        if (!handle || !value || !ini_split_key(key, &section, &name)) return -1;
        return set_value(handle, section, name, value);
    } catch (...) {
        return -1;
    }
}

int qz_ini_setdouble(INI_HANDLE handle, const char* key, double value)
{
    try {
        std::string section, name;
        if (!handle || !ini_split_key(key, &section, &name)) return -1;
        return set_value(handle, section, name, ini_format_double(value));
    } catch (...) {
        return -1;
    }
}

int qz_ini_set_int_with_section(INI_HANDLE handle, const char* section, const char* key, int value)
{
    if (!handle || !section || !key) return -1;
    try {
        return set_value(handle, section, key, ini_format_int(value));
    } catch (...) {
        return -1;
    }
}

int qz_ini_verify_str(const char* text)
{
    if (!text) return -1;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p < 0x20 || *p == 0x7F) return -1;
    }
    return 0;
}

int qz_ini_cp_int(INI_HANDLE dst, INI_HANDLE src, const char* key) { return copy_key(dst, src, key, COPY_INT, nullptr); }

int qz_ini_cp_str(INI_HANDLE dst, INI_HANDLE src, const char* key) { return copy_key(dst, src, key, COPY_STR, nullptr); }

int qz_ini_cp_double(INI_HANDLE dst, INI_HANDLE src, const char* key)
{
    return copy_key(dst, src, key, COPY_DOUBLE, nullptr);
}

int qz_ini_cp_int_def(INI_HANDLE dst, INI_HANDLE src, const char* key, int def)
{
    return copy_key(dst, src, key, COPY_INT, &def);
}

int qz_ini_cp_int_with_section(INI_HANDLE dst, INI_HANDLE src, const char* section, const char* key)
{
    if (!section || !key) return -1;
    try {
        return copy_value(dst, src, section, key, COPY_INT, nullptr);
    } catch (...) {
        return -1;
    }
}

int qz_ini_cp_str_with_section(INI_HANDLE dst, INI_HANDLE src, const char* section, const char* key)
{
    if (!section || !key) return -1;
    try {
        return copy_value(dst, src, section, key, COPY_STR, nullptr);
    } catch (...) {
        return -1;
    }
}
