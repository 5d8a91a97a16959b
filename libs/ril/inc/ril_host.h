/* Host-only settings of the radio layer, for tests that serve the AT port themselves. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The AT port's path (default "/dev/ttyUSB2"); takes effect at the next ril_init. Null restores the default. */
void ril_host_set_port(const char* path);

#ifdef __cplusplus
}
#endif
