/* Process entry: brings the services up in a fixed order, loads the mode modules, runs the 100 ms main loop
 * that applies deferred work and keeps the MCU's heartbeat, and takes everything down in the reverse order
 * once the shutdown flag is set. Signals are handled by core_signal. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "av_mem.h"
#include "av_system.h"
#include "av_time.h"
#include "core_signal.h"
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
        core_signal_report();
        fun_sys_check_config();
        fun_wifi_check_restart();
        fun_eth_check_update();
        fun_curl_check_task_over();
        fun_sys_upgrade_QF();
        if (passes > 50) {
            send_msg_heartbeat();
            passes = 0;
        }
        /* The shutdown flag ends the wait at once: the run ends without waiting out the pass. */
        fun_sys_wait_shutdown(100);
        passes++;
    }
    core_signal_report();

    stop_msg_receive();
    unload_module();
    deinit_device();
    stop_msg_service();
    av_mem_show_state();
    av_mem_destroy_pool();
    return 0;
}
