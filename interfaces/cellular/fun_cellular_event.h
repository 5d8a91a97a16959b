/* Timed one-shot events of the cellular module: everything that must happen later, again or off the modem
 * layer's report thread. At most one event of each type is pending; a handler that wants to run again queues
 * a new event of its own type. cellular_thread runs the due events every 100 ms (fun_cellular.cpp). */
#pragma once

#include <pthread.h>

typedef enum {
    EVENT_TYPE_RESET_MODEM = 0,
    EVENT_TYPE_UPDATE_CELLULAR_CONFIG = 1,
    EVENT_TYPE_GET_GPS_LOCATION = 2,
    EVENT_TYPE_PING_DETECT = 3,
    EVENT_TYPE_GET_CELLULAR_INFO = 4,
    EVENT_TYPE_START_QUECTEL_CM = 5,
    EVENT_TYPE_STOP_QUECTEL_CM = 6,
    EVENT_TYPE_WWAN0_CHECK = 7,
    EVENT_TYPE_WWAN0_IP_CHECK = 8,
    EVENT_TYPE_NOTIFY_NETWORK_REGISTERED = 9,
    EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER = 10,
    EVENT_TYPE_MQTT_CLIENT = 11,
    EVENT_TYPE_MQTT_CLIENT_TIMEOUT = 12,
    EVENT_TYPE_MQTT_OPEN_NETWORK = 13,
    EVENT_TYPE_MQTT_CLOSE_NETWORK = 14,
    EVENT_TYPE_MQTT_CONNECT = 15,
    EVENT_TYPE_MQTT_SUBSCIBE = 16,
    EVENT_TYPE_TEST_EVENT = 17,
    EVENT_TYPE_MAX = 18,
} EventType_E;

typedef void (*event_handler_t)(void);

/* Times are milliseconds of the monotonic clock (64 bits: no wrap in the device's life). */
typedef struct event {
    EventType_E event_type;
    event_handler_t handler;
    long long create_time;
    long long timeout_ms; /* due time */
    struct event* prev;
    struct event* next;
} event_t;

typedef struct event_list {
    event_t* head;
    event_t* tail;
    pthread_mutex_t lock;
} event_list_t;

/* The module's one list. */
extern event_list_t g_event_list;

/* The type's name as the log shows it; "EVENT_TYPE_UNKNOWN" for other values. */
const char* evt_convertEventTypeToString(int type);
/* A new event due timeout milliseconds from now; null when memory runs out (logged). */
event_t* evt_create_event(EventType_E type, event_handler_t handler, int timeout);
/* Takes the event; refused (and freed) while one of the same type is pending. Nothing for null arguments. */
void evt_event_list_add(event_list_t* list, event_t* newEvent);
/* Frees the pending events of that type. */
void evt_remove_event(event_list_t* list, EventType_E eventType);
void evt_remove_all_event(event_list_t* list);
/* Unlinks and returns the first event, in list order, that is due; null when none is. */
event_t* evt_get_next_expire_event(event_list_t* list);
void evt_init_event_list(event_list_t* list);
/* Runs every due event, one at a time, none under the list's lock. */
void process_timer_event(void);

/* Queues an event of that type with its handler, due in delayMs (create and add). */
void evt_queue(EventType_E type, event_handler_t handler, int delayMs);
/* 1 while an event of that type is pending. */
int evt_is_pending(event_list_t* list, EventType_E type);

/* The clock of the list, in milliseconds; tests put their own in (null puts the monotonic clock back). */
long long get_current_time_ms(void);
void evt_set_clock(long long (*clock)(void));
