/* Section setters of the uplink, storage, platform and GPS settings, and the broker's update mark. */
#include "fun_ini_internal.h"

// Stores the three push fields and answers 0 from the locked part whether or not something
// changed, so the result cannot be used to detect a change.
int fun_ini_set_push(PushInfo* info)
{
    return ini_locked(info, [&] {
        PushInfo* s = &g_systemConf.pushInfo;
        ini_store_number(&s->lastTime, info->lastTime, "push:last_time");
        ini_store_number(&s->updateTime, info->updateTime, "push:update_time");
        ini_store_number(&s->updateFlag, info->updateFlag, "push:update_flag");
        return 0;
    });
}

// Sets the broker's update mark in the record and the file without comparing it with the old
// value. The record keeps only eight bits of the flag while the file gets the whole int, so pass 0
// to 255 to keep both equal; fun_ini_set_mqtt passes 1.
int fun_ini_mqtt_update(int updateFlag)
{
    return ini_locked_open([&] {
        g_systemConf.mqttInfo.isUpdate = (uint8_t)updateFlag;
        qz_ini_setint(g_configHandle, "mqtt:update", updateFlag);
        return 0;
    });
}

// Stores the connection settings and answers 1 when one of them changed or when isNeedUpdate is
// nonzero. The second case lets a caller force the update with identical settings. The topics are
// not handled here but in fun_ini_set_topic.
int fun_ini_set_mqtt(MqttInfo* mqttInfo, int isNeedUpdate)
{
    int result = ini_locked(mqttInfo, [&] {
        MqttInfo* s = &g_systemConf.mqttInfo;
        bool changed = ini_store_screened(s->name, mqttInfo->name, "mqtt:name");
        changed |= ini_store_screened(s->password, mqttInfo->password, "mqtt:password");
        changed |= ini_store_screened(s->host, mqttInfo->host, "mqtt:host");
        changed |= ini_store_screened(s->port, mqttInfo->port, "mqtt:port");
        changed |= ini_store_number(&s->tlsEnable, mqttInfo->tlsEnable, "mqtt:tls_enable");
        changed |= ini_store_number(&s->tlsType, mqttInfo->tlsType, "mqtt:tls_type");
        changed |= ini_store_number(&s->keepalive, mqttInfo->keepalive, "mqtt:keepalive");
        changed |= ini_store_number(&s->keepaliveSoc, mqttInfo->keepaliveSoc, "mqtt:keepalive_soc");
        changed |= ini_store_number(&s->QOS, mqttInfo->QOS, "mqtt:qos");
        // The || binds tighter than ?:, so this reads as (changed || isNeedUpdate) ? 1 : 0.
        return changed || isNeedUpdate ? 1 : 0;
    });
    // Only an exact 1 goes on, so another result from ini_locked raises nothing. Without a
    // listener the mark is left alone too, though the caller still gets 1.
    if (result == 1 && ini_has_listener()) {
        // The mark is set before the notification, so a listener already finds it in the record.
        // This call enters its own locked section, which is why it stands after the first one has
        // ended.
        fun_ini_mqtt_update(1);
        ini_notify(CFG_MQTT_UPDATE);
    }
    return result;
}

// Stores the topic settings, but only a changed configTopic gives 1 and raises CFG_TOPIC_UPDATE. A
// new snapshot topic or enable flag is stored with result 0 and no notification.
int fun_ini_set_topic(MqttInfo* mqttInfo)
{
    int result = ini_locked(mqttInfo, [&] {
        MqttInfo* s = &g_systemConf.mqttInfo;
        ini_store_number(&s->snapshotEnable, mqttInfo->snapshotEnable, "mqtt:snapshot_enable");
        ini_store_number(&s->alarmEnable, mqttInfo->alarmEnable, "mqtt:alarm_enable");
        ini_store_number(&s->statusEnable, mqttInfo->statusEnable, "mqtt:status_enable");
        ini_store_screened(s->snapshotTopic, mqttInfo->snapshotTopic, "mqtt:snapshot_topic");
        ini_store_screened(s->alarmTopic, mqttInfo->alarmTopic, "mqtt:alarm_topic");
        ini_store_screened(s->statusTopic, mqttInfo->statusTopic, "mqtt:status_topic");
        bool config = ini_store_screened(s->configTopic, mqttInfo->configTopic, "mqtt:config_topic");
        ini_store_screened(s->configRespTopic, mqttInfo->configRespTopic, "mqtt:config_resp_topic");
        return config ? 1 : 0;
    });
    if (result == 1) ini_notify(CFG_TOPIC_UPDATE);
    return result;
}

namespace {

/* The file holds the sizes as 32-bit numbers: the low 32 bits of the record's value. */
bool store_size(uint64_t* stored, uint64_t given, const char* key)
{
    // Compared in full 64 bits, so a change in the upper half alone still updates the record and
    // rewrites the key.
    if (*stored == given) return false;
    *stored = given;
    // For example 4294967301, which is 2^32 + 5, is written as 5, and 3000000000 is written as
    // -1294967296. Casting that back to uint32_t gives 3000000000 again.
    qz_ini_setint(g_configHandle, key, (int)(uint32_t)given);
    return true;
}

}  // namespace

// Answers 0 from the locked part even when values changed; the result of store_size is not used.
int fun_ini_set_storage(StorageInfo* info)
{
    return ini_locked(info, [&] {
        StorageInfo* s = &g_systemConf.storageInfo;
        ini_store_number(&s->status, info->status, "storage:status");
        ini_store_number(&s->mode, info->mode, "storage:mode");
        store_size(&s->capacity, info->capacity, "storage:capacity");
        store_size(&s->freeSpace, info->freeSpace, "storage:free_space");
        return 0;
    });
}

// Stores the platform settings and the nested upgrade record. Only the first group raises
// CFG_ZEL_UPDATE, and the locked part answers 0 either way, so the notification is the only sign
// of a change.
int fun_ini_set_zel(ZELInfo* info)
{
    bool platform = false;
    int result = ini_locked(info, [&] {
        ZELInfo* s = &g_systemConf.zelInfo;
        platform |= ini_store_number(&s->autoProvision, info->autoProvision, "zel:autoprovision");
        platform |= ini_store_number(&s->takeOverPlatform, info->takeOverPlatform, "zel:takeoverplatform");
        platform |= ini_store_number(&s->dataReportTakeover, info->dataReportTakeover, "zel:datareport");
        platform |= ini_store_number(&s->testEnv, info->testEnv, "zel:testenv");
        platform |= ini_store_plain(s->zelDmMQTTBroker, info->zelDmMQTTBroker, "zel:mqttbroker");
        platform |= ini_store_number(&s->zelDmMQTTPort, info->zelDmMQTTPort, "zel:mqttport");
        platform |= ini_store_number(&s->autoProvisionAffect, info->autoProvisionAffect, "zel:autoprovisionaffect");
        ZELUpgradeInfo* u = &s->upgradeInfo;
        const ZELUpgradeInfo* g = &info->upgradeInfo;
        // The upgrade fields leave platform untouched, so recording an upgrade result does not
        // trigger the platform listeners.
        ini_store_number(&u->upgradeResult, g->upgradeResult, "zel:upgraderesult");
        ini_store_number(&u->bRebootPush, g->bRebootPush, "zel:upgraderebootpush");
        ini_store_plain(u->msgId, g->msgId, "zel:upgrademsgid");
        ini_store_plain(u->event, g->event, "zel:upgradeevent");
        ini_store_plain(u->context, g->context, "zel:upgradecontext");
        return 0;
    });
    if (platform) ini_notify(CFG_ZEL_UPDATE);
    return result;
}

int fun_ini_set_gps(GpsInfo* info)
{
    return ini_locked(info, [&] {
        GpsInfo* s = &g_systemConf.gpsInfo;
        // The store comes first, so s->mode is already the new mode in the second test. The flag
        // is cleared only on a change to manual, not when manual is stored again.
        if (ini_store_number(&s->mode, info->mode, "gps:mode") && s->mode == GPS_UPDATE_MANUAL) {
            // Drops a pending sync state. From then on fun_ini_set_gps_update_flag keeps the flag
            // at GPS_SYNC_NONE, because it accepts other values only in automatic mode.
            g_systemConf.gpsUpdateFlag = GPS_SYNC_NONE;
        }
        ini_store_plain(s->updateTime, info->updateTime, "gps:updateTime");
        return 0;
    });
}
