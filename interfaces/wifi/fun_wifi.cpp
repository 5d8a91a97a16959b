/* Wi-Fi access point. Not managed yet. */
#include "fun_wifi.h"

int fun_wifi_check_restart(void) { return 0; }
