/* MQTT client. */
#pragma once

int fun_mqtt_deinit(void);
/* Non-zero while connected to the broker. */
int fun_mqtt_is_ready(void);
/* Hands the MCU's log text to a waiting request. */
int fun_mqtt_push_mcu_log(const char* text);
/* Hands the light sensor's value to a waiting request; -1 when none waits. */
int fun_mqtt_push_ir(int adc);
