/* Picture search and export on the SD card.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int search_storage_jpg(const char*, int, void*, MsgCallback) { return API_NO_SUPPORT; }
int export_storage_jpg(const char*, int, void*, MsgCallback) { return API_NO_SUPPORT; }
int mqtt_search_storage_jpg(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int mqtt_export_storage_jpg(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
