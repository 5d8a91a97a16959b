/* Shell lines through /bin/sh -c, started with posix_spawn. A child gets the caller's standard descriptors
 * (or the pipe in their place) and nothing else: the serial port and the sockets stay with the caller.
 * Signal dispositions and the signal mask are reset to the defaults in the child. */
#include "av_system.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "av_base.h"
#include "av_log.h"

// Runs shell lines in child processes and collects their output, their exit status or a stream
// connected to them. Both pipe users follow the same path: make a pipe, let spawn_shell attach one
// end to the child, close that end here, then use the other. Each child that starts is waited for,
// so it does not remain a zombie; for a stream from av_vpopen this happens in av_vpclose, which
// finds the process through the list guarded by g_pipeLock. Two character checks serve callers
// that build paths or host names into a line.
extern char** environ;

namespace {
// Ties a stream to its process, because a FILE does not tell av_vpclose which child to wait for.
struct PipeChild {
    FILE* stream;
    pid_t pid;
};
} // namespace

static pthread_mutex_t g_pipeLock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<PipeChild>* g_pipeChildren; /* streams opened by av_vpopen, under g_pipeLock */

/* Starts "/bin/sh -c line"; when pipeFd >= 0 it becomes the child's descriptor targetFd. -1 on failure. */
static pid_t spawn_shell(const char* line, int pipeFd, int targetFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
    if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
    // File actions run in the order added: the pipe must be duplicated to its target before
    // everything from descriptor 3 up is closed. The duplicate does not inherit O_CLOEXEC and so
    // survives the exec.
    if (!err && pipeFd >= 0) err = posix_spawn_file_actions_adddup2(&actions, pipeFd, targetFd);
    if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    if (!err) {
        char sh[] = "sh", dashC[] = "-c";
        char* argv[] = {sh, dashC, const_cast<char*>(line), nullptr};
        // posix_spawn returns its error code directly, hence strerror(err) below. A command the
        // shell cannot find is no error here: the shell starts and exits with 127.
        err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot start a shell: %s", strerror(err));
        return -1;
    }
    return pid;
}

/* The child's exit status, -1 when it did not exit normally or cannot be waited for. */
static int wait_child(pid_t pid)
{
    int status;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until the shell ends and returns its exit status, so "exit 3" gives 3; a shell killed by
// a signal gives -1.
int av_system(const char* line)
{
    if (!line || !*line) return AV_FAILURE;
    pid_t pid = spawn_shell(line, -1, -1);
    return pid < 0 ? AV_FAILURE : wait_child(pid);
}

// Returns the number of bytes kept, not the exit status, which is dropped. With size 8 and ten
// bytes of output, seven are kept and the NUL follows. Standard error is not captured.
int av_execute_cmd(const char* line, char* out, int size, int* length)
{
    if (length) *length = 0;
    if (!out || size < 1) return AV_ERR_INVALID_PARAM;
    out[0] = '\0';
    if (!line || !*line) return AV_ERR_INVALID_PARAM;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return AV_FAILURE;
    pid_t pid = spawn_shell(line, fds[1], STDOUT_FILENO);
    // The parent's copy of the write end must go, or the read loop would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return AV_FAILURE;
    }

    int total = 0;
    char drain[512];
    for (;;) {
        /* Fill the caller's buffer, then read on into scratch so the child never blocks on a full pipe. */
        bool room = total < size - 1;
        ssize_t n = room ? read(fds[0], out + total, (size_t)(size - 1 - total)) : read(fds[0], drain, sizeof drain);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (room) total += (int)n;
    }
    close(fds[0]);
    out[total] = '\0';
    wait_child(pid);
    if (length) *length = total;
    return total;
}

FILE* av_vpopen(const char* line, const char* mode)
{
    // Only the first letter of mode counts; anything after it is ignored.
    if (!line || !*line || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    bool reading = mode[0] == 'r';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    int mine = reading ? fds[0] : fds[1];
    int theirs = reading ? fds[1] : fds[0];
    pid_t pid = spawn_shell(line, theirs, reading ? STDOUT_FILENO : STDIN_FILENO);
    close(theirs);
    if (pid < 0) {
        close(mine);
        return nullptr;
    }
    FILE* stream = fdopen(mine, reading ? "r" : "w");
    if (!stream) {
        // Closing our end before waiting lets a child that reads or writes the pipe notice and
        // finish; the other order could wait forever.
        close(mine);
        wait_child(pid);
        return nullptr;
    }
    bool kept = false;
    pthread_mutex_lock(&g_pipeLock);
    try {
        if (!g_pipeChildren) g_pipeChildren = new std::vector<PipeChild>();
        g_pipeChildren->push_back(PipeChild{stream, pid});
        kept = true;
    } catch (...) {
    }
    pthread_mutex_unlock(&g_pipeLock);
    // An unlisted stream could not be matched to its process later, so it is closed and the child
    // reaped now.
    if (!kept) {
        fclose(stream);
        wait_child(pid);
        return nullptr;
    }
    return stream;
}

// Accepts only streams from av_vpopen that are still listed; any other gets AV_FAILURE and stays
// open.
int av_vpclose(FILE* stream)
{
    if (!stream) return AV_FAILURE;
    pid_t pid = -1;
    pthread_mutex_lock(&g_pipeLock);
    if (g_pipeChildren) {
        for (size_t i = 0; i < g_pipeChildren->size(); i++) {
            if ((*g_pipeChildren)[i].stream == stream) {
                pid = (*g_pipeChildren)[i].pid;
                // The entry goes before fclose, since a later av_vpopen may get the same FILE
                // address. Waiting happens outside the lock so a slow child does not block other
                // streams.
                g_pipeChildren->erase(g_pipeChildren->begin() + (long)i);
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_pipeLock);
    if (pid < 0) return AV_FAILURE;
    // A child reading its standard input may end only at end of file, so the stream is closed
    // before the wait.
    fclose(stream);
    return wait_child(pid);
}

// Returns 1 for an absolute path of letters, digits and "/._-" only, so it holds no blank, quote
// or other character special to the shell. Whether the path exists is not checked.
int av_shell_safe_path(const char* path)
{
    if (!path || path[0] != '/') return 0;
    for (const char* p = path; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return 0;
    }
    return 1;
}

int av_shell_safe_host(const char* host)
{
    // A leading '-' is refused because a command would take the name for an option.
    if (!host || !host[0] || host[0] == '-') return 0;
    size_t n = 0;
    for (const char* p = host; *p; p++, n++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        // n is the index of the current character, so 253 characters pass and a 254th fails. A
        // colon is not in the set, so IPv6 addresses give 0.
        if (!ok || n >= 253) return 0;
    }
    return 1;
}
