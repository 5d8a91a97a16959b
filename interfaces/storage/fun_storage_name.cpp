/* Picture store: the names of pictures and day directories, the FileInfo blob, and the checks that keep
 * every file operation of the store on the card. Pure functions apart from the directory removal and the
 * look at the card's directories (a link there would lead a file operation off the card). */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "av_base.h"
#include "av_log.h"
#include "av_time.h"
#include "fun_storage_internal.h"

namespace {

const int kStampLen = 14;
const int kMaxSeqDigits = 10;
const char kExt[] = ".jpg";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int count_digits(const char* text, int max)
{
    int n = 0;
    while (n <= max && is_digit(text[n])) n++;
    return n;
}

/* True when every step of rel ("a/b/c") is a plain name: not empty, ".", or "..". */
bool plain_steps(const char* rel)
{
    while (*rel) {
        size_t len = strcspn(rel, "/");
        if (len == 0 || (len == 1 && rel[0] == '.') || (len == 2 && rel[0] == '.' && rel[1] == '.')) return false;
        rel += len;
        if (*rel == '/') {
            rel++;
            if (!*rel) return false; /* trailing slash */
        }
    }
    return true;
}

/* True for STORAGE_ROOT itself or a plain path below it. */
bool card_dir(const char* path)
{
    const size_t rootLen = strlen(STORAGE_ROOT);
    if (!path || strncmp(path, STORAGE_ROOT, rootLen) != 0) return false;
    if (path[rootLen] == '\0') return true;
    return path[rootLen] == '/' && path[rootLen + 1] != '\0' && plain_steps(path + rootLen + 1);
}

/* True when no directory of path below STORAGE_ROOT exists as anything but a directory: a link (or other
 * file) on the card in its place would lead the operation off the card. A missing one leads nowhere. */
bool no_links_below_root(const char* path)
{
    const size_t rootLen = strlen(STORAGE_ROOT);
    const size_t len = strlen(path);
    char part[STORAGE_PATH_MAX + 1];
    if (len >= sizeof part) return false;
    memcpy(part, path, len + 1);
    for (size_t i = rootLen + 1; i <= len; i++) {
        if (part[i] != '/' && part[i] != '\0') continue;
        char saved = part[i];
        part[i] = '\0';
        struct stat st;
        bool ok = lstat(part, &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT;
        part[i] = saved;
        if (!ok) return false;
    }
    return true;
}

bool plain_name(const char* name)
{
    return name && name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/* The store's own files in the card's top directory: the index, its backup, a rebuild under way, their
 * journals and temporaries. The card's file system ignores case. */
const char* const kIndexFiles[] = {"index.db", "backup.db", "rebuild.db"};
const char* const kIndexSuffixes[] = {"", "-journal", "-wal", "-shm", ".tmp"};

}  // namespace

int storage_make_name(uint64_t seconds, int seq, SnapType type, char* day, int daySize, char* name, int nameSize)
{
    if (!day || !name || seq < 0 || (type != SNAP_TIMIMG && type != SNAP_TRIGGER)) return -1;
    char stamp[16];
    if (av_time_to_string_local(seconds, stamp) != AV_SUCCESS || strlen(stamp) != kStampLen) return -1;
    if (av_time_to_string_day(seconds, day, daySize) != AV_SUCCESS) return -1;
    int len = snprintf(name, (size_t)nameSize, "%s%d%c.jpg", stamp, seq, type == SNAP_TIMIMG ? 'C' : 'T');
    if (len < 0 || len >= nameSize || len >= STORAGE_FIELD_SIZE) {
        name[0] = '\0';
        return -1;
    }
    return 0;
}

int parse_filename(char* filename, time_t* t, int* seq, SnapType* type)
{
    if (!filename) return -1;
    if (count_digits(filename, kStampLen) < kStampLen) return -1;
    uint64_t seconds = av_time_from_string_local(filename);
    if (seconds == 0) return -1;
    const char* digits = filename + kStampLen;
    int n = count_digits(digits, kMaxSeqDigits);
    if (n == 0 || n > kMaxSeqDigits) return -1;
    long long value = 0;
    for (int i = 0; i < n; i++) value = value * 10 + (digits[i] - '0');
    if (value > INT_MAX) return -1;
    char letter = digits[n];
    if (t) *t = (time_t)seconds;
    if (seq) *seq = (int)value;
    if (type) *type = letter == 'T' ? SNAP_TRIGGER : letter == 'C' ? SNAP_TIMIMG : SNAP_UNKNOWN;
    return 0;
}

bool storage_is_picture_name(const char* name)
{
    if (!name || strlen(name) >= STORAGE_FIELD_SIZE) return false;
    /* A name that reads back: a stamp the clock can have written, a sequence number, C or T. */
    char copy[STORAGE_FIELD_SIZE];
    memcpy(copy, name, strlen(name) + 1);
    time_t t = 0;
    int seq = 0;
    SnapType type = SNAP_UNKNOWN;
    if (parse_filename(copy, &t, &seq, &type) != 0 || (type != SNAP_TIMIMG && type != SNAP_TRIGGER)) return false;
    const char* letter = name + kStampLen + count_digits(name + kStampLen, kMaxSeqDigits);
    return strcmp(letter + 1, kExt) == 0;
}

bool storage_is_day_dir(const char* path)
{
    const size_t rootLen = strlen(STORAGE_ROOT);
    if (!path || strncmp(path, STORAGE_ROOT, rootLen) != 0 || path[rootLen] != '/') return false;
    const char* day = path + rootLen + 1;
    return strlen(day) == 8 && count_digits(day, 8) == 8;
}

bool storage_is_index_file(const char* path, const char* name)
{
    if (!path || !name || strcmp(path, STORAGE_ROOT) != 0) return false;
    for (const char* file : kIndexFiles) {
        size_t len = strlen(file);
        if (strncasecmp(name, file, len) != 0) continue;
        for (const char* suffix : kIndexSuffixes)
            if (strcasecmp(name + len, suffix) == 0) return true;
    }
    return false;
}

bool storage_card_file(const char* path, const char* name, char* out, size_t size)
{
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!card_dir(path) || !plain_name(name) || storage_is_index_file(path, name) || !no_links_below_root(path))
        return false;
    int len = snprintf(out, size, "%s/%s", path, name);
    if (len < 0 || (size_t)len >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

void storage_remove_empty_dir(const char* path)
{
    if (!card_dir(path) || strcmp(path, STORAGE_ROOT) == 0) return;
    if (rmdir(path) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != EROFS)
        log_warn("[Storage] rmdir(%s): %s", path, strerror(errno));
}

void storage_pack_fileinfo(const FileInfo* info, unsigned char blob[32])
{
    memset(blob, 0, 32);
    if (!info) return;
    blob[0] = (unsigned char)(info->msec & 0xff);
    blob[1] = (unsigned char)(info->msec >> 8);
    blob[2] = (unsigned char)info->dayNight;
    memcpy(blob + 3, info->reserve, sizeof info->reserve);
}

void storage_unpack_fileinfo(const unsigned char blob[32], FileInfo* info)
{
    if (!info) return;
    memset(info, 0, sizeof *info);
    if (!blob) return;
    info->msec = (uint16_t)(blob[0] | (blob[1] << 8));
    info->dayNight = (int8_t)blob[2];
    memcpy(info->reserve, blob + 3, sizeof info->reserve);
}
