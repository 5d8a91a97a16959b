/* Inside the host framework: the services' view of the framework. */
#pragma once

/* Non-zero while the framework runs. */
int hdf_is_running(void);

/* Service records of the host board. */
extern const struct IGpioDriverService g_hdfGpioService;
