/* Push of pictures, alarms and status. */
#pragma once

int fun_push_init(void);
int fun_push_deinit(void);
