/* Boot module: the MCU's self-check state that the image pipeline waits for. */
#pragma once

#include "fun_iav.h"

MCU_SELFCHECK_STATE_E mcu_get_selfcheck_staus(void);
void mcu_set_selfcheck_staus(MCU_SELFCHECK_STATE_E state);
