/* Internals of the system service shared by its source files and reached by its tests. */
#pragma once

#include "fun_iav.h"
#include "fun_cellular.h"
#include "fun_iav.h"

/* The services that take the deferred settings. Tests put their own in to watch what is applied. */
typedef struct {
    int (*set_stream_attr)(StreamId id, StreamAttr* attr);
    int (*set_snapshot_quality)(AV_S32 quality);
    int (*set_alarm_attr)(AlarmAttr* attr);
    int (*update_cellular)(void);
} SysApplyOps;

/* Null puts the services' own functions back. */
void sys_set_apply_ops(const SysApplyOps* ops);

/* The long waits of the modem flash go through sys_sleep; tests replace it (null puts av_sleep back). */
void sys_set_sleep(void (*sleepFn)(unsigned int seconds));
void sys_sleep(unsigned int seconds);

/* Runs the program (argv[0] looked up on the command path) without a shell and waits for it: its exit
 * status, -1 when it could not be started or did not end normally. */
int sys_run_program(const char* const argv[]);

/* Sends "AT+QGMR" on the modem's AT port and collects the answer (at most size - 1 bytes, NUL-terminated)
 * until the final "OK" or "ERROR" or timeoutMs. The bytes read (0 for none), -1 when the port cannot be
 * opened. Nothing keeps reading the port afterwards. */
int sys_modem_query_version(const char* port, char* answer, int size, int timeoutMs);
/* The modem code: the two characters after "EG95" in the answer, into code[3]. 0, or -1 when the answer
 * holds no "EG95" followed by two characters. */
int sys_modem_code(const char* answer, char code[3]);

/* The zone translation on a given database file (the public function uses SYS_ZONE_DB). */
int sys_translate_timezone_db(const char* dbPath, const char* timeZone, const char* zoneName, char* zoneFile,
                              int len);

/* 1 for a dotted IPv4 address of four decimal numbers 0 to 255, else 0. */
int sys_is_ipv4(const char* text);
/* A resolver line "nameserver <IPv4>": 1 with the address in dnsAddr (size bytes), else 0 (untouched). */
int sys_dns_from_line(const char* line, char* dnsAddr, int size);
/* A route line "default via <IPv4> ... dev <deviceName> ...": 1 with the gateway, else 0 (untouched). */
int sys_gateway_from_line(const char* line, const char* deviceName, char* gateway, int size);
