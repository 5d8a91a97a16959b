/* Weak stand-ins for the services of fun_storage_pending.h: each logs once that its service is not built
 * and returns a neutral value (the day/night mode: day). A real definition anywhere
 * in the program replaces the stand-in at link time. */
#include "fun_storage_pending.h"

#include <atomic>

#include "av_log.h"

#define PENDING __attribute__((weak))

namespace {

void missing(std::atomic<bool>& said, const char* name)
{
    if (!said.exchange(true)) log_warn("[Storage]---> %s: service not built", name);
}

}  // namespace

#define SAY_MISSING()                         \
    do {                                      \
        static std::atomic<bool> said{false}; \
        missing(said, __func__);              \
    } while (0)

PENDING DayNightMode fun_iav_get_daynight_mode(void) { SAY_MISSING(); return DNM_DAY; }
