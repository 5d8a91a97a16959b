/* Tracked allocator. Each block carries a header (32 bytes) naming its size and its call site, so a free
 * gives the bytes back to the right site. The pool size is a budget: going beyond it is reported, never
 * refused. The site table lives for the whole process (frees may come from static destructors). */
#include "av_mem.h"

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "av_log.h"

namespace {

// Hands out heap blocks with a hidden header in front and keeps count of them per call site and
// for the whole pool. An allocation finds or creates its site, stores it in the header and raises
// both sets of counters; the free steps back to the header and lowers the same ones. The counters,
// the budget and the site table are shared under g_memLock, which is not recursive, so messages
// are logged after it is released. The last functions stand apart and use the kernel's memory
// files under /proc.
struct SiteRef {
    const char* function;
    const char* file;
    int line;
};

// An entry of the site table that owns its texts. Set elements are const, so the counters are
// mutable; they take no part in the ordering and may change in place, under g_memLock.
struct Site {
    std::string function;
    std::string file;
    int line;
    mutable size_t blocks;
    mutable size_t bytes;
};

static int compare(int lineA, const char* fileA, const char* functionA, int lineB, const char* fileB,
                   const char* functionB)
{
    // The line number is compared first because it settles most lookups without touching the
    // strings.
    if (lineA != lineB) return lineA < lineB ? -1 : 1;
    int c = strcmp(fileA, fileB);
    return c ? c : strcmp(functionA, functionB);
}

// Transparent ordering lets find take a SiteRef, so looking up a known site builds no strings. The
// three overloads must order alike, or lookups would miss existing entries.
struct SiteLess {
    using is_transparent = void;
    bool operator()(const Site& a, const Site& b) const
    {
        return compare(a.line, a.file.c_str(), a.function.c_str(), b.line, b.file.c_str(), b.function.c_str()) < 0;
    }
    bool operator()(const Site& a, const SiteRef& b) const
    {
        return compare(a.line, a.file.c_str(), a.function.c_str(), b.line, b.file, b.function) < 0;
    }
    bool operator()(const SiteRef& a, const Site& b) const
    {
        return compare(a.line, a.file, a.function, b.line, b.file.c_str(), b.function.c_str()) < 0;
    }
};

// The alignment makes the address just after the header suitable for any ordinary type, as malloc
// promises for its own result.
struct alignas(std::max_align_t) BlockHeader {
    uint64_t magic;
    size_t size;
    const Site* site;
};

static const uint64_t MAGIC_LIVE = 0x41564d454d4c4956ULL; /* "AVMEMLIV" */
static const uint64_t MAGIC_FREED = 0x41564d454d465245ULL;

struct PoolState {
    size_t budget;
    size_t usedBytes;
    size_t usedBlocks;
    size_t peakBytes;
    // Set once the overrun has been reported, so that one excursion gives one warning.
    bool overBudget;
};

} // namespace

static pthread_mutex_t g_memLock = PTHREAD_MUTEX_INITIALIZER;
static PoolState g_memPool = {0, 0, 0, 0, false};

/* Never destroyed: blocks freed during process exit still find their site. */
static std::set<Site, SiteLess>& site_table()
{
    static std::set<Site, SiteLess>* table = new std::set<Site, SiteLess>();
    return *table;
}

// Must be called with g_memLock held. The returned pointer can be kept in block headers because
// set nodes do not move when others are inserted.
static const Site* find_site(const char* function, const char* file, int line)
{
    SiteRef ref = {function ? function : "?", file ? file : "?", line};
    std::set<Site, SiteLess>& table = site_table();
    auto it = table.find(ref);
    if (it != table.end()) return &*it;
    try {
        return &*table.insert(Site{ref.function, ref.file, line, 0, 0}).first;
    } catch (...) {
        static const Site unknown = {"?", "?", 0, 0, 0}; /* when the table itself cannot grow */
        return &unknown;
    }
}

static void* tracked_alloc(size_t size, bool zeroed, const char* function, const char* file, int line)
{
    // Without this check the sum below could wrap and yield a block smaller than its header.
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    size_t total = sizeof(BlockHeader) + size;
    BlockHeader* header = (BlockHeader*)(zeroed ? calloc(1, total) : malloc(total));
    if (!header) {
        log_log(LOG_ERROR, file, function, line, "out of memory for %zu bytes", size);
        return nullptr;
    }
    header->magic = MAGIC_LIVE;
    header->size = size;

    // The warning is only noted under the lock and written later, so console output does not hold
    // up other threads.
    bool warn = false;
    size_t used, budget;
    pthread_mutex_lock(&g_memLock);
    header->site = find_site(function, file, line);
    header->site->blocks++;
    header->site->bytes += size;
    g_memPool.usedBlocks++;
    g_memPool.usedBytes += size;
    if (g_memPool.usedBytes > g_memPool.peakBytes) g_memPool.peakBytes = g_memPool.usedBytes;
    // With a budget of 1000 and 900 in use, 200 more bytes give 1100 and a warning; another 50
    // stay silent. Headers are not counted, and a budget of 0 turns the check off.
    if (g_memPool.budget && g_memPool.usedBytes > g_memPool.budget && !g_memPool.overBudget) {
        g_memPool.overBudget = true;
        warn = true;
    }
    used = g_memPool.usedBytes;
    budget = g_memPool.budget;
    pthread_mutex_unlock(&g_memLock);

    if (warn) log_log(LOG_WARN, file, function, line, "memory pool over budget: %zu of %zu bytes", used, budget);
    // The caller gets the address behind the header, even for size 0, so the block must go back
    // through mem_free and not plain free.
    return header + 1;
}

void* mem_alloc(size_t size, const char* function, const char* file, int line)
{
    return tracked_alloc(size, false, function, file, line);
}

void* mem_calloc(size_t size, const char* function, const char* file, int line)
{
    return tracked_alloc(size, true, function, file, line);
}

void mem_free(void* pointer, const char* function, const char* file, int line)
{
    if (!pointer) return;
    // The pointer must be exactly the one handed out, since the header is found by stepping back
    // from it.
    BlockHeader* header = (BlockHeader*)pointer - 1;
    if (header->magic != MAGIC_LIVE) {
        log_log(LOG_ERROR, file, function, line, "mem_free of a block that is not live: %p", pointer);
        return;
    }
    header->magic = MAGIC_FREED;
    pthread_mutex_lock(&g_memLock);
    header->site->blocks--;
    header->site->bytes -= header->size;
    g_memPool.usedBlocks--;
    g_memPool.usedBytes -= header->size;
    // Falling back to the budget or below arms the warning for the next overrun.
    if (g_memPool.usedBytes <= g_memPool.budget) g_memPool.overBudget = false;
    pthread_mutex_unlock(&g_memLock);
    free(header);
}

// Reserves no memory, only sets the budget. If usage already exceeds it, the overrun counts as
// reported, and no warning comes until usage has dropped and risen again.
int av_mem_create_pool(size_t bytes)
{
    pthread_mutex_lock(&g_memLock);
    g_memPool.budget = bytes;
    g_memPool.overBudget = bytes && g_memPool.usedBytes > bytes;
    pthread_mutex_unlock(&g_memLock);
    return 0;
}

// Releases no blocks: those still held stay usable and counted, and can be freed later. Only the
// budget ends here.
void av_mem_destroy_pool(void)
{
    pthread_mutex_lock(&g_memLock);
    size_t blocks = g_memPool.usedBlocks, bytes = g_memPool.usedBytes;
    g_memPool.budget = 0;
    g_memPool.overBudget = false;
    pthread_mutex_unlock(&g_memLock);
    if (blocks) log_log(LOG_WARN, __FILE__, __func__, __LINE__, "pool closed with %zu blocks, %zu bytes", blocks, bytes);
}

void av_mem_show_state(void)
{
    struct Held {
        const Site* site;
        size_t blocks;
        size_t bytes;
    };
    std::vector<Held> held;
    // Figures are copied under the lock and logged after it, since the counters may change as soon
    // as it is released. The catch keeps a failed push_back from leaving the mutex locked.
    pthread_mutex_lock(&g_memLock);
    PoolState pool = g_memPool;
    try {
        for (const Site& s : site_table())
            if (s.blocks) held.push_back(Held{&s, s.blocks, s.bytes});
    } catch (...) {
        /* report what was gathered */
    }
    pthread_mutex_unlock(&g_memLock);

    log_log(LOG_INFO, __FILE__, __func__, __LINE__,
            "memory pool: budget %zu bytes, used %zu bytes in %zu blocks, peak %zu bytes", pool.budget,
            pool.usedBytes, pool.usedBlocks, pool.peakBytes);
    /* Sites are never removed from the table, so their texts stay valid outside the lock. */
    for (const Held& h : held)
        log_log(LOG_INFO, nullptr, nullptr, 0, "  held by %s:%d %s: %zu blocks, %zu bytes", h.site->file.c_str(),
                h.site->line, h.site->function.c_str(), h.blocks, h.bytes);
}

size_t av_mem_used_bytes(void)
{
    pthread_mutex_lock(&g_memLock);
    size_t n = g_memPool.usedBytes;
    pthread_mutex_unlock(&g_memLock);
    return n;
}

size_t av_mem_used_blocks(void)
{
    pthread_mutex_lock(&g_memLock);
    size_t n = g_memPool.usedBlocks;
    pthread_mutex_unlock(&g_memLock);
    return n;
}

// Returns the figure in KiB as /proc/meminfo gives it, capped at INT_MAX, or -1 when the file or
// the entry cannot be read. A type other than MEM_TYPE_TOTAL reads the free memory.
int mem_get_size(MEM_TYPE type)
{
    const char* key = type == MEM_TYPE_TOTAL ? "MemTotal:" : "MemFree:";
    FILE* f = fopen("/proc/meminfo", "re");
    if (!f) return -1;
    char line[128];
    long long kib = -1;
    size_t keyLength = strlen(key);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, keyLength) == 0) {
            // strtoll skips the padding and stops at the unit, so "MemTotal:   2048000 kB" gives
            // 2048000.
            kib = strtoll(line + keyLength, nullptr, 10);
            break;
        }
    }
    fclose(f);
    if (kib < 0) return -1;
    return kib > INT_MAX ? INT_MAX : (int)kib;
}

void mem_drop_caches(void)
{
    /* Best effort: without the right to do so (as in the sandbox) nothing happens. */
    FILE* f = fopen("/proc/sys/vm/drop_caches", "we");
    if (!f) return;
    // The value 3 asks the kernel to drop the page cache as well as cached directory entries and
    // inodes.
    fputs("3", f);
    fclose(f);
}

void av_free_system_caches(void)
{
    mem_drop_caches();
}
