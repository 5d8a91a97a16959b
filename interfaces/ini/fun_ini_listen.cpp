/* The change listener of the configuration store: one slot, filled by the work module when it loads, and the
 * notices that pass through the store without storing anything. The listener is called on the thread that
 * raised the event, never under the configuration lock. */
#include "fun_ini_internal.h"

/* Empty until the first registration; never cleared, also not when the store closes. */
static std::atomic<CONFIG_LISTENER> g_listener{nullptr};

bool ini_has_listener(void) { return g_listener.load() != nullptr; }

void ini_notify(CFG_LISTEN_E event)
{
    CONFIG_LISTENER listener = g_listener.load();
    if (listener) listener(event, nullptr);
}

int fun_ini_register_listener(CONFIG_LISTENER listener)
{
    g_listener = listener;
    return 0;
}

int fun_ini_storage_formating(void)
{
    ini_notify(CFG_SD_FORMAT);
    return 0;
}

int fun_ini_storage_remove(void)
{
    ini_notify(CFG_SD_REMOVE);
    return 0;
}

int fun_ini_mqtt_lost(void)
{
    ini_notify(CFG_MQTT_LOST);
    return 0;
}

int fun_ini_set_zel_mqtt_update(void)
{
    ini_notify(CFG_MQTT_UPDATE);
    return 0;
}

int fun_ini_set_zel_update(void)
{
    ini_notify(CFG_ZEL_UPDATE);
    return 0;
}

int fun_ini_update_ntp_time(void)
{
    if (fun_ini_is_time_sync_auto()) ini_notify(CFG_SYNC_TIME);
    return 0;
}
