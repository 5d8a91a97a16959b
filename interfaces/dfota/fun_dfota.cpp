/* Modem firmware delta update. Not built yet: never running. */
#include "fun_dfota.h"

int fun_dfota_is_running(void) { return 0; }
