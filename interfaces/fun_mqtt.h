/* MQTT client. */
#pragma once

int fun_mqtt_deinit(void);
/* Non-zero while connected to the broker. */
int fun_mqtt_is_ready(void);
