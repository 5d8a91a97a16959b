/* SD card service of the host board. The card is the folder at /mnt/mmc; a test or a person drives it
 * through files under /sim/sd/ (write a temporary file and rename it into place):
 *  - state: "inserted" (also when the file is absent), "removed", "readonly" (mounted read-only: writes fail
 *    with EROFS) or "unformatted" (present, but mounting fails until the card is formatted in this run).
 *    A change between two present states counts as one card pulled and another pushed in;
 *  - capacity_kb: the card's size in KiB; its free space is then the size less the bytes of the files under
 *    /mnt/mmc. Without the file both come from the host's file system;
 *  - fail: operation names, one a line ("mount", "umount", "format", "remove", "size"), that answer -1.
 * The card found when the service first comes up is mounted, as the board's driver does at boot. Formatting
 * removes everything under /mnt/mmc. A card prepared for removal (sd_remove) counts as removed until the
 * state file is written again with a present state (the card pulled and pushed in). State lives in memory under one
 * lock; safe from any thread. Costs: each operation reads the small files above; the size walks the card's files. */
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "av_file.h"
#include "av_log.h"
#include "hdf_host.h"
#include "sd_host.h"

namespace {

const char kStateFile[] = "/sim/sd/state";
const char kCapacityFile[] = "/sim/sd/capacity_kb";
const char kFailFile[] = "/sim/sd/fail";

enum CardKind { CARD_NONE, CARD_OK, CARD_READONLY, CARD_UNFORMATTED };

/* Which write of the state file was read last. */
struct FileId {
    uint64_t ino;
    int64_t sec;
    long nsec;
    bool operator!=(const FileId& o) const { return ino != o.ino || sec != o.sec || nsec != o.nsec; }
};

struct SdState {
    bool booted;
    CardKind kind; /* as the state file last read */
    bool visible;  /* what the subscribers were last told: a usable card is in */
    bool mounted;
    bool readonlyBind; /* a read-only bind lies over the mount point */
    bool softRemoved;  /* prepared for removal and not yet pulled */
    bool formatted;    /* an unformatted card formatted in this run */
    FileId stateId;
};

pthread_mutex_t g_sdLock = PTHREAD_MUTEX_INITIALIZER;
SdState g_sd; /* under g_sdLock */

struct Guard {
    Guard() { pthread_mutex_lock(&g_sdLock); }
    ~Guard() { pthread_mutex_unlock(&g_sdLock); }
};

/* The first word of a small file into text (empty when the file is absent). False when it cannot be read;
 * something other than a plain file in its place is never waited on. */
bool read_word(const char* path, char* text, size_t size, FileId* id = nullptr)
{
    text[0] = '\0';
    if (id) *id = FileId{0, 0, 0};
    struct stat st;
    if (id && stat(path, &st) == 0) *id = FileId{(uint64_t)st.st_ino, (int64_t)st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::string content;
    if (!av_read_file(path, &content)) return errno == ENOENT;
    size_t start = content.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return true;
    size_t len = content.find_first_of(" \t\r\n", start);
    len = (len == std::string::npos ? content.size() : len) - start;
    if (len > size - 1) len = size - 1;
    memcpy(text, content.data() + start, len);
    text[len] = '\0';
    return true;
}

/* Caller holds g_sdLock. An unknown text keeps the kind seen before. */
CardKind read_kind(FileId* id = nullptr)
{
    char text[32];
    if (!read_word(kStateFile, text, sizeof text, id)) return g_sd.kind;
    if (text[0] == '\0' || strcmp(text, "inserted") == 0) return CARD_OK;
    if (strcmp(text, "removed") == 0) return CARD_NONE;
    if (strcmp(text, "readonly") == 0) return CARD_READONLY;
    if (strcmp(text, "unformatted") == 0) return CARD_UNFORMATTED;
    log_warn("[sd] %s: unknown state \"%s\" ignored", kStateFile, text);
    return g_sd.kind;
}

/* True when the fail file names the operation. */
bool told_to_fail(const char* operation)
{
    std::string content;
    if (!av_read_file(kFailFile, &content)) return false;
    for (std::string& line : av_split_lines(content)) {
        line.resize(strcspn(line.c_str(), " \t\r\n"));
        if (line == operation) return true;
    }
    return false;
}

bool card_in(void) { return g_sd.kind != CARD_NONE && !g_sd.softRemoved; }

/* Lays a read-only bind over the mount point, keeping the flags the mount already has. */
int bind_read_only(void)
{
    if (mount(SD_MOUNT_POINT, SD_MOUNT_POINT, nullptr, MS_BIND, nullptr) != 0) {
        log_error("[sd] bind %s: %s", SD_MOUNT_POINT, strerror(errno));
        return -1;
    }
    struct statvfs sv;
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    if (statvfs(SD_MOUNT_POINT, &sv) == 0) {
        if (sv.f_flag & ST_NOSUID) flags |= MS_NOSUID;
        if (sv.f_flag & ST_NODEV) flags |= MS_NODEV;
        if (sv.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
        if (sv.f_flag & ST_NOATIME) flags |= MS_NOATIME;
        if (sv.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
        if (sv.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    }
    if (mount(nullptr, SD_MOUNT_POINT, nullptr, flags, nullptr) != 0) {
        log_error("[sd] read-only %s: %s", SD_MOUNT_POINT, strerror(errno));
        umount2(SD_MOUNT_POINT, MNT_DETACH);
        return -1;
    }
    return 0;
}

/* Caller holds g_sdLock. */
int do_mount(void)
{
    if (!card_in() || (g_sd.kind == CARD_UNFORMATTED && !g_sd.formatted)) return -1;
    if (g_sd.mounted) return 0;
    if (mkdir(SD_MOUNT_POINT, 0755) != 0 && errno != EEXIST) return -1;
    if (g_sd.kind == CARD_READONLY) {
        if (bind_read_only() != 0) return -1;
        g_sd.readonlyBind = true;
    }
    g_sd.mounted = true;
    return 0;
}

/* Caller holds g_sdLock. */
void do_umount(void)
{
    if (g_sd.readonlyBind && umount2(SD_MOUNT_POINT, MNT_DETACH) != 0)
        log_error("[sd] unbind %s: %s", SD_MOUNT_POINT, strerror(errno));
    g_sd.readonlyBind = false;
    g_sd.mounted = false;
}

/* Caller holds g_sdLock. The card found at start is mounted once. */
void boot(void)
{
    if (g_sd.booted) return;
    g_sd.booted = true;
    g_sd.kind = CARD_OK;
    g_sd.kind = read_kind(&g_sd.stateId);
    g_sd.visible = card_in();
    if (g_sd.kind == CARD_OK || g_sd.kind == CARD_READONLY) do_mount();
}

/* nftw state, under g_sdLock. */
uint64_t g_walkBytes;

int add_size(const char*, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_F) g_walkBytes += (uint64_t)st->st_size;
    return 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw)
{
    if (ftw->level == 0) return 0; /* the mount point stays */
    if (remove(path) != 0) log_error("[sd] format: remove %s: %s", path, strerror(errno));
    return 0;
}

/* ---- Operations ---- */

int sd_size(uint64_t* capacity, uint64_t* free)
{
    if (!hdf_is_running() || !capacity || !free) return -1;
    Guard guard;
    boot();
    if (!card_in() || told_to_fail("size")) return -1;
    char text[32];
    if (read_word(kCapacityFile, text, sizeof text) && text[0]) {
        char* end = nullptr;
        errno = 0;
        unsigned long long kib = strtoull(text, &end, 10);
        if (errno || *end || text[0] == '-') {
            log_warn("[sd] %s: \"%s\" is no size", kCapacityFile, text);
            return -1;
        }
        *capacity = (uint64_t)kib * 1024;
        g_walkBytes = 0;
        if (g_sd.mounted) nftw(SD_MOUNT_POINT, add_size, 16, FTW_PHYS);
        *free = g_sd.mounted && *capacity > g_walkBytes ? *capacity - g_walkBytes : 0;
        return 0;
    }
    struct statvfs sv;
    if (statvfs(SD_MOUNT_POINT, &sv) != 0) return -1;
    *capacity = (uint64_t)sv.f_blocks * sv.f_frsize;
    *free = g_sd.mounted ? (uint64_t)sv.f_bavail * sv.f_frsize : 0;
    return 0;
}

int sd_mount(void)
{
    if (!hdf_is_running()) return -1;
    Guard guard;
    boot();
    if (told_to_fail("mount")) return -1;
    return do_mount();
}

int sd_umount(void)
{
    if (!hdf_is_running()) return -1;
    Guard guard;
    boot();
    if (told_to_fail("umount")) return -1;
    do_umount();
    return 0;
}

int sd_format(void)
{
    if (!hdf_is_running()) return -1;
    Guard guard;
    boot();
    if (!card_in() || g_sd.kind == CARD_READONLY || g_sd.mounted || told_to_fail("format")) return -1;
    nftw(SD_MOUNT_POINT, remove_entry, 16, FTW_PHYS | FTW_DEPTH);
    g_sd.formatted = true;
    return 0;
}

int sd_remove(void)
{
    if (!hdf_is_running()) return -1;
    Guard guard;
    boot();
    if (!card_in() || told_to_fail("remove")) return -1;
    do_umount();
    g_sd.softRemoved = true;
    return 0;
}

int sd_is_mounted(void)
{
    if (!hdf_is_running()) return 0;
    Guard guard;
    boot();
    return g_sd.mounted ? 1 : 0;
}

int sd_is_removed(void)
{
    if (!hdf_is_running()) return 1;
    Guard guard;
    boot();
    return card_in() ? 0 : 1;
}

}  // namespace

const ISdDriverService g_hdfSdService = {
    {nullptr}, sd_size, sd_mount, sd_umount, sd_format, sd_remove, sd_is_mounted, sd_is_removed,
};

int sd_host_next_event(void)
{
    Guard guard;
    boot();
    FileId id;
    CardKind kind = read_kind(&id);
    if (id != g_sd.stateId) {
        /* Written again: a card prepared for removal was pulled and is back (or another one is). */
        g_sd.stateId = id;
        g_sd.softRemoved = false;
    }
    if (kind != g_sd.kind) {
        bool swapped = g_sd.kind != CARD_NONE && kind != CARD_NONE;
        g_sd.kind = kind;
        g_sd.softRemoved = false;
        g_sd.formatted = false;
        if (swapped && g_sd.visible) {
            /* One card out, another in: the insertion follows at the next look. */
            do_umount();
            g_sd.visible = false;
            return SD_EVENT_REMOVED;
        }
    }
    bool in = card_in();
    if (in == g_sd.visible) return 0;
    g_sd.visible = in;
    if (in) return SD_EVENT_INSERTED;
    do_umount();
    return SD_EVENT_REMOVED;
}
