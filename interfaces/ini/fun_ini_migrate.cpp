/* Keys that outlive a layout upgrade of the configuration file. The new live file starts as a copy of the
 * factory file; these keys are then copied, one by one and in this order, from the old file. A key the old
 * file lacks keeps the factory value (the three platform switches are written as 0 instead). Keys not listed
 * keep the factory values. Costs one file rewrite per key present in the old file. */
#include "fun_ini_internal.h"

namespace {

enum KeyType { INT, TEXT, REAL, INT_OR_ZERO };

struct MigrateKey {
    const char* key;
    KeyType type;
};

const MigrateKey kMigrateKeys[] = {
    {"others:image_crc", INT}, {"others:wake_interval", INT}, {"others:push_interval", INT},
    {"others:radar_enable", INT}, {"others:push_enable", INT}, {"others:capture_timeout", INT},
    {"others:detect_timeout", INT}, {"others:typec_detect", INT}, {"others:radar_debug", INT},

    {"user:name", TEXT}, {"user:password", TEXT}, {"user:level", INT},

    {"sys:company", TEXT}, {"sys:device_name", TEXT}, {"sys:model", TEXT},

    {"security:ssh_enable", INT}, {"security:ssh_port", INT},

    /* The battery and power keys go by these names here, not by the names the record is loaded from. */
    {"status:uptime", TEXT}, {"status:batteryLevel", INT}, {"status:batteryHealth", INT},
    {"status:powerSupply", INT}, {"status:altitude", TEXT}, {"status:latitude", TEXT},
    {"status:longtitude", TEXT},

    {"time:date", TEXT}, {"time:time", TEXT}, {"time:timezone", TEXT}, {"time:zonename", TEXT},
    {"time:time_manual", TEXT}, {"time:daylight_saving", INT}, {"time:sync_mode", INT}, {"time:sync_gps", INT},

    {"eth:mode", INT}, {"eth:ipaddr", TEXT}, {"eth:netmask", TEXT}, {"eth:gateway", TEXT}, {"eth:dns", TEXT},
    {"eth:mtu", INT},

    {"wifi:enable", INT}, {"wifi:module", INT}, {"wifi:mode", INT}, {"wifi:protocol", INT},
    {"wifi:bandwidth", INT}, {"wifi:channel", INT}, {"wifi:encryption", INT}, {"wifi:clipher", INT},
    {"wifi:ipmode", INT}, {"wifi:ssid", TEXT}, {"wifi:wlan_key", TEXT}, {"wifi:country", TEXT},

    {"dhcp:lease_time", INT}, {"dhcp:interface", TEXT}, {"dhcp:ipaddr", TEXT}, {"dhcp:start_ip_addr", TEXT},
    {"dhcp:stop_ip_addr", TEXT}, {"dhcp:netmask", TEXT}, {"dhcp:first_dns", TEXT}, {"dhcp:second_dns", TEXT},

    {"cellular:enable", INT}, {"cellular:auth_type", INT}, {"cellular:network_type", INT},
    {"cellular:redial", INT}, {"cellular:bill_day", INT}, {"cellular:reset", INT}, {"cellular:last_bill", INT},
    {"cellular:traffic", INT}, {"cellular:apn", TEXT}, {"cellular:user_name", TEXT},
    {"cellular:password", TEXT}, {"cellular:pin_code", TEXT}, {"cellular:access_num", TEXT},
    {"cellular:ip_addr", TEXT}, {"cellular:gateway", TEXT}, {"cellular:dns", TEXT},
    {"cellular:remote_wake", INT}, {"cellular:redial_interval", INT}, {"cellular:idle_time", INT},
    {"cellular:call_wake", INT}, {"cellular:ping_enable", INT}, {"cellular:ping_addr", TEXT},
    {"cellular:phone_num_1", TEXT}, {"cellular:phone_num_2", TEXT}, {"cellular:phone_num_3", TEXT},

    {"image:brightness", INT}, {"image:contrast", INT}, {"image:saturation", INT}, {"image:sharpness", INT},
    {"image:denoise", INT}, {"image:dn_mode", INT}, {"image:day_to_night", INT}, {"image:night_to_day", INT},
    {"image:ir_strength", INT}, {"image:show_time", INT}, {"image:show_device", INT},
    {"image:exposure_enable", INT}, {"image:max_shutter", INT}, {"image:max_gain", INT},

    {"capture:image_type", INT}, {"capture:width", INT}, {"capture:height", INT}, {"capture:sensitivity", INT},
    {"capture:indicator", INT}, {"capture:radar_sensitivity", INT}, {"capture:low_speed", INT},
    {"capture:high_speed", INT}, {"capture:continuous", INT}, {"capture:interval_unit", INT},
    {"capture:interval", INT}, {"capture:upload_mode", INT}, {"capture:frequency", INT},
    {"capture:time_1", TEXT}, {"capture:time_2", TEXT}, {"capture:post_enable", INT},
    {"capture:post_type", INT}, {"capture:post_delete", INT}, {"capture:host", TEXT}, {"capture:port", INT},
    {"capture:user_name", TEXT}, {"capture:password", TEXT}, {"capture:http_url", TEXT},
    {"capture:http_port", INT}, {"capture:http_user_name", TEXT}, {"capture:http_password", TEXT},
    {"capture:crop_x", INT}, {"capture:crop_y", INT}, {"capture:crop_w", INT}, {"capture:crop_h", INT},
    {"capture:post_capture_enable", INT}, {"capture:post_capture_num", INT},
    {"capture:post_capture_interval", INT}, {"capture:imageQuality", INT}, {"capture:mqttEncodeType", INT},
    {"capture:httpEncodeType", INT},

    {"push:last_time", INT}, {"push:update_time", INT}, {"push:update_flag", INT},

    {"mqtt:qos", INT}, {"mqtt:name", TEXT}, {"mqtt:password", TEXT}, {"mqtt:host", TEXT}, {"mqtt:port", TEXT},
    {"mqtt:topic", TEXT}, {"mqtt:id", TEXT}, {"mqtt:update", INT}, {"mqtt:tls_enable", INT},
    {"mqtt:tls_type", INT}, {"mqtt:keepalive", INT}, {"mqtt:keepalive_soc", INT},
    {"mqtt:snapshot_enable", INT}, {"mqtt:alarm_enable", INT}, {"mqtt:status_enable", INT},
    {"mqtt:api_enable", INT}, {"mqtt:snapshot_topic", TEXT}, {"mqtt:alarm_topic", TEXT},
    {"mqtt:status_topic", TEXT}, {"mqtt:config_topic", TEXT}, {"mqtt:config_resp_topic", TEXT},

    {"storage:status", INT}, {"storage:mode", INT}, {"storage:capacity", INT}, {"storage:free_space", INT},

    {"schedule:trigger", TEXT}, {"schedule:day_section_0", TEXT}, {"schedule:day_section_1", TEXT},
    {"schedule:day_section_2", TEXT}, {"schedule:day_section_3", TEXT}, {"schedule:day_section_4", TEXT},
    {"schedule:day_section_5", TEXT}, {"schedule:day_section_6", TEXT}, {"schedule:day_section_7", TEXT},
    {"schedule:day_section_8", TEXT}, {"schedule:day_section_9", TEXT}, {"schedule:day_section_10", TEXT},
    {"schedule:day_section_11", TEXT},

    {"alarm_roi:mode", INT}, {"alarm_roi:threshold", REAL}, {"alarm_roi:line_x1", INT},
    {"alarm_roi:line_y1", INT}, {"alarm_roi:line_x2", INT}, {"alarm_roi:line_y2", INT},
    {"alarm_roi:region_0", TEXT}, {"alarm_roi:region_1", TEXT},

    {"zel:autoprovision", INT_OR_ZERO}, {"zel:takeoverplatform", INT_OR_ZERO}, {"zel:datareport", INT_OR_ZERO},

    {"gps:mode", INT},

    /* State that must not be lost in an upgrade: the platform upgrade report owed at the next connection,
     * the rest of the platform's settings that belong with the switches above, and a pending restore of the
     * picture index. */
    {"zel:upgraderesult", INT}, {"zel:upgraderebootpush", INT}, {"zel:upgrademsgid", TEXT},
    {"zel:upgradeevent", TEXT}, {"zel:upgradecontext", TEXT}, {"zel:testenv", INT}, {"zel:mqttbroker", TEXT},
    {"zel:mqttport", INT}, {"zel:autoprovisionaffect", INT}, {"others:sd_recover", INT},
};

}  // namespace

void ini_migrate_keys(INI_HANDLE dst, INI_HANDLE src)
{
    if (!dst || !src) return;
    for (const MigrateKey& k : kMigrateKeys) {
        switch (k.type) {
        case INT: qz_ini_cp_int(dst, src, k.key); break;
        case TEXT: qz_ini_cp_str(dst, src, k.key); break;
        case REAL: qz_ini_cp_double(dst, src, k.key); break;
        case INT_OR_ZERO: qz_ini_cp_int_def(dst, src, k.key, 0); break;
        }
    }
}

int ini_migrate_key_count(void) { return (int)(sizeof(kMigrateKeys) / sizeof(kMigrateKeys[0])); }
