/* Base64, CRC-8 and small text helpers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Standard alphabet, padded, no line breaks; free with mem_free. Null on failure. */
char* av_base64_encode(const uint8_t* data, int length);
/* 0 on success with *length bytes in out; -1 on bad text or when out is too small. */
int av_base64_decode(const char* text, uint8_t* out, int size, int* length);
/* CRC-8/MAXIM: polynomial 0x31 reflected, initial value 0 ("123456789" gives 0xA1). */
uint8_t av_crc8(const uint8_t* data, int length);
void av_crc8_update(uint8_t* crc, uint8_t byte);
/* Replaces every `from` with `to` in place; the number replaced. */
int av_replace_char(char* text, char from, char to);
/* Scramble and unscramble the device-information text in place; never produces a NUL, keeps the length. */
void av_shift_encrypt(char* text);
void av_shift_decrypt(char* text);
/* A printable copy of outside text for reports: at most len bytes of data, ending at its first NUL, every
 * byte outside 0x20..0x7e shown as '?', always terminated within size. */
void av_printable_copy(char* out, size_t size, const void* data, size_t len);
