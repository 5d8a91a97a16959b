/* Link arbitration: which network carries the traffic, and the one network-state callback. */
#pragma once

typedef enum { NET_DISCONNECT = 0, NET_CONNECT = 1, NET_SWITCH = 2, NET_REINIT = 3 } NET_STATE_E;
typedef void (*OnNetChange)(NET_STATE_E state);

/* One slot: the last registration wins. */
int fun_net_register_cb(OnNetChange netCb);
/* Non-zero when a usable network is up. */
int fun_net_is_ready(void);
