/* The resource handlers of the JSON API, by family of resources. The route tables lead requests here.
 *
 * Conventions every handler keeps:
 * - a get handler reads its resource through the store, builds a JSON object with the resource's keys and
 *   writes it with translate_json_string; a store read that fails is logged as "[API]---> {name} failed(%d)"
 *   and its code returned with no reply;
 * - get replies never carry a secret: passwords, keys, tokens and PINs go out as empty texts;
 * - a set handler reads the stored record first, then takes each key of the request only after checking it
 *   (web_json_get_text, web_json_get_int); a bad value gets the failure object and nothing is stored;
 * - a handler that its family has not built yet returns API_NO_SUPPORT, and the router answers the request as
 *   it answers a route it does not carry. */
#pragma once

#include "web_api.h"

/* ---- Login (public: no credentials needed) ---------------------------------------------------------------- */

int get_login_device_info(WebRespData* reply, const char* body);
int login_check_auth(WebRespData* reply, const char* body);
/* Counts one failed attempt and writes {"lockCount": tries left, "lockTime": lockTime}. */
void response_auth_fail(WebRespData* reply, uint64_t lockTime);

/* ---- System ------------------------------------------------------------------------------------------------ */

int get_global_info(WebRespData* reply, const char* text, void* connection);
int get_user_info(WebRespData* reply, const char* text, void* connection);
int set_user_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_inside_info(WebRespData* reply, const char* text, void* connection);
int set_inside_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_sys_info(WebRespData* reply, const char* text, void* connection);
int set_sys_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_security_info(WebRespData* reply, const char* text, void* connection);
int set_security_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_status_info(WebRespData* reply, const char* text, void* connection);
int get_cellular_status_info(WebRespData* reply, const char* text, void* connection);

/* ---- Network ----------------------------------------------------------------------------------------------- */

int get_eth_info(WebRespData* reply, const char* text, void* connection);
int set_eth_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_wifi_info(WebRespData* reply, const char* text, void* connection);
int set_wifi_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_dhcp_info(WebRespData* reply, const char* text, void* connection);
int set_dhcp_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_cellular_info(WebRespData* reply, const char* text, void* connection);
int set_cellular_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Image and capture ------------------------------------------------------------------------------------- */

int get_image_info(WebRespData* reply, const char* text, void* connection);
int set_image_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_capture_info(WebRespData* reply, const char* text, void* connection);
int set_capture_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Detection area, MQTT connection and schedule ---------------------------------------------------------- */

int get_alarm_roi(WebRespData* reply, const char* text, void* connection);
int set_alarm_roi(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_mqtt_info(WebRespData* reply, const char* text, void* connection);
int set_mqtt_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_schedule(WebRespData* reply, const char* text, void* connection);
int set_schedule(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_day_section(WebRespData* reply, const char* text, void* connection);
int set_day_section(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Time and position ------------------------------------------------------------------------------------- */

int get_date_time_info(WebRespData* reply, const char* text, void* connection);
int set_date_time_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_gps_info(WebRespData* reply, const char* text, void* connection);
int set_gps_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Device options ---------------------------------------------------------------------------------------- */

int get_storage_info(WebRespData* reply, const char* text, void* connection);
int set_storage_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_log_level(WebRespData* reply, const char* text, void* connection);
int set_log_level(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int set_demotion_limit(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int set_soc_heartbeat(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_heart_beat(WebRespData* reply, const char* text, void* connection);
int set_heart_beat(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_radar_info(WebRespData* reply, const char* text, void* connection);
int set_radar_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_zel_info(WebRespData* reply, const char* text, void* connection);
int set_zel_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_push_info(WebRespData* reply, const char* text, void* connection);
int set_push_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_typec_info(WebRespData* reply, const char* text, void* connection);
int set_typec_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int get_device_timeout(WebRespData* reply, const char* text, void* connection);
int set_device_timeout(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int set_device_debug(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Device commands --------------------------------------------------------------------------------------- */

int handle_cmd_cellular(WebRespData* reply, const char* text, void* connection);
int handle_cmd_reboot(WebRespData* reply, const char* text, void* connection);
int handle_cmd_shutdown(WebRespData* reply, const char* text, void* connection);
int handle_cmd_test_heat(WebRespData* reply, const char* text, void* connection);
int handle_cmd_reset(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_sd_format(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_sd_remove(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_execute(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_execute_simple(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_upgrade_reset(WebRespData* reply, const char* text, void* connection);
int handle_cmd_check_upgrade(WebRespData* reply, const char* text, void* connection);
int handle_cmd_upgrade_online(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_download_file(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_upgrade_cellular(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_dfota_cellular(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_log_export_get(WebRespData* reply, const char* text, void* connection);
int handle_log_export_post(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int handle_cmd_upload_cfg(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int mqtt_api_upgrade_online(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int mqtt_api_download_file(WebRespData* reply, const char* text, void* connection, MsgCallback callback);

/* ---- Picture search and export ----------------------------------------------------------------------------- */

int search_storage_jpg(const char* query, int queryLen, void* connection, MsgCallback callback);
int export_storage_jpg(const char* query, int queryLen, void* connection, MsgCallback callback);
int mqtt_search_storage_jpg(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
int mqtt_export_storage_jpg(WebRespData* reply, const char* text, void* connection, MsgCallback callback);
