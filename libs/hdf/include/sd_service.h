/* The SD card driver service "sd_service": mounts the card at /mnt/mmc, formats it, prepares it for removal,
 * reports its size and state, and sends an event to its subscribers when a card is inserted or removed.
 * Operations answer 0 on success and -1 on failure (framework stopped, no card, card not usable); the two
 * state queries answer 1 or 0. Sizes are in bytes. */
#pragma once

#include <stdint.h>

#define SD_SERVICE_NAME "sd_service"
#define SD_MOUNT_POINT "/mnt/mmc"

/* Event ids sent to subscribers. */
enum { SD_EVENT_INSERTED = 1, SD_EVENT_REMOVED = 2 };

/* Generic part every driver service record starts with; the host board's services leave it empty. */
typedef struct HdfIoService {
    int (*dispatch)(int cmd, void* data, int size);
} HdfIoService;

typedef struct ISdDriverService {
    HdfIoService ioService;
    int (*sd_size)(uint64_t* capacity, uint64_t* free);
    int (*sd_mount)(void);
    int (*sd_umount)(void);
    int (*sd_format)(void); /* the card must not be mounted */
    int (*sd_remove)(void); /* unmounts; the card then counts as removed and a removal event follows */
    int (*sd_is_mounted)(void);
    int (*sd_is_removed)(void);
} ISdDriverService;

/* ---- Event subscription of the framework ---------------------------------------------------------------
 * Events are delivered on the framework's own thread, one at a time, in the order they happen. */

struct HdfServiceSubscriber;
typedef int (*HdfOnConnect)(struct HdfServiceSubscriber* subscriber, void* priv);
typedef int (*HdfOnReceive)(struct HdfServiceSubscriber* subscriber, int id, void* data, void* priv);

typedef struct HdfServiceSubscriber {
    HdfOnConnect onConnect; /* may be null */
    HdfOnReceive onReceive;
    void* priv; /* handed back to the callbacks */
} HdfServiceSubscriber;

typedef struct HdfSubscription* HdfSubscriptionHandle;

/* Subscribes to the named service's events; the record must outlive the subscription. A handle, or null
 * when the framework is not running, the service sends no events, or the subscriber is incomplete. */
HdfSubscriptionHandle hdf_service_subscribe(const char* name, HdfServiceSubscriber* subscriber);
/* Ends the subscription; waits for a callback of it that is running. Not to be called from a callback.
 * 0, -1 for an unknown handle. */
int hdf_service_unsubscribe(HdfSubscriptionHandle handle);
