/* Debug console. The socket service comes with the console commands. */
#include "fun_cli.h"

int fun_cli_init(void) { return 0; }
int fun_cli_deinit(void) { return 0; }
