/* Picture store. Not in place yet: nothing is stored. */
#include "fun_storage.h"

int fun_storage_init(void) { return 0; }
int fun_storage_deinit(void) { return 0; }
