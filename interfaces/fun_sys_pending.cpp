/* Weak stand-ins for the functions of fun_sys_pending.h: each answers a neutral value and says once that
 * it is not built. */
#include "fun_sys_pending.h"

#include <atomic>

#include "av_log.h"

// The static flag sits inside the block, so each place that expands the macro has its own. The
// exchange lets one of several simultaneous callers log, and the others stay silent.
#define PENDING_NOTE(name)                                                        \
    do {                                                                          \
        static std::atomic<bool> noted{false};                                    \
        if (!noted.exchange(true)) log_warn("[sys]---> %s is not built", name); \
    } while (0)

// Answers 0, which callers read as success, and leaves the attributes untouched.
__attribute__((weak)) int fun_iav_set_stream_attr(StreamId, StreamAttr*)
{
    PENDING_NOTE("fun_iav_set_stream_attr");
    return 0;
}

__attribute__((weak)) int fun_iav_set_snapshot_quality(AV_S32)
{
    PENDING_NOTE("fun_iav_set_snapshot_quality");
    return 0;
}

__attribute__((weak)) int fun_iav_set_adc_type(AV_U8)
{
    PENDING_NOTE("fun_iav_set_adc_type");
    return 0;
}

__attribute__((weak)) int fun_cellular_update_config(void)
{
    PENDING_NOTE("fun_cellular_update_config");
    return 0;
}

// Switches nothing, whatever value is passed.
__attribute__((weak)) int fun_cellular_vbus_ctrl(int)
{
    PENDING_NOTE("fun_cellular_vbus_ctrl");
    return 0;
}
