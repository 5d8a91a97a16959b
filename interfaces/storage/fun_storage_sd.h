/* SD card client: the system's side of the board's "sd_service". Forwards the service's operations and
 * hands its insertion (flag 1) and removal (flag 2) events to the registered listeners, which run on the
 * service's event thread under the listener lock: no caller may hold a lock that a listener takes (the
 * picture index lock) while adding or removing a listener. */
#pragma once

#include "av_base.h"

typedef void (*sd_listener_cb)(int flag, void* priv);

/* 0, or -1 when the service's events cannot be subscribed (the other calls then answer -1 or false). */
int fun_sd_init(void);
/* Stops the events (waiting for listeners that run), drops the listeners, unmounts the card. 0. */
int fun_sd_deinit(void);

/* Each answers -1 (the queries: false) when the service or its operation is missing. */
AV_S32 fun_sd_mount(void);
AV_S32 fun_sd_umount(void);
AV_S32 fun_sd_format(void);
AV_S32 fun_sd_remove(void);
AV_BOOL fun_sd_is_mounted(void);
AV_BOOL fun_sd_is_removed(void);
/* Bytes. */
AV_S32 fun_sd_size(AV_U64* capacity, AV_U64* free);

/* 0, -1 before fun_sd_init or for a null callback. */
int fun_sd_add_listener(sd_listener_cb cb);
/* Removes every listener with that callback; waits for a listener that runs. 0, -1 before fun_sd_init. */
int fun_sd_remove_listener(sd_listener_cb cb);
