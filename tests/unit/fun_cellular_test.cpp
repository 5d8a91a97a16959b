/* The LTE modem service without a modem: its event list (one pending event per type, due order, handlers
 * that queue again), the reactions to the modem's reports, the scan-mode mapping and the reading of ping's
 * statistics. The radio layer is not running, so its calls fail at once. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "av_system.h"
#include "fun_cellular_event.h"
#include "fun_cellular_internal.h"

namespace {

// Runs the event list on a clock that moves when a test changes g_now: a test queues handlers,
// advances the time, calls process_timer_event and reads from g_ran which handlers ran and in what
// order. The report tests build on the same fixture, pass modem reports to ril_urc_callback and
// compare the queued events and listener calls without running a timer pass. The remaining tests
// check plain functions against tables and need no fixture. The clock, the event list and the
// recording vectors are globals, so SetUp must reset them before anything is queued.
long long g_now = 1000;
long long fake_clock(void) { return g_now; }
std::vector<std::string> g_ran;

void ran_ping(void) { g_ran.push_back("ping"); }
void ran_info(void) { g_ran.push_back("info"); }
/* Queues itself again at once, three runs in all. */
void ran_again(void)
{
    g_ran.push_back("again");
    // The run is recorded before it is counted, so the third run sees a count of 3 and stops
    // queuing.
    if (std::count(g_ran.begin(), g_ran.end(), "again") < 3) evt_queue(EVENT_TYPE_TEST_EVENT, ran_again, 0);
}

std::vector<EventType_E> pending(void)
{
    std::vector<EventType_E> out;
    // The list is copied out under its lock, so the comparisons in the tests work on a snapshot
    // and never hold the lock.
    pthread_mutex_lock(&g_event_list.lock);
    for (event_t* e = g_event_list.head; e; e = e->next) out.push_back(e->event_type);
    pthread_mutex_unlock(&g_event_list.lock);
    return out;
}

class CellularEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        // The clock must be in place before the first evt_queue, because the due time is worked
        // out from it at that moment: delay 5000 at time 1000 gives 6000.
        evt_set_clock(fake_clock);
        evt_init_event_list(&g_event_list);
        g_ran.clear();
    }
    void TearDown() override
    {
        // Emptying the list keeps an event with a fake due time from outliving its test.
        evt_remove_all_event(&g_event_list);
        evt_set_clock(nullptr);
    }
};

TEST_F(CellularEvents, NamesAsTheLogShowsThem)
{
    // The position in this array is the enum value, so reordering the enum makes the comparison
    // fail. A type added at the end without a name leaves a null entry, which fails as well.
    const char* names[EVENT_TYPE_MAX] = {
        "EVENT_TYPE_RESET_MODEM", "EVENT_TYPE_UPDATE_CELLULAR_CONFIG", "EVENT_TYPE_GET_GPS_LOCATION",
        "EVENT_TYPE_PING_DETECT", "EVENT_TYPE_GET_CELLULAR_INFO", "EVENT_TYPE_START_QUECTEL_CM",
        "EVENT_TYPE_STOP_QUECTEL_CM", "EVENT_TYPE_WWAN0_CHECK", "EVENT_TYPE_WWAN0_IP_CHECK",
        "EVENT_TYPE_NOTIFY_NETWORK_REGISTERED", "EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER", "EVENT_TYPE_MQTT_CLIENT",
        "EVENT_TYPE_MQTT_CLIENT_TIMEOUT", "EVENT_TYPE_MQTT_OPEN_NETWORK", "EVENT_TYPE_MQTT_CLOSE_NETWORK",
        "EVENT_TYPE_MQTT_CONNECT", "EVENT_TYPE_MQTT_SUBSCIBE", "EVENT_TYPE_TEST_EVENT",
    };
    for (int i = 0; i < EVENT_TYPE_MAX; i++) EXPECT_STREQ(evt_convertEventTypeToString(i), names[i]);
    // One past the end and one below the start must both give the fallback text instead of
    // indexing outside the names.
    EXPECT_STREQ(evt_convertEventTypeToString(EVENT_TYPE_MAX), "EVENT_TYPE_UNKNOWN");
    EXPECT_STREQ(evt_convertEventTypeToString(-1), "EVENT_TYPE_UNKNOWN");
}

TEST_F(CellularEvents, ASecondEventOfAPendingTypeIsRefusedAndTheFirstKeepsItsTime)
{
    evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 5000);
    g_now += 1000;
    // Had this been accepted, the event would be due at 2000 + 100 = 2100; the first one keeps
    // 1000 + 5000 = 6000.
    evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 100);
    EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_PING_DETECT}));
    EXPECT_EQ(g_event_list.head->timeout_ms, 6000);
    g_now = 5999;
    process_timer_event();
    EXPECT_TRUE(g_ran.empty());
    // An event is due when the clock equals its time: 5999 runs nothing, 6000 runs it.
    g_now = 6000;
    process_timer_event();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"ping"}));
    EXPECT_EQ(g_event_list.head, nullptr);
    // Removing the last event must clear both ends of the list, not just the head.
    EXPECT_EQ(g_event_list.tail, nullptr);
}

TEST_F(CellularEvents, AShorterDelayQueuedLaterRunsFirst)
{
    evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 2000);
    evt_queue(EVENT_TYPE_GET_CELLULAR_INFO, ran_info, 100);
    // At 1100 the second event is due while the first waits until 3000, so an event that is not
    // yet due must not hold up those behind it.
    g_now += 100;
    process_timer_event();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"info"}));
    g_now += 2000;
    process_timer_event();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"info", "ping"}));
}

TEST_F(CellularEvents, DueEventsRunInInsertionOrderAndAHandlerQueuingItselfAtZeroRunsInTheSamePass)
{
    evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 300);
    evt_queue(EVENT_TYPE_TEST_EVENT, ran_again, 0);
    evt_queue(EVENT_TYPE_GET_CELLULAR_INFO, ran_info, 200);
    // At 1300 the three events are due at 1300, 1000 and 1200, yet they run in the order they were
    // queued. ran_again puts itself behind ran_info with delay 0, so the pass must also pick up
    // events added while it runs; that gives ping, again, info, again, again.
    g_now += 300;
    process_timer_event();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"ping", "again", "info", "again", "again"}));
    EXPECT_TRUE(pending().empty());
}

TEST_F(CellularEvents, RemovingAnAbsentTypeDoesNothingAndTheOnlyOneEmptiesTheList)
{
    evt_queue(EVENT_TYPE_WWAN0_CHECK, ran_ping, 10);
    // The type is not pending, so the list must stay as it was.
    evt_remove_event(&g_event_list, EVENT_TYPE_PING_DETECT);
    EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_WWAN0_CHECK}));
    evt_remove_event(&g_event_list, EVENT_TYPE_WWAN0_CHECK);
    EXPECT_EQ(g_event_list.head, nullptr);
    EXPECT_EQ(g_event_list.tail, nullptr);
    evt_queue(EVENT_TYPE_WWAN0_CHECK, ran_ping, 10);
    evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 10);
    evt_queue(EVENT_TYPE_WWAN0_IP_CHECK, ran_ping, 10);
    evt_remove_event(&g_event_list, EVENT_TYPE_PING_DETECT);
    EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_WWAN0_CHECK, EVENT_TYPE_WWAN0_IP_CHECK}));
    // Taking out the middle event must join its neighbours in both directions; pending() follows
    // next alone, so the back link is checked here.
    EXPECT_EQ(g_event_list.tail->prev, g_event_list.head);
    evt_remove_all_event(&g_event_list);
    EXPECT_TRUE(pending().empty());
    g_now += 100;
    process_timer_event();
    // The clock is well past the former due times, so an event that survived the removal would
    // have run.
    EXPECT_TRUE(g_ran.empty());
}

/* ---- Reports ------------------------------------------------------------------------------------------- */

std::vector<int> g_heard;
void listener(uint8_t isConnect) { g_heard.push_back(isConnect); }

// Adds the modem side to the event fixture: cellular enabled, no network yet and a recording
// listener, so that a reaction is visible either as a queued event or as a listener call.
class CellularReports : public CellularEvents {
protected:
    void SetUp() override
    {
        // The base fixture goes first because it initialises the list and the clock that the
        // reports depend on.
        CellularEvents::SetUp();
        g_heard.clear();
        CellularInfo info;
        memset(&info, 0, sizeof info);
        info.enable = 1;
        cellular_set_settings(&info);
        g_cellularConfig.connectStateCallback = listener;
        g_cellularConfig.isNetworkRegistered = 0;
    }
    void TearDown() override
    {
        g_cellularConfig.connectStateCallback = nullptr;
        CellularEvents::TearDown();
    }
    static void report(RilResponseType type, int code = 0)
    {
        // The caller keeps ownership: the report is freed as soon as ril_urc_callback returns, so
        // the callback may neither free it nor keep the pointer.
        RilResponseInfo* r = new RilResponseInfo();
        r->type = type;
        r->resultCode = code;
        ril_urc_callback(r);
        delete r;
    }
};

TEST_F(CellularReports, RegistrationQueuesTheDialUpTheChannelsAndTheNotice)
{
    report(RIL_URC_RESP_TYPE_NETWORK_REGISTERED);
    EXPECT_EQ(g_cellularConfig.isNetworkRegistered, 1);
    EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_START_QUECTEL_CM, EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER,
                                                   EVENT_TYPE_MQTT_CLIENT, EVENT_TYPE_NOTIFY_NETWORK_REGISTERED}));
    // The notice is due 500 ms after the report, at 1500 on the fake clock.
    EXPECT_EQ(g_event_list.tail->timeout_ms, g_now + 500);
    EXPECT_TRUE(g_heard.empty()) << "the listener hears it from the event, half a second later";
}

TEST_F(CellularReports, RegistrationWithCellularDisabledStartsNoDialUp)
{
    CellularInfo info;
    // A zeroed CellularInfo means enable is 0. With the listener removed too, both the dial-up and
    // the notice drop out, while the wake-up server and the MQTT client are still queued.
    memset(&info, 0, sizeof info);
    cellular_set_settings(&info);
    g_cellularConfig.connectStateCallback = nullptr;
    report(RIL_URC_RESP_TYPE_NETWORK_REGISTERED);
    EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER, EVENT_TYPE_MQTT_CLIENT}));
}

TEST_F(CellularReports, LosingTheNetworkOrTheSimStopsTheDialUpAndTellsTheListener)
{
    for (RilResponseType type : {RIL_URC_RESP_TYPE_NETWORK_DEREGISTERED, RIL_URC_RESP_TYPE_CPIN_NOT_READY}) {
        // The first round leaves a stop event pending; without this the second round would not
        // start from an empty list.
        evt_remove_all_event(&g_event_list);
        report(RIL_URC_RESP_TYPE_NETWORK_REGISTERED);
        // These two checks make sense only with a connection, so losing the network has to cancel
        // them along with the events queued by the registration.
        evt_queue(EVENT_TYPE_PING_DETECT, ran_ping, 5000);
        evt_queue(EVENT_TYPE_WWAN0_IP_CHECK, ran_ping, 5000);
        report(type);
        EXPECT_EQ(g_cellularConfig.isNetworkRegistered, 0);
        EXPECT_EQ(pending(), (std::vector<EventType_E>{EVENT_TYPE_STOP_QUECTEL_CM})) << type;
    }
    // One 0 arrives per loss, straight from the callback. No 1 appears because the delayed
    // registration notice is cancelled before any timer pass.
    EXPECT_EQ(g_heard, (std::vector<int>{0, 0}));
}

TEST_F(CellularReports, OtherReportsTable)
{
    struct Case {
        RilResponseType type;
        int code;
        std::vector<EventType_E> events;
        std::vector<int> heard;
    };
    // A row with empty lists means the report must cause no reaction here. CFUN_OFF tells the
    // listener at once and queues nothing, and the last row passes a bare number as the type.
    const Case cases[] = {
        {RIL_URC_RESP_TYPE_MODEM_RESET, 0, {EVENT_TYPE_RESET_MODEM}, {}},
        {RIL_URC_RESP_TYPE_CFUN_OFF, 0, {}, {0}},
        {RIL_URC_RESP_TYPE_PIN_INCORRECT, 16, {}, {}},
        {RIL_URC_RESP_TYPE_TCP_SOCKET_CREATE_FAILED, 0, {EVENT_TYPE_CREATE_TCP_WAKE_UP_SERVER}, {}},
        {RIL_URC_RESP_TYPE_MQTT_CONN_STATE_CHANGE, 3, {EVENT_TYPE_MQTT_CLOSE_NETWORK}, {}},
        {RIL_URC_RESP_TYPE_CALL_STATE_CHANGE, 2, {}, {}},
        {RIL_URC_RESP_TYPE_CPUK_REQUIRED, 0, {}, {}},
        {(RilResponseType)12, 0, {}, {}},
    };
    for (const Case& c : cases) {
        // Events and listener calls are cleared per row, as a pending type left over from an
        // earlier row would block the next event of that type.
        evt_remove_all_event(&g_event_list);
        g_heard.clear();
        report(c.type, c.code);
        EXPECT_EQ(pending(), c.events) << c.type;
        EXPECT_EQ(g_heard, c.heard) << c.type;
    }
    auto* r = new RilResponseInfo();
    r->type = RIL_URC_RESP_TYPE_MODEM_RESET;
    // The type is already pending with another handler, so the event queued for the report must be
    // refused and the count stay at 1.
    evt_queue(EVENT_TYPE_RESET_MODEM, ran_ping, 0);
    ril_urc_callback(r);
    EXPECT_EQ(pending().size(), 1u) << "a burst of restarts is one pending reaction";
    delete r;
    // There is no assertion to make: a null report merely has to return without a crash.
    ril_urc_callback(nullptr);
}

/* ---- Pure parts -------------------------------------------------------------------------------------------- */

TEST(CellularScanMode, SettingsToModemTable)
{
    // Each pair is a setting and the expected modem value: 1 becomes 3, 2 stays 2, and the other
    // inputs, including the out-of-range 5 and -1, fall back to 0.
    const int cases[][2] = {{0, 0}, {1, 3}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(convertNetworkType(c[0]), c[1]) << c[0];
}

TEST(CellularPing, StatisticsLineTable)
{
    struct Case {
        const char* line;
        int ok;
        long tx, rx;
    };
    // The numbers are taken together or not at all: "1 packets transmitted, lots received" leaves
    // tx at -1 although its first number is readable. Extra fields such as "+1 errors" do not
    // disturb the result.
    const Case cases[] = {
        {"1 packets transmitted, 1 received, 0% packet loss, time 0ms\n", 1, 1, 1},
        {"1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n", 1, 1, 0},
        {"3 packets transmitted, 2 received, +1 duplicates, 33% packet loss\n", 1, 3, 2},
        {"0 packets transmitted, 0 received\n", 1, 0, 0},
        {"64 bytes from 10.64.0.1: icmp_seq=1 ttl=64 time=0.086 ms\n", 0, -1, -1},
        {"x packets transmitted, 1 received\n", 0, -1, -1},
        {"1 packets transmitted, lots received\n", 0, -1, -1},
        {"", 0, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting at -1 tells "left untouched" apart from a parsed 0.
        long tx = -1, rx = -1;
        EXPECT_EQ(cellular_ping_statistics(c.line, &tx, &rx), c.ok) << c.line;
        EXPECT_EQ(tx, c.tx) << c.line;
        EXPECT_EQ(rx, c.rx) << c.line;
    }
}

TEST(CellularPing, OnlyHostNamesAndAddressesAreEverPinged)
{
    const char* good[] = {"10.64.0.1", "ping.example.com", "a-b.c", "8.8.8.8"};
    // A leading dash would be taken as an option by ping, and the others hold characters a shell
    // would act on or split at. A dash inside a name stays allowed, as "a-b.c" above shows.
    const char* bad[] = {"", "-c", "-f10.64.0.1", "a;b", "a b", "$(x)", "a`b`", "a|b", "10.64.0.1\n", "a&&b"};
    for (const char* h : good) EXPECT_EQ(av_shell_safe_host(h), 1) << h;
    for (const char* h : bad) {
        EXPECT_EQ(av_shell_safe_host(h), 0) << "\"" << h << "\"";
        // The same hosts go to icmp_detect as well, to show that it refuses them itself and does
        // not depend on its caller having checked.
        EXPECT_EQ(icmp_detect("wwan0", h, 5), -1) << "\"" << h << "\"";
    }
    EXPECT_EQ(av_shell_safe_host(std::string(254, 'a').c_str()), 0) << "longer than a host name";
    // The host is acceptable here, so the refusal must come from the interface name.
    EXPECT_EQ(icmp_detect("eth0;x", "10.64.0.1", 5), -1) << "the interface is fixed";
    // 67 and 65536 lie just outside 68 to 65535, the smallest IPv4 MTU and the largest IPv4 packet
    // length.
    EXPECT_EQ(cellular_set_mtu(67), -1);
    EXPECT_EQ(cellular_set_mtu(65536), -1);
}

}  // namespace
