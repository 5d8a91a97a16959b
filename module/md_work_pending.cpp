/* Weak stand-ins for the services of md_work_pending.h. Each says once that its service is not built and
 * answers its failure or "not there" value, chosen so that nothing is started and nothing is counted (no
 * network, no modem error, no modem update running). A real definition anywhere in the program replaces
 * the stand-in at link time. */
#include "md_work_pending.h"

#include <atomic>

#include "av_log.h"

#define PENDING __attribute__((weak))

namespace {

void missing(std::atomic<bool>& said, const char* name)
{
    if (!said.exchange(true)) log_warn("[Work]---> %s: service not built", name);
}

}  // namespace

#define SAY_MISSING()                         \
    do {                                      \
        static std::atomic<bool> said{false}; \
        missing(said, __func__);              \
    } while (0)

PENDING int fun_net_register_cb(OnNetChange) { SAY_MISSING(); return -1; }
PENDING int fun_net_is_ready(void) { SAY_MISSING(); return 0; }
PENDING int fun_cellular_gps_location(OnGpsLocation) { SAY_MISSING(); return -1; }
PENDING int fun_cellular_set_gps_retry_config(int) { SAY_MISSING(); return -1; }
PENDING int fun_cellular_update_mqtt(void) { SAY_MISSING(); return -1; }
PENDING int fun_is_net_error(void) { SAY_MISSING(); return 0; }
PENDING int fun_dfota_is_running(void) { SAY_MISSING(); return 0; }

PENDING int fun_mqtt_push_mcu_log(const char*) { SAY_MISSING(); return -1; }
PENDING int fun_push_heart_beat_flag(void) { SAY_MISSING(); return 0; }
PENDING int fun_check_alarm(void) { SAY_MISSING(); return -1; }

PENDING int fun_iav_set_expos_limit(AV_S32, AV_U32, AV_U32) { SAY_MISSING(); return -1; }
