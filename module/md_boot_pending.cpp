/* Weak stand-ins for the services the boot module calls that are not built yet: those of
 * md_boot_pending.h, and the configuration store's one-value accessors (declared in fun_ini.h, defined by
 * the store's next part). Each logs once that its service is not built and returns its failure value; where
 * a value guards safety it returns the safe one (the downgrade limit is on). A real definition anywhere in
 * the program replaces the stand-in at link time. */
#include "md_boot_pending.h"

#include <atomic>

#include "av_log.h"
#include "fun_ini.h"

#define PENDING __attribute__((weak))

namespace {

void missing(std::atomic<bool>& said, const char* name)
{
    if (!said.exchange(true)) log_warn("[Boot]---> %s: service not built", name);
}

}  // namespace

#define SAY_MISSING()                         \
    do {                                      \
        static std::atomic<bool> said{false}; \
        missing(said, __func__);              \
    } while (0)

PENDING uint32_t fun_ini_get_image_crc(void) { SAY_MISSING(); return 0; }
PENDING int fun_ini_set_image_crc(uint32_t) { SAY_MISSING(); return -1; }
PENDING int fun_ini_set_gps_retry_num(int32_t) { SAY_MISSING(); return -1; }
PENDING int fun_ini_is_time_sync_auto(void) { SAY_MISSING(); return 0; }
PENDING int fun_ini_is_ntp_succ(void) { SAY_MISSING(); return 0; }
PENDING int fun_ini_is_demotion_limit(void) { SAY_MISSING(); return 1; }
PENDING int fun_ini_update_hardware(const char*) { SAY_MISSING(); return -1; }
PENDING int fun_ini_set_wake_interval(int) { SAY_MISSING(); return -1; }
PENDING int fun_ini_set_voltameter(int) { SAY_MISSING(); return -1; }
PENDING int fun_ini_set_status(StatusInfo*) { SAY_MISSING(); return -1; }
PENDING int fun_ini_set_gps(GpsInfo*) { SAY_MISSING(); return -1; }

PENDING int fun_cellular_init(int) { SAY_MISSING(); return -1; }
PENDING int fun_cellular_vbus_ctrl(int) { SAY_MISSING(); return -1; }
PENDING int fun_cellular_gps_location(OnGpsLocation) { SAY_MISSING(); return -1; }
PENDING int fun_cellular_set_gps_retry_config(int) { SAY_MISSING(); return -1; }
PENDING int fun_net_register_cb(OnNetChange) { SAY_MISSING(); return -1; }
PENDING int fun_ntp_update(void) { SAY_MISSING(); return -1; }
