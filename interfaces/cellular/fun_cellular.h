/* LTE modem service: the modem's USB supply and drivers, the radio layer (libs/ril), the SIM and the
 * registration, the dial-up on wwan0 and its health checks, all driven from the events of cellular_thread
 * (fun_cellular_event.h) and the modem's reports. */
#pragma once

#include <stdint.h>

typedef void (*OnGpsLocation)(uint32_t timestamp, const char* latitude, const char* longitude, const char* altitude);
/* The registration listener: 1 when the modem registered (half a second after its report), 0 when it lost
 * the network, was switched off or restarted. Called on the service's threads. */
typedef void (*OnConnectChange)(uint8_t isConnect);
typedef void (*OnCellularTimeout)(void);

/* Starts the modem and the service; 0 when running or already initialised, -1 when the radio layer or the
 * thread cannot start (a later call tries again). isLowPower is only logged. */
int fun_cellular_init(int isLowPower);
/* Stops the service and switches the modem's USB supply off; 0. The service is not started again in the run. */
int fun_cellular_deinit(void);
/* Stores both listeners (the timeout one is never called); 0. */
int fun_cellular_register_cb(OnCellularTimeout timeoutCb, OnConnectChange connectCb);
/* 1 when a SIM is in (its state is neither removed nor unknown). */
int fun_cellular_is_sim_insert(void);
/* 1 while the modem is registered (home or roaming), else 0. */
int fun_cellular_is_connected(void);
/* Loads the USB drivers (once), drives the modem's USB supply and tells the MCU (TF_REQ_G4_STATE); 0. */
int fun_cellular_vbus_ctrl(int enable);
/* Re-applies the stored cellular settings on the service's thread; 0. */
int fun_cellular_update_config(void);
int fun_cellular_update_mqtt(void);
/* Releases the modem's AT port for the firmware update; 0. */
int fun_cellular_stop_for_dfota(void);
/* Echo the radio layer's debug lines on the console; 0. */
int fun_set_debug(int flag);
/* Asks for one GPS position; the callback gets it (or the failure) later. */
int fun_cellular_gps_location(OnGpsLocation callback);
int fun_cellular_set_gps_retry_config(int gpsRetryEnd);
/* 1 while the modem's network interface has not been seen in this run. */
int fun_is_net_error(void);
