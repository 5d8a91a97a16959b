/* Device commands: modem start, reboot, shutdown, reset, SD card format and removal, commands, upgrades,
 * downloads, modem updates, log export, configuration upload.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

// Answers each device command with the same constant. No handler reads its arguments, which is why
// they are unnamed, and none writes to the reply or starts any work. Over HTTP,
// web_api_http_result turns the constant into API_BAD_REQUEST and empties the reply.
int handle_cmd_cellular(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_cmd_reboot(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_cmd_shutdown(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_cmd_test_heat(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
// The handlers come in two shapes, and the router calls them through matching pointers: three
// parameters as a get handler, four as a set handler. The callback of the longer shape is null
// unless the route is marked isCgi, so code using it must allow for that.
int handle_cmd_reset(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_sd_format(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_sd_remove(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_execute(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_execute_simple(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_upgrade_reset(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_cmd_check_upgrade(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_cmd_upgrade_online(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_download_file(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_upgrade_cellular(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_dfota_cellular(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_log_export_get(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int handle_log_export_post(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int handle_cmd_upload_cfg(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
// Same four parameters as the set handlers above, so the signature must stay in step with the
// declaration in web_api_handlers.h.
int mqtt_api_upgrade_online(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int mqtt_api_download_file(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
