/* Services the boot module calls that are not built yet. Each has a weak stand-in in md_boot_pending.cpp
 * that logs once that its service is missing and returns its failure value; the service's own definition,
 * once linked, takes its place. Remove this file (and the .cpp) when every service below exists. */
#pragma once

#include <stdint.h>

/* Modem, GPS, network links and SNTP. */
typedef void (*OnGpsLocation)(uint32_t timestamp, const char* latitude, const char* longitude, const char* altitude);
typedef enum { NET_DISCONNECT = 0, NET_CONNECT = 1, NET_SWITCH = 2, NET_REINIT = 3 } NET_STATE_E;
typedef void (*OnNetChange)(NET_STATE_E state);

int fun_cellular_init(int isLowPower);
int fun_cellular_vbus_ctrl(int enable);
int fun_cellular_gps_location(OnGpsLocation callback);
int fun_cellular_set_gps_retry_config(int gpsRetryEnd);
int fun_net_register_cb(OnNetChange netCb);
int fun_ntp_update(void);
