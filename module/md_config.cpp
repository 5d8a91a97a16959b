/* Configuration-mode module ("config"): loaded at every power-up; configuration mode starts when the MCU's
 * mode switch carries the configuration bit and is never stopped by that message. */
#include "av_base.h"
#include "av_log.h"
#include "fun_log.h"
#include "module.h"
#include "msg_server.h"

namespace {

struct MdConfigInfo {
    uint8_t loaded;
    uint8_t initFlag;
    uint8_t idleFlag;
};

MdConfigInfo g_configInfo;

TF_Result handle_switch_mode(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    ReqSwitchMode req;
    tf_copy_payload(&req, sizeof(req), msg);
    if (req.mode & SOC_MODE_CONFIG) log_info("-> TF_REQ_SWITCH_MODE(Config), mode=0x%x", (unsigned)req.mode);
    return TF_NEXT;
}

const TF_Listener_info g_msg_listener[] = {
    {TF_REQ_SWITCH_MODE, handle_switch_mode},
};

int load_module(void)
{
    if (g_configInfo.loaded) return MD_LOAD_ALREADY;
    g_configInfo.loaded = 1;
    tf_request_register(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    return MD_SUCC;
}

int unload_module(void)
{
    if (!g_configInfo.loaded) return MD_UNLOAD_ALREADY;
    g_configInfo.loaded = 0;
    tf_request_unregister(g_msg_listener, (int)AV_ARRAY_SIZE(g_msg_listener));
    return MD_SUCC;
}

/* Idle while the web side has not been started. */
int is_idle(void) { return g_configInfo.initFlag ? g_configInfo.idleFlag : 1; }

int refresh_module(void) { return 0; }

const ModuleInfo __mod_info = {"config", MD_TYPE_CONFIG, load_module, unload_module, is_idle, refresh_module};

__attribute__((constructor)) void __reg_module(void) { qz_module_register(&__mod_info); }
__attribute__((destructor)) void __unreg_module(void) { qz_module_unregister(&__mod_info); }

}  // namespace
