/* Configuration-mode module ("config"). Loaded at every power-up with the others: loading sets up the web
 * idle timer and registers the MCU handlers and the debug commands, which stay registered. Configuration
 * mode starts when the MCU's mode switch carries the configuration bit (it is never stopped by that
 * message): the web server with its companion threads, then the Wi-Fi access point. A wake-up over the
 * modem's MQTT channel starts the web side alone, in any mode. Once the web idle time-out has run out and
 * every module is idle, the module asks the MCU to cut the power, again every second.
 *
 * The handlers and the start run on the MCU receiver thread (a slow start holds up the link); "CgiChecker"
 * checks the idle time and the waiting requests once a second under cgiMutex, and keeps it across its MCU
 * messages (lock order: cgiMutex, the idle timer's lock, the link's send lock). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "av_base.h"
#include "av_log.h"
#include "av_mem.h"
#include "av_time.h"
#include "fun_cli.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_mqtt.h"
#include "fun_storage.h"
#include "fun_sys.h"
#include "fun_wifi.h"
#include "md_config.h"
#include "module.h"
#include "msg_server.h"
#include "web_api.h"
#include "web_api_idle.h"

/* The access point of configuration mode, taken from the Wi-Fi service when the program carries it. */
int fun_wifi_init(void) __attribute__((weak));
int fun_wifi_deinit(void) __attribute__((weak));

MdConfigInfo g_configInfo;

namespace {

const char kRebootFlag[] = "/config/RebootFlag";
const int kWebThreadStack = 262144;
/* Loops that sleep a second look at their flag this often, so that a stop is not held up. */
const int kSleepSlices = 10;

void report_handled(int type) { LOG_REPORT(MAIN_DE, SUB_OP_CONFIG, "-> %s", tf_req_name(type)); }

/* One second, cut short when the flag is cleared. */
void sleep_second(const std::atomic<uint8_t>& flag)
{
    for (int i = 0; i < kSleepSlices && flag; i++) av_msleep(1000 / kSleepSlices);
}

void join_or_report(AvThread* thread, const char* name)
{
    if (!thread->started) return;
    if (av_thread_destroy(thread) != 0) LOG_REPORT(MAIN_EX, SUB_OP_CONFIG, "Failed to destroy %s thread", name);
}

/* ---- MCU handlers ------------------------------------------------------------------------------------- */

TF_Result handle_switch_mode(TinyFrame*, TF_Msg* msg)
{
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof(req), msg);
    if (req.mode & SOC_MODE_CONFIG) {
        log_info("-> TF_REQ_SWITCH_MODE(Config), mode=0x%x", (unsigned)req.mode);
        on_config_init();
    }
    return TF_NEXT;
}

TF_Result handle_battery_status(TinyFrame*, TF_Msg* msg)
{
    report_handled(TF_REQ_BATTERY);
    /* A reading of another length is no reading: the stored status keeps its figures. */
    if (msg->len == sizeof(ReqBattery)) {
        ReqBattery battery;
        tf_copy_payload(&battery, sizeof(battery), msg);
        StatusInfo status;
        if (fun_ini_get_status(&status) == 0) {
            status.batteryLevel = battery.soc;
            status.batteryHealth = battery.health;
            status.powerSupply = battery.powerSupply;
            fun_ini_set_status(&status);
        }
    }
    handle_one_cgi(API_DEV_STATUS, msg->data, msg->len);
    return TF_STAY;
}

TF_Result handle_light_adc(TinyFrame*, TF_Msg* msg)
{
    report_handled(TF_REQ_LIGHT_ADC);
    handle_one_cgi(API_IR_VALUE, msg->data, msg->len);
    ReqLightAdc light;
    tf_copy_payload(&light, sizeof(light), msg);
    fun_mqtt_push_ir(light.adc);
    return TF_STAY;
}

TF_Result handle_image_info(TinyFrame*, TF_Msg* msg)
{
    report_handled(TF_REQ_SET_DAY_NIGHT_CONFIG);
    handle_one_cgi(API_SET_IMAGE, msg->data, msg->len);
    return TF_STAY;
}

TF_Result handle_capture_info(TinyFrame*, TF_Msg* msg)
{
    report_handled(TF_REQ_SET_CAPTURE_CONFIG);
    handle_one_cgi(API_SET_CAPTURE, msg->data, msg->len);
    return TF_STAY;
}

TF_Result handle_day_night_mode(TinyFrame*, TF_Msg* msg)
{
    ReqDayNightConfig config;
    tf_copy_payload(&config, sizeof(config), msg);
    int mode = config.presentMode;
    LOG_REPORT(MAIN_OP, SUB_OP_CONFIG, "-> TF_REQ_DAY_NIGHT_MODE:dnMode=%d", mode);
    fun_iav_load_daynight_bin(mode != 1 ? DNM_NIGHT : DNM_DAY);
    return TF_STAY;
}

TF_Result handle_hardwave_reset(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_HARDWARE_RESET);
    printf("handle_hardwave_reset\n");
    fun_sys_hardwave_reset();
    return TF_STAY;
}

TF_Result handle_upgrad_ready(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_UPGRADE_READY);
    return TF_STAY;
}

TF_Result handle_reboot_ready(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_REBOOT_READY);
    fun_sys_reboot();
    return TF_STAY;
}

TF_Result handle_reset_ready(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_RESET_READY);
    fun_sys_reset();
    return TF_STAY;
}

TF_Result handle_4g_wakeup(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_G4_WAKEUP_CALL);
    fun_ini_mqtt_update(1);
    fun_sys_wake_ready();
    send_msg_logged(TF_REQ_CONFIG_MODE, nullptr, 0);
    send_msg_logged(TF_REQ_G4_WAKEUP_CALL, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_config_over(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_CONFIG_OVER);
    send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
    send_msg_logged(TF_REQ_G4_WAKEUP_MQTT, nullptr, 0);
    return TF_STAY;
}

TF_Result handle_trigger_task(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_TRIGGER_TASK);
    send_msg_schedule();
    return TF_STAY;
}

TF_Result handle_day_night_task(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_DAY_NIGHT_TASK);
    send_msg_day_section();
    return TF_STAY;
}

TF_Result handle_web_init(TinyFrame*, TF_Msg*)
{
    report_handled(TF_REQ_G4_WAKEUP_MQTT);
    g_configInfo.wakeupFlag = 1;
    on_web_init();
    return TF_NEXT; /* the work module's handler of the same message runs too */
}

const TF_Listener_info g_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
    {TF_REQ_BATTERY, handle_battery_status},
    {TF_REQ_LIGHT_ADC, handle_light_adc},
    {TF_REQ_SET_DAY_NIGHT_CONFIG, handle_image_info},
    {TF_REQ_SET_CAPTURE_CONFIG, handle_capture_info},
    {TF_REQ_DAY_NIGHT_MODE, handle_day_night_mode},
    {TF_REQ_HARDWARE_RESET, handle_hardwave_reset},
    {TF_REQ_UPGRADE_READY, handle_upgrad_ready},
    {TF_REQ_REBOOT_READY, handle_reboot_ready},
    {TF_REQ_RESET_READY, handle_reset_ready},
    {TF_REQ_G4_WAKEUP_CALL, handle_4g_wakeup},
    {TF_REQ_CONFIG_OVER, handle_config_over},
    {TF_REQ_TRIGGER_TASK, handle_trigger_task},
    {TF_REQ_DAY_NIGHT_TASK, handle_day_night_task},
    {TF_REQ_G4_WAKEUP_MQTT, handle_web_init},
};

/* ---- Debug commands ----------------------------------------------------------------------------------- */

void cli_show_timeout(const char*) { web_print_idle_timeout(); }

void cli_set_timeout(const char* argument)
{
    fun_ini_set_web_timeout(atoi(argument ? argument : ""));
    web_set_idle_timeout();
}

void cli_show_cgi(const char*) { show_cgi_queue(); }

void cli_print_idle(const char*) { qz_module_print_idle(); }

const cli_info global_clis[] = {
    {"config", "show timeout", cli_show_timeout},
    {"config", "set timeout", cli_set_timeout},
    {"config", "show cgi", cli_show_cgi},
    {"config", "print idle", cli_print_idle},
};

/* ---- Companion threads -------------------------------------------------------------------------------- */

/* Once a second: count an idle second, and once the time-out has run out and every module is idle, hand the
 * power to the MCU (again every second while that holds). */
void check_web_idle_timeout(void)
{
    web_update_idle_timeout();
    if (!web_check_idle_timeout()) return;
    g_configInfo.idleFlag = 1;
    if (!qz_module_all_is_idle()) return;
    if (g_configInfo.wakeupFlag) send_msg_logged(TF_REQ_G4_WAKEUP_MQTT, nullptr, 0);
    send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
}

void* thread_check_cgi_timeout(void*)
{
    MdConfigInfo& cfg = g_configInfo;
    log_info("[Config]---> thread_check_cgi_timeout start ");
    while (cfg.cgiThreadRuinning) {
        {
            CgiLock lock;
            check_web_idle_timeout();
            if (!av_dlist_empty(&cfg.cgiQueue)) check_cgi_timeout();
        }
        sleep_second(cfg.cgiThreadRuinning);
    }
    log_info("[Config]---> thread_check_cgi_timeout end ");
    return nullptr;
}

/* About every 30 s while the web side runs: the page caches are dropped. */
void* thread_check_memory(void*)
{
    int count = 0;
    while (g_configInfo.initFlag) {
        if (++count > 29) {
            mem_drop_caches();
            count = 0;
        }
        sleep_second(g_configInfo.initFlag);
    }
    return nullptr;
}

/* A failed start: nothing of the web side stays behind, so that the next start request tries again. */
void undo_web_start(void)
{
    g_configInfo.initFlag = 0;
    clear_cgi_queue();
    join_or_report(&g_configInfo.memThread, "MemoryChecker");
}

int init_web_server(void)
{
    MdConfigInfo& cfg = g_configInfo;
    if (cfg.mgRunning) return -1;
    clear_cgi_queue();
    cfg.cgiThreadRuinning = 1;
    if (av_thread_create(&cfg.cgiThread, 0, "CgiChecker", thread_check_cgi_timeout, nullptr, 0) != 0) {
        cfg.cgiThreadRuinning = 0;
        LOG_REPORT(MAIN_EX, SUB_OP_CONFIG, "Failed to create CgiChecker thread");
        undo_web_start();
        return -1;
    }
    /* Set before the thread exists, so that a stop right after this start always finds and joins it. */
    cfg.mgRunning = 1;
    if (av_thread_create(&cfg.webThread, kWebThreadStack, "WebServer", thread_web_server, nullptr, 0) != 0) {
        cfg.mgRunning = 0;
        LOG_REPORT(MAIN_EX, SUB_OP_CONFIG, "Failed to create WebServer thread");
        cfg.cgiThreadRuinning = 0;
        join_or_report(&cfg.cgiThread, "CgiChecker");
        undo_web_start();
        return -1;
    }
    return 0;
}

/* ---- Module hooks ------------------------------------------------------------------------------------- */

int load_module(void)
{
    if (g_configInfo.loaded) return MD_LOAD_ALREADY;
    g_configInfo.loaded = 1;
    web_init_idle_timeout();
    tf_request_register(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    fun_cli_register(global_clis, (int)AV_ARRAY_SIZE(global_clis));
    return MD_SUCC;
}

int unload_module(void)
{
    log_debug("[Config]---> unload_module");
    if (!g_configInfo.loaded) return MD_UNLOAD_ALREADY;
    g_configInfo.loaded = 0;
    on_config_deinit();
    web_deinit_idle_timeout();
    tf_request_unregister(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    fun_cli_unregister(global_clis, (int)AV_ARRAY_SIZE(global_clis));
    fun_sys_check_wake_ready();
    return MD_SUCC;
}

int is_idle(void) { return !g_configInfo.initFlag || g_configInfo.idleFlag ? 1 : 0; }

int refresh_module(void)
{
    if (!g_configInfo.initFlag) return -1;
    web_clear_idle_timeout();
    return 0;
}

const ModuleInfo __mod_info = {"config", MD_TYPE_CONFIG, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace

int on_config_init(void)
{
    LOG_REPORT(MAIN_DE, SUB_OP_CONFIG, "Init");
    web_set_work_mode(1);
    on_web_init();
    if (fun_wifi_init) fun_wifi_init();
    fun_storage_check_heat();
    return 0;
}

int on_web_init(void)
{
    MdConfigInfo& cfg = g_configInfo;
    if (cfg.initFlag) {
        web_clear_idle_timeout();
        return 0;
    }
    cfg.initFlag = 1;
    LOG_REPORT(MAIN_DE, SUB_OP_CONFIG, "Web server start");
    if (access(kRebootFlag, F_OK) == 0) unlink(kRebootFlag);
    if (av_thread_create(&cfg.memThread, 0, "MemoryChecker", thread_check_memory, nullptr, 0) != 0)
        LOG_REPORT(MAIN_EX, SUB_OP_CONFIG, "Failed to create MemoryChecker thread");
    return init_web_server();
}

int on_config_deinit(void)
{
    MdConfigInfo& cfg = g_configInfo;
    if (!cfg.initFlag) return 0;
    cfg.initFlag = 0;
    LOG_REPORT(MAIN_DE, SUB_OP_CONFIG, "Deinit");
    clear_cgi_queue();
    if (cfg.cgiThreadRuinning) {
        cfg.cgiThreadRuinning = 0;
        join_or_report(&cfg.cgiThread, "CgiChecker");
    }
    cfg.mgRunning = 0;
    join_or_report(&cfg.webThread, "WebServer");
    join_or_report(&cfg.memThread, "MemoryChecker");
    if (fun_wifi_deinit) fun_wifi_deinit();
    return 0;
}
