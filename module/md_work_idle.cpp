/* The way back to sleep: the work module's idle state, the task server's idle hook that offers the MCU the
 * power-off (TF_REQ_SOC_POWER_OFF_READY), the MCU's own power-off request, and the count of heartbeat runs
 * in which the modem's network never came up.
 *
 * The idle hook runs on the task worker, the MCU's request on the receiver; idleFlag and shutdownFlag are
 * single bytes written as a whole, and a delivery on any thread clears idleFlag.
 *
 * The power-off is not offered while the boot module's version check polls or a re-flash is on (the boot
 * module is not idle then, for at most the check's 21 s and the transfer): a silent MCU is flashed before
 * the system-on-chip offers to power off. */
#include "av_log.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "md_work.h"
#include "msg_server.h"
#include "module.h"

namespace {

const int max_net_fail_count = 12;

}  // namespace

int is_idle(void)
{
    MdWorkConfig& w = g_workConfig;
    if (!w.captureInitFlag) return 1;
    if (w.isGpsSync || w.pcStartTime != 0) return 0;
    if (fun_dfota_is_running()) {
        log_debug("[Work]---> DFOTA is running");
        return 0;
    }
    return w.idleFlag ? 1 : 0;
}

void task_idel_cb(int quitting)
{
    (void)quitting;
    MdWorkConfig& w = g_workConfig;
    if (w.DiscardAfterTimeMs == 0 && !w.shutdownFlag) return;
    w.idleFlag = 1;
    if (qz_module_all_is_idle()) {
        LOG_REPORT(MAIN_OP, SUB_OP_WORK, "Task idel shutdown");
        send_msg_logged(TF_REQ_SOC_POWER_OFF_READY, nullptr, 0);
    }
    if (w.shutdownFlag) fun_sys_shutdown();
}

TF_Result handle_soc_shutdown(TinyFrame* tf, TF_Msg* msg)
{
    (void)tf;
    (void)msg;
    MdWorkConfig& w = g_workConfig;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "-> TF_REQ_SOC_POWER_OFF_READY");
    if (w.idleFlag) {
        fun_sys_shutdown();
    } else {
        w.shutdownFlag = 1; /* the next idle hook ends the run */
        task_idle_check();
    }
    return TF_STAY;
}

void check_net_valid(void)
{
    if (!(g_workConfig.wkupSource & (1u << G4_HEART_BEAT_WKUP))) return;
    if (!fun_is_net_error()) {
        fun_ini_set_net_fail_count(0);
        LOG_REPORT(MAIN_OP, SUB_OP_WORK, "net fail count, reset");
        return;
    }
    int n = fun_ini_get_net_fail_count() + 1;
    if (n >= max_net_fail_count) {
        LOG_REPORT(MAIN_OP, SUB_OP_WORK, "net fail count=%d, reboot", n);
        fun_ini_set_net_fail_count(0);
        fun_sys_reboot();
    } else {
        LOG_REPORT(MAIN_OP, SUB_OP_WORK, "net fail count=%d", n);
        fun_ini_set_net_fail_count(n);
    }
}
