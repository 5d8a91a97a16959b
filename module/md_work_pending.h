/* Services the work module calls that are not built yet. Each has a weak stand-in in md_work_pending.cpp that
 * says once that its service is missing and answers a neutral value. The service's own definition, once
 * linked, takes its place. Remove this file when every service below exists. */
#pragma once

#include <stdint.h>

#include "av_base.h"

/* ---- Network links, modem, GPS ---- */

typedef enum { NET_DISCONNECT = 0, NET_CONNECT = 1, NET_SWITCH = 2, NET_REINIT = 3 } NET_STATE_E;
typedef void (*OnNetChange)(NET_STATE_E state);
typedef void (*OnGpsLocation)(uint32_t timestamp, const char* latitude, const char* longitude, const char* altitude);

int fun_net_register_cb(OnNetChange netCb);
int fun_net_is_ready(void);
int fun_cellular_gps_location(OnGpsLocation callback);
int fun_cellular_set_gps_retry_config(int gpsRetryEnd);
int fun_cellular_update_mqtt(void);
int fun_is_net_error(void);
int fun_dfota_is_running(void);

/* ---- Uplinks ---- */

int fun_mqtt_push_mcu_log(const char* text);
int fun_push_heart_beat_flag(void);
int fun_check_alarm(void);

/* ---- Image pipeline ---- */

int fun_iav_set_expos_limit(AV_S32 lentype, AV_U32 maxShutter, AV_U32 maxGain);
