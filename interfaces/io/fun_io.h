/* GPIO service: drives and reads the three pads the system uses through the driver-service framework. */
#pragma once

typedef enum {
    GPIO_4G_VBUS = 4,      /* modem power */
    GPIO_MCU_RST = 6,      /* MCU reset line */
    GPIO_RADAR_DETECT = 9, /* radar target output */
} GPIO_PAD_E;

/* Starts the framework and binds "gpio_service"; -1 (still initialised) when the service is missing. */
int fun_io_init(void);
int fun_io_deinit(void);
/* The pad's level after switching it to input; 255 when the read gives nothing; -1 before init. */
int fun_io_gpio_read(int pad);
/* Switches the pad to output and drives it; the driver's result, -1 before init. */
int fun_io_gpio_write(int pad, int value);
