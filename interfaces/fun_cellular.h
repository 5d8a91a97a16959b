/* LTE modem service. */
#pragma once

int fun_cellular_deinit(void);
