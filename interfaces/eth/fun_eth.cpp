/* Ethernet link. Not managed yet. */
#include "fun_eth.h"

int fun_eth_check_update(void) { return 0; }
int fun_eth_deinit(void) { return 0; }
