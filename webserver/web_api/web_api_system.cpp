/* System resources: the UI layout flag, the web user and root password, the device information and
 * versions, identity and device name, the SSH server, the cellular status.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_global_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int get_user_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_user_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_inside_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_inside_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_sys_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_sys_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_security_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_security_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
/* Never reached: the router answers "/api/status/device" before the table. */
int get_status_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int get_cellular_status_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
