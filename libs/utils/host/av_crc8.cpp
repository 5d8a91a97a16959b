/* CRC-8/MAXIM, bitwise (the inputs are short: frame headers, payloads, device texts). */
#include "av_codec.h"

void av_crc8_update(uint8_t* crc, uint8_t byte)
{
    uint8_t c = *crc ^ byte;
    for (int i = 0; i < 8; i++) c = (c & 1) ? (uint8_t)((c >> 1) ^ 0x8C) : (uint8_t)(c >> 1);
    *crc = c;
}

uint8_t av_crc8(const uint8_t* data, int length)
{
    uint8_t crc = 0;
    for (int i = 0; data && i < length; i++) av_crc8_update(&crc, data[i]);
    return crc;
}
