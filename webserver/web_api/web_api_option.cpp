/* Device option resources: SD card mode, log level, downgrade limit, MCU heartbeat, wake interval, radar,
 * platform options, push, Type-C, time-outs, device debug.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_storage_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_storage_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_log_level(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_log_level(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int set_demotion_limit(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int set_soc_heartbeat(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_heart_beat(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_heart_beat(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_radar_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_radar_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_zel_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_zel_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_push_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_push_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_typec_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_typec_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_device_timeout(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_device_timeout(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int set_device_debug(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
