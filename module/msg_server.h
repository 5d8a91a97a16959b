/* The MCU serial link: the port, the one framing instance, the receiver thread and the senders. */
#pragma once

#include <stdint.h>

#include "TinyFrame.h"
#include "fun_ini.h"

#define MSG_SERIAL_DEVICE "/dev/ttyS3"

int init_msg_service(void);
int start_msg_service(void);
int stop_msg_receive(void);
int stop_msg_service(void);
void uninit_msg_service(void);

int tf_request_register(const TF_Listener_info* rows, int count);
int tf_request_unregister(const TF_Listener_info* rows, int count);

/* 0 when handed to the framing; -1 while the link is disabled. */
int send_msg_by_TF(int type, const void* data, int length);
/* send_msg_by_TF after the "<- " line with the type's name. */
int send_msg_logged(int type, const void* data, int length);
void msg_enable(int able);

/* Direct senders: they do not wait for the link to be enabled. */
int msg_sent_startup(void);
int msg_get_mcu_version(void);
int msg_sent_mcu_update(void);

/* Byte access for the firmware transfer while the link is disabled. msg_flush_input drops what the port
 * has received and not yet read (stale frames before a transfer); 0, or -1 without a port. */
int msg_flush_input(void);
int qz_select_read_yodem(uint8_t* buffer, int length);
int receive_char(uint8_t* buffer);
int send_char(const uint8_t* buffer, int length);

/* Typed senders: each builds its payload from the settings and sends it. */
int send_msg_capture_config(const CaptureInfo* info);
int send_msg_image_config(const ImageInfo* info);
int send_msg_sys_config(const SysInfo* info);
int send_msg_set_time(uint32_t timeStamp, const char* timezone);
int send_msg_heartbeat(void);
int send_msg_led_ctrl(int isAbnormal);
int send_msg_schedule(void);
int send_msg_day_section(void);
int send_msg_interval_push_config(int enable);
int send_msg_soc_mqtt_wakeup(int type);
int send_msg_mode_change_config(void);
int send_msg_heartbeat_timeout(uint32_t timeout);

/* Pure parts of the senders. */
int msg_time_zone_offset(const char* timezone, int isDst);
int msg_minutes_of_day(const char* text);
void msg_build_capture_config(const CaptureInfo* info, int wakeInterval, CaptureConfig* out);
