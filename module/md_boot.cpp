/* Boot module ("boot"): at every power-up it is loaded with the others; boot mode itself starts when the
 * MCU's mode switch carries the boot bit. */
#include <string.h>

#include <atomic>

#include "av_base.h"
#include "av_log.h"
#include "fun_log.h"
#include "md_boot.h"
#include "module.h"
#include "msg_server.h"

namespace {

struct MdBootConfig {
    uint8_t loaded;
    uint8_t initFlag;
    std::atomic<int> mcuCheckStatus; /* MCU_SELFCHECK_STATE_E */
};

MdBootConfig g_bootConfig;

void on_boot_deinit(void)
{
    if (!g_bootConfig.initFlag) return;
    LOG_REPORT(MAIN_DE, SUB_OP_BOOT, "Deinit");
    g_bootConfig.initFlag = 0;
}

TF_Result handle_switch_mode(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof(req), msg);
    if (!(req.mode & SOC_MODE_BOOT)) {
        on_boot_deinit();
        return TF_NEXT;
    }
    log_info("-> TF_REQ_SWITCH_MODE(Boot), mode=0x%x", (unsigned)req.mode);
    return TF_NEXT;
}

const TF_Listener_info g_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
};

int load_module(void)
{
    if (g_bootConfig.loaded) return MD_LOAD_ALREADY;
    g_bootConfig.loaded = 1;
    g_bootConfig.mcuCheckStatus = MCU_SELFCHECK_NONE;
    tf_request_register(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    return MD_SUCC;
}

int unload_module(void)
{
    log_info("[Boot]---> unload_module");
    if (!g_bootConfig.loaded) return MD_UNLOAD_ALREADY;
    g_bootConfig.loaded = 0;
    tf_request_unregister(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    on_boot_deinit();
    return MD_SUCC;
}

int is_idle(void) { return g_bootConfig.initFlag ? 0 : 1; }

int refresh_module(void) { return 0; }

const ModuleInfo __mod_info = {"boot", MD_TYPE_BOOT, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace

MCU_SELFCHECK_STATE_E mcu_get_selfcheck_staus(void) { return (MCU_SELFCHECK_STATE_E)g_bootConfig.mcuCheckStatus.load(); }

void mcu_set_selfcheck_staus(MCU_SELFCHECK_STATE_E state) { g_bootConfig.mcuCheckStatus = state; }
