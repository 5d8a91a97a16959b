/* MQTT client. Never connected yet. */
#include "fun_mqtt.h"

int fun_mqtt_deinit(void) { return 0; }
int fun_mqtt_is_ready(void) { return 0; }
