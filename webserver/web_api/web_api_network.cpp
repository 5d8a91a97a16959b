/* Network resources: Ethernet, the Wi-Fi access point, its DHCP server, the cellular link.
 * Not built yet: every handler returns API_NO_SUPPORT, which the router answers as a route it does not
 * carry. */
#include "web_api_handlers.h"

int get_eth_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_eth_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_wifi_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_wifi_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_dhcp_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_dhcp_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
int get_cellular_info(WebRespData*, const char*, void*) { return API_NO_SUPPORT; }
int set_cellular_info(WebRespData*, const char*, void*, MsgCallback) { return API_NO_SUPPORT; }
