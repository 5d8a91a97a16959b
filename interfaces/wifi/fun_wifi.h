/* Wi-Fi access point of configuration mode. */
#pragma once

int fun_wifi_check_restart(void);
