/* System state flags and system actions. */
#pragma once

#define SYS_REBOOT_FLAG_FILE "/config/RebootFlag"
#define SYS_RESET_FLAG_FILE "/config/ResetFlag"
#define SYS_WAKE_FLAG_FILE "/config/WakeFlag"

int fun_sys_init(void);
int fun_sys_deinit(void);

int fun_sys_shutdown(void);
int fun_sys_is_shutdown(void);
int fun_sys_reboot(void);
int fun_sys_is_reboot(void);
int fun_sys_hardwave_reset(void);
int fun_sys_is_hardwave_reset(void);
int fun_sys_reset(void);
/* The MCU reset pulse: GPIO_MCU_RST high for 1 s, then low. */
int fun_sys_check_reboot(void);

int fun_sys_upgrade_reset(int resetFlag);
int fun_sys_upgrade_ready(void);
int fun_sys_check_upgrade(void);

int fun_sys_update_capture(void);
int fun_sys_update_alarm(void);
int fun_sys_update_cellular(void);
int fun_sys_is_capture_update(void);
int fun_sys_check_config(void);

int fun_sys_wake_ready(void);
int fun_sys_check_wake_ready(void);
int fun_sys_check_wake(void);

int fun_sys_upgrade_QF(void);

/* Creates an empty marker file, as `touch` does; 0 on success. */
int fun_sys_touch(const char* path);
