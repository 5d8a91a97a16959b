/* System service: process-wide flags that other services raise and the main loop or the shutdown path acts
 * on, the system actions that go with them (marker files, the firmware burn at shutdown, the OEM burn, the
 * SSH server, the modem's MTU and firmware, the SD driver reload), and the device-information, time-zone,
 * GPS and network-address queries. Results are 0 unless said otherwise. */
#pragma once

#include <stdint.h>

#define SYS_REBOOT_FLAG_FILE "/config/RebootFlag"
#define SYS_RESET_FLAG_FILE "/config/ResetFlag"
#define SYS_WAKE_FLAG_FILE "/config/WakeFlag"
/* A firmware image waiting to be burnt at shutdown. */
#define SYS_UPGRADE_IMAGE "/tmp/KXImage"
#define SYS_ZONE_DB "/usr/share/zoneinfo/zonedb"

/* Modem firmware from the SD card: the marker (the maker's flashing tool as the card carries it), the
 * directory of the firmware files and the card's version text. The card supplies files only: the flashing
 * tool run is the firmware's own "QFirehose" on the command path. The card's tool is run instead only while
 * the boot variable SYS_QF_DEBUG_ENV holds "enable" (a development aid: code on a removable card carries no
 * signature the camera could check). */
#define SYS_QF_CARD_TOOL "/mnt/mmc/EG/QFirehose"
#define SYS_QF_CARD_DIR "/mnt/mmc/EG"
#define SYS_QF_CARD_VERSION "/mnt/mmc/EG/version"
#define SYS_QF_DEBUG_ENV "qf_debug"
#define SYS_MODEM_AT_PORT "/dev/ttyUSB2"

int fun_sys_init(void);
int fun_sys_deinit(void);

/* ---- Flags and marker files ----------------------------------------------------------------------------- */

/* Sets the shutdown flag (async-signal-safe). */
int fun_sys_shutdown(void);
int fun_sys_is_shutdown(void);
/* Waits up to the milliseconds, less when the shutdown flag is set meanwhile; the flag. */
int fun_sys_wait_shutdown(unsigned int milliseconds);
int fun_sys_reboot(void);
int fun_sys_is_reboot(void);
int fun_sys_hardwave_reset(void);
int fun_sys_is_hardwave_reset(void);
int fun_sys_reset(void);
/* The MCU reset pulse: GPIO_MCU_RST high for 1 s, then low. */
int fun_sys_check_reboot(void);

/* Whether the next upgrade also resets the settings. */
int fun_sys_upgrade_reset(int resetFlag);
/* A firmware image waits in /tmp/KXImage: arms the burn at shutdown and requests a reboot. */
int fun_sys_upgrade_ready(void);
/* Shutdown step after fun_sys_deinit: burns a waiting image. A settings reset asked for with the upgrade
 * (/config/ResetFlag and the kept options) is armed only when the burn succeeded. */
int fun_sys_check_upgrade(void);
/* Boot mode: the OEM partition's settings, then the web pages; the result of the OEM burn. */
int fun_sys_oem_burn(void);

/* Settings to re-apply on the main thread. A capture change flagged while the re-apply runs is applied at
 * the next pass. */
int fun_sys_update_capture(void);
int fun_sys_update_alarm(void);
int fun_sys_update_cellular(void);
int fun_sys_is_capture_update(void);
/* Main-loop step: re-applies the flagged settings (capture, then detection, then cellular). */
int fun_sys_check_config(void);

int fun_sys_wake_ready(void);
int fun_sys_check_wake_ready(void);
/* 0 when /config/WakeFlag existed (it is removed), else -1. */
int fun_sys_check_wake(void);

/* Type-C state last reported by the MCU; the web idle time-out is suspended while it is connected and
 * Type-C detection is on. */
int fun_sys_set_typec_connect(int typeC);
int fun_sys_is_disable_timeout(void);

/* ---- System actions ----------------------------------------------------------------------------------- */

/* Stops the SSH server and, when enable, starts it on port (1 to 65535; -1 for another port). */
int fun_sys_set_ssh(int enable, int port);
/* Applies the configured cellular MTU to wwan0; -1 for an MTU outside 68 to 65535. */
int fun_sys_update_cellular_mtu(void);
/* Reloads the SD driver with the slot count, once per run. */
int fun_sys_modprobe_mmc(uint8_t slotNums);

/* Requests a modem firmware flash from the directory (an absolute path of at most 127 characters of
 * letters, digits and "/._-", no ".."), carried out by fun_sys_upgrade_QF on the main loop; -1 for a
 * refused path. */
int fun_sys_do_upgrade_QF(const char* path);
/* Main-loop step: runs a requested modem flash; -1 when its modem check failed (not retried). */
int fun_sys_upgrade_QF(void);
/* Boot mode: flashes the modem from the SD card; 0 after a flash, -1 otherwise. Takes about a minute. */
int fun_sys_check_QF(void);

/* Creates an empty marker file, as `touch` does; 0 on success. */
int fun_sys_touch(const char* path);

/* ---- Device information, time zone, GPS ------------------------------------------------------------- */

/* Reads, unscrambles and checks the boot variable dev_info and stores the device information; -1 (and an
 * empty device information) when it is missing or damaged. */
int fun_sys_update_chip_info(void);
/* Stores a new device-information text (its first 31 characters and their CRC-8) in dev_info; -1 for a text
 * of 30 characters or fewer, or when it cannot be stored or read back. */
int fun_sys_change_chip_info(const char* chip);
/* The zone file of the time-zone label and zone name (at most len bytes with the terminator); -1 when
 * daylight saving is off, or the zone database has no such row or cannot be read. */
int fun_sys_translate_timezone(const char* timeZone, const char* zoneName, char* zoneFile, int len);
/* 0 when the fix is usable: a time from 2023 on and three decimal numbers not all 0; else -1. */
int fun_sys_check_gps_valid(uint64_t timestamp, const char* latitude, const char* longtitude,
                            const char* altitude);

/* ---- Network queries ---------------------------------------------------------------------------------- */

/* The interface's 6-byte hardware address; 0 or -1. */
int fun_sys_get_mac(const char* deviceName, uint8_t* macAddr);
/* The interface's IPv4 address / netmask as dotted text (at most 31 characters); 0 or -1. */
int fun_sys_get_ip(const char* deviceName, char* ipAddr);
int fun_sys_get_mask(const char* deviceName, char* maskAddr);
/* The first IPv4 name server of /etc/resolv.conf; 0 also when there is none (output untouched), -1 when
 * the file cannot be read. */
int fun_sys_get_dns(char* dnsAddr);
/* The IPv4 gateway of the interface's default route; 0 also when there is none (output untouched), -1 when
 * the route table cannot be read. */
int fun_sys_get_gateway(const char* deviceName, char* gateway);
