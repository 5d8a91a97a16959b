/* Push service. No channel is built yet: nothing is pushed. */
#include "fun_push.h"

int fun_push_init(void) { return 0; }
int fun_push_deinit(void) { return 0; }
int fun_push_heart_beat_flag(void) { return 0; }
int fun_check_alarm(void) { return -1; }
