/* LTE modem service. */
#pragma once

#include <stdint.h>

typedef void (*OnGpsLocation)(uint32_t timestamp, const char* latitude, const char* longitude, const char* altitude);

int fun_cellular_init(int isLowPower);
int fun_cellular_deinit(void);
int fun_cellular_vbus_ctrl(int enable);
int fun_cellular_update_config(void);
int fun_cellular_update_mqtt(void);
/* Asks for one GPS position; the callback gets it (or the failure) later. */
int fun_cellular_gps_location(OnGpsLocation callback);
int fun_cellular_set_gps_retry_config(int gpsRetryEnd);
/* 1 while the modem's network interface has not been seen in this run. */
int fun_is_net_error(void);
