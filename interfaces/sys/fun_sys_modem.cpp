/* Modem firmware flashing: on request from a directory (main loop) and from the SD card (boot mode).
 *
 * The modem's version is asked on its AT port directly ("AT+QGMR"): the port is opened, written, read until
 * the final result code or one second, and closed; no reader is left running on it. The flashing tool is
 * the firmware's own "QFirehose" on the command path, run without a shell; the card supplies only the
 * firmware files. The card's own tool is run only while the boot variable SYS_QF_DEBUG_ENV is "enable".
 * A card flash takes about a minute (power-up 3 s, flash, 20 s settling, 30 s count-down). A tool that ends
 * with a status other than 0 has not flashed the modem: the flash reports "4G upgrade fail(%d)" and fails,
 * so boot mode goes on normally and a request is not followed by the restart. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "av_system.h"
#include "av_log.h"
#include "av_time.h"
#include "fun_cellular.h"
#include "fun_sys.h"
#include "fun_log.h"
#include "fun_sys_internal.h"
#include "fw_env.h"
#include "msg_server.h"

extern char** environ;

#define QF_TOOL "QFirehose"
#define QF_PATH_MAX 128
#define AT_ANSWER_MAX 1024
#define AT_WAIT_MS 1000

namespace {

std::atomic<int> g_QFirehoseFlag{0};
std::mutex g_QFirehoseLock; /* guards g_QFirehosePath */
char g_QFirehosePath[QF_PATH_MAX];

std::atomic<void (*)(unsigned int)> g_sleep{nullptr};

}  // namespace

void sys_set_sleep(void (*sleepFn)(unsigned int seconds)) { g_sleep = sleepFn; }

void sys_sleep(unsigned int seconds)
{
    void (*fn)(unsigned int) = g_sleep.load();
    if (fn) {
        fn(seconds);
    } else {
        av_sleep(seconds);
    }
}

int sys_run_program(const char* const argv[])
{
    /* The tool starts with every signal at its default and none blocked, whatever this process set. */
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        log_error("[sys]---> cannot run %s: %s", argv[0], strerror(rc));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* ---- AT port ------------------------------------------------------------------------------------------ */

namespace {

/* The port in raw mode for the time of one query; its settings are put back when done. */
class AtPort {
public:
    explicit AtPort(const char* path) : fd_(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ >= 0 && tcgetattr(fd_, &saved_) == 0) {
            struct termios raw = saved_;
            cfmakeraw(&raw);
            restore_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
            tcflush(fd_, TCIFLUSH);
        }
    }
    ~AtPort()
    {
        if (fd_ < 0) return;
        if (restore_) tcsetattr(fd_, TCSANOW, &saved_);
        close(fd_);
    }
    AtPort(const AtPort&) = delete;
    AtPort& operator=(const AtPort&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    struct termios saved_ {};
    bool restore_ = false;
};

bool write_all(int fd, const char* data, size_t length, int timeoutMs)
{
    uint64_t deadline = av_get_monotonic_ms() + (uint64_t)timeoutMs;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        uint64_t now = av_get_monotonic_ms();
        if (now >= deadline) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, (int)(deadline - now));
    }
    return true;
}

bool answer_complete(const std::string& text)
{
    return text.find("\nOK\r") != std::string::npos || text.find("\nOK\n") != std::string::npos ||
           text.find("ERROR") != std::string::npos;
}

}  // namespace

int sys_modem_query_version(const char* port, char* answer, int size, int timeoutMs)
{
    if (!port || !answer || size < 1) return -1;
    answer[0] = '\0';
    AtPort at(port);
    if (at.fd() < 0) {
        log_warn("[sys]---> cannot open %s: %s", port, strerror(errno));
        return -1;
    }
    static const char kQuery[] = "AT+QGMR\r\n";
    if (!write_all(at.fd(), kQuery, sizeof kQuery - 1, timeoutMs)) return 0;
    std::string text;
    uint64_t deadline = av_get_monotonic_ms() + (uint64_t)timeoutMs;
    while ((int)text.size() < size - 1 && !answer_complete(text)) {
        uint64_t now = av_get_monotonic_ms();
        if (now >= deadline) break;
        struct pollfd p = {at.fd(), POLLIN, 0};
        int ready = poll(&p, 1, (int)(deadline - now));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        size_t room = (size_t)(size - 1) - text.size();
        ssize_t n = read(at.fd(), buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n > 0) {
            text.append(buffer, (size_t)n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    memcpy(answer, text.data(), text.size());
    answer[text.size()] = '\0';
    return (int)text.size();
}

int sys_modem_code(const char* answer, char code[3])
{
    const char* model = answer ? strstr(answer, "EG95") : nullptr;
    if (!model || !model[4] || !model[5]) return -1;
    code[0] = model[4];
    code[1] = model[5];
    code[2] = '\0';
    return 0;
}

/* Powers the modem and asks its version: 0 with the answer when it is an EG95, else -1 (logged at level). */
static int check_modem(int level, char* answer, int size)
{
    fun_cellular_vbus_ctrl(1);
    sys_sleep(3);
    if (sys_modem_query_version(SYS_MODEM_AT_PORT, answer, size, AT_WAIT_MS) <= 0) {
        log_log(level, __FILE__, __func__, __LINE__, "-------------> AT+QGMR is fail !!!");
        return -1;
    }
    if (!strstr(answer, "EG95")) {
        log_log(level, __FILE__, __func__, __LINE__, "-------------> cellCode is NULL !!!");
        return -1;
    }
    return 0;
}

/* ---- On request ------------------------------------------------------------------------------------- */

/* An absolute path of letters, digits and "/._-" without "..": safe as a program argument. */
static bool valid_firmware_dir(const char* path)
{
    size_t length = strlen(path);
    if (length == 0 || length >= QF_PATH_MAX || strstr(path, "..")) return false;
    return av_shell_safe_path(path) != 0;
}

int fun_sys_do_upgrade_QF(const char* path)
{
    if (!path || !valid_firmware_dir(path)) {
        log_error("[sys]---> modem firmware path refused");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_QFirehoseLock);
        snprintf(g_QFirehosePath, sizeof g_QFirehosePath, "%s", path);
    }
    g_QFirehoseFlag = 1;
    return 0;
}

int fun_sys_upgrade_QF(void)
{
    if (!g_QFirehoseFlag.exchange(0)) return 0;
    char path[QF_PATH_MAX];
    {
        std::lock_guard<std::mutex> guard(g_QFirehoseLock);
        snprintf(path, sizeof path, "%s", g_QFirehosePath);
    }
    log_warn("-------------> 4G upgrade start !!!");
    char answer[AT_ANSWER_MAX];
    if (check_modem(LOG_WARN, answer, sizeof answer) != 0) return -1;
    log_info("[sys]---> cmd = %s -f %s", QF_TOOL, path);
    const char* argv[] = {QF_TOOL, "-f", path, nullptr};
    int status = sys_run_program(argv);
    if (status != 0) {
        /* The modem keeps its firmware; the run goes on and the MCU is not asked for a restart. */
        LOG_REPORT(MAIN_EX, SUB_OP_SYS, "4G upgrade fail(%d)", status);
        return -1;
    }
    log_warn("-------------> 4G upgrade over and reboot !!!");
    send_msg_logged(TF_REQ_REBOOT_READY, nullptr, 0);
    return 0;
}

/* ---- From the SD card ----------------------------------------------------------------------------- */

/* The card's version text (at most 127 characters, line break cut); false when it is missing or empty, or
 * not a plain file: a link on the card would show a system file, a pipe would stop the start-up. */
static bool read_card_version(char* version, size_t size)
{
    int fd = open(SYS_QF_CARD_VERSION, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do n = read(fd, version, size - 1);
        while (n < 0 && errno == EINTR);
    }
    close(fd);
    if (n < 0) return false;
    version[n] = '\0';
    version[strcspn(version, "\r\n")] = '\0';
    return version[0] != '\0';
}

static bool card_tool_allowed(void)
{
    char value[32] = {0};
    return fw_get_env(SYS_QF_DEBUG_ENV, value, sizeof value) == 0 && strcmp(value, "enable") == 0;
}

/* Runs the flashing tool on the card's firmware files: 0 when it flashed the modem, -1 when it could not be
 * run or ended with a status other than 0. */
static int flash_from_card(void)
{
    const char* tool = QF_TOOL;
    if (card_tool_allowed()) {
        log_error("-------------> %s=enable: running the card's %s", SYS_QF_DEBUG_ENV, SYS_QF_CARD_TOOL);
        chmod(SYS_QF_CARD_TOOL, 0755);
        tool = SYS_QF_CARD_TOOL;
    }
    log_info("[sys]---> cmd = %s -f %s", tool, SYS_QF_CARD_DIR);
    const char* argv[] = {tool, "-f", SYS_QF_CARD_DIR, nullptr};
    int status = sys_run_program(argv);
    if (status != 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_SYS, "4G upgrade fail(%d)", status);
        return -1;
    }
    return 0;
}

int fun_sys_check_QF(void)
{
    if (access(SYS_QF_CARD_TOOL, F_OK) != 0) return -1;
    log_error("-------------> 4G upgrade start !!!");
    char answer[AT_ANSWER_MAX];
    if (check_modem(LOG_ERROR, answer, sizeof answer) != 0) return -1;

    char version[128];
    if (!read_card_version(version, sizeof version)) {
        log_error("-------------> %s is lost !!!", SYS_QF_CARD_VERSION);
        return -1;
    }
    char current[3];
    if (sys_modem_code(answer, current) != 0 || strlen(version) < 2 || strncasecmp(version, current, 2) != 0) {
        const char* cur = sys_modem_code(answer, current) == 0 ? current : "??";
        log_error("-------------> 4G code check fail, cur = %c%c, new = %s !!!", cur[0], cur[1], version);
        return -1;
    }

    if (flash_from_card() != 0) return -1;
    log_error("-------------> 4G upgrade over and waiting for check version !!!");
    sys_sleep(20);
    if (sys_modem_query_version(SYS_MODEM_AT_PORT, answer, sizeof answer, AT_WAIT_MS) > 0) {
        printf("%s\n", answer);
        fflush(stdout);
    }
    for (int i = 29; i >= 0; i--) {
        printf("-------------> Ready to reboot %d \n", i);
        fflush(stdout);
        sys_sleep(1);
    }
    return 0;
}
