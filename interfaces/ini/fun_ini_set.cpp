/* Section setters of the device, time and network settings, with the text screen and the field stores that
 * every setter shares. Each compares under the configuration lock, stores what differs and writes it through
 * to the live file (one file rewrite per changed key). */
#include <string.h>

#include "av_log.h"
#include "fun_ini_internal.h"

/* An SSH port that the system keeps for itself. */
#define SSH_PORT_RESERVED 2020u

// The 0 means that the new text differs from the old one and passes the character screen. An equal
// text gives -1 just as a refused or null one does, so the result tells only whether there is
// something to store, not why not.
int fun_ini_verify_str(const char* srcStr, const char* dstStr)
{
    if (!srcStr || !dstStr) return -1;
    if (strcmp(srcStr, dstStr) == 0) return -1;
    return qz_ini_verify_str(dstStr) == 0 ? 0 : -1;
}

// The caller must hold the configuration lock, since the record and the live file are changed here
// together. The result is true only when a new text was stored; equal, refused and unusable input
// all give false and leave both untouched.
bool ini_store_text(char* stored, size_t size, const char* given, const char* key, bool screen)
{
    char cut[INI_TEXT_FIELD_MAX];
    // The text is cut in a local buffer, so a field larger than that buffer is refused as a whole.
    if (!stored || !given || size == 0 || size > sizeof(cut)) return false;
    // The text is cut to the field before it is compared. With a field of 8 bytes, "abcdefghij"
    // becomes "abcdefg"; when it is given again it equals the stored text and causes no second
    // file write. Comparing it uncut would find a difference each time.
    size_t length = strnlen(given, size - 1);
    memcpy(cut, given, length);
    cut[length] = '\0';
    // The screened way wants a text that is both different and acceptable, while the plain way
    // asks only whether it differs.
    if (screen ? fun_ini_verify_str(stored, cut) != 0 : strcmp(stored, cut) == 0) return false;
    memcpy(stored, cut, length + 1);
    qz_ini_setstr(g_configHandle, key, stored);
    return true;
}

// The result is 0 even when a name or password was refused by the screen, in which case the old
// one stays. The system's root password is not changed here; that is the work of
// fun_ini_set_root_password.
int fun_ini_set_user(UserInfo* info)
{
    return ini_locked(info, [&] {
        UserInfo* s = &g_systemConf.userInfo;
        ini_store_screened(s->name, info->name, "user:name");
        ini_store_screened(s->password, info->password, "user:password");
        ini_store_number(&s->level, info->level, "user:level");
        return 0;
    });
}

// Only the device name and the battery pack setting are taken from the caller; the other fields of
// the given record are ignored. The result is 1 when either of them changed and 0 otherwise.
int fun_ini_set_sys(SysInfo* info)
{
    return ini_locked(info, [&] {
        SysInfo* s = &g_systemConf.sysInfo;
        bool changed = ini_store_plain(s->deviceName, info->deviceName, "sys:device_name");
        // The |= evaluates its right side whatever the flag already holds, so each field is
        // stored; a || here would skip the later stores after the first change.
        changed |= ini_store_number(&s->externalBatteryPack, info->externalBatteryPack, "sys:external_battery_pack");
        return changed ? 1 : 0;
    });
}

int fun_ini_set_security(SecurityInfo* info)
{
    return ini_locked(info, [&] {
        SecurityInfo* s = &g_systemConf.securityInfo;
        ini_store_number(&s->sshEnable, info->sshEnable, "security:ssh_enable");
        // The reserved port is turned down only as a new value. The SSH switch above has been
        // stored by then, so a refused port does not undo it.
        if (info->sshPort != s->sshPort && info->sshPort == SSH_PORT_RESERVED) {
            log_warn("ssh port is 2020, it is not allowed to set, keep the old value %d", (int)s->sshPort);
            // The old port is put into the caller's record too, so the caller sees what is in
            // force, and the store below finds no difference and writes nothing.
            info->sshPort = s->sshPort;
        }
        ini_store_number(&s->sshPort, info->sshPort, "security:ssh_port");
        return 0;
    });
}

// Each value that differs costs a rewrite of the file, so a caller that reports often pays for
// every small change of the battery level or position. The result does not tell whether anything
// changed.
int fun_ini_set_status(StatusInfo* info)
{
    return ini_locked(info, [&] {
        StatusInfo* s = &g_systemConf.statusInfo;
        ini_store_number(&s->batteryLevel, info->batteryLevel, "status:battery_level");
        ini_store_plain(s->uptime, info->uptime, "status:uptime");
        ini_store_number(&s->batteryHealth, info->batteryHealth, "status:battery_health");
        ini_store_number(&s->powerSupply, info->powerSupply, "status:power_supply");
        ini_store_plain(s->latitude, info->latitude, "status:latitude");
        ini_store_plain(s->longtitude, info->longtitude, "status:longtitude");
        ini_store_plain(s->altitude, info->altitude, "status:altitude");
        return 0;
    });
}

// The result is 1 only for a change of the time zone, the zone name, daylight saving or the sync
// mode. The date, the time, the manual time and the GPS switch are stored as well but do not count
// as a change.
int fun_ini_set_date_time(DateTimeInfo* info)
{
    int result = ini_locked(info, [&] {
        DateTimeInfo* s = &g_systemConf.dateTimeInfo;
        bool changed = false;
        ini_store_plain(s->date, info->date, "time:date");
        ini_store_plain(s->time, info->time, "time:time");
        changed |= ini_store_plain(s->timezone, info->timezone, "time:timezone");
        changed |= ini_store_plain(s->zonename, info->zonename, "time:zonename");
        ini_store_plain(s->timeManual, info->timeManual, "time:time_manual");
        changed |= ini_store_number(&s->daylightSaving, info->daylightSaving, "time:daylight_saving");
        changed |= ini_store_number(&s->syncMode, info->syncMode, "time:sync_mode");
        ini_store_number(&s->syncGps, info->syncGps, "time:sync_gps");
        return changed ? 1 : 0;
    });
    // This runs after the locked part has returned, and also when nothing changed: a result of 0
    // is enough to start a new synchronisation in automatic mode, while a negative result skips
    // it.
    if (result >= 0 && fun_ini_is_time_sync_auto()) {
        // The end mark is reset before the notice goes out, so a receiver does not find the mark
        // of the previous synchronisation.
        fun_ini_set_sync_time_end(0);
        ini_notify(CFG_SYNC_TIME);
    }
    return result;
}

// The enable flag in the given record is ignored, as the load takes it from the device info or the
// boot environment. A result of 1 means that at least one of the six stored fields differed.
int fun_ini_set_eth(EthInfo* info)
{
    return ini_locked(info, [&] {
        EthInfo* s = &g_systemConf.ethInfo;
        bool changed = ini_store_number(&s->mode, info->mode, "eth:mode");
        changed |= ini_store_plain(s->ipAddr, info->ipAddr, "eth:ipaddr");
        changed |= ini_store_plain(s->netmask, info->netmask, "eth:netmask");
        changed |= ini_store_plain(s->gateway, info->gateway, "eth:gateway");
        changed |= ini_store_plain(s->dns, info->dns, "eth:dns");
        changed |= ini_store_number(&s->mtu, info->mtu, "eth:mtu");
        return changed ? 1 : 0;
    });
}

int fun_ini_set_wifi(WifiInfo* info)
{
    return ini_locked(info, [&] {
        WifiInfo* s = &g_systemConf.wifiInfo;
        bool changed = ini_store_number(&s->enable, info->enable, "wifi:enable");
        changed |= ini_store_number(&s->module, info->module, "wifi:module");
        changed |= ini_store_number(&s->mode, info->mode, "wifi:mode");
        changed |= ini_store_number(&s->protocol, info->protocol, "wifi:protocol");
        changed |= ini_store_number(&s->bandwidth, info->bandwidth, "wifi:bandwidth");
        changed |= ini_store_number(&s->channel, info->channel, "wifi:channel");
        changed |= ini_store_number(&s->encryption, info->encryption, "wifi:encryption");
        changed |= ini_store_number(&s->clipher, info->clipher, "wifi:clipher");
        changed |= ini_store_number(&s->ipMode, info->ipMode, "wifi:ipmode");
        // The three texts from here on pass the character screen. A refused one keeps its old
        // value and counts as unchanged, so the result can be 1 for other fields although the new
        // network name was not taken.
        changed |= ini_store_screened(s->ssid, info->ssid, "wifi:ssid");
        changed |= ini_store_screened(s->wlanKey, info->wlanKey, "wifi:wlan_key");
        changed |= ini_store_screened(s->country, info->country, "wifi:country");
        return changed ? 1 : 0;
    });
}

// The result is 0 whether or not something changed, unlike the wired and wireless setters, so a
// caller that must react to a change has to compare for itself.
int fun_ini_set_dhcp(DhcpInfo* info)
{
    return ini_locked(info, [&] {
        DhcpInfo* s = &g_systemConf.dhcpInfo;
        ini_store_number(&s->leaseTime, info->leaseTime, "dhcp:lease_time");
        ini_store_plain(s->interface, info->interface, "dhcp:interface");
        ini_store_plain(s->ipAddr, info->ipAddr, "dhcp:ipaddr");
        ini_store_plain(s->startIpAddr, info->startIpAddr, "dhcp:start_ip_addr");
        ini_store_plain(s->stopIpAddr, info->stopIpAddr, "dhcp:stop_ip_addr");
        ini_store_plain(s->netmask, info->netmask, "dhcp:netmask");
        ini_store_plain(s->firstDns, info->firstDns, "dhcp:first_dns");
        ini_store_plain(s->secondDns, info->secondDns, "dhcp:second_dns");
        return 0;
    });
}

// The MTU and the two wake settings are stored without raising the result, so a call that changes
// only those returns 0. Fields such as the access number, the idle time and the phone numbers are
// not taken over here and keep their loaded values.
int fun_ini_set_cellular(CellularInfo* info)
{
    return ini_locked(info, [&] {
        CellularInfo* s = &g_systemConf.cellularInfo;
        bool changed = ini_store_number(&s->enable, info->enable, "cellular:enable");
        changed |= ini_store_number(&s->authType, info->authType, "cellular:auth_type");
        changed |= ini_store_number(&s->networkType, info->networkType, "cellular:network_type");
        ini_store_number(&s->mtu, info->mtu, "cellular:mtu");
        changed |= ini_store_number(&s->redial, info->redial, "cellular:redial");
        changed |= ini_store_number(&s->billDay, info->billDay, "cellular:bill_day");
        changed |= ini_store_number(&s->lastBill, info->lastBill, "cellular:last_bill");
        changed |= ini_store_number(&s->reset, info->reset, "cellular:reset");
        changed |= ini_store_screened(s->apn, info->apn, "cellular:apn");
        changed |= ini_store_screened(s->userName, info->userName, "cellular:user_name");
        changed |= ini_store_screened(s->password, info->password, "cellular:password");
        changed |= ini_store_screened(s->pinCode, info->pinCode, "cellular:pin_code");
        ini_store_number(&s->remoteWake, info->remoteWake, "cellular:remote_wake");
        ini_store_number(&s->callWake, info->callWake, "cellular:call_wake");
        changed |= ini_store_number(&s->pingEnable, info->pingEnable, "cellular:ping_enable");
        changed |= ini_store_screened(s->pingAddr, info->pingAddr, "cellular:ping_addr");
        return changed ? 1 : 0;
    });
}

// This setter replaces the record as a whole and writes no key to the file, so the status is lost
// at a restart and begins again with the texts of init_cellular_status.
int fun_ini_set_cellular_status(CellularStatus* info)
{
    return ini_locked(info, [&] {
        CellularStatus* s = &g_systemConf.cellularStatus;
        *s = *info;
        /* Every text ends within its field, whatever the caller left there. */
#define END_TEXT(field) (field)[sizeof(field) - 1] = '\0'
        // The end marks must follow the copy, which would otherwise overwrite them. A text that
        // already ends earlier reads the same as before; one that fills its field loses its last
        // character.
        END_TEXT(s->isp);
        END_TEXT(s->connectStatus);
        END_TEXT(s->simStatus);
        END_TEXT(s->imei);
        END_TEXT(s->imsi);
        END_TEXT(s->iccid);
        END_TEXT(s->ipAddr);
        END_TEXT(s->subMask);
        END_TEXT(s->gateway);
        END_TEXT(s->dns);
#undef END_TEXT
        return 0;
    });
}
