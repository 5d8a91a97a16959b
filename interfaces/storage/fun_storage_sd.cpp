/* SD card client: binds the board's "sd_service", subscribes to its events and passes them to the
 * listeners. The listener lock guards the list and is held while listeners run, so removing a listener
 * waits for it to finish. The subscription ends before the lock goes away at deinit. */
#include "fun_storage_sd.h"

#include <string.h>

#include "av_dlist.h"
#include "av_log.h"
#include "av_mem.h"
#include "av_thread.h"
#include "fun_log.h"
#include "hdf.h"
#include "sd_service.h"

namespace {

// One heap node per registration, made by fun_sd_add_listener and freed on removal or at deinit.
// The embedded link is what the list holds; AV_DLIST_ENTRY gets from it back to the node.
typedef struct {
    AvDList list;
    sd_listener_cb cb;
} SdListener;

// bInit and lockReady differ after a failed subscription: lockReady stays true, so listeners can
// still be added and removed, while bInit stays false and nothing is delivered.
typedef struct {
    AV_BOOL bInit;
    const ISdDriverService* sdService;
    HdfSubscriptionHandle subscriber;
    AvDList listenerList;
    AvMutex listenerMutex;
    bool lockReady; /* listenerMutex and listenerList are initialised */
} SdInfo;

SdInfo g_sdinfo;

char g_sdPriv[] = "sd card";

int on_dev_event_received(HdfServiceSubscriber* subscriber, int id, void* data, void* priv);

HdfServiceSubscriber g_sdSubscriber = {nullptr, on_dev_event_received, g_sdPriv};

// Hands id and data to the listeners as their flag and priv; the subscriber's own priv is not
// used. A listener must not add or remove listeners: its thread already holds listenerMutex, and
// the loop still needs the current node after the callback returns.
int on_dev_event_received(HdfServiceSubscriber* subscriber, int id, void* data, void* priv)
{
    SdInfo& info = g_sdinfo;
    MUTEX_LOCK(&info.listenerMutex);
    if (info.bInit) {
        AvDList* pos;
        AV_DLIST_FOR_EACH(pos, &info.listenerList)
        {
            SdListener* listener = AV_DLIST_ENTRY(pos, SdListener, list);
            listener->cb(id, data);
        }
    }
    MUTEX_UNLOCK(&info.listenerMutex);
    return 0;
}

const ISdDriverService* service(void) { return g_sdinfo.sdService; }

}  // namespace

int fun_sd_init(void)
{
    SdInfo& info = g_sdinfo;
    // A repeated call reports the first outcome again without retrying; only fun_sd_deinit, by
    // clearing lockReady, lets a new attempt through.
    if (info.lockReady) return info.bInit ? 0 : -1;
    info.bInit = AV_FALSE;
    info.sdService = static_cast<const ISdDriverService*>(hdf_service_bind(SD_SERVICE_NAME));
    info.subscriber = nullptr;
    if (!info.sdService) log_error("SD card service have not registered");
    // The lock and the list must be ready before subscribing, since the callback uses both and may
    // run on the event thread at once.
    MUTEX_INIT(&info.listenerMutex);
    av_dlist_init(&info.listenerList);
    info.lockReady = true;
    HdfSubscriptionHandle handle = hdf_service_subscribe(SD_SERVICE_NAME, &g_sdSubscriber);
    if (!handle) {
        log_error("sd_service subscribe failed");
        return -1;
    }
    MUTEX_LOCK(&info.listenerMutex);
    info.subscriber = handle;
    info.bInit = AV_TRUE;
    MUTEX_UNLOCK(&info.listenerMutex);
    return 0;
}

int fun_sd_deinit(void)
{
    SdInfo& info = g_sdinfo;
    if (!info.lockReady) return 0;
    // After this block a new delivery finds bInit false and calls nobody. The lock is released
    // before unsubscribing because that waits for a delivery in progress, which may itself be
    // waiting for this lock.
    MUTEX_LOCK(&info.listenerMutex);
    info.bInit = AV_FALSE;
    MUTEX_UNLOCK(&info.listenerMutex);
    /* Waits for a delivery in progress; no event arrives afterwards. */
    if (info.subscriber) hdf_service_unsubscribe(info.subscriber);
    info.subscriber = nullptr;
    // Needs sdService, so that pointer is cleared only at the end. A failed unmount does not
    // change the result.
    fun_sd_umount();
    MUTEX_LOCK(&info.listenerMutex);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &info.listenerList)
    {
        av_dlist_del(pos);
        MEM_FREE(AV_DLIST_ENTRY(pos, SdListener, list));
    }
    MUTEX_UNLOCK(&info.listenerMutex);
    info.lockReady = false;
    MUTEX_DESTROY(&info.listenerMutex);
    info.sdService = nullptr;
    return 0;
}

AV_S32 fun_sd_mount(void)
{
    const ISdDriverService* sd = service();
    // A logged -1 can also mean that the service or its operation is missing.
    int ret = sd && sd->sd_mount ? sd->sd_mount() : -1;
    log_info(LOG_COLOR_CYAN "mount /mnt/mmc ret=%d" LOG_COLOR_RESET, ret);
    fun_log_record(MAIN_OP, SUB_ALL, "mount /mnt/mmc ret=%d", ret);
    return ret;
}

AV_S32 fun_sd_umount(void)
{
    const ISdDriverService* sd = service();
    return sd && sd->sd_umount ? sd->sd_umount() : -1;
}

AV_S32 fun_sd_format(void)
{
    const ISdDriverService* sd = service();
    int ret = sd && sd->sd_format ? sd->sd_format() : -1;
    log_info(LOG_COLOR_CYAN "sd_format ret=%d" LOG_COLOR_RESET, ret);
    fun_log_record(MAIN_OP, SUB_ALL, "sd_format ret=%d", ret);
    return ret;
}

AV_S32 fun_sd_remove(void)
{
    const ISdDriverService* sd = service();
    return sd && sd->sd_remove ? sd->sd_remove() : -1;
}

AV_BOOL fun_sd_is_mounted(void)
{
    const ISdDriverService* sd = service();
    return sd && sd->sd_is_mounted && sd->sd_is_mounted() ? AV_TRUE : AV_FALSE;
}

// False does not prove a card is present: without the service, this and fun_sd_is_mounted both
// answer false.
AV_BOOL fun_sd_is_removed(void)
{
    const ISdDriverService* sd = service();
    return sd && sd->sd_is_removed && sd->sd_is_removed() ? AV_TRUE : AV_FALSE;
}

AV_S32 fun_sd_size(AV_U64* capacity, AV_U64* free)
{
    const ISdDriverService* sd = service();
    // Without the service neither output is written, so check the result before reading them.
    return sd && sd->sd_size ? sd->sd_size(capacity, free) : -1;
}

// Duplicates are not refused: a callback added twice runs twice for each event.
int fun_sd_add_listener(sd_listener_cb cb)
{
    SdInfo& info = g_sdinfo;
    if (!info.lockReady || !cb) return -1;
    SdListener* listener = static_cast<SdListener*>(MEM_CALLOC(sizeof(SdListener)));
    if (!listener) return -1;
    listener->cb = cb;
    MUTEX_LOCK(&info.listenerMutex);
    av_dlist_add_tail(&info.listenerList, &listener->list);
    MUTEX_UNLOCK(&info.listenerMutex);
    return 0;
}

int fun_sd_remove_listener(sd_listener_cb cb)
{
    SdInfo& info = g_sdinfo;
    if (!info.lockReady) return -1;
    MUTEX_LOCK(&info.listenerMutex);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &info.listenerList)
    {
        SdListener* listener = AV_DLIST_ENTRY(pos, SdListener, list);
        // The scan goes on after a match: removing A from A, B, A leaves B. No match still returns
        // 0.
        if (listener->cb != cb) continue;
        av_dlist_del(pos);
        MEM_FREE(listener);
    }
    MUTEX_UNLOCK(&info.listenerMutex);
    return 0;
}
