/* Restart flags of the network links, answered here until the Ethernet and Wi-Fi services provide them
 * (their definitions take the place of these). */
__attribute__((weak)) int fun_eth_update_flag(void) { return 0; }
__attribute__((weak)) int fun_wifi_restart_flag(void) { return 0; }
