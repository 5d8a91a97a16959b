/* MQTT client. Not built yet: never connected. */
#include "fun_mqtt.h"

int fun_mqtt_deinit(void) { return 0; }
int fun_mqtt_is_ready(void) { return 0; }
int fun_mqtt_push_mcu_log(const char* text)
{
    (void)text;
    return -1;
}
int fun_mqtt_push_ir(int adc)
{
    (void)adc;
    return -1;
}
