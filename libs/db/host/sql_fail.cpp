/* Injected statement failures for tests: a table of (path, code, count) filled by sql_test_fail_next or by the
 * control file. Cost per statement when nothing is pending: one stat of the control file. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "av_file.h"
#include "av_log.h"
#include "db_test_hook.h"
#include "sql_fail.h"

namespace {

struct PendingFail {
    std::string path;
    int code;
    int count;
};

std::mutex g_failLock;
std::vector<PendingFail> g_fails;  /* under g_failLock */
std::atomic<int> g_failCount{0};   /* sum of the counts, read without the lock */

}  // namespace

/* With g_failLock held. */
static void set_fail(const char* path, int code, int count)
{
    for (auto it = g_fails.begin(); it != g_fails.end(); ++it) {
        if (it->path == path) {
            g_failCount -= it->count;
            g_fails.erase(it);
            break;
        }
    }
    if (count > 0) {
        g_fails.push_back({path, code, count});
        g_failCount += count;
    }
}

/* Reads and removes the control file, if there is one. With g_failLock held. */
static void load_control_file(void)
{
    std::string text;
    bool read = av_read_file(SQL_FAIL_FILE, &text);
    unlink(SQL_FAIL_FILE);
    if (!read) return;
    for (const std::string& line : av_split_lines(text)) {
        char path[384];
        int code = 0, count = 0;
        if (sscanf(line.c_str(), "%383s %d %d", path, &code, &count) == 3 && count >= 0 && (count == 0 || code != 0)) {
            set_fail(path, code, count);
            log_info("[DB] injected failure: %s answers %d for %d statement(s)", path, code, count);
        } else if (!line.empty() && line[0] != '#') {
            log_warn("[DB] %s: line not understood: %s", SQL_FAIL_FILE, line.c_str());
        }
    }
}

int sql_test_fail_next(const char* path, int code, int count)
{
    if (!path || !*path || count < 0 || (count > 0 && code == 0)) return -1;
    std::lock_guard<std::mutex> guard(g_failLock);
    set_fail(path, code, count);
    return 0;
}

void sql_test_fail_clear(void)
{
    std::lock_guard<std::mutex> guard(g_failLock);
    g_fails.clear();
    g_failCount = 0;
}

int sql_fail_take(const char* path)
{
    struct stat st;
    bool control = stat(SQL_FAIL_FILE, &st) == 0;
    if (!control && g_failCount.load() == 0) return 0;

    std::lock_guard<std::mutex> guard(g_failLock);
    if (control) load_control_file();
    if (!path) return 0;
    for (auto it = g_fails.begin(); it != g_fails.end(); ++it) {
        if (it->path != path) continue;
        int code = it->code;
        g_failCount--;
        if (--it->count <= 0) g_fails.erase(it);
        return code;
    }
    return 0;
}
