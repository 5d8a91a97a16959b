/* Host layer of the burns: files a test reads and writes. Nothing is flashed.
 *
 * Record OTA_RECORD_FILE, one line per call:
 *   "demotion_limit <0|1>"
 *   "burn <path> size=<bytes> crc=<crc32 hex> limit=<0|1> result=<r>"
 *   "burn_debug <path> size=<bytes> crc=<crc32 hex> stored=<crc32 hex> result=<r>"
 *   "oem_burn result=<r>"
 * An image that cannot be read is recorded as "burn <path> unreadable result=-1" (likewise burn_debug).
 *
 * Results OTA_RESULT_FILE (optional, read at each call): lines "<call> <result>" with call one of "burn",
 * "burn_debug", "oem_burn"; a call without a line answers 0. A readable image is burnt only when the
 * answer is 0. */
#pragma once

#define OTA_RECORD_FILE "/sim/ota.log"
#define OTA_RESULT_FILE "/sim/ota_result"

/* CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF; "123456789" gives
 * 0xCBF43926) of a whole file: 0 and the CRC and size, -1 when it cannot be read. */
int ota_file_crc32(const char* path, unsigned int* crc, unsigned long long* size);
