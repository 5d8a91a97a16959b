/* Firmware burn library: burns a firmware image file into the system's flash. A burn replaces the running
 * firmware only at the next power-up; a failed burn leaves the old firmware in place. Safe from any thread
 * (calls are serialised). */
#pragma once

#include <stdint.h>

/* The downgrade limit for the following burns: not 0 refuses an image older than the running firmware. */
int ota_set_demotion_limit(int flag);
/* Burns the image file: 0 on success, non-zero when nothing was burnt. */
int ota_burn(const char* path);
/* Burns a debug image unless it is the one burnt last (its CRC-32 equals storedCrc): 0 when it was burnt,
 * with its CRC-32 in *newCrc; 1 when it equals the stored one; -1 when it could not be burnt. */
int ota_burn_debug(const char* path, uint32_t storedCrc, uint32_t* newCrc);
