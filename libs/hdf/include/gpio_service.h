/* The GPIO driver service "gpio_service". Every operation returns 0 on success and -1 on failure
 * (framework stopped, unknown pad, bad argument, failed access). */
#pragma once

#define GPIO_SERVICE_NAME "gpio_service"

enum { GPIO_DIR_OUT = 0, GPIO_DIR_IN = 1 };
enum { GPIO_EDGE_NONE = 0, GPIO_EDGE_RISING = 1, GPIO_EDGE_FALLING = 2, GPIO_EDGE_BOTH = 3 };

typedef struct IGpioDriverService {
    int (*gpio_set_dir)(int pad, int dir);
    /* Drives an output pad (any non-zero value is high); fails on an input pad. */
    int (*gpio_set_value)(int pad, int value);
    /* An input pad's level, or the level an output pad drives. */
    int (*gpio_get_value)(int pad, int* value);
    int (*gpio_set_edge)(int pad, int edge);
} IGpioDriverService;
