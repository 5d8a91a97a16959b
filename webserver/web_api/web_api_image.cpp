/* Image and capture resources: picture settings; capture, posting, MQTT connection and topics.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_image_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_image_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_capture_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_capture_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
