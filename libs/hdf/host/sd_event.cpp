/* Event subscriptions of the host framework. Only the SD card service sends events: while anyone is
 * subscribed, one thread looks at the simulated card every 100 ms and delivers what changed to every
 * subscriber, one event at a time, under the subscription lock (so ending a subscription waits for a
 * delivery in progress, but not for the thread's pause, which its wake-up ends). State is plain data without
 * destructors: the thread may still run while the process exits. */
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "av_log.h"
#include "av_wake.h"
#include "hdf_host.h"
#include "sd_host.h"

struct HdfSubscription {
    bool used;
    HdfServiceSubscriber* subscriber;
};

namespace {

const int kMaxSubscriptions = 4;
const unsigned int kLookIntervalMs = 100;

/* Order: g_threadLock before g_subLock. */
pthread_mutex_t g_threadLock = PTHREAD_MUTEX_INITIALIZER; /* start and stop of the watcher */
pthread_mutex_t g_subLock = PTHREAD_MUTEX_INITIALIZER;    /* the table; held while delivering */
HdfSubscription g_subs[kMaxSubscriptions];
pthread_t g_watcher;
bool g_watcherRunning; /* under g_threadLock */
std::atomic<bool> g_watcherStop{false};
AvWake g_watcherWake = AV_WAKE_NONE; /* under g_threadLock, raised to stop the watcher */

bool any_subscription(void)
{
    for (const HdfSubscription& s : g_subs)
        if (s.used) return true;
    return false;
}

void deliver(int event)
{
    pthread_mutex_lock(&g_subLock);
    for (HdfSubscription& s : g_subs)
        if (s.used) s.subscriber->onReceive(s.subscriber, event, nullptr, s.subscriber->priv);
    pthread_mutex_unlock(&g_subLock);
}

void* watch_card(void*)
{
    while (!g_watcherStop.load()) {
        int event = hdf_is_running() ? sd_host_next_event() : 0;
        if (event) {
            deliver(event);
            continue; /* a card swap has its second event ready at once */
        }
        av_wake_sleep(&g_watcherWake, kLookIntervalMs);
    }
    return nullptr;
}

}  // namespace

HdfSubscriptionHandle hdf_service_subscribe(const char* name, HdfServiceSubscriber* subscriber)
{
    if (!hdf_is_running() || !name || strcmp(name, SD_SERVICE_NAME) != 0 || !subscriber || !subscriber->onReceive)
        return nullptr;
    pthread_mutex_lock(&g_threadLock);
    HdfSubscription* slot = nullptr;
    pthread_mutex_lock(&g_subLock);
    for (HdfSubscription& s : g_subs) {
        if (!s.used) {
            s.used = true;
            s.subscriber = subscriber;
            slot = &s;
            break;
        }
    }
    pthread_mutex_unlock(&g_subLock);
    if (slot && !g_watcherRunning) {
        sd_host_next_event(); /* takes in the card as it is now: no event for it */
        g_watcherStop = false;
        if (av_wake_fd(&g_watcherWake) < 0) av_wake_init(&g_watcherWake);
        av_wake_clear(&g_watcherWake);
        if (pthread_create(&g_watcher, nullptr, watch_card, nullptr) == 0) {
            g_watcherRunning = true;
        } else {
            log_error("[hdf] cannot start the SD card watcher");
            pthread_mutex_lock(&g_subLock);
            slot->used = false;
            pthread_mutex_unlock(&g_subLock);
            slot = nullptr;
        }
    }
    pthread_mutex_unlock(&g_threadLock);
    if (slot && subscriber->onConnect) subscriber->onConnect(subscriber, subscriber->priv);
    return slot;
}

int hdf_service_unsubscribe(HdfSubscriptionHandle handle)
{
    if (!handle || handle < g_subs || handle >= g_subs + kMaxSubscriptions) return -1;
    pthread_mutex_lock(&g_threadLock);
    if (g_watcherRunning && pthread_equal(pthread_self(), g_watcher)) {
        pthread_mutex_unlock(&g_threadLock);
        return -1; /* from inside a callback */
    }
    pthread_mutex_lock(&g_subLock);
    bool was = handle->used;
    handle->used = false;
    handle->subscriber = nullptr;
    bool last = !any_subscription();
    pthread_mutex_unlock(&g_subLock);
    if (last && g_watcherRunning) {
        g_watcherStop = true;
        av_wake_raise(&g_watcherWake);
        pthread_join(g_watcher, nullptr);
        g_watcherRunning = false;
    }
    pthread_mutex_unlock(&g_threadLock);
    return was ? 0 : -1;
}
