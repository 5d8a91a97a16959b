/* Picture store on the SD card. */
#pragma once

int fun_storage_init(void);
int fun_storage_deinit(void);
