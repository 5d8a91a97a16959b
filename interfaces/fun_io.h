/* GPIO pads of the board. */
#pragma once

typedef enum {
    GPIO_4G_VBUS = 4,      /* modem power */
    GPIO_MCU_RST = 6,      /* MCU reset line */
    GPIO_RADAR_DETECT = 9, /* radar target output */
} GPIO_PAD_E;

int fun_io_init(void);
int fun_io_deinit(void);
int fun_io_gpio_read(int pad);
int fun_io_gpio_write(int pad, int value);
