/* Push service. No channel is configured yet. */
#include "fun_push.h"

int fun_push_init(void) { return 0; }
int fun_push_deinit(void) { return 0; }
