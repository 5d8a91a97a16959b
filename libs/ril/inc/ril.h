/* The modem's radio layer: one AT-command client on the modem's AT port.
 *
 * Threads: a reader thread owns the port (lines, answers, unsolicited reports; it re-opens the port every
 * 500 ms after a hang-up) and a report thread calls the response callback, so the callback may call any
 * operation of the layer. Operations may be called from any thread: commands are sent one at a time, each
 * with its own time-out, and reports keep coming while a command waits for its answer.
 *
 * Reports: after ril_run, the current SIM state and, when registered, NETWORK_REGISTERED are reported once
 * (a modem that stays up while the system sleeps does not announce them again); afterwards only changes are
 * reported (a new cell with the same registration is none). A hang-up of the port is reported once as
 * MODEM_RESET. Before ril_run and after ril_uninit no report is delivered.
 *
 * After ril_uninit every operation fails at once (RIL_ERR_NOT_RUNNING; the state queries answer negative or
 * "unknown") without touching the port, which then belongs to whoever opens it next.
 *
 * Logging: lines go to the log callback with a level: 1 failure, 2 warning, 3 event, 4 debug (the AT traffic).
 * No line holds a PIN, a password or a user name given to the modem. */
#pragma once

#include "RilCommonTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RilLogCallback)(int level, const char* text);
typedef void (*RilResponseCallback)(RilResponseInfo* resp);

void ril_registerLogCallback(RilLogCallback callback);
/* Opens the AT port and prepares the modem's session. Negative on failure, 0 started, 1 already started.
 * The text selects nothing (pass ""). */
int ril_init(const char* config);
void ril_registerResponseCallback(RilResponseCallback callback);
/* Starts the reports, beginning with the current state; 0 when running. */
int ril_run(void);
int ril_run_debug_thread(void);
int ril_exit_debug_thread(void);
/* Asks the modem to hold its reports while no one reads the port. */
int ril_setUrcCache(int enable);
/* Stops the threads and releases the port; harmless when not initialised. */
int ril_uninit(void);

/* The radio's functionality (0 off, 1 on), negative when unknown. */
int ril_getCfunState(void);
int ril_setCfun(int fun);

RilSimState ril_getSimCardState(void);
/* Non-zero when a SIM is present. */
int ril_isSimInserted(void);
/* Offers the PIN (4 to 8 digits) to the SIM. RIL_ERR_CME when the SIM refuses it (reported as
 * PIN_INCORRECT). */
int ril_setPin(const char* pin, int length);
/* PIN attempts the SIM has left, negative when unknown. */
int ril_getPinRemainTimes(void);
/* Network scan mode: 0 automatic, 2 WCDMA only, 3 LTE only. */
int ril_setNetworkSelectType(int type);

int ril_getDefaultPdpContextId(void);
/* Stores the APN for the data context. Texts with a quote, a command separator (";" and, in the APN, ",")
 * or a control character are refused (RIL_ERR_INVALID) without sending anything. */
int ril_setApnInfo(int contextId, const ApnInfo* info);
/* The data context's IPv4 address (empty while it is inactive); 0 or negative. */
int ril_getDefaultPdpContextIpAddr(char* buffer, int size);

/* 1 when registered (home or roaming), 0 when not, negative when unknown. */
int ril_isNetworkRegistered(void);
/* The registration state of 3GPP TS 27.007 (1 home, 5 roaming, 0, 2, 3, 4 not registered), negative when
 * unknown. */
int ril_getNetworkRegState(void);

/* Identities and versions: NUL-terminated, empty when unknown; 0 or negative. */
int ril_getImei(char* buffer, int size);
int ril_getImsi(char* buffer, int size);
int ril_getIccid(char* buffer, int size);
int ril_getIsp(char* buffer, int size);
int ril_getModemVersion(char* buffer, int size);
int ril_getModemVersionDetail(char* buffer, int size);

int ril_getServingCellInfo(ServingCellInfo* info);

#ifdef __cplusplus
}
#endif
