/* The modem's status, GPS and traffic counter: not built yet. The status refresh keeps its 10 s rhythm on
 * cellular_thread; no GPS position ever comes and the traffic counter is left as stored. */
#include "av_log.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"

void process_update_network_data(void)
{
    evt_queue(EVENT_TYPE_GET_CELLULAR_INFO, process_update_network_data,
              g_cellularConfig.cellularInfoUpdateInterval);
}

void process_query_gps_location(void) {}
int update_cellular_traffic(void) { return -1; }
void cellular_gnss_off(void) {}

int fun_cellular_gps_location(OnGpsLocation callback)
{
    (void)callback;
    log_once(LOG_WARN, "[4G]---> GPS not built");
    return -1;
}

int fun_cellular_set_gps_retry_config(int gpsRetryEnd)
{
    (void)gpsRetryEnd;
    return -1;
}
