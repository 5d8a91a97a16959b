/* Ethernet link. */
#pragma once

int fun_eth_check_update(void);
int fun_eth_deinit(void);
