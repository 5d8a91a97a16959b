/* Image pipeline: attachment to the preloaded media pipeline and the frame caches. */
#pragma once

typedef enum { MCU_SELFCHECK_NONE = 0, MCU_SELFCHECK_FAILURE = 1, MCU_SELFCHECK_SUCCESS = 2 } MCU_SELFCHECK_STATE_E;

int fun_iav_init(void);
int fun_iav_deinit(void);
int fun_iav_start(void);
int fun_iav_stop(void);
/* Pause around firmware transfers: the stream takes no frames and the task server holds its worker. */
int fun_iav_pause(void);
int fun_iav_resume(void);
/* Non-zero while the pipeline is paused (firmware transfer). */
int fun_get_iav_status(void);
