/* Time and position resources: clock and time zone, GPS mode and position.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_date_time_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_date_time_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_gps_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_gps_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
