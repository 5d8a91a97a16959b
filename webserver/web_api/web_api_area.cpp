/* Detection area, MQTT connection and schedule resources: regions and line, broker settings, trigger
 * schedule, day sections by month.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_alarm_roi(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_alarm_roi(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_mqtt_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_mqtt_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_schedule(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_schedule(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_day_section(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_day_section(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
