/* The API names over MQTT: one row per resource with its get name and handler and its set name and handler
 * ("none" and null for a side the channel does not carry). Get names call the get handler with no request
 * text, set names the set handler with the message's "data". Names compare exactly; the first row that
 * carries the name wins. */
#include <string.h>

#include "web_api_handlers.h"
#include "web_api_internal.h"

// Each row pairs the two sides of a resource, and the column decides how the router calls the
// handler. A name in the get column runs without looking at the message's "data"; a name in the
// set column runs only when "data" is present, so "cmd.reset" without it fails before its handler
// starts, while "cmd.reboot" needs none. The router searches its own names first, so a row
// repeating one of them would not be reached. The name "dfota.cellular" is also compared in the
// router, so both places must change together.
const WebMqttRespEntry g_respMattHandlers[WEB_MQTT_ROWS] = {
    {"get.user.info", get_user_info, "set.user.info", set_user_info},
    {"get.inside.info", get_inside_info, "set.inside.info", set_inside_info},
    {"get.sys.info", get_sys_info, "set.sys.info", set_sys_info},
    {"get.security.info", get_security_info, "set.security.info", set_security_info},
    {"get.eth.info", get_eth_info, "set.eth.info", set_eth_info},
    {"get.wifi.info", get_wifi_info, "set.wifi.info", set_wifi_info},
    {"get.dhcp.info", get_dhcp_info, "set.dhcp.info", set_dhcp_info},
    {"get.cellular.info", get_cellular_info, "set.cellular.info", set_cellular_info},
    {"get.image.info", get_image_info, "set.image.info", set_image_info},
    {"get.capture.info", get_capture_info, "set.capture.info", set_capture_info},
    {"get.alarm.roi", get_alarm_roi, "set.alarm.roi", set_alarm_roi},
    {"get.storage.info", get_storage_info, "set.storage.info", set_storage_info},
    {"get.time.info", get_date_time_info, "set.time.info", set_date_time_info},
    {"get.cellular.status", get_cellular_status_info, "none", nullptr},
    {"get.schedule", get_schedule, "set.schedule", set_schedule},
    {"get.day.section", get_day_section, "set.day.section", set_day_section},
    {"get.heart.beat", get_heart_beat, "set.heart.beat", set_heart_beat},
    {"get.radar.info", get_radar_info, "set.radar.info", set_radar_info},
    {"get.zel.info", get_zel_info, "set.zel.info", set_zel_info},
    {"get.push.info", get_push_info, "set.push.info", set_push_info},
    {"get.typec.info", get_typec_info, "set.typec.info", set_typec_info},
    {"get.dev.timeout", get_device_timeout, "set.dev.timeout", set_device_timeout},
    {"get.log.level", get_log_level, "set.log.level", set_log_level},
    {"get.gps.info", get_gps_info, "set.gps.info", set_gps_info},
    {"none", nullptr, "set.demotion.limit", set_demotion_limit},
    {"none", nullptr, "set.device.debug", set_device_debug},
    {"none", nullptr, "set.soc.heartbeat", set_soc_heartbeat},
    {"cmd.shutdown", handle_cmd_shutdown, "none", nullptr},
    {"cmd.reboot", handle_cmd_reboot, "none", nullptr},
    {"none", nullptr, "cmd.reset", handle_cmd_reset},
    {"cmd.test.heat", handle_cmd_test_heat, "none", nullptr},
    {"none", nullptr, "cmd.execute", handle_cmd_execute},
    {"none", nullptr, "cmd.execute.simple", handle_cmd_execute_simple},
    {"none", nullptr, "upload.cfg", handle_cmd_upload_cfg},
    {"none", nullptr, "upgrade.online", mqtt_api_upgrade_online},
    {"none", nullptr, "cmd.download", mqtt_api_download_file},
    {"none", nullptr, "upgrade.cellular", handle_upgrade_cellular},
    {"none", nullptr, "dfota.cellular", handle_dfota_cellular},
    {"none", nullptr, "storage.search", mqtt_search_storage_jpg},
    {"none", nullptr, "storage.export", mqtt_export_storage_jpg},
};

// Fills in the route for a name that is not null; the caller has checked that and zeroed the
// route, so the handler pointer of the other side stays null.
void web_mqtt_entry_match(const char* name, WebRoute* route)
{
    // Stands when the loop finds nothing, and the router then answers that the name is not
    // supported.
    route->kind = WEB_ROUTE_NONE;
    for (const WebMqttRespEntry& row : g_respMattHandlers) {
        // The handler is tested before the name, so the filler "none" cannot be called: a message
        // named "none" passes every row and stays without a route. The test also skips a
        // zero-filled row, whose name pointer would be null.
        if (row.getHandler && strcmp(row.tagGet, name) == 0) {
            route->kind = WEB_ROUTE_GET;
            route->getHandler = row.getHandler;
            return;
        }
        if (row.setHandler && strcmp(row.tagPost, name) == 0) {
            route->kind = WEB_ROUTE_SET;
            route->setHandler = row.setHandler;
            return;
        }
    }
}
