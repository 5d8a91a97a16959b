/* Process entry: brings the services up in a fixed order, loads the mode modules, runs the 100 ms main loop
 * that applies deferred work and keeps the MCU's heartbeat, and takes everything down in the reverse order
 * once the shutdown flag is set. */
#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "av_mem.h"
#include "av_system.h"
#include "av_time.h"
#include "fun_cellular.h"
#include "fun_cli.h"
#include "fun_curl.h"
#include "fun_eth.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fun_mqtt.h"
#include "fun_push.h"
#include "fun_storage.h"
#include "fun_sys.h"
#include "fun_wifi.h"
#include "fw_env.h"
#include "module.h"
#include "msg_server.h"

namespace {

const char* const kBuildType = "C";
const char* const kFirmwareVersion = "21.1.0.8";
const char* const kBuildDate = "260420";
const char* const kRevision = "r6";

const int kHandledSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGUSR2, SIGSEGV, SIGBUS, SIGILL, SIGSTKFLT, SIGFPE, SIGABRT};
const int kMaxSignal = 65;
const int kMaxFrames = 100;

/* Written by the signal handler, read by the main loop; the report itself is made outside the handler. */
volatile sig_atomic_t lastSignal = 0;
volatile sig_atomic_t g_signalPending[kMaxSignal];

/* Async-signal-safe text output for the fault report. */
void write_text(int fd, const char* text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

void write_number(int fd, long value)
{
    char digits[24];
    int pos = (int)sizeof(digits) - 1;
    digits[pos] = '\0';
    bool negative = value < 0;
    unsigned long v = negative ? (unsigned long)(-value) : (unsigned long)value;
    do {
        digits[--pos] = (char)('0' + v % 10);
        v /= 10;
    } while (v && pos > 1);
    if (negative) digits[--pos] = '-';
    write_text(fd, &digits[pos]);
}

void report_fault(void)
{
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    write_text(STDERR_FILENO, "signal_handler: 11\n");
    write_text(STDERR_FILENO, kBuildType);
    write_text(STDERR_FILENO, "_");
    write_text(STDERR_FILENO, kFirmwareVersion);
    write_text(STDERR_FILENO, ".");
    write_text(STDERR_FILENO, kBuildDate);
    write_text(STDERR_FILENO, "-");
    write_text(STDERR_FILENO, kRevision);
    write_text(STDERR_FILENO, ", Obtained ");
    write_number(STDERR_FILENO, count);
    write_text(STDERR_FILENO, " stack frames.\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    _exit(1);
}

void signal_handler(int signal)
{
    fun_sys_shutdown();
    if (signal != lastSignal) {
        lastSignal = signal;
        if (signal > 0 && signal < kMaxSignal) g_signalPending[signal] = 1;
    }
    if (signal == SIGSEGV) report_fault();
}

void set_core_signal(void)
{
    /* The first backtrace loads the unwinder; do it now rather than inside a fault. */
    void* prime[1];
    backtrace(prime, 1);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kHandledSignals) sigaction(sig, &sa, nullptr);
}

/* Reports the signals the handler has seen since the last call. */
void report_signals(void)
{
    for (int sig = 1; sig < kMaxSignal; sig++) {
        if (g_signalPending[sig]) {
            g_signalPending[sig] = 0;
            LOG_REPORT(MAIN_EX, SUB_ALL, "signal_handler: %d", sig);
        }
    }
}

void check_oem_mount(void)
{
    char state[32] = {0};
    fw_get_env("oem_state", state, sizeof(state));
    if (strstr(state, "unzip")) {
        av_system("mount -t yaffs2 -o \"inband-tags\" /dev/mtdblock11 /oem > /dev/null");
        log_info("[Main]---> mount oem");
    }
}

void init_device(void)
{
    check_oem_mount();
    fun_cli_init();
    fun_io_init();
    fun_log_init();
    fun_ini_init();
    fun_storage_init();
    LOG_REPORT(MAIN_OP, SUB_ALL, "======> Core start, version: %s", fun_ini_get_sys_software());
    fun_iav_init();
    fun_iav_start();
    fun_sys_init();
    fun_push_init();
    init_msg_service();
}

void deinit_device(void)
{
    fun_iav_stop();
    fun_iav_deinit();
    fun_mqtt_deinit();
    fun_cellular_deinit();
    fun_push_deinit();
    fun_storage_deinit();
    fun_sys_deinit();
    fun_sys_check_upgrade();
    fun_ini_deinit();
    fun_cli_deinit();
    fun_eth_deinit();
    LOG_REPORT(MAIN_OP, SUB_ALL, "======> Core end");
    fun_log_deinit();
    sync();
}

void load_module(void)
{
    ModuleInfo* table = nullptr;
    int count = 0;
    if (qz_get_modules(&table, &count) != 0) return;
    for (int i = 0; i < count; i++) {
        if (table[i].name && table[i].load) table[i].load();
    }
}

void unload_module(void)
{
    ModuleInfo* table = nullptr;
    int count = 0;
    if (qz_get_modules(&table, &count) != 0) return;
    for (int i = count - 1; i >= 0; i--) {
        if (table[i].name && table[i].unload) table[i].unload();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    av_mem_create_pool(15728640);
    set_core_signal();
    init_device();
    load_module();
    start_msg_service();

    int passes = 0;
    while (!fun_sys_is_shutdown()) {
        report_signals();
        fun_sys_check_config();
        fun_wifi_check_restart();
        fun_eth_check_update();
        fun_curl_check_task_over();
        fun_sys_upgrade_QF();
        if (passes > 50) {
            send_msg_heartbeat();
            passes = 0;
        }
        av_msleep(100);
        passes++;
    }
    report_signals();

    stop_msg_receive();
    unload_module();
    deinit_device();
    stop_msg_service();
    av_mem_show_state();
    av_mem_destroy_pool();
    return 0;
}
