/* The load of the configuration record from the live file: every key with its default, cut to its field,
 * the few corrections written back, the boot-environment values and the derived values. Runs once during
 * the store's start-up, before any other user of the store, and takes no lock. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "av_log.h"
#include "fun_ini_internal.h"
#include "fw_env.h"

namespace {

/* An integer key with its default, cut to the field's width. */
template <typename T> void load_int(INI_HANDLE h, const char* key, int def, T* field)
{
    *field = (T)qz_ini_getint(h, key, def);
}

/* A text key cut to the field's width; the default (if any) only when the key is absent. */
void load_text(INI_HANDLE h, const char* key, char* field, size_t size, const char* def = nullptr)
{
    // A null from the lookup counts as an absent key, so an empty text in the file is a real value
    // and does not bring in the default. With neither a value nor a default the field is left
    // alone, which means empty during the load because the record was zeroed first.
    const char* value = qz_ini_getstr(h, key);
    if (!value) value = def;
    if (value) snprintf(field, size, "%s", value);
}

/* Exposure limits that suit the lens when the file names none. */
int lens_max_shutter(int lens) { return lens == LEN_16MM ? 10 : lens == LEN_6MM ? 40 : 60; }
// Together with the shutter limit this gives the defaults for a lens: LEN_16MM takes 10 and 25,
// LEN_6MM takes 40 and 25, and other lens numbers take 60 and 50.
int lens_max_gain(int lens) { return (lens == LEN_16MM || lens == LEN_6MM) ? 25 : 50; }

// The field must be an array member, since sizeof of a pointer would cut the text to the size of
// the pointer. The optional last argument is the default for an absent key; without it the ##
// drops the comma before it.
#define LOAD_TEXT(h, key, field, ...) load_text((h), (key), (field), sizeof(field), ##__VA_ARGS__)

// Several keys and fields go by different names here, for instance "network_timeout" fills
// webTimeout and "send_timeout" fills mqttTimeout, so a search for one of the two names does not
// find the other.
void load_others(INI_HANDLE h, SystemConfig* c)
{
    load_int(h, "others:image_crc", 0, &c->imageCrc);
    load_int(h, "others:typec_detect", 1, &c->typecDetect);
    load_int(h, "others:network_timeout", 20, &c->webTimeout);
    load_int(h, "others:send_timeout", 60000000, &c->mqttTimeout);
    load_int(h, "others:mqtt_connect_timeout", 10, &c->mqttConnectTimeout);
    load_int(h, "others:mqtt_push_timeout", 60, &c->mqttPushTimeout);
    load_int(h, "others:curl_connect_timeout", 10, &c->curlConnectTimeout);
    load_int(h, "others:curl_push_timeout", 60, &c->curlPushTimeout);
    load_int(h, "others:net_fail_count", 0, &c->netFailCount);
    load_int(h, "others:gps_retry_num", -1, &c->gpsRetryNum);
}

// This has to run before ini_set_root_password in the load, because the root password is built
// from the password left here, with the default already put in place of an empty one.
void load_user(INI_HANDLE h, UserInfo* u)
{
    LOAD_TEXT(h, "user:name", u->name);
    LOAD_TEXT(h, "user:password", u->password);
    load_int(h, "user:level", 0, &u->level);
    /* An empty password stands for the firmware's default web password, in memory only. */
    if (!u->password[0]) ini_default_web_password(h, u->password, (int)sizeof(u->password));
}

/* The MAC address without its colons. */
void make_mac_brief(const char* mac, char* brief, size_t size)
{
    // The loop stops while one byte is still free, so the end mark at the bottom fits; size must
    // therefore be at least 1. For example "00:11:22:33:44:55" becomes "001122334455", 12
    // characters and the end mark. A longer text is cut at the field's end.
    size_t n = 0;
    for (const char* p = mac; *p && n + 1 < size; p++) {
        if (*p != ':') brief[n++] = *p;
    }
    brief[n] = '\0';
}

// Later steps use what is gathered here: load_push_mqtt_storage builds the MQTT client id from
// macBrief, and init_cellular_status copies imeiCode. Both must stay behind this call in
// ini_load_config, or they would work with empty texts.
void load_sys(INI_HANDLE h, SystemConfig* c)
{
    SysInfo* s = &c->sysInfo;
    LOAD_TEXT(h, "sys:company", s->company);
    LOAD_TEXT(h, "sys:device_name", s->deviceName);
    LOAD_TEXT(h, "sys:cell_code", s->cellCode);
    LOAD_TEXT(h, "sys:model", s->model);
    LOAD_TEXT(h, "sys:hardware", s->hardware);
    // The date and the software text come from the build's constants and not from the file, so a
    // "sys" key of such a name would have no effect on them.
    snprintf(s->manufacturingDate, sizeof(s->manufacturingDate), "%s", INI_MANUFACTURING_DATE);
    // The -1 asks for the version text exactly as it was built; the OEM number, which is read
    // further down, plays no part in it.
    ini_build_software(s->software, (int)sizeof(s->software), -1);
    /* Each boot variable is bounded by its field. */
    fw_get_env("sncode", s->sn, (int)sizeof(s->sn));
    fw_get_env("macaddr", s->mac, (int)sizeof(s->mac));
    fw_get_env("lanaddr", s->ethMac, (int)sizeof(s->ethMac));
    fw_get_env("secretKey", s->secretKey, (int)sizeof(s->secretKey));
    // The short form is derived from the field just filled from the boot environment, so it has to
    // follow that read. An empty address gives an empty short form.
    make_mac_brief(s->mac, s->macBrief, sizeof(s->macBrief));
    load_int(h, "sys:oem", 0, &s->oem);
    LOAD_TEXT(h, "sys:oem_title", s->oemTitle);
    LOAD_TEXT(h, "sys:imei_code", s->imeiCode);
    load_int(h, "sys:external_battery_pack", 0, &s->externalBatteryPack);
    load_int(h, "sys:voltameter", 0, &c->hardwareInfo.voltameterType);
}

void load_security_status_time(INI_HANDLE h, SystemConfig* c)
{
    load_int(h, "security:ssh_enable", 0, &c->securityInfo.sshEnable);
    load_int(h, "security:ssh_port", 6022, &c->securityInfo.sshPort);

    StatusInfo* st = &c->statusInfo;
    LOAD_TEXT(h, "status:uptime", st->uptime);
    load_int(h, "status:battery_level", 0, &st->batteryLevel);
    load_int(h, "status:battery_health", 0, &st->batteryHealth);
    load_int(h, "status:power_supply", 0, &st->powerSupply);
    LOAD_TEXT(h, "status:altitude", st->altitude);
    LOAD_TEXT(h, "status:latitude", st->latitude);
    // The key is spelled "longtitude" in the file, and fun_ini_set_status writes the same
    // spelling. Changing it in one place alone would make the load miss the stored value.
    LOAD_TEXT(h, "status:longtitude", st->longtitude);

    DateTimeInfo* t = &c->dateTimeInfo;
    LOAD_TEXT(h, "time:date", t->date);
    LOAD_TEXT(h, "time:time", t->time);
    LOAD_TEXT(h, "time:timezone", t->timezone);
    LOAD_TEXT(h, "time:zonename", t->zonename);
    LOAD_TEXT(h, "time:time_manual", t->timeManual);
    load_int(h, "time:daylight_saving", 0, &t->daylightSaving);
    load_int(h, "time:sync_mode", 0, &t->syncMode);
    load_int(h, "time:sync_gps", 0, &t->syncGps);
}

// This is the second source for the enable flag. ini_decode_dev_info runs first and may already
// have set it from the device info text, and a flag set there wins; the boot variable is asked
// only while the flag is still zero.
void load_eth_enable(EthInfo* e)
{
    if (e->enable) return;
    char value[32];
    fw_get_env("eth_enable", value, (int)sizeof(value));
    // An empty variable leaves the flag at zero. A text that does not begin with a number also
    // gives zero, since strtol then returns 0.
    if (value[0]) e->enable = (int32_t)strtol(value, nullptr, 10);
}

// The enable flag of the wired port is not read here, because it comes from the device info text
// or the boot environment and has no key in the "eth" section. The flag of the wireless part is an
// ordinary key.
void load_eth_wifi_dhcp(INI_HANDLE h, SystemConfig* c)
{
    EthInfo* e = &c->ethInfo;
    load_int(h, "eth:mode", ETH_STATIC, &e->mode);
    LOAD_TEXT(h, "eth:ipaddr", e->ipAddr);
    LOAD_TEXT(h, "eth:netmask", e->netmask);
    LOAD_TEXT(h, "eth:gateway", e->gateway);
    LOAD_TEXT(h, "eth:dns", e->dns);
    load_int(h, "eth:mtu", 1500, &e->mtu);

    WifiInfo* w = &c->wifiInfo;
    load_int(h, "wifi:enable", 0, &w->enable);
    load_int(h, "wifi:module", 0, &w->module);
    load_int(h, "wifi:mode", 0, &w->mode);
    load_int(h, "wifi:protocol", 0, &w->protocol);
    load_int(h, "wifi:bandwidth", 0, &w->bandwidth);
    load_int(h, "wifi:channel", 0, &w->channel);
    load_int(h, "wifi:encryption", 0, &w->encryption);
    load_int(h, "wifi:clipher", 0, &w->clipher);
    load_int(h, "wifi:ipmode", 0, &w->ipMode);
    LOAD_TEXT(h, "wifi:ssid", w->ssid);
    LOAD_TEXT(h, "wifi:wlan_key", w->wlanKey);
    LOAD_TEXT(h, "wifi:country", w->country);

    DhcpInfo* d = &c->dhcpInfo;
    load_int(h, "dhcp:lease_time", 0, &d->leaseTime);
    LOAD_TEXT(h, "dhcp:interface", d->interface);
    LOAD_TEXT(h, "dhcp:ipaddr", d->ipAddr);
    LOAD_TEXT(h, "dhcp:start_ip_addr", d->startIpAddr);
    LOAD_TEXT(h, "dhcp:stop_ip_addr", d->stopIpAddr);
    LOAD_TEXT(h, "dhcp:netmask", d->netmask);
    LOAD_TEXT(h, "dhcp:first_dns", d->firstDns);
    LOAD_TEXT(h, "dhcp:second_dns", d->secondDns);
}

// Four of the number keys do not default to zero: the MTU takes 1500, while remote wake, call wake
// and the ping check take 1 and so count as on when the file is silent about them.
void load_cellular(INI_HANDLE h, CellularInfo* c)
{
    load_int(h, "cellular:enable", 0, &c->enable);
    load_int(h, "cellular:auth_type", 0, &c->authType);
    load_int(h, "cellular:network_type", 0, &c->networkType);
    load_int(h, "cellular:mtu", 1500, &c->mtu);
    load_int(h, "cellular:redial", 0, &c->redial);
    load_int(h, "cellular:bill_day", 0, &c->billDay);
    load_int(h, "cellular:reset", 0, &c->reset);
    load_int(h, "cellular:last_bill", 0, &c->lastBill);
    load_int(h, "cellular:traffic", 0, &c->traffic);
    LOAD_TEXT(h, "cellular:apn", c->apn);
    LOAD_TEXT(h, "cellular:user_name", c->userName);
    LOAD_TEXT(h, "cellular:password", c->password);
    LOAD_TEXT(h, "cellular:pin_code", c->pinCode);
    LOAD_TEXT(h, "cellular:access_num", c->accessNum);
    LOAD_TEXT(h, "cellular:ip_addr", c->ipAddr);
    LOAD_TEXT(h, "cellular:gateway", c->gateway);
    LOAD_TEXT(h, "cellular:dns", c->dns);
    load_int(h, "cellular:remote_wake", 1, &c->remoteWake);
    load_int(h, "cellular:redial_interval", 0, &c->redialInterval);
    load_int(h, "cellular:idle_time", 0, &c->idleTime);
    load_int(h, "cellular:call_wake", 1, &c->callWake);
    load_int(h, "cellular:ping_enable", 1, &c->pingEnable);
    LOAD_TEXT(h, "cellular:ping_addr", c->pingAddr);
    // The keys count from 1 and the array from 0, so "phone_num_1" lands in phone[0] and
    // "phone_num_3" in phone[2].
    LOAD_TEXT(h, "cellular:phone_num_1", c->phone[0]);
    LOAD_TEXT(h, "cellular:phone_num_2", c->phone[1]);
    LOAD_TEXT(h, "cellular:phone_num_3", c->phone[2]);
}

// The hardware record must already hold the lens type, which ini_decode_dev_info sets earlier in
// the load. It decides only the two exposure defaults at the end.
void load_image(INI_HANDLE h, const HardwareInfo* hw, ImageInfo* i)
{
    load_int(h, "image:brightness", 50, &i->brightness);
    load_int(h, "image:contrast", 50, &i->contrast);
    load_int(h, "image:saturation", 50, &i->saturation);
    load_int(h, "image:sharpness", 50, &i->sharpness);
    load_int(h, "image:denoise", 50, &i->denoise);
    load_int(h, "image:dn_mode", 0, &i->dnMode);
    load_int(h, "image:day_to_night", 50, &i->dayToNight);
    load_int(h, "image:night_to_day", 50, &i->nightToDay);
    load_int(h, "image:ir_strength", 50, &i->irStrength);
    load_int(h, "image:show_time", 0, &i->showTimestamp);
    load_int(h, "image:show_device", 0, &i->showDeviceName);
    load_int(h, "image:exposure_enable", 0, &i->exposureEnable);
    // A limit named in the file wins over the one that suits the lens. With LEN_6MM and neither
    // key present, the shutter limit becomes 40 and the gain limit 25.
    load_int(h, "image:max_shutter", lens_max_shutter(hw->lenType), &i->maxShutter);
    load_int(h, "image:max_gain", lens_max_gain(hw->lenType), &i->maxGain);
}

/* A value outside its range is replaced, in the record and in the file. */
template <typename T> void load_bounded(INI_HANDLE h, const char* key, int def, bool (*bad)(T), T fix, T* field)
{
    // The check looks at the value after it was converted to the field's type. A
    // post_capture_interval of -1 becomes 4294967295 in its unsigned 32-bit field, which is above
    // 60, so 10 is taken instead.
    load_int(h, key, def, field);
    if (bad(*field)) {
        // The casts to long long let one format text serve every field type this template is used
        // with.
        log_warn("[INI]---> %s=%lld is out of its range, %lld taken", key, (long long)*field, (long long)fix);
        *field = fix;
        // The file gets the same replacement as the record, so the next load reads a valid number
        // and does not warn again.
        qz_ini_setint(h, key, (int)fix);
    }
}

// Zero passes this check, as it is also the default of both speed limits, whereas the two
// post-capture checks below refuse zero. The upper bounds themselves are accepted: 70, 11 and 60
// are still good values.
bool speed_bad(uint8_t v) { return v > 70; }
bool post_num_bad(uint32_t v) { return v == 0 || v > 11; }
bool post_interval_bad(uint32_t v) { return v == 0 || v > 60; }
bool alarm_mode_bad(uint32_t v) { return v > INI_ALARM_MODE_MAX; }

// Apart from the two speed limits and the two post-capture numbers, the values are taken from the
// file without a range check, so users of the record must be ready for whatever number the file
// holds.
void load_capture(INI_HANDLE h, CaptureInfo* c)
{
    load_int(h, "capture:image_type", IMAGE_FULL, &c->imageType);
    load_int(h, "capture:width", 0, &c->width);
    load_int(h, "capture:height", 0, &c->height);
    load_int(h, "capture:sensitivity", 5, &c->sensitivity);
    load_int(h, "capture:indicator", 0, &c->indicator);
    load_int(h, "capture:radar_sensitivity", 4, &c->radarSensitivity);
    // The type is named in the call because the plain 0 given as the replacement is an int; left
    // to deduce the type, the compiler would find int and uint8_t at odds and refuse the call.
    load_bounded<uint8_t>(h, "capture:low_speed", 0, speed_bad, 0, &c->lowSpeedLimit);
    load_bounded<uint8_t>(h, "capture:high_speed", 0, speed_bad, 0, &c->highSpeedLimit);
    load_int(h, "capture:continuous", 0, &c->continuous);
    load_int(h, "capture:interval_unit", 0, &c->intervalUnit);
    load_int(h, "capture:interval", 0, &c->interval);
    load_int(h, "capture:upload_mode", PUSH_TIMING, &c->uploadMode);
    load_int(h, "capture:frequency", 0, &c->frequency);
    LOAD_TEXT(h, "capture:time_1", c->time1);
    LOAD_TEXT(h, "capture:time_2", c->time2);
    load_int(h, "capture:post_type", PUSH_MQTT, &c->postType);
    load_int(h, "capture:post_delete", 1, &c->postDelete);
    LOAD_TEXT(h, "capture:host", c->host);
    load_int(h, "capture:port", 1883, &c->port);
    LOAD_TEXT(h, "capture:user_name", c->userName);
    LOAD_TEXT(h, "capture:password", c->password);
    LOAD_TEXT(h, "capture:http_url", c->httpUrl);
    load_int(h, "capture:http_port", 80, &c->httpPort);
    LOAD_TEXT(h, "capture:http_user_name", c->httpUserName);
    LOAD_TEXT(h, "capture:http_password", c->httpPassword);
    load_int(h, "capture:crop_x", 0, &c->cropX);
    load_int(h, "capture:crop_y", 0, &c->cropY);
    load_int(h, "capture:crop_w", 0, &c->cropW);
    load_int(h, "capture:crop_h", 0, &c->cropH);
    load_int(h, "capture:post_capture_enable", 0, &c->postCaptureEnable);
    // The default equals the replacement and passes the check, so an absent key gives 3 without a
    // warning and without a write to the file. Only a value that is really there and out of range
    // causes both.
    load_bounded<uint32_t>(h, "capture:post_capture_num", 3, post_num_bad, 3, &c->postCaptureNum);
    load_bounded<uint32_t>(h, "capture:post_capture_interval", 10, post_interval_bad, 10, &c->postCaptureInterval);
    load_int(h, "capture:imageQuality", 2, &c->imageQuality);
    load_int(h, "capture:mqttEncodeType", PUSH_JSON, &c->mqttEncodeType);
    load_int(h, "capture:httpEncodeType", PUSH_JSON, &c->httpEncodeType);
    LOAD_TEXT(h, "capture:plate_url", c->plateUrl);
    LOAD_TEXT(h, "capture:plate_token", c->plateToken);
    LOAD_TEXT(h, "capture:plate_regions", c->plateRegions);
    LOAD_TEXT(h, "capture:plate_id", c->plateId);
    load_int(h, "capture:plate_mmc", 0, &c->plateMMC);
}

void load_schedule(INI_HANDLE h, SystemConfig* c)
{
    // An absent or empty trigger text skips the parser and leaves the trigger schedule zeroed, as
    // the load began with it.
    const char* trigger = qz_ini_getstr(h, "schedule:trigger");
    if (trigger && trigger[0]) ini_parse_trigger(trigger, &c->triggerSchedule);
    for (int month = 0; month < 12; month++) {
        char key[32];
        // The months count from 0, so the keys run from "schedule:day_section_0" to
        // "schedule:day_section_11". The longest takes 23 characters and the end mark, well within
        // the 32 bytes.
        snprintf(key, sizeof(key), "schedule:day_section_%d", month);
        // Unlike the trigger, the text goes to the parser as the lookup returned it, so the parser
        // also gets the calls for months that have no key.
        ini_parse_day_section(qz_ini_getstr(h, key), &c->daySection.time[month]);
    }
}

void load_push_mqtt_storage(INI_HANDLE h, SystemConfig* c)
{
    load_int(h, "push:last_time", 0, &c->pushInfo.lastTime);
    load_int(h, "push:update_time", 0, &c->pushInfo.updateTime);
    load_int(h, "push:update_flag", 0, &c->pushInfo.updateFlag);

    MqttInfo* m = &c->mqttInfo;
    load_int(h, "mqtt:qos", 1, &m->QOS);
    LOAD_TEXT(h, "mqtt:name", m->name);
    LOAD_TEXT(h, "mqtt:password", m->password);
    LOAD_TEXT(h, "mqtt:host", m->host);
    LOAD_TEXT(h, "mqtt:port", m->port);
    // The client id is put together from the MAC address and has no key of its own. The address
    // "00:11:22:33:44:55" gives "camera001122334455"; load_sys must have filled macBrief before,
    // or the id would be just "camera".
    snprintf(m->id, sizeof(m->id), "camera%s", c->sysInfo.macBrief);
    load_int(h, "mqtt:update", 0, &m->isUpdate);
    load_int(h, "mqtt:tls_enable", 0, &m->tlsEnable);
    load_int(h, "mqtt:tls_type", 0, &m->tlsType);
    load_int(h, "mqtt:keepalive", 90, &m->keepalive);
    load_int(h, "mqtt:keepalive_soc", 20, &m->keepaliveSoc);
    load_int(h, "mqtt:snapshot_enable", 1, &m->snapshotEnable);
    load_int(h, "mqtt:alarm_enable", 1, &m->alarmEnable);
    load_int(h, "mqtt:status_enable", 1, &m->statusEnable);
    // These five topics are the only texts in the load that carry a default. It applies to an
    // absent key only, so a topic stored as an empty text stays empty.
    LOAD_TEXT(h, "mqtt:snapshot_topic", m->snapshotTopic, "Pelorwatch/Snapshot");
    LOAD_TEXT(h, "mqtt:alarm_topic", m->alarmTopic, "Pelorwatch/Alarm");
    LOAD_TEXT(h, "mqtt:status_topic", m->statusTopic, "Pelorwatch/Status");
    LOAD_TEXT(h, "mqtt:config_topic", m->configTopic, "Pelorwatch/ConfigureRequest");
    LOAD_TEXT(h, "mqtt:config_resp_topic", m->configRespTopic, "Pelorwatch/ConfigureRespond");

    StorageInfo* s = &c->storageInfo;
    load_int(h, "storage:status", STORAGE_OFFLINE, &s->status);
    load_int(h, "storage:mode", 0, &s->mode);
    /* The file holds the sizes as 32-bit numbers; widened with their sign. */
    s->capacity = (uint64_t)(int64_t)qz_ini_getint(h, "storage:capacity", 0);
    s->freeSpace = (uint64_t)(int64_t)qz_ini_getint(h, "storage:free_space", 0);
}

void load_roi_zel_gps(INI_HANDLE h, SystemConfig* c)
{
    AlarmRoiInfo* a = &c->alarmRoi;
    /* A mode the detector does not know would reach it as a value of none of its modes. */
    load_bounded<uint32_t>(h, "alarm_roi:mode", 0, alarm_mode_bad, 0, &a->mode);
    // The threshold is the one fractional setting of the record and is read through its own
    // lookup, because the integer read would lose the 0.8.
    a->threshold = qz_ini_getdouble(h, "alarm_roi:threshold", 0.8);
    load_int(h, "alarm_roi:line_x1", 0, &a->lineX1);
    load_int(h, "alarm_roi:line_y1", 0, &a->lineY1);
    // With no keys at all the line runs from 0,0 to 1920,1080.
    load_int(h, "alarm_roi:line_x2", 1920, &a->lineX2);
    load_int(h, "alarm_roi:line_y2", 1080, &a->lineY2);
    ini_parse_region(qz_ini_getstr(h, "alarm_roi:region_0"), &a->region[0]);
    ini_parse_region(qz_ini_getstr(h, "alarm_roi:region_1"), &a->region[1]);

    ZELInfo* z = &c->zelInfo;
    load_int(h, "zel:autoprovision", 0, &z->autoProvision);
    load_int(h, "zel:takeoverplatform", 0, &z->takeOverPlatform);
    load_int(h, "zel:datareport", 0, &z->dataReportTakeover);
    load_int(h, "zel:testenv", 0, &z->testEnv);
    LOAD_TEXT(h, "zel:mqttbroker", z->zelDmMQTTBroker);
    load_int(h, "zel:mqttport", 0, &z->zelDmMQTTPort);
    load_int(h, "zel:autoprovisionaffect", 0, &z->autoProvisionAffect);
    // The upgrade values sit in a nested record of their own but share the "zel" section of the
    // file with the rest.
    ZELUpgradeInfo* u = &z->upgradeInfo;
    load_int(h, "zel:upgraderesult", 0, &u->upgradeResult);
    load_int(h, "zel:upgraderebootpush", 0, &u->bRebootPush);
    LOAD_TEXT(h, "zel:upgrademsgid", u->msgId);
    LOAD_TEXT(h, "zel:upgradeevent", u->event);
    LOAD_TEXT(h, "zel:upgradecontext", u->context);

    load_int(h, "gps:mode", GPS_UPDATE_AUTO, &c->gpsInfo.mode);
    LOAD_TEXT(h, "gps:updateTime", c->gpsInfo.updateTime);
}

// These are starting texts for a state that is not kept in the file. They stand until
// fun_ini_set_cellular_status replaces the whole record; only the IMEI begins with a real value,
// the one load_sys read from "sys:imei_code".
void init_cellular_status(const SysInfo* sys, CellularStatus* s)
{
    snprintf(s->isp, sizeof(s->isp), "-");
    snprintf(s->connectStatus, sizeof(s->connectStatus), "Disconnect");
    snprintf(s->simStatus, sizeof(s->simStatus), "Invalid");
    snprintf(s->imei, sizeof(s->imei), "%s", sys->imeiCode);
    snprintf(s->imsi, sizeof(s->imsi), "-");
    snprintf(s->iccid, sizeof(s->iccid), "-");
    snprintf(s->ipAddr, sizeof(s->ipAddr), "0.0.0.0");
    snprintf(s->subMask, sizeof(s->subMask), "0.0.0.0");
    snprintf(s->gateway, sizeof(s->gateway), "0.0.0.0");
    snprintf(s->dns, sizeof(s->dns), "0.0.0.0");
}

}  // namespace

void ini_build_software(char* out, int size, int oem)
{
    if (!out || size <= 0) return;
    if (oem < 0) {
        snprintf(out, (size_t)size, "%s_%s-%s", INI_BUILD_TYPE, INI_FIRMWARE_VERSION, INI_REVISION);
        return;
    }
    int part[4] = {0, 0, 0, 0};
    const char* p = INI_FIRMWARE_VERSION;
    for (int i = 0; i < 4 && *p; i++) {
        // strtol stops at the dot by itself, so the text need not be split first.
        part[i] = (int)strtol(p, nullptr, 10);
        p = strchr(p, '.');
        // The loop has to end here when no dot is left, because its condition would otherwise read
        // through a null pointer.
        if (!p) break;
        p++;
    }
    snprintf(out, (size_t)size, "%s_%d.%d.%d.%d-%s", INI_BUILD_TYPE, part[0], part[1], oem, part[3], INI_REVISION);
}

// One character of the device info text stands for each hardware property. The text is used only
// when its length is exactly DEV_INFO_LEN, which keeps the fixed positions inside it; with any
// other length the hardware fields keep what they held.
void ini_decode_dev_info(INI_HANDLE handle, SystemConfig* conf)
{
    const char* info = qz_ini_getstr(handle, "sys:dev_info");
    if (info && strlen(info) == DEV_INFO_LEN) {
        char digit = info[CHIP_INTERFACE];
        int value = (digit >= '0' && digit <= '9')   ? digit - '0'
                    : (digit >= 'A' && digit <= 'F') ? digit - 'A' + 10
                    : (digit >= 'a' && digit <= 'f') ? digit - 'a' + 10
                                                     : 0;
        // Only the lowest bit of the hexadecimal digit counts: 'B' is 11 and sets the flag, 'A' is
        // 10 and does not, and a character that is no such digit counts as 0. The flag is set here
        // but not cleared, which leaves load_eth_enable to try the boot variable.
        if (value & 1) conf->ethInfo.enable = 1;
        // The character is turned into its number by subtracting '0', so '2' becomes 2, and the
        // result is what the lens limits compare with LEN_16MM and LEN_6MM.
        conf->hardwareInfo.lenType = info[CHIP_LEN] - '0';
        conf->hardwareInfo.lightType = info[CHIP_LIGHT] - '0';
    }
    // The exposure limits are read again even when the text was not usable, then with the lens
    // type already in the record. In the full load load_image later reads the same two keys with
    // the same lens and gets the same result.
    int lens = conf->hardwareInfo.lenType;
    load_int(handle, "image:max_shutter", lens_max_shutter(lens), &conf->imageInfo.maxShutter);
    load_int(handle, "image:max_gain", lens_max_gain(lens), &conf->imageInfo.maxGain);
}

// The order of the calls matters. The device info comes before the wired port's flag and the image
// defaults, the user before the root password, and load_sys before the MQTT and cellular status
// parts that use its texts.
void ini_load_config(INI_HANDLE h, SystemConfig* c)
{
    // Clearing the record first gives every field a known start: texts without a key or default
    // end up empty, and parts that a step skips read as zero.
    memset(c, 0, sizeof(*c));
    load_others(h, c);
    // The kept bits must be read before the last step removes the file. If the file is missing or
    // cannot be opened, they stay zero.
    ini_read_reserve_options(&c->reserveOptions);
    ini_decode_dev_info(h, c);
    load_user(h, &c->userInfo);
    // The result is not looked at, so a root password that could not be set leaves a log line but
    // does not stop the rest of the load.
    ini_set_root_password(h, c->userInfo.password);
    load_sys(h, c);
    load_security_status_time(h, c);
    load_eth_enable(&c->ethInfo);
    load_eth_wifi_dhcp(h, c);
    load_cellular(h, &c->cellularInfo);
    load_image(h, &c->hardwareInfo, &c->imageInfo);
    load_capture(h, &c->captureInfo);
    load_schedule(h, c);
    load_push_mqtt_storage(h, c);
    load_roi_zel_gps(h, c);
    init_cellular_status(&c->sysInfo, &c->cellularStatus);
    // The removal makes the kept options count for one start only. From here on they live in the
    // record alone, and a later fun_ini_get_reserve_options finds no file and leaves them as they
    // are.
    if (ini_file_exists(INI_RESERVE_FILE)) ini_run_remove(INI_RESERVE_FILE, false);
}
