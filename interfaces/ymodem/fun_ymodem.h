/* YMODEM-style sender of the MCU's firmware image over the MCU serial port.
 *
 * Packet (133 bytes): SOH, block number, 255 - block number, 128 data bytes, CRC-16/XMODEM of the data
 * (high byte, then low byte). Block 0 carries the image's name, a NUL, its size in decimal digits and zeros;
 * data blocks are numbered from 1 (8-bit, wrapping) and the last one is padded with zeros. The receiver
 * answers every accepted packet, block 0 included, with ACK followed by 'C', a damaged one with NAK; the
 * end of the transfer is one EOT, answered with ACK.
 *
 * One transfer at a time: the byte hooks are process-wide. */
#pragma once

#include <stdint.h>

/* The MCU image the system carries, the name it is announced by, and the version its firmware reports. */
#define MCU_IMAGE_PATH "/usr/customer/bin/Orb.bin"
#define MCU_IMAGE_NAME "MCU_00_00_240404_0.bin"
#define MCU_VERSION_LEN 18

#define YMODEM_SOH 0x01
#define YMODEM_EOT 0x04
#define YMODEM_ACK 0x06
#define YMODEM_NAK 0x15
#define YMODEM_C 0x43
/* Answer code of ymodem_check_timeout for ACK followed by 'C'. */
#define YMODEM_ACK_C 73

#define YMODEM_DATA_SIZE 128
#define YMODEM_PACKET_SIZE 133
#define YMODEM_NAME_MAX 110
/* Sends of one packet before the transfer gives up. */
#define YMODEM_MAX_SENDS 9
/* Reads (about 200 ms each) spent waiting for the first 'C', for a packet's answer and for the EOT's. */
#define YMODEM_START_TRIES 5
#define YMODEM_PACKET_TRIES 200
#define YMODEM_EOT_TRIES 5

/* The transfer's byte hooks. */
typedef struct {
    /* Writes the bytes; 0 on success. */
    int (*ymodem_sendchar)(const uint8_t* buffer, int length);
    /* Reads up to 16 bytes into buffer, waiting up to about 200 ms: the count, 0 for none, negative on error. */
    int (*ymodem_recchar)(uint8_t* buffer);
    /* Sleeps; null sleeps for real (tests pass their own clock). */
    void (*ymodem_msleep)(unsigned int milliseconds);
} ymodem_func_t;

/* Sets the hooks used by every later call (copied). */
void ymodem_set_func(const ymodem_func_t* func);

/* Sends MCU_IMAGE_PATH announced as MCU_IMAGE_NAME: 1 when the receiver acknowledged the end of the
 * transfer, else 0. */
int ymodem_send(void);
/* The same for any image file and name (the name is cut to YMODEM_NAME_MAX characters). */
int ymodem_send_image(const char* path, const char* name);

/* One answer of the receiver as a code: 'C', YMODEM_ACK, YMODEM_NAK, YMODEM_ACK_C, or 0 (nothing usable).
 * A read without data is retried after 1 ms, up to tries reads. */
int ymodem_check_timeout(int tries);

/* CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR). */
uint16_t ymodem_get_crc16(const uint8_t* data, int length);
/* The decimal text of value into out ("0" for 0); its length, or -1 when out is too small. */
int u32_to_str(uint32_t value, char* out, int size);
/* Sends one byte through the hooks; 0 on success. */
int ymodem_sendchar(uint8_t byte);

/* Block 0's 128 data bytes for an image of that name and size. */
void ymodem_build_header(const char* name, uint32_t size, uint8_t data[YMODEM_DATA_SIZE]);
/* A whole packet for block number block: length (0 to 128) data bytes, zero-padded to 128. */
void ymodem_build_packet(uint8_t block, const uint8_t* data, int length, uint8_t packet[YMODEM_PACKET_SIZE]);
