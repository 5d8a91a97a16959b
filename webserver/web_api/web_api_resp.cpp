/* The API paths under "/api/": one row per resource with its get and set handler. A request is a set request
 * when its method is POST (in any case), a get request for any other method. The rows are scanned in order;
 * a row matches when its path equals the whole request path, compared without case, and it has the handler
 * the method needs (a row without it is passed over). No such row: API_BAD_REQUEST with no reply text. */
#include "web_api_handlers.h"
#include "web_api_internal.h"

const WebRespEntry g_respHandlers[WEB_RESP_ROWS] = {
    {"/api/global", get_global_info, nullptr, 0},
    {"/api/user", get_user_info, set_user_info, 0},
    {"/api/inside/info", get_inside_info, nullptr, 0},
    {"/api/sys", get_sys_info, set_sys_info, 0},
    {"/api/security", get_security_info, set_security_info, 0},
    {"/api/eth", get_eth_info, set_eth_info, 0},
    {"/api/wifi", get_wifi_info, set_wifi_info, 0},
    {"/api/dhcp", get_dhcp_info, set_dhcp_info, 0},
    {"/api/cellular", get_cellular_info, set_cellular_info, 0},
    {"/api/image", get_image_info, set_image_info, 1},
    {"/api/capture", get_capture_info, set_capture_info, 0},
    {"/api/roi", get_alarm_roi, set_alarm_roi, 0},
    {"/api/mqtt", get_mqtt_info, set_mqtt_info, 0},
    {"/api/schedule", get_schedule, set_schedule, 0},
    {"/api/day/section", get_day_section, set_day_section, 0},
    {"/api/storage", get_storage_info, set_storage_info, 0},
    {"/api/time", get_date_time_info, set_date_time_info, 1},
    {"/api/log/level", get_log_level, set_log_level, 0},
    {"/api/status/device", get_status_info, nullptr, 0}, /* answered by the router before this table */
    {"/api/status/cellular", get_cellular_status_info, nullptr, 0},
    {"/api/cmd/cellular", handle_cmd_cellular, nullptr, 0},
    {"/api/cmd/reboot", handle_cmd_reboot, nullptr, 0},
    {"/api/cmd/reset", nullptr, handle_cmd_reset, 0},
    {"/api/cmd/sdformat", nullptr, handle_cmd_sd_format, 0},
    {"/api/cmd/sdremove", nullptr, handle_cmd_sd_remove, 0},
    {"/api/cmd/execute", nullptr, handle_cmd_execute, 0},
    {"/api/cmd/simple", nullptr, handle_cmd_execute_simple, 0},
    {"/api/upgrade/reset", handle_upgrade_reset, nullptr, 0},
    {"/api/upgrade/check", handle_cmd_check_upgrade, nullptr, 0},
    {"/api/upgrade/online", nullptr, handle_cmd_upgrade_online, 0},
    {"/api/download", nullptr, handle_cmd_download_file, 0},
    {"/api/upgrade/cellular", nullptr, handle_upgrade_cellular, 0},
    {"/api/dfota/cellular", nullptr, handle_dfota_cellular, 0},
    {"/api/log/export", handle_log_export_get, handle_log_export_post, 0},
    {"/api/demotion/limit", nullptr, set_demotion_limit, 0},
    {"/api/soc/heartbeat", nullptr, set_soc_heartbeat, 0},
    {"/api/heartbeat", get_heart_beat, set_heart_beat, 0},
    {"/api/radar", get_radar_info, set_radar_info, 0},
    {"/api/zel", get_zel_info, set_zel_info, 0},
    {"/api/gps", get_gps_info, set_gps_info, 1},
};

void web_resp_entry_match(const WebRequest* req, WebRoute* route)
{
    route->kind = WEB_ROUTE_RESULT;
    route->result = API_BAD_REQUEST;
    bool isSet = web_str_equal(req->method, "POST", 1);
    for (const WebRespEntry& row : g_respHandlers) {
        if (!web_str_equal(req->path, row.tag, 1)) continue;
        if (isSet && row.setHandler) {
            route->kind = WEB_ROUTE_SET;
            route->setHandler = row.setHandler;
            route->isCgi = row.isCgi;
            return;
        }
        if (!isSet && row.getHandler) {
            route->kind = WEB_ROUTE_GET;
            route->getHandler = row.getHandler;
            return;
        }
    }
}
