/* Web idle timer: configuration mode powers the camera off when nobody has used it for a while. The
 * configuration module's checker thread counts one idle second at a time and checks the count against the
 * web time-out ("others:web_timeout"); every request that counts as user activity restarts the count. The
 * count pauses in configuration mode while the Type-C power connection disables the time-out or a download
 * runs. A timer that is not set up checks as expired, so that a failed set-up never keeps the camera awake.
 *
 * Safe to call from any thread in any state: the count is kept under its own lock, which lives for the whole
 * run. Lock order on the checker thread: the configuration module's lock, then this one. */
#pragma once

#include <stdint.h>

void web_set_work_mode(uint8_t isConfigMode);
/* Sets the timer up (count 0, time-out from the settings); nothing when already set up. */
void web_init_idle_timeout(void);
void web_deinit_idle_timeout(void);
/* Restarts the count (user activity); nothing when not set up. */
void web_clear_idle_timeout(void);
/* One idle second, unless paused or not set up. */
void web_update_idle_timeout(void);
/* 1 when expired (count above the time-out) or not set up; 0 while paused or not expired. */
int web_check_idle_timeout(void);
uint32_t web_get_idle_timeout(void);
/* Reloads the time-out from the settings and logs the count and the time-out. */
void web_set_idle_timeout(void);
void web_print_idle_timeout(void);
