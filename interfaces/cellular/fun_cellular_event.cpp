/* The cellular module's event list (see fun_cellular_event.h). The list holds at most one event per type,
 * in insertion order; every operation takes the list's mutex for its whole length and no handler runs under
 * it. Events use the system allocator. */
#include "fun_cellular_event.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "av_log.h"

// Keeps timed work in a doubly linked list and runs it on whichever thread calls
// process_timer_event. evt_queue stamps an event with an absolute deadline and hands it to the
// list; process_timer_event unlinks due events one by one, calls their handlers and frees them.
// The mutex is initialised statically, so the list can be used before evt_init_event_list, which
// merely empties it.
event_list_t g_event_list = {nullptr, nullptr, PTHREAD_MUTEX_INITIALIZER};

namespace {

// Null selects the monotonic clock, which does not jump when the wall time is set.
std::atomic<long long (*)(void)> g_clock{nullptr};

// Indexed by the type's value, so the order has to follow EventType_E.
const char* const kEventNames[EVENT_TYPE_MAX] = {
    "EVENT_TYPE_RESET_MODEM",
    "EVENT_TYPE_UPDATE_CELLULAR_CONFIG",
    "EVENT_TYPE_GET_GPS_LOCATION",
    "EVENT_TYPE_PING_DETECT",
    "EVENT_TYPE_GET_CELLULAR_INFO",
    "EVENT_TYPE_START_QUECTEL_CM",
    "EVENT_TYPE_STOP_QUECTEL_CM",
    "EVENT_TYPE_WWAN0_CHECK",
    "EVENT_TYPE_WWAN0_IP_CHECK",
    "EVENT_TYPE_NOTIFY_NETWORK_REGISTERED",
    "EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER",
    "EVENT_TYPE_MQTT_CLIENT",
    "EVENT_TYPE_MQTT_CLIENT_TIMEOUT",
    "EVENT_TYPE_MQTT_OPEN_NETWORK",
    "EVENT_TYPE_MQTT_CLOSE_NETWORK",
    "EVENT_TYPE_MQTT_CONNECT",
    "EVENT_TYPE_MQTT_SUBSCIBE",
    "EVENT_TYPE_TEST_EVENT",
};

struct ListGuard {
    explicit ListGuard(event_list_t* list) : m(&list->lock) { pthread_mutex_lock(m); }
    ~ListGuard() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

// The caller must hold the list's lock, and owns the event afterwards.
void unlink_event(event_list_t* list, event_t* e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        list->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        list->tail = e->prev;
    e->prev = e->next = nullptr;
}

}  // namespace

long long get_current_time_ms(void)
{
    long long (*clock)(void) = g_clock.load();
    if (clock) return clock();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms. The cast comes first so that the product cannot
    // overflow a 32-bit time_t.
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void evt_set_clock(long long (*clock)(void)) { g_clock = clock; }

const char* evt_convertEventTypeToString(int type)
{
    return type >= 0 && type < EVENT_TYPE_MAX ? kEventNames[type] : "EVENT_TYPE_UNKNOWN";
}

event_t* evt_create_event(EventType_E type, event_handler_t handler, int timeout)
{
    event_t* e = (event_t*)calloc(1, sizeof(event_t));
    if (!e) {
        log_error("evt_create_event (%s)  failed, no memory... ", evt_convertEventTypeToString(type));
        return nullptr;
    }
    e->event_type = type;
    e->handler = handler;
    e->create_time = get_current_time_ms();
    e->timeout_ms = get_current_time_ms() + timeout;
    return e;
}

void evt_event_list_add(event_list_t* list, event_t* newEvent)
{
    if (!list || !newEvent) {
        // The list takes ownership in every case, so callers must not touch the event after this
        // call.
        free(newEvent);
        return;
    }
    log_debug("add event eventType = %s ", evt_convertEventTypeToString(newEvent->event_type));
    ListGuard guard(list);
    for (event_t* e = list->head; e; e = e->next) {
        if (e->event_type == newEvent->event_type) {
            log_info("event has been exist before, eventType = %s ",
                     evt_convertEventTypeToString(newEvent->event_type));
            // The older event keeps its deadline and handler: a ping due in 10 s stays so even if
            // another is queued with delay 0.
            free(newEvent);
            return;
        }
    }
    newEvent->prev = list->tail;
    newEvent->next = nullptr;
    if (list->tail)
        list->tail->next = newEvent;
    else
        list->head = newEvent;
    list->tail = newEvent;
}

void evt_remove_event(event_list_t* list, EventType_E eventType)
{
    if (!list) return;
    ListGuard guard(list);
    event_t* e = list->head;
    while (e) {
        // Read before the free, as e is gone afterwards.
        event_t* next = e->next;
        if (e->event_type == eventType) {
            unlink_event(list, e);
            free(e);
        }
        e = next;
    }
}

void evt_remove_all_event(event_list_t* list)
{
    if (!list) return;
    ListGuard guard(list);
    event_t* e = list->head;
    while (e) {
        event_t* next = e->next;
        free(e);
        e = next;
    }
    list->head = list->tail = nullptr;
}

event_t* evt_get_next_expire_event(event_list_t* list)
{
    if (!list) return nullptr;
    ListGuard guard(list);
    for (event_t* e = list->head; e; e = e->next) {
        // The first due event in insertion order wins, not the one longest overdue. A deadline of
        // 7000 is due at 7000 exactly.
        if (e->timeout_ms <= get_current_time_ms()) {
            unlink_event(list, e);
            return e;
        }
    }
    return nullptr;
}

void evt_init_event_list(event_list_t* list)
{
    if (!list) return;
    // Takes no lock here, because evt_remove_all_event locks the same non-recursive mutex.
    evt_remove_all_event(list);
}

int evt_is_pending(event_list_t* list, EventType_E type)
{
    if (!list) return 0;
    // An event whose handler is running has already been unlinked and does not count as pending.
    ListGuard guard(list);
    for (event_t* e = list->head; e; e = e->next)
        if (e->event_type == type) return 1;
    return 0;
}

void evt_queue(EventType_E type, event_handler_t handler, int delayMs)
{
    event_t* e = evt_create_event(type, handler, delayMs);
    if (e) evt_event_list_add(&g_event_list, e);
}

void process_timer_event(void)
{
    for (;;) {
        event_t* e = evt_get_next_expire_event(&g_event_list);
        if (!e) return;
        log_debug("process_timeout_event = %s ", evt_convertEventTypeToString(e->event_type));
        // The event is off the list and the lock released, so a handler may queue its own type
        // again. With delay 0 it would run again within this same call.
        if (e->handler) e->handler();
        free(e);
    }
}
