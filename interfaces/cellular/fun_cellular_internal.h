/* Inside of the LTE modem service, shared by its source files and reached by its tests.
 *
 * Files: fun_cellular.cpp (start, stop, thread, USB supply, radio layer), fun_cellular_urc.cpp (the modem's
 * reports, SIM and registration, settings re-applied), fun_cellular_dial.cpp (dial-up and link health),
 * fun_cellular_wake.cpp (the modem's wake-up channels), fun_cellular_status.cpp (status, GPS and traffic).
 *
 * Threads: the reports run on the radio layer's report thread, the events on cellular_thread; the flags are
 * atomic words, the settings copy is read and replaced whole under its own lock. */
#pragma once

#include <atomic>

#include "RilCommonTypes.h"
#include "fun_cellular.h"
#include "fun_ini.h"

#define CELLULAR_AT_PORT "/dev/ttyUSB2"
#define CELLULAR_IFACE "wwan0"

typedef struct CellularConfig {
    std::atomic<int> isCellularInit{0};
    std::atomic<int> isLowPower{0};
    std::atomic<int> isMountDrive{0};
    std::atomic<int> isRilRunning{0};
    std::atomic<OnConnectChange> connectStateCallback{nullptr};
    std::atomic<OnCellularTimeout> cellularTimeoutCallback{nullptr};
    std::atomic<int> isNetworkRegistered{0};
    std::atomic<int> isDialed{0};
    std::atomic<int> pingDetechInterval{5000};
    std::atomic<int> pingFailedCount{0};
    std::atomic<int> maxPingFailedCount{3};
    std::atomic<int> pingTimeout{5};
    std::atomic<int> cellularInfoUpdateInterval{10000};
    std::atomic<int> isWwan0Exist{0};
    std::atomic<int> wwan0IpCheckInterval{5000};
    std::atomic<int> maxWwan0IpCheckFailedCount{5};
    std::atomic<int> wwan0IpCheckFailedCount{0};
    std::atomic<int> enableLogOutputToConsole{0};
} CellularConfig_t;

extern CellularConfig_t g_cellularConfig;

/* The service's copy of the cellular settings (its enable is the effective one). */
CellularInfo cellular_settings(void);
void cellular_set_settings(const CellularInfo* info);
/* The stored settings with the effective enable. */
void cellular_read_settings(CellularInfo* info);
/* Runs a shell line (logged at debug). */
int cellular_system(const char* line);
/* Sleeps on cellular_thread, in steps, ending early when the thread is told to stop. */
void cellular_sleep_ms(int milliseconds);

/* ---- Reports (fun_cellular_urc.cpp) ---------------------------------------------------------------- */
void ril_urc_callback(RilResponseInfo* resp);
void process_update_cellular_config(void);
void process_notify_network_registered(void);
/* Settings network type 1 gives 3 (LTE only), 2 gives 2 (WCDMA only), others 0 (automatic). */
int convertNetworkType(int networkType);
/* Forgets what the PIN handling learnt in this run (a rejected PIN, an offer made). */
void cellular_pin_reset(void);

/* ---- Dial-up and link health (fun_cellular_dial.cpp) ---------------------------------------------- */
void process_start_quectel_cm(void);
void process_stop_quectel_cm(void);
void process_wwan0_check(void);
void process_wwan0_ip_check(void);
void process_ping_detect(void);
void process_modem_reset(void);
void sfun_reset_modem(void);
/* One ping through the interface: 0 when a reply came, -1 otherwise (also for a refused address). */
int icmp_detect(const char* ethCard, const char* icmpServer, int timeOut);
/* 1 when the system lists the interface, 0 when not, -1 when the list cannot be read. */
int util_check_interface_exists(const char* name);
/* The statistics line of ping ("1 packets transmitted, 1 received, ..."): 1 with both numbers, else 0. */
int cellular_ping_statistics(const char* line, long* transmitted, long* received);
/* "ifconfig wwan0 mtu <mtu>" for an MTU of 68 to 65535; -1 (nothing run) otherwise. */
int cellular_set_mtu(int mtu);

/* ---- Wake-up channels (fun_cellular_wake.cpp) ------------------------------------------------------ */
void init_mqtt_client_info(void);
int sfun_cellular_update_mqtt_at(void);
void sfun_cellular_reset_mqtt_connnection(void);
/* 1 while a modem MQTT command waits for its report. */
int cellular_mqtt_waiting(void);
void process_create_tcp_client(void);
void process_check_and_create_mqtt_client(void);
void create_new_mqtt_client(void);
void close_mqtt_client(void);
void process_mqtt_connect(void);
void process_mqtt_subscribe(void);
void cellular_on_mqtt_report(RilResponseInfo* resp);

/* ---- Status, GPS and traffic (fun_cellular_status.cpp) -------------------------------------------- */
void process_update_network_data(void);
void process_query_gps_location(void);
int update_cellular_traffic(void);
/* Switches GNSS off when it runs (the radio layer's port is about to be released). */
void cellular_gnss_off(void);
