/* Driver-service framework: the board's drivers are services found by name once the framework runs. */
#pragma once

/* Starts the framework (idempotent); 0 on success. */
int hdf_start(void);
/* Stops it; the operations of services bound before then fail afterwards. */
int hdf_stop(void);
/* The operation record of the named service (cast to the service's interface, e.g. IGpioDriverService for
 * "gpio_service"), or null when the framework is not running or no such service exists. */
void* hdf_service_bind(const char* name);
