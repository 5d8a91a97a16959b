/* Push of pictures, alarms and status. */
#pragma once

int fun_push_init(void);
int fun_push_deinit(void);
/* Marks the next status push as caused by the modem's heartbeat. */
int fun_push_heart_beat_flag(void);
/* Pushes the alarms kept while offline. */
int fun_check_alarm(void);
