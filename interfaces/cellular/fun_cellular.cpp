/* LTE modem service. The modem is not brought up yet: every request answers "not done" and no GPS
 * position ever comes. */
#include "fun_cellular.h"

#include "av_log.h"

int fun_cellular_init(int isLowPower)
{
    (void)isLowPower;
    log_once(LOG_WARN, "[4G]---> modem service not built");
    return -1;
}

int fun_cellular_deinit(void) { return 0; }
int fun_cellular_vbus_ctrl(int enable)
{
    (void)enable;
    return -1;
}
int fun_cellular_update_config(void) { return 0; }
int fun_cellular_update_mqtt(void) { return -1; }
int fun_cellular_gps_location(OnGpsLocation callback)
{
    (void)callback;
    return -1;
}
int fun_cellular_set_gps_retry_config(int gpsRetryEnd)
{
    (void)gpsRetryEnd;
    return -1;
}
/* Without a modem service no wake-up is counted as a network failure. */
int fun_is_net_error(void) { return 0; }
