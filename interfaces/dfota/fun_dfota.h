/* Modem firmware delta update. */
#pragma once

/* Non-zero while an update runs. */
int fun_dfota_is_running(void);
