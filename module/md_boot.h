/* Boot module: the MCU firmware check of every power-up, the MCU re-flash, and boot mode. */
#pragma once

#include <stdint.h>

#include "av_wake.h"
#include "fun_iav.h"

/* The MCU's self-check state that the image pipeline's detection waits for (SUCCESS). */
MCU_SELFCHECK_STATE_E mcu_get_selfcheck_staus(void);
void mcu_set_selfcheck_staus(MCU_SELFCHECK_STATE_E state);
/* Waits up to the milliseconds for the state to be SUCCESS, less when it becomes so or when stop (may be
 * null) is raised: 1 when it is SUCCESS. */
int mcu_wait_selfcheck_success(const AvWake* stop, unsigned int milliseconds);
/* 1 while the version check of this power-up polls for an answer, or a re-flash is decided on or runs
 * (the check, the version answer or the console's "update mcu"); the run is then not to end. */
int mcu_check_is_busy(void);

/* The version text the MCU is expected to report: the first 18 characters of the image's name. */
const char* get_mcu_version(void);
/* 1 when a version answer (payload of len bytes; the text ends at the first NUL) is exactly the expected
 * version, else 0. An empty or partial answer is not current. */
int mcu_version_is_current(const uint8_t* data, int len);

/* MCU reset line: high for 1 s, then low; 0. */
int hardware_reset_scm(void);
/* Sets the transfer's byte hooks to the MCU link's and sends the image: 1 on success, else 0. */
int update_bin(void);
/* The whole re-flash: link paused, reset pulse, transfer, link resumed. 1 on success; 0 on failure, after
 * which the system reboots. One re-flash runs at a time. */
int mcu_update_image(void);
