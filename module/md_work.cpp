/* Work module ("work"): loaded at every power-up; its MCU handlers act in every mode, and work mode starts
 * when the MCU's mode switch carries the work bit. */
#include "av_base.h"
#include "av_log.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "module.h"
#include "msg_server.h"

namespace {

struct MdWorkConfig {
    uint8_t loaded;
    uint8_t initFlag;
    uint8_t idleFlag;     /* nothing was delivered since the last idle decision */
    uint8_t shutdownFlag; /* the MCU asked for power-off while work was not idle */
};

MdWorkConfig g_workConfig;

void on_work_init(void)
{
    if (g_workConfig.initFlag) return;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Init");
    g_workConfig.initFlag = 1;
}

int on_work_deinit(void)
{
    if (!g_workConfig.initFlag) return -1;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Deinit");
    g_workConfig.initFlag = 0;
    return 0;
}

TF_Result handle_switch_mode(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof(req), msg);
    if (req.mode & SOC_MODE_WORK) {
        log_info("-> TF_REQ_SWITCH_MODE(Work), mode=0x%x", (unsigned)req.mode);
        on_work_init();
    } else {
        on_work_deinit();
    }
    return TF_NEXT;
}

TF_Result handle_soc_shutdown(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    (void)msg;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "-> TF_REQ_SOC_POWER_OFF_READY");
    if (g_workConfig.idleFlag)
        fun_sys_shutdown();
    else
        g_workConfig.shutdownFlag = 1;
    return TF_STAY;
}

const TF_Listener_info g_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
    {TF_REQ_SOC_POWER_OFF_READY, handle_soc_shutdown},
};

int load_module(void)
{
    if (g_workConfig.loaded) return MD_LOAD_ALREADY;
    g_workConfig.loaded = 1;
    g_workConfig.idleFlag = 1;
    tf_request_register(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    return MD_SUCC;
}

int unload_module(void)
{
    log_debug("[Work]---> unload_module");
    if (!g_workConfig.loaded) return MD_UNLOAD_ALREADY;
    g_workConfig.loaded = 0;
    on_work_deinit();
    tf_request_unregister(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    log_debug("[Work]---> unload_module end");
    return MD_SUCC;
}

int is_idle(void) { return g_workConfig.idleFlag; }

int refresh_module(void) { return 0; }

const ModuleInfo __mod_info = {"work", MD_TYPE_WORK, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace
