/* Picture store: saving pictures into the card's day directories, reading them back, the walk over the card
 * that rebuilds the index, and the store's reaction to the card coming and going. The file work takes no
 * lock; the index work takes the index lock (fun_storage_index.cpp). A save costs one directory creation,
 * one file write with its sync (and the directory's) and two index commits: the mark before the file, the
 * row with the mark's removal after. A picture's row is committed only once its bytes are on the card. */
#include "fun_storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "TF_Config.h"
#include "av_file.h"
#include "av_log.h"
#include "fun_log.h"
#include "fun_storage_internal.h"
#include "fun_iav.h"
#include "fun_storage_sd.h"
#include "msg_server.h"
#include "sql_db.h"

namespace {

const int kAttempts = 6;

int real_make_dir(const char* path, mode_t mode) { return mkdir(path, mode); }
/* A picture is written only as a file of its own: a link on the card in its place is not followed. */
FILE* real_open_file(const char* path, const char* mode)
{
    if (strcmp(mode, "wb") != 0) return fopen(path, mode);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}
size_t real_write_file(const void* data, size_t size, size_t count, FILE* file)
{
    return fwrite(data, size, count, file);
}
int real_sync_path(const char* path) { return av_sync_path(path) ? 0 : -1; }

const StorageFileOps kRealFileOps = {real_make_dir, real_open_file, real_write_file, real_sync_path};
std::atomic<const StorageFileOps*> g_fileOps{&kRealFileOps};

int sync_path(const StorageFileOps* ops, const char* path)
{
    return ops->sync_path ? ops->sync_path(path) : real_sync_path(path);
}

/* Creates the day directory: success or EEXIST ends the attempts; ENOSPC recycles before the next. True
 * when this call made it. */
bool make_day_dir(const StorageFileOps* ops, const char* dir)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (ops->make_dir(dir, 0755) == 0) return true;
        if (errno == EEXIST) return false;
        int err = errno;
        if (err == ENOSPC) {
            log_error("mkdir(%s) failed ret(%d) err(%s)\n", dir, err, strerror(err));
            fun_storage_recycle_jpg(STORAGE_RECYCLE_NUM);
        }
    }
    return false;
}

/* Writes the whole picture in one piece; 0, or the errno of the failure (the partial file is removed). */
int write_once(const StorageFileOps* ops, const char* file, const void* data, int size)
{
    FILE* f = ops->open_file(file, "wb");
    if (!f) {
        int err = errno;
        log_error("fopen(%s) failed ret(%d) err(%s)\n", file, err, strerror(err));
        return err ? err : EIO;
    }
    int err = 0;
    if (ops->write_file(data, (size_t)size, 1, f) != 1) err = errno ? errno : EIO;
    /* Buffered bytes reach the card at close: a full card may show only there. */
    if (fclose(f) != 0 && !err) err = errno ? errno : EIO;
    /* On the card itself, not only in the cache, before anything says the picture is there. */
    if (!err && sync_path(ops, file) != 0) err = errno ? errno : EIO;
    if (!err) return 0;
    log_error("fwrite(%s) failed ret(%d) err(%s)\n", file, err, strerror(err));
    unlink(file);
    return err;
}

/* Marks the picture in the index and writes its file, recycling old pictures when the card is full.
 * 0 once the file is complete (the mark then stands), -1 otherwise (no mark, no file). */
int write_picture(const char* dir, const char* name, const char* file, const void* data, int size, int seconds,
                  SnapType type, const unsigned char blob[32])
{
    const StorageFileOps* ops = g_fileOps.load();
    bool marked = false;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        errno = 0;
        if (!marked) {
            int rc = storage_pending_add(dir, name, size, seconds, type, blob);
            if (rc == SQL_FULL) {
                fun_storage_recycle_jpg(STORAGE_RECYCLE_NUM);
                continue;
            }
            if (rc != 0) return -1;
            marked = true;
        }
        int err = write_once(ops, file, data, size);
        if (err == 0) return 0;
        if (err != ENOSPC) {
            log_error("save(%s) failed ret(%d) err(%s)\n", file, err, strerror(err));
            break;
        }
        fun_storage_recycle_jpg(STORAGE_RECYCLE_NUM);
    }
    if (marked) storage_pending_undo(dir, name);
    return -1;
}

bool has_jpg_extension(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot && strcmp(dot, ".jpg") == 0;
}

/* Card events, on the SD service's thread with the listener lock held. */
void sd_hotpulg(int flag, void* priv)
{
    log_info("{Storage} -> flag=%d\n", flag);
    if (flag == 1) {
        fun_sd_mount();
        if (fun_sd_is_mounted()) storage_open_or_repair();
        fun_storage_check_heat();
    } else if (flag == 2) {
        storage_rebuild_stop();
        fun_storage_close_sqlite();
        fun_sd_umount();
    }
}

}  // namespace

void storage_set_file_ops(const StorageFileOps* ops) { g_fileOps = ops ? ops : &kRealFileOps; }

int fun_storage_init(void)
{
    fun_sd_init();
    storage_index_init();
    fun_sd_add_listener(sd_hotpulg);
    if (fun_sd_is_mounted()) {
        storage_open_or_repair();
    } else {
        log_info("{Storage} -> No SD");
    }
    return 0;
}

int fun_storage_deinit(void)
{
    /* Waits for a card event in progress; none reaches the store afterwards. A rebuild stops at its next
     * file and is done again at the next start. */
    fun_sd_remove_listener(sd_hotpulg);
    storage_rebuild_stop();
    fun_storage_close_sqlite();
    fun_sd_deinit();
    storage_index_deinit();
    return 0;
}

int fun_storage_save_jpg(void* data, int size, int width, int height, int seq, unsigned long long timeUsec,
                         int isTiming)
{
    if (!storage_index_ready()) return -1;
    SnapType type = isTiming ? SNAP_TIMIMG : SNAP_TRIGGER;
    unsigned long long seconds = timeUsec / 1000000ULL;
    int msec = (int)((timeUsec % 1000000ULL) / 1000ULL);

    char day[16], name[STORAGE_FIELD_SIZE], dir[STORAGE_DIR_MAX + 1], file[STORAGE_DIR_MAX + STORAGE_FIELD_SIZE + 1];
    bool named = seconds <= (unsigned long long)INT_MAX &&
                 storage_make_name(seconds, seq, type, day, sizeof day, name, sizeof name) == 0;
    if (!named) snprintf(name, sizeof name, "seq %d", seq);
    int dirLen = snprintf(dir, sizeof dir, "%s/%s", STORAGE_ROOT, day);
    int fileLen = snprintf(file, sizeof file, "%s/%s/%s", STORAGE_ROOT, day, name);
    /* The day directory must not be a link on the card. */
    if (!named || !data || size <= 0 || dirLen >= (int)sizeof dir || fileLen >= (int)sizeof file ||
        !storage_card_file(dir, name, file, sizeof file)) {
        LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "Save %s fail", name);
        return -1;
    }
    LOG_REPORT(MAIN_DE, SUB_OP_STORAGE, "Save %s", name);

    FileInfo info;
    memset(&info, 0, sizeof info);
    info.msec = (uint16_t)msec;
    info.dayNight = (int8_t)(fun_iav_get_daynight_mode() + 1);
    unsigned char blob[32];
    storage_pack_fileinfo(&info, blob);

    const StorageFileOps* ops = g_fileOps.load();
    bool newDir = make_day_dir(ops, dir);
    if (write_picture(dir, name, file, data, size, (int)seconds, type, blob) == 0) {
        /* The file's name in its directory, and a new directory in the card's top one. */
        if (sync_path(ops, dir) == 0 && (!newDir || sync_path(ops, STORAGE_ROOT) == 0)) {
            log_info("insert %s\n", file);
            if (storage_index_add_saved(dir, name, size, (int)seconds, type, blob) == 0) return 0;
        } else {
            log_error("sync(%s) failed err(%s)\n", dir, strerror(errno));
        }
        /* Not indexed: the picture would be on the card but never offered, so it goes. */
        unlink(file);
        storage_pending_undo(dir, name);
    }
    storage_remove_empty_dir(dir);
    LOG_REPORT(MAIN_WN, SUB_OP_STORAGE, "Save %s fail", name);
    return -1;
}

int fun_storage_dump_jpg(char* path, char* name, void* data, int size)
{
    char file[STORAGE_PATH_MAX + 1];
    if (!data || size < 0 || !storage_card_file(path, name, file, sizeof file)) {
        log_error("[Storage] dump %s/%s refused: not a card file", path ? path : "", name ? name : "");
        return -1;
    }
    /* Only a plain file: a link on the card would hand out a file of the system. */
    int fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    FILE* f = nullptr;
    int err = 0;
    if (fd < 0 || fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (!(f = fdopen(fd, "rb")))
        err = errno;
    if (!f) {
        if (fd >= 0) close(fd);
        log_error("fopen(%s) failed ret(%d) err(%s)\n", file, err, strerror(err));
        return -1;
    }
    size_t n = fread(data, 1, (size_t)size, f);
    err = ferror(f) ? errno : 0;
    fclose(f);
    if (n != (size_t)size) {
        log_error("fread(%s) failed ret(%d) err(%s)\n", file, err, strerror(err));
        return -1;
    }
    return 0;
}

int fun_storage_dump_jpg_by_item(SqlItem* item, void* data, int size)
{
    if (!item) return -1;
    return fun_storage_dump_jpg(item->path, item->name, data, size);
}

bool storage_found_row(const char* dir, const char* name, const char* path, long long size, StorageFound* row)
{
    time_t t = 0;
    int seq = 0;
    SnapType type = SNAP_UNKNOWN;
    char copy[STORAGE_PATH_MAX + 1];
    snprintf(copy, sizeof copy, "%s", name);
    if (parse_filename(copy, &t, &seq, &type) != 0) {
        log_warn("[Storage] %s is no picture name, not indexed", path);
        return false;
    }
    if (strlen(dir) >= STORAGE_FIELD_SIZE || strlen(name) >= STORAGE_FIELD_SIZE || size > INT_MAX ||
        (long long)t > INT_MAX) {
        log_warn("[Storage] %s does not fit the index, not indexed", path);
        return false;
    }
    snprintf(row->name, sizeof row->name, "%s", name);
    snprintf(row->path, sizeof row->path, "%s", dir);
    row->size = (int)size;
    row->time = (int)t;
    row->type = type;
    return true;
}

int storage_walk(const char* dir, const std::function<void(const StorageFound&)>& found,
                 const std::function<bool()>& stop)
{
    DIR* d = opendir(dir);
    if (!d) {
        int err = errno;
        log_error("opendir(%s) failed ret(%d) err(%s)\n", dir, err, strerror(err));
        return -1;
    }
    struct dirent* entry;
    int rc = 0;
    while ((entry = readdir(d)) != nullptr) {
        if (stop && stop()) {
            rc = -1;
            break;
        }
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        char path[STORAGE_PATH_MAX + 1];
        int len = snprintf(path, sizeof path, "%s/%s", dir, name);
        if (len < 0 || len >= (int)sizeof path) {
            log_warn("[Storage] %s/%s: path too long, skipped", dir, name);
            continue;
        }
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (storage_walk(path, found, stop) != 0 && stop && stop()) {
                rc = -1;
                break;
            }
        } else if (S_ISREG(st.st_mode) && st.st_size > 0 && has_jpg_extension(name)) {
            StorageFound row;
            if (storage_found_row(dir, name, path, (long long)st.st_size, &row)) {
                log_info("{Storage} -> restore %s\n", path);
                found(row);
            }
        }
    }
    closedir(d);
    return rc;
}

int fun_storage_traverse_dir(const char* dir)
{
    return storage_walk(
        dir,
        [](const StorageFound& row) {
            char name[STORAGE_FIELD_SIZE];
            memcpy(name, row.name, sizeof name);
            fun_storage_insert_sqlite(row.path, name, row.size, row.time, row.type, nullptr, 0);
        },
        nullptr);
}

int fun_storage_check_heat(void)
{
    if (fun_sd_is_mounted() && access(STORAGE_TEST_HEAT, F_OK) == 0) {
        send_msg_logged(TF_REQ_TEST_HEAT, nullptr, 0);
    }
    return 0;
}

int fun_storage_status(unsigned long long* capacity, unsigned long long* free, unsigned char* status)
{
    if (!capacity || !free || !status) return -1;
    *capacity = 0;
    *free = 0;
    if (fun_sd_is_removed()) {
        *status = STORAGE_OFFLINE;
        return 0;
    }
    *status = fun_sd_is_mounted() ? STORAGE_NORMAL : STORAGE_UNFORMATTED;
    AV_U64 cap = 0, left = 0;
    if (fun_sd_size(&cap, &left) == 0) {
        *capacity = cap;
        *free = left;
    }
    return 0;
}

int fun_storage_is_mounted(void) { return fun_sd_is_mounted() ? 1 : 0; }

int fun_storage_format(void)
{
    log_info("{Storage} -> format SD!");
    storage_rebuild_stop();
    fun_storage_close_sqlite();
    fun_sd_umount();
    int formatted = fun_sd_format();
    if (fun_sd_mount() != 0 || !fun_sd_is_mounted()) {
        log_error("format sd failed which mount error\n");
        return -1;
    }
    int opened = storage_open_or_repair();
    return formatted == 0 && opened == 0 ? 0 : -1;
}

int fun_storage_remove(void)
{
    log_info("{Storage} -> remove SD!");
    fun_sd_remove();
    return 0;
}

int fun_storage_set_loop(unsigned char isLoop)
{
    log_info("{Storage} -> set loop %d", isLoop);
    return 0;
}
