/* Debug console on a local socket. */
#pragma once

int fun_cli_init(void);
int fun_cli_deinit(void);
