/* LTE modem service. The modem is not brought up yet. */
#include "fun_cellular.h"

int fun_cellular_deinit(void) { return 0; }
