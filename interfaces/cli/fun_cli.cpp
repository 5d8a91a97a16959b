/* Debug console. Requests come from the local socket service's thread, one at a time; handlers run there
 * without a common lock with the modules. The command list is guarded by its own lock, which is never held
 * while a handler runs or an answer is sent, so a handler may register or unregister rows.
 *
 * Output copy ("dup" thread, checks once a second, stopped at once by its wake-up): the marker /tmp/dup2pts0
 * points standard output and error at /dev/pts/0, else /tmp/dup2pts1 at /dev/pts/1; a marker whose terminal
 * does not exist is removed; without a marker the output is restored. */
#include "fun_cli.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "av_base.h"
#include "av_dlist.h"
#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_thread.h"
#include "av_time.h"
#include "av_wake.h"
#include "qz_socket.h"

namespace {

const int kDupStack = 64 * 1024;
const unsigned int kDupPeriodMs = 1000;

struct cli_node {
    const cli_info* info;
    AvDList list;
};

AvDList g_cli_list = {&g_cli_list, &g_cli_list};
AvMutex g_cliLock = {PTHREAD_MUTEX_INITIALIZER};
/* Held by the console thread from the lookup of a request's rows until its last handler returned. Taken
 * after the command list is released by fun_cli_unregister, so that once a table is unregistered none of
 * its handlers is still running: a service may then be taken down. Order: g_cliRunLock before g_cliLock. */
AvMutex g_cliRunLock = {PTHREAD_MUTEX_INITIALIZER};
/* Set on the console thread while handlers run; a handler that unregisters rows does not wait for itself. */
thread_local bool t_inHandlers = false;

struct std_out_t {
    char dup_name[64]; /* current target, empty when none */
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int dup_stdin_fd; /* saved descriptors, -1 when none */
    int dup_stdout_fd;
    int dup_stderr_fd;
    AvThread dup_handle;
    std::atomic<int> dup_exit;
    AvWake dup_wake; /* raised to stop the thread */
};

std_out_t g_output = {"", 0, 1, 2, -1, -1, -1, {}, {0}, AV_WAKE_NONE};

struct Terminal {
    const char* marker;
    const char* device;
};
const Terminal kTerminals[] = {{"/tmp/dup2pts0", "/dev/pts/0"}, {"/tmp/dup2pts1", "/dev/pts/1"}};

bool exists(const char* path) { return access(path, F_OK) == 0; }

void free_nodes(void)
{
    MUTEX_LOCK(&g_cliLock);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &g_cli_list)
    {
        av_dlist_del(pos);
        MEM_FREE(AV_DLIST_ENTRY(pos, cli_node, list));
    }
    MUTEX_UNLOCK(&g_cliLock);
}

/* ---- Requests ---- */

void cli_handle(const cli_dst_info* request)
{
    std::vector<const cli_info*> rows;
    bool show = strcmp(request->module, "cli") == 0 && strcmp(request->command, "show commands") == 0;
    MUTEX_LOCK(&g_cliRunLock);
    t_inHandlers = true;
    MUTEX_LOCK(&g_cliLock);
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &g_cli_list)
    {
        const cli_info* info = AV_DLIST_ENTRY(pos, cli_node, list)->info;
        if (show || (strcmp(info->module, request->module) == 0 && strcmp(info->command, request->command) == 0))
            rows.push_back(info);
    }
    MUTEX_UNLOCK(&g_cliLock);

    for (const cli_info* info : rows) {
        if (show)
            fun_cli_printf("module:%s command:%s\n", info->module, info->command);
        else if (info->cli_fn)
            info->cli_fn(request->argument);
    }
    t_inHandlers = false;
    MUTEX_UNLOCK(&g_cliRunLock);
}

bool terminated(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

int recv_sock_data(void* context, packet_header* header, void* data)
{
    (void)context;
    if (header->size != (int)sizeof(cli_dst_info)) {
        log_warn("[CLI]---> request of %d bytes ignored", header->size);
        return -1;
    }
    cli_dst_info request;
    memcpy(&request, data, sizeof request);
    if (!terminated(request.module, sizeof request.module) || !terminated(request.command, sizeof request.command) ||
        !terminated(request.argument, sizeof request.argument)) {
        log_warn("[CLI]---> request with unterminated text ignored");
        return -1;
    }
    cli_handle(&request);
    return 0;
}

/* ---- Output copy ---- */

void restore_output(void)
{
    std_out_t& o = g_output;
    if (o.dup_stdout_fd >= 0 && o.dup_stderr_fd >= 0) {
        fflush(stdout);
        fflush(stderr);
        dup2(o.dup_stdout_fd, o.stdout_fd);
        dup2(o.dup_stderr_fd, o.stderr_fd);
        close(o.dup_stdout_fd);
        close(o.dup_stderr_fd);
        o.dup_stdout_fd = o.dup_stderr_fd = -1;
    }
    o.dup_name[0] = '\0';
}

int redirect_output(const char* name)
{
    std_out_t& o = g_output;
    log_debug("stdout and stderr dup2 %s", name);
    /* Never as the controlling terminal: its hang-up would end the process. */
    int fd = open(name, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_error("open %s failed! \n", name);
        return -1;
    }
    int savedOut = fcntl(o.stdout_fd, F_DUPFD_CLOEXEC, 3);
    int savedErr = fcntl(o.stderr_fd, F_DUPFD_CLOEXEC, 3);
    if (savedOut < 0 || savedErr < 0) {
        if (savedOut >= 0) close(savedOut);
        if (savedErr >= 0) close(savedErr);
        close(fd);
        return -1;
    }
    snprintf(o.dup_name, sizeof o.dup_name, "%s", name);
    o.dup_stdout_fd = savedOut;
    o.dup_stderr_fd = savedErr;
    fflush(stdout);
    fflush(stderr);
    dup2(fd, o.stdout_fd);
    dup2(fd, o.stderr_fd);
    close(fd);
    return 0;
}

/* Points the output at the terminal unless it already goes there. */
void follow(const char* device)
{
    if (strcmp(g_output.dup_name, device) == 0) return;
    restore_output();
    if (g_output.dup_stdout_fd < 0 && g_output.dup_stderr_fd < 0) redirect_output(device);
}

void check_markers(void)
{
    const Terminal& first = kTerminals[0];
    const Terminal& second = kTerminals[1];
    if (exists(first.marker)) {
        if (!exists(first.device)) {
            restore_output();
            unlink(first.marker);
        } else {
            follow(first.device);
        }
    } else if (!exists(second.marker)) {
        restore_output();
    } else if (!exists(second.device)) {
        restore_output();
        unlink(second.marker);
    } else {
        follow(second.device);
    }
}

void* dup_task(void* argument)
{
    (void)argument;
    while (!g_output.dup_exit) {
        check_markers();
        av_wake_sleep(&g_output.dup_wake, kDupPeriodMs);
    }
    restore_output();
    return nullptr;
}

/* A terminal number is one decimal digit; empty means 0. */
bool valid_terminal(const char* argument)
{
    return !argument || !*argument || (isdigit((unsigned char)argument[0]) && argument[1] == '\0');
}

void marker_command(const char* argument, const char* tool)
{
    if (!valid_terminal(argument)) {
        log_warn("[CLI]---> terminal number must be one digit");
        return;
    }
    char line[64];
    snprintf(line, sizeof line, "%s /tmp/dup2pts%s", tool, argument && *argument ? argument : "0");
    av_system(line);
}

void cli_dup_on(const char* argument)
{
    printf("\n cli_dup_on \n");
    fflush(stdout);
    marker_command(argument, "touch");
}

void cli_dup_off(const char* argument)
{
    printf("\n cli_dup_off \n");
    fflush(stdout);
    marker_command(argument, "rm -f");
}

const cli_info g_logClis[] = {
    {"log", "dup on", cli_dup_on},
    {"log", "dup off", cli_dup_off},
};

int dup_task_init(void)
{
    if (g_output.dup_handle.started) {
        fun_cli_register(g_logClis, (int)AV_ARRAY_SIZE(g_logClis));
        return 0;
    }
    g_output.dup_exit = 0;
    if (av_wake_fd(&g_output.dup_wake) < 0) av_wake_init(&g_output.dup_wake);
    av_wake_clear(&g_output.dup_wake);
    if (av_thread_create(&g_output.dup_handle, kDupStack, "dup", dup_task, nullptr, 0) != 0) return -1;
    fun_cli_register(g_logClis, (int)AV_ARRAY_SIZE(g_logClis));
    return 0;
}

void dup_task_deinit(void)
{
    g_output.dup_exit = 1;
    av_wake_raise(&g_output.dup_wake);
    av_thread_destroy(&g_output.dup_handle);
}

}  // namespace

int fun_cli_init(void)
{
    int ret = 0;
    free_nodes();
    if (qz_sock_init(recv_sock_data, nullptr, SOCKET_TYPE_CORE, CLI_SOCKET_PATH) != 0) {
        log_error("cli_init failed");
        ret = -1;
    }
    if (dup_task_init() != 0) {
        log_error("dup_task_init failed");
        ret = -1;
    }
    return ret;
}

int fun_cli_deinit(void)
{
    free_nodes();
    qz_sock_uninit();
    dup_task_deinit();
    return 0;
}

int fun_cli_receive(packet_header* header, void* data)
{
    if (!header || (header->size > 0 && !data)) return -1;
    return recv_sock_data(nullptr, header, data);
}

int fun_cli_register(const cli_info* table, int count)
{
    if (!table || count < 0) return -1;
    MUTEX_LOCK(&g_cliLock);
    for (int i = 0; i < count; i++) {
        if (!table[i].module || !table[i].command) continue;
        cli_node* node = (cli_node*)MEM_CALLOC(sizeof(cli_node));
        if (!node) continue;
        node->info = &table[i];
        av_dlist_add_tail(&g_cli_list, &node->list);
    }
    MUTEX_UNLOCK(&g_cliLock);
    return 0;
}

int fun_cli_unregister(const cli_info* table, int count)
{
    if (!table || count < 0) return -1;
    MUTEX_LOCK(&g_cliLock);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &g_cli_list)
    {
        cli_node* node = AV_DLIST_ENTRY(pos, cli_node, list);
        for (int i = 0; i < count; i++) {
            if (node->info == &table[i]) {
                av_dlist_del(pos);
                MEM_FREE(node);
                break;
            }
        }
    }
    MUTEX_UNLOCK(&g_cliLock);
    /* Waits for a request whose handlers are running (they may belong to this table). */
    if (!t_inHandlers) {
        MUTEX_LOCK(&g_cliRunLock);
        MUTEX_UNLOCK(&g_cliRunLock);
    }
    return 0;
}

int fun_cli_printf(const char* format, ...)
{
    char buffer[CLI_OUTPUT_BLOCK] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return qz_sock_send_msg(SOCKET_TYPE_CLI, 0, buffer, (int)sizeof buffer, 0);
}
