/* The section accessors of the configuration store and its change listener: every section set, read back,
 * seen in the file and after a restart of the store, with the result and the events of each change; the
 * checks and exceptions of the setters; missing records and a closed store; the listener calling back into
 * the store; setters racing on one store. Runs inside the device sandbox with the factory files. */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fun_ini_internal.h"

namespace {

/* ---- Helpers ---------------------------------------------------------------------------------------------- */

std::mutex g_eventLock;
// Guarded by g_eventLock, because the listener runs on the thread that called the setter. Events
// are kept as int so that a test can compare the whole list, order included, with a vector it
// writes out.
std::vector<int> g_events;
// Grows and is emptied together with g_events under the same lock, so entry n names the thread
// that raised event n.
std::vector<std::thread::id> g_eventThreads;

// The listener that SetUp registers. It does nothing but append, so it can run inside a setter on
// several threads at once. It also checks that the second argument arrives as null.
void record_event(CFG_LISTEN_E event, void* arg)
{
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.push_back(event);
    g_eventThreads.push_back(std::this_thread::get_id());
    EXPECT_EQ(arg, nullptr);
}

// Hands over the events since the last call and forgets them. The swap with an empty vector
// happens under the lock, so an event raised meanwhile lands either in this result or in the next
// one, never in both. Tests also call it just to throw old events away.
std::vector<int> take_events()
{
    std::lock_guard<std::mutex> guard(g_eventLock);
    std::vector<int> events;
    events.swap(g_events);
    g_eventThreads.clear();
    return events;
}

/* A key as a fresh reader of the live file sees it. */
std::string file_value(const std::string& key)
{
    // A handle of its own is opened for each call, so the answer comes from what has reached the
    // file and not from the store's open handle or its records in memory.
    INI_HANDLE h = qz_ini_open(INI_LIVE_FILE);
    // The text is copied into a std::string before the handle is closed, so the result does not
    // depend on the handle's lifetime. A missing key gives "<absent>", which keeps it apart from a
    // key that is there with an empty value.
    const char* value = qz_ini_getstr(h, key.c_str());
    std::string text = value ? value : "<absent>";
    qz_ini_close(h);
    return text;
}

// Going through long long lets one helper print small integers, enums and full 32-bit unsigned
// values alike: 0xffffffff gives 4294967295, not -1. A fraction would be cut off.
template <typename T> std::string num(T value) { return std::to_string((long long)value); }

/* One change of one field: set through the section setter, read back through the section getter. */
struct Row {
    // Put into the failure trace, since the rows share one loop and one set of checks.
    std::string name;
    // Applies the same edit on each call, so a second call hands the setter a record equal to the
    // stored one.
    std::function<int()> set;
    std::function<std::string()> read;
    // Expected from the first set only; the repeated set must return 0 in every row. A row with 0
    // here names a field whose change is stored but not reported by the return value, such as "ssh
    // port".
    int result;
    std::string key; /* empty: kept in memory only */
    // Compared with the getter's text and with the file's text, so the show function of a row has
    // to produce the very form that the file uses.
    std::string value;
    // The exact list in the order raised; empty means that the change must raise nothing.
    std::vector<int> events;
    std::vector<int> repeatEvents; /* raised when the same record is set again */
};

// Builds a Row from a getter and setter pair. T is deduced from the std::function arguments, which
// works only if they already have that type; a bare function name would not match, hence
// ACCESSORS. The lambdas capture by value because they are called long after this function has
// returned.
template <typename T, typename Edit, typename Show>
Row row(const char* name, std::function<int(T*)> get, std::function<int(T*)> set, Edit edit, Show show, int result,
        const char* key, const char* value, std::vector<int> events = {}, std::vector<int> repeatEvents = {})
{
    Row r;
    r.name = name;
    // Reads the current record, edits one field and sets the whole record back. The other fields
    // repeat what is stored, so the result and the events can be put down to the edited field
    // alone.
    r.set = [=] {
        T record;
        // Gives known contents to whatever the getter might leave unwritten, padding included, so
        // that two runs hand over the same bytes.
        memset(&record, 0, sizeof(record));
        // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in
        // a lambda that returns int.
        EXPECT_EQ(get(&record), 0);
        edit(record);
        return set(&record);
    };
    // Uses a record of its own, so the text shown comes from the getter and cannot be left over
    // from the edit in set.
    r.read = [=] {
        T record;
        memset(&record, 0, sizeof(record));
        EXPECT_EQ(get(&record), 0);
        return show(record);
    };
    r.result = result;
    r.key = key;
    r.value = value;
    r.events = events;
    r.repeatEvents = repeatEvents;
    return r;
}

// Expands to two arguments of row(), both already wrapped as std::function, so that the record
// type can be deduced from them.
#define ACCESSORS(T, getter, setter) std::function<int(T*)>(getter), std::function<int(T*)>(setter)

// Gives the two-argument broker setter the one-argument form that a Row needs. The 0 matters: with
// 1 the setter returns 1 even for an unchanged record, and the repeated set of the broker rows
// would then fail.
int set_mqtt_broker(MqttInfo* info) { return fun_ini_set_mqtt(info, 0); }

// The rows run top to bottom on one store and nothing is undone between them. No two rows may edit
// the same field, because the last pass reads every stored row again after a restart. A row that
// expects 1 needs a value different from the one the store holds when its turn comes.
std::vector<Row> section_rows()
{
    // The time rows list this event twice, for the change and for the repeat, because in automatic
    // mode the date and time setter asks for a sync on each call, changed or not. The exposure,
    // push, broker, topic and platform rows raise theirs only on the change.
    const int sync = CFG_SYNC_TIME;
    return {
        row(
            "user name", ACCESSORS(UserInfo, fun_ini_get_user, fun_ini_set_user),
            [](UserInfo& u) { snprintf(u.name, sizeof(u.name), "operator"); },
            [](const UserInfo& u) { return std::string(u.name); }, 0, "user:name", "operator"),
        row(
            "user level", ACCESSORS(UserInfo, fun_ini_get_user, fun_ini_set_user), [](UserInfo& u) { u.level = 2; },
            [](const UserInfo& u) { return num(u.level); }, 0, "user:level", "2"),
        row(
            "device name", ACCESSORS(SysInfo, fun_ini_get_sys, fun_ini_set_sys),
            [](SysInfo& s) { snprintf(s.deviceName, sizeof(s.deviceName), "Gate #3; north"); },
            [](const SysInfo& s) { return std::string(s.deviceName); }, 1, "sys:device_name", "Gate #3; north"),
        row(
            "battery pack", ACCESSORS(SysInfo, fun_ini_get_sys, fun_ini_set_sys),
            [](SysInfo& s) { s.externalBatteryPack = 1; }, [](const SysInfo& s) { return num(s.externalBatteryPack); },
            1, "sys:external_battery_pack", "1"),
        row(
            "ssh switch", ACCESSORS(SecurityInfo, fun_ini_get_security, fun_ini_set_security),
            [](SecurityInfo& s) { s.sshEnable = 1; }, [](const SecurityInfo& s) { return num(s.sshEnable); }, 0,
            "security:ssh_enable", "1"),
        row(
            "ssh port", ACCESSORS(SecurityInfo, fun_ini_get_security, fun_ini_set_security),
            [](SecurityInfo& s) { s.sshPort = 7022; }, [](const SecurityInfo& s) { return num(s.sshPort); }, 0,
            "security:ssh_port", "7022"),
        row(
            "battery level", ACCESSORS(StatusInfo, fun_ini_get_status, fun_ini_set_status),
            [](StatusInfo& s) { s.batteryLevel = 88; }, [](const StatusInfo& s) { return num(s.batteryLevel); }, 0,
            "status:battery_level", "88"),
        row(
            "latitude", ACCESSORS(StatusInfo, fun_ini_get_status, fun_ini_set_status),
            [](StatusInfo& s) { snprintf(s.latitude, sizeof(s.latitude), "48.1"); },
            [](const StatusInfo& s) { return std::string(s.latitude); }, 0, "status:latitude", "48.1"),
        row(
            "time zone", ACCESSORS(DateTimeInfo, fun_ini_get_date_time, fun_ini_set_date_time),
            [](DateTimeInfo& t) { snprintf(t.timezone, sizeof(t.timezone), "UTC+02:00"); },
            [](const DateTimeInfo& t) { return std::string(t.timezone); }, 1, "time:timezone", "UTC+02:00", {sync},
            {sync}),
        row(
            "date", ACCESSORS(DateTimeInfo, fun_ini_get_date_time, fun_ini_set_date_time),
            [](DateTimeInfo& t) { snprintf(t.date, sizeof(t.date), "2024-01-02"); },
            [](const DateTimeInfo& t) { return std::string(t.date); }, 0, "time:date", "2024-01-02", {sync}, {sync}),
        row(
            "daylight saving", ACCESSORS(DateTimeInfo, fun_ini_get_date_time, fun_ini_set_date_time),
            [](DateTimeInfo& t) { t.daylightSaving = 1; }, [](const DateTimeInfo& t) { return num(t.daylightSaving); },
            1, "time:daylight_saving", "1", {sync}, {sync}),
        row(
            "eth address", ACCESSORS(EthInfo, fun_ini_get_eth, fun_ini_set_eth),
            [](EthInfo& e) { snprintf(e.ipAddr, sizeof(e.ipAddr), "10.0.0.5"); },
            [](const EthInfo& e) { return std::string(e.ipAddr); }, 1, "eth:ipaddr", "10.0.0.5"),
        row(
            "eth mtu", ACCESSORS(EthInfo, fun_ini_get_eth, fun_ini_set_eth), [](EthInfo& e) { e.mtu = 1400; },
            [](const EthInfo& e) { return num(e.mtu); }, 1, "eth:mtu", "1400"),
        row(
            "wifi ssid", ACCESSORS(WifiInfo, fun_ini_get_wifi, fun_ini_set_wifi),
            [](WifiInfo& w) { snprintf(w.ssid, sizeof(w.ssid), "cam-ap"); },
            [](const WifiInfo& w) { return std::string(w.ssid); }, 1, "wifi:ssid", "cam-ap"),
        row(
            "wifi channel", ACCESSORS(WifiInfo, fun_ini_get_wifi, fun_ini_set_wifi), [](WifiInfo& w) { w.channel = 11; },
            [](const WifiInfo& w) { return num(w.channel); }, 1, "wifi:channel", "11"),
        row(
            "dhcp lease", ACCESSORS(DhcpInfo, fun_ini_get_dhcp, fun_ini_set_dhcp),
            [](DhcpInfo& d) { d.leaseTime = 3600; }, [](const DhcpInfo& d) { return num(d.leaseTime); }, 0,
            "dhcp:lease_time", "3600"),
        row(
            "dhcp pool start", ACCESSORS(DhcpInfo, fun_ini_get_dhcp, fun_ini_set_dhcp),
            [](DhcpInfo& d) { snprintf(d.startIpAddr, sizeof(d.startIpAddr), "192.168.10.50"); },
            [](const DhcpInfo& d) { return std::string(d.startIpAddr); }, 0, "dhcp:start_ip_addr", "192.168.10.50"),
        row(
            "apn", ACCESSORS(CellularInfo, fun_ini_get_cellular, fun_ini_set_cellular),
            [](CellularInfo& c) { snprintf(c.apn, sizeof(c.apn), "internet"); },
            [](const CellularInfo& c) { return std::string(c.apn); }, 1, "cellular:apn", "internet"),
        row(
            "cellular mtu", ACCESSORS(CellularInfo, fun_ini_get_cellular, fun_ini_set_cellular),
            [](CellularInfo& c) { c.mtu = 1400; }, [](const CellularInfo& c) { return num(c.mtu); }, 0, "cellular:mtu",
            "1400"),
        row(
            "remote wake", ACCESSORS(CellularInfo, fun_ini_get_cellular, fun_ini_set_cellular),
            [](CellularInfo& c) { c.remoteWake = 0; }, [](const CellularInfo& c) { return num(c.remoteWake); }, 0,
            "cellular:remote_wake", "0"),
        row(
            "ping address", ACCESSORS(CellularInfo, fun_ini_get_cellular, fun_ini_set_cellular),
            [](CellularInfo& c) { snprintf(c.pingAddr, sizeof(c.pingAddr), "1.1.1.1"); },
            [](const CellularInfo& c) { return std::string(c.pingAddr); }, 1, "cellular:ping_addr", "1.1.1.1"),
        row(
            "modem state", ACCESSORS(CellularStatus, fun_ini_get_cellular_status, fun_ini_set_cellular_status),
            [](CellularStatus& s) { s.signalStrength = 23; }, [](const CellularStatus& s) { return num(s.signalStrength); },
            0, "", "23"),
        row(
            "brightness", ACCESSORS(ImageInfo, fun_ini_get_image, fun_ini_set_image),
            [](ImageInfo& i) { i.brightness = 77; }, [](const ImageInfo& i) { return num(i.brightness); }, 1,
            "image:brightness", "77"),
        row(
            "device-name stamp", ACCESSORS(ImageInfo, fun_ini_get_image, fun_ini_set_image),
            [](ImageInfo& i) { i.showDeviceName = 1; }, [](const ImageInfo& i) { return num(i.showDeviceName); }, 1,
            "image:show_device", "1"),
        row(
            "max shutter", ACCESSORS(ImageInfo, fun_ini_get_image, fun_ini_set_image),
            [](ImageInfo& i) { i.maxShutter = 33; }, [](const ImageInfo& i) { return num(i.maxShutter); }, 0,
            "image:max_shutter", "33", {CFG_EXPOSURE}),
        row(
            "exposure switch", ACCESSORS(ImageInfo, fun_ini_get_image, fun_ini_set_image),
            [](ImageInfo& i) { i.exposureEnable = 1; }, [](const ImageInfo& i) { return num(i.exposureEnable); }, 0,
            "image:exposure_enable", "1", {CFG_EXPOSURE}),
        row(
            "upload mode", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { c.uploadMode = PUSH_TRIGGER; }, [](const CaptureInfo& c) { return num(c.uploadMode); },
            1, "capture:upload_mode", "1", {CFG_PUSH}),
        row(
            "capture width", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { c.width = 1280; }, [](const CaptureInfo& c) { return num(c.width); }, 1,
            "capture:width", "1280"),
        row(
            "capture time", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { snprintf(c.time1, sizeof(c.time1), "08:30"); },
            [](const CaptureInfo& c) { return std::string(c.time1); }, 1, "capture:time_1", "08:30"),
        row(
            "crop", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { c.cropW = 640; }, [](const CaptureInfo& c) { return num(c.cropW); }, 1,
            "capture:crop_w", "640"),
        row(
            "http url", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { snprintf(c.httpUrl, sizeof(c.httpUrl), "http://push.lan/p"); },
            [](const CaptureInfo& c) { return std::string(c.httpUrl); }, 0, "capture:http_url", "http://push.lan/p"),
        row(
            "plate region", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { snprintf(c.plateRegions, sizeof(c.plateRegions), "de"); },
            [](const CaptureInfo& c) { return std::string(c.plateRegions); }, 0, "capture:plate_regions", "de"),
        row(
            "post-capture switch", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { c.postCaptureEnable = 1; },
            [](const CaptureInfo& c) { return num(c.postCaptureEnable); }, 0, "capture:post_capture_enable", "1"),
        row(
            "picture quality", ACCESSORS(CaptureInfo, fun_ini_get_capture, fun_ini_set_capture),
            [](CaptureInfo& c) { c.imageQuality = 4; }, [](const CaptureInfo& c) { return num(c.imageQuality); }, 1,
            "capture:imageQuality", "4"),
        row(
            "day window", ACCESSORS(DaySection, fun_ini_get_day_section, fun_ini_set_day_section),
            [](DaySection& d) {
                // Index 5 is the 5 in the key schedule:day_section_5. The minutes of the stop time
                // are a single digit on purpose: 7:30 to 18:5 must come out padded as
                // "07:30,18:05".
                d.time[5].hourStart = 7;
                d.time[5].minStart = 30;
                d.time[5].hourStop = 18;
                d.time[5].minStop = 5;
                d.time[5].type = SCHEDULE_NIGHT; /* not kept */
            },
            [](const DaySection& d) {
                const SoltTime& t = d.time[5];
                char text[64];
                snprintf(text, sizeof(text), "%02d:%02d,%02d:%02d", t.hourStart, t.minStart, t.hourStop, t.minStop);
                // A type that came back from the store would add "+type" and break the comparison
                // with the row's value. That is how the row checks that the type set by the edit
                // is dropped.
                return std::string(text) + (t.type ? "+type" : "");
            },
            0, "schedule:day_section_5", "07:30,18:05"),
        row(
            "push time", ACCESSORS(PushInfo, fun_ini_get_push, fun_ini_set_push), [](PushInfo& p) { p.lastTime = 12345; },
            [](const PushInfo& p) { return num(p.lastTime); }, 0, "push:last_time", "12345"),
        row(
            "broker host", ACCESSORS(MqttInfo, fun_ini_get_mqtt, set_mqtt_broker),
            [](MqttInfo& m) { snprintf(m.host, sizeof(m.host), "broker.lan"); },
            [](const MqttInfo& m) { return std::string(m.host); }, 1, "mqtt:host", "broker.lan", {CFG_MQTT_UPDATE}),
        row(
            "broker keepalive", ACCESSORS(MqttInfo, fun_ini_get_mqtt, set_mqtt_broker),
            [](MqttInfo& m) { m.keepalive = 45; }, [](const MqttInfo& m) { return num(m.keepalive); }, 1,
            "mqtt:keepalive", "45", {CFG_MQTT_UPDATE}),
        row(
            "snapshot topic", ACCESSORS(MqttInfo, fun_ini_get_mqtt, fun_ini_set_topic),
            [](MqttInfo& m) { snprintf(m.snapshotTopic, sizeof(m.snapshotTopic), "site/1/snap"); },
            [](const MqttInfo& m) { return std::string(m.snapshotTopic); }, 0, "mqtt:snapshot_topic", "site/1/snap"),
        row(
            "status switch", ACCESSORS(MqttInfo, fun_ini_get_mqtt, fun_ini_set_topic),
            [](MqttInfo& m) { m.statusEnable = 0; }, [](const MqttInfo& m) { return num(m.statusEnable); }, 0,
            "mqtt:status_enable", "0"),
        row(
            "request topic", ACCESSORS(MqttInfo, fun_ini_get_mqtt, fun_ini_set_topic),
            [](MqttInfo& m) { snprintf(m.configTopic, sizeof(m.configTopic), "site/1/req"); },
            [](const MqttInfo& m) { return std::string(m.configTopic); }, 1, "mqtt:config_topic", "site/1/req",
            {CFG_TOPIC_UPDATE}),
        row(
            "card state", ACCESSORS(StorageInfo, fun_ini_get_storage, fun_ini_set_storage),
            [](StorageInfo& s) { s.status = STORAGE_NORMAL; }, [](const StorageInfo& s) { return num(s.status); }, 0,
            "storage:status", "2"),
        row(
            "card size", ACCESSORS(StorageInfo, fun_ini_get_storage, fun_ini_set_storage),
            [](StorageInfo& s) { s.capacity = 31000; }, [](const StorageInfo& s) { return num(s.capacity); }, 0,
            "storage:capacity", "31000"),
        row(
            "detection mode", ACCESSORS(AlarmRoiInfo, fun_ini_get_alarm_roi, fun_ini_set_alarm_roi),
            [](AlarmRoiInfo& a) { a.mode = 1; }, [](const AlarmRoiInfo& a) { return num(a.mode); }, 1, "alarm_roi:mode",
            "1"),
        row(
            "crossing line", ACCESSORS(AlarmRoiInfo, fun_ini_get_alarm_roi, fun_ini_set_alarm_roi),
            [](AlarmRoiInfo& a) { a.lineX2 = 1280; }, [](const AlarmRoiInfo& a) { return num(a.lineX2); }, 1,
            "alarm_roi:line_x2", "1280"),
        row(
            "platform take-over", ACCESSORS(ZELInfo, fun_ini_get_zel, fun_ini_set_zel),
            [](ZELInfo& z) { z.takeOverPlatform = 1; }, [](const ZELInfo& z) { return num(z.takeOverPlatform); }, 0,
            "zel:takeoverplatform", "1", {CFG_ZEL_UPDATE}),
        row(
            "platform broker", ACCESSORS(ZELInfo, fun_ini_get_zel, fun_ini_set_zel),
            [](ZELInfo& z) { snprintf(z.zelDmMQTTBroker, sizeof(z.zelDmMQTTBroker), "dm.example"); },
            [](const ZELInfo& z) { return std::string(z.zelDmMQTTBroker); }, 0, "zel:mqttbroker", "dm.example",
            {CFG_ZEL_UPDATE}),
        row(
            "upgrade record", ACCESSORS(ZELInfo, fun_ini_get_zel, fun_ini_set_zel),
            [](ZELInfo& z) { snprintf(z.upgradeInfo.msgId, sizeof(z.upgradeInfo.msgId), "msg-1"); },
            [](const ZELInfo& z) { return std::string(z.upgradeInfo.msgId); }, 0, "zel:upgrademsgid", "msg-1"),
        row(
            "gps time", ACCESSORS(GpsInfo, fun_ini_get_gps, fun_ini_set_gps),
            [](GpsInfo& g) { snprintf(g.updateTime, sizeof(g.updateTime), "2024-05-01 10:00"); },
            [](const GpsInfo& g) { return std::string(g.updateTime); }, 0, "gps:updateTime", "2024-05-01 10:00"),
    };
}

// Opens the store with the recording listener before each test and closes it afterwards. Tests
// rely on factory values, such as ssh port 6022 and speed limits of 0, and SetUp itself restores
// no file, so each test needs fresh files to start from.
class Access : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion: if the store does not open, the test body is skipped and does not
        // report a string of follow-up failures.
        ASSERT_EQ(fun_ini_init(), 0);
        fun_ini_register_listener(record_event);
        // The event list is global and outlives the fixture, so leftovers of an earlier test are
        // dropped here. Without this the first comparison of a test could see foreign events.
        take_events();
    }
    // Runs after every test, which is why the tests that close the store open it again before they
    // end.
    void TearDown() override { fun_ini_deinit(); }
};

/* ---- Every section ------------------------------------------------------------------------------------------ */

TEST_F(Access, EverySectionStoresWritesThroughAndRaisesItsEvent)
{
    // Built once for both passes. The rows hold functions and no records, so they can be used
    // again after the store has been restarted.
    std::vector<Row> rows = section_rows();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The checks of a row are EXPECTs, so one failing section does not hide the results of the
        // rows after it.
        EXPECT_EQ(r.set(), r.result) << "result of the change";
        EXPECT_EQ(r.read(), r.value) << "the getter shows the new value";
        if (!r.key.empty()) {
            EXPECT_EQ(file_value(r.key), r.value) << "written through to " << r.key;
        }
        // Has to come between the two sets, so that each list belongs to one call. For "max
        // shutter" the first list is {CFG_EXPOSURE} and the second is empty; for "time zone" both
        // hold CFG_SYNC_TIME.
        EXPECT_EQ(take_events(), r.events) << "events of the change";
        EXPECT_EQ(r.set(), 0) << "setting the same record again changes nothing";
        EXPECT_EQ(take_events(), r.repeatEvents) << "events of a call that changes nothing";
    }
    // No row writes this key, so a wrong value here means that the many rewrites have damaged
    // something outside the sections under test.
    EXPECT_EQ(file_value("footer:code"), "44332211") << "the file is still sound";

    // The getters answered from a running store so far. After closing and opening it, a value can
    // still be there only if it was written to the file and loaded back.
    ASSERT_EQ(fun_ini_deinit(), 0);
    ASSERT_EQ(fun_ini_init(), 0);
    for (const Row& r : rows) {
        // A row without a key lives in memory only and does not survive the restart, so there is
        // nothing to compare.
        if (r.key.empty()) continue;
        EXPECT_EQ(r.read(), r.value) << r.name << " after a restart of the store";
    }
}

// One list of calls is run twice: with null while the store is open, then with a proper argument
// while it is closed. Keeping the two causes apart makes -3 and -1 each point to a single reason.
TEST_F(Access, MissingRecordGivesMinusThreeAndAClosedStoreMinusOne)
{
    // Each entry takes a bool that picks null or a zeroed record, and #f supplies the function's
    // name for the failure message. The schedule entry passes a local array and not a literal,
    // because that setter writes into its text.
    const std::vector<std::pair<const char*, std::function<int(bool)>>> calls = {
#define CALL(T, f) {#f, [](bool null) { T r{}; return f(null ? nullptr : &r); }}
        CALL(UserInfo, fun_ini_set_user),         CALL(SysInfo, fun_ini_set_sys),
        CALL(SecurityInfo, fun_ini_set_security), CALL(StatusInfo, fun_ini_set_status),
        CALL(DateTimeInfo, fun_ini_set_date_time), CALL(EthInfo, fun_ini_set_eth),
        CALL(WifiInfo, fun_ini_set_wifi),         CALL(DhcpInfo, fun_ini_set_dhcp),
        CALL(CellularInfo, fun_ini_set_cellular), CALL(CellularStatus, fun_ini_set_cellular_status),
        CALL(ImageInfo, fun_ini_set_image),       CALL(CaptureInfo, fun_ini_set_capture),
        CALL(DaySection, fun_ini_set_day_section), CALL(PushInfo, fun_ini_set_push),
        CALL(MqttInfo, fun_ini_set_topic),        CALL(StorageInfo, fun_ini_set_storage),
        CALL(AlarmRoiInfo, fun_ini_set_alarm_roi), CALL(ZELInfo, fun_ini_set_zel),
        CALL(GpsInfo, fun_ini_set_gps),           CALL(GpsInfo, fun_ini_get_gps),
        CALL(UserInfo, fun_ini_get_user),         CALL(CaptureInfo, fun_ini_get_capture),
#undef CALL
        {"fun_ini_set_mqtt", [](bool null) { MqttInfo m{}; return fun_ini_set_mqtt(null ? nullptr : &m, 1); }},
        {"fun_ini_set_trigger_schedule",
         [](bool null) { char text[] = "8:0:17:0:1"; return fun_ini_set_trigger_schedule(null ? nullptr : text); }},
        {"fun_ini_set_dev_info", [](bool null) { return fun_ini_set_dev_info(null ? nullptr : ""); }},
        {"fun_ini_update_hardware", [](bool null) { return fun_ini_update_hardware(null ? nullptr : "V1.0"); }},
    };
    // Must run before the store is closed, so that the null argument is the only possible reason
    // for the refusal.
    for (const auto& c : calls) EXPECT_EQ(c.second(true), -3) << c.first << " with a null record";
    EXPECT_EQ(take_events(), std::vector<int>()) << "nothing raised for a refused call";
    // The size of 10 is plausible on purpose; the null buffer alone has to be enough for the
    // refusal.
    EXPECT_EQ(fun_ini_get_trigger_schedule_str(nullptr, 10), -3);

    ASSERT_EQ(fun_ini_deinit(), 0);
    // The arguments are valid now, so -1 can come only from the closed state.
    for (const auto& c : calls) EXPECT_EQ(c.second(false), -1) << c.first << " with the store closed";
    // These calls are not in the list above and are checked for the closed store only.
    EXPECT_EQ(fun_ini_set_voltameter(1), -1);
    EXPECT_EQ(fun_ini_update_imei("1234"), -1);
    EXPECT_EQ(fun_ini_mqtt_update(1), -1);
    EXPECT_EQ(fun_ini_set_cellular_traffic(5), -1);
    EXPECT_EQ(fun_ini_update_model("EU"), -1);
    EXPECT_EQ(take_events(), std::vector<int>()) << "a closed store raises nothing";
    ASSERT_EQ(fun_ini_init(), 0) << "for TearDown";
}

/* ---- The setters' own rules -------------------------------------------------------------------------------- */

TEST_F(Access, SshPortReservedBySystemIsRefusedAndTheStoredPortGivenBack)
{
    SecurityInfo s{};
    ASSERT_EQ(fun_ini_get_security(&s), 0);
    // One port that is refused and one switch that is accepted, in the same record. The setter
    // still returns 0, so the return value does not tell the caller about the refusal; the port
    // written back into the record does.
    s.sshPort = 2020;
    s.sshEnable = 1;
    EXPECT_EQ(fun_ini_set_security(&s), 0);
    EXPECT_EQ(s.sshPort, 6022u) << "the caller's record gets the stored port back";
    EXPECT_EQ(file_value("security:ssh_port"), "6022");
    EXPECT_EQ(file_value("security:ssh_enable"), "1") << "the rest of the record is stored";
    // Reads through a second record, since s was changed by the setter itself and could not show
    // what the store holds.
    SecurityInfo after{};
    fun_ini_get_security(&after);
    EXPECT_EQ(after.sshPort, 6022u);
}

// The cases run in order on one store, so the stored values expected for a case include what the
// earlier cases left behind. Reordering them changes the expected results.
TEST_F(Access, CaptureSpeedLimitsOutOfRangeAreRefused)
{
    struct Case {
        int low, high;
        int result;
        // State of the file after the case, whether the case stored anything or not.
        const char* lowStored;
        const char* highStored;
        // Text that must appear somewhere in the output; with null the output is not checked.
        const char* warning;
    };
    // 50/40 lies in range but in the wrong order, so neither limit is stored. With 20/71 just the
    // high limit is refused: 20 is stored, the high limit stays 0 and the result is 1. 20/60 then
    // stores 60, and 20 is already there. 60/60 is refused because the low limit must be strictly
    // smaller, so the file stays at 20/60.
    const Case cases[] = {
        {50, 40, 0, "0", "0", "lowSpeedLimit(50) must be less than highSpeedLimit(40)"},
        {80, 0, 0, "0", "0", "lowSpeedLimit(80) must be in range [0, 70]"},
        {20, 71, 1, "20", "0", "highSpeedLimit(71) must be in range [0, 70]"},
        {20, 60, 1, "20", "60", nullptr},
        {60, 60, 0, "20", "60", "lowSpeedLimit(60) must be less than highSpeedLimit(60)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + "/" + std::to_string(c.high));
        // Read again for each case, so the two limits are the only fields that can differ from the
        // store and the result speaks for them alone.
        CaptureInfo info{};
        ASSERT_EQ(fun_ini_get_capture(&info), 0);
        info.lowSpeedLimit = (uint8_t)c.low;
        info.highSpeedLimit = (uint8_t)c.high;
        // Wraps the setter call and nothing else. GoogleTest allows one stdout capture at a time,
        // so each start needs its matching GetCapturedStdout before the next round begins.
        testing::internal::CaptureStdout();
        int result = fun_ini_set_capture(&info);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(file_value("capture:low_speed"), c.lowStored);
        EXPECT_EQ(file_value("capture:high_speed"), c.highStored);
        if (c.warning) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
    }
}

// The setter drops the unknown mode, keeps the stored one and carries on with the remaining
// fields. The return value therefore reports the crossing line and says nothing about the refused
// mode.
TEST_F(Access, ADetectionModeTheDetectorDoesNotKnowIsRefusedAndTheRestStored)
{
    // Covers the value right above the mode 1 that the section rows store, one further away, and
    // the largest a uint32_t can hold, which would turn negative in a signed comparison.
    for (uint32_t mode : {2u, 7u, 0xffffffffu}) {
        SCOPED_TRACE(mode);
        AlarmRoiInfo info{};
        ASSERT_EQ(fun_ini_get_alarm_roi(&info), 0);
        const uint32_t before = info.mode;
        info.mode = mode;
        // Picks a value that differs from the stored one in every round. With a fixed 1000 the
        // second round would change nothing and return 0, and the expected 1 would fail.
        info.lineX2 = info.lineX2 == 1000 ? 1001 : 1000;
        EXPECT_EQ(fun_ini_set_alarm_roi(&info), 1) << "the crossing line changed";
        AlarmRoiInfo stored{};
        ASSERT_EQ(fun_ini_get_alarm_roi(&stored), 0);
        EXPECT_EQ(stored.mode, before);
        EXPECT_EQ(stored.lineX2, info.lineX2);
        EXPECT_EQ(file_value("alarm_roi:mode"), num(before));
    }
}

// Values out of range are handled differently here than for the ssh port: the setter puts in fixed
// defaults, 3 and 10, and does not return to the stored values.
TEST_F(Access, CapturePostCaptureValuesOutOfRangeAreReplacedWithoutCountingAsAChange)
{
    CaptureInfo info{};
    ASSERT_EQ(fun_ini_get_capture(&info), 0);
    // Two accepted values that differ from the defaults 3 and 10. They make the later replacement
    // visible in the file: a setter that merely kept the old values would leave 5 and 30 there.
    info.postCaptureNum = 5;
    info.postCaptureInterval = 30;
    EXPECT_EQ(fun_ini_set_capture(&info), 0);
    EXPECT_EQ(file_value("capture:post_capture_num"), "5");

    // One value too low and one too high in the same call, so both replacements and both warnings
    // are checked together.
    info.postCaptureNum = 0;
    info.postCaptureInterval = 61;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fun_ini_set_capture(&info), 0) << "the replaced values do not count for the result";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.postCaptureNum, 3u) << "the caller's record holds the replacement";
    EXPECT_EQ(info.postCaptureInterval, 10u);
    EXPECT_EQ(file_value("capture:post_capture_num"), "3");
    EXPECT_EQ(file_value("capture:post_capture_interval"), "10");
    EXPECT_NE(out.find("[POST_CAPTURE] postCaptureNum 0 is invalid, set to 3"), std::string::npos) << out;
    EXPECT_NE(out.find("[POST_CAPTURE] postCaptureInterval 61 is invalid, set to 10"), std::string::npos) << out;

    // Too many is replaced by 3 just like too few. The two switches below are set in the caller's
    // record but come back as 0 from the getter, so they do not outlast the call.
    info.postCaptureNum = 12;
    info.postEnable = 1;
    info.pushNow = 1;
    fun_ini_set_capture(&info);
    CaptureInfo stored{};
    fun_ini_get_capture(&stored);
    EXPECT_EQ(stored.postCaptureNum, 3u);
    EXPECT_EQ(stored.postEnable, 0) << "never stored";
    EXPECT_EQ(stored.pushNow, 0) << "never stored";
}

// Walks through automatic mode first and manual mode second, on one record. The sync-end flag is
// set by hand before each half, so that clearing it and leaving it alone can be told apart.
TEST_F(Access, DateTimeRaisesSyncOnEveryCallOnlyInAutomaticMode)
{
    DateTimeInfo t{};
    ASSERT_EQ(fun_ini_get_date_time(&t), 0);
    // Mode 0 is the automatic one, and the first half makes sense only if the store starts in it,
    // hence the fatal check.
    ASSERT_EQ(t.syncMode, 0);
    fun_ini_set_sync_time_end(1);
    EXPECT_EQ(fun_ini_set_date_time(&t), 0);
    EXPECT_EQ(take_events(), std::vector<int>({CFG_SYNC_TIME})) << "automatic mode, nothing changed";
    EXPECT_EQ(fun_ini_is_sync_time_end(), 0) << "cleared";

    // The call that switches to manual already raises nothing, so the setter decides by the mode
    // in the new record and not by the one stored before.
    t.syncMode = 1;
    EXPECT_EQ(fun_ini_set_date_time(&t), 1) << "the sync mode counts";
    EXPECT_EQ(take_events(), std::vector<int>()) << "now manual";
    fun_ini_set_sync_time_end(1);
    // The time is a real change, yet the result is 0: in this section the text of the time is not
    // counted.
    snprintf(t.time, sizeof(t.time), "10:11:12");
    EXPECT_EQ(fun_ini_set_date_time(&t), 0);
    EXPECT_EQ(take_events(), std::vector<int>());
    EXPECT_EQ(fun_ini_is_sync_time_end(), 1) << "left alone in manual mode";
    // The notice returns 0 although it raises nothing, so its return value does not say whether a
    // sync was started.
    EXPECT_EQ(fun_ini_update_ntp_time(), 0);
    EXPECT_EQ(take_events(), std::vector<int>()) << "no time sync in manual mode";
}

TEST_F(Access, BrokerUpdateIsMarkedAndAnnouncedWhenAsked)
{
    MqttInfo m{};
    ASSERT_EQ(fun_ini_get_mqtt(&m), 0);
    // The second argument asks for an update regardless of the contents. The record is the one
    // just read, so the result 1, the mark in the file and the event all come from that argument.
    EXPECT_EQ(fun_ini_set_mqtt(&m, 1), 1) << "nothing changed, an update asked for";
    EXPECT_EQ(file_value("mqtt:update"), "1");
    EXPECT_EQ(take_events(), std::vector<int>({CFG_MQTT_UPDATE}));
    EXPECT_EQ(fun_ini_set_mqtt(&m, 0), 0);
    EXPECT_EQ(take_events(), std::vector<int>());

    // Takes the mark set by the first call back to 0. Otherwise the last check could not tell
    // whether the broker setter had left the mark alone.
    fun_ini_mqtt_update(0);
    fun_ini_register_listener(nullptr);
    // A genuine change this time. It is stored and reported with 1 as usual; only the mark depends
    // on there being a listener.
    snprintf(m.port, sizeof(m.port), "8883");
    EXPECT_EQ(fun_ini_set_mqtt(&m, 0), 1);
    EXPECT_EQ(file_value("mqtt:port"), "8883");
    EXPECT_EQ(file_value("mqtt:update"), "0") << "without a listener the update is not marked";
}

TEST_F(Access, RegionCornersMoveOnlyByAThousandthOrMore)
{
    AlarmRoiInfo a{};
    ASSERT_EQ(fun_ini_get_alarm_roi(&a), 0);
    // Id and enable become the leading "1,1" of the stored text. The four corners follow as x-y
    // pairs with three decimals, so 0.1 and 0.2 give "0.100-0.200".
    a.region[1].id = 1;
    a.region[1].enable = 1;
    const float corners[4][2] = {{0.1f, 0.2f}, {0.9f, 0.2f}, {0.9f, 0.8f}, {0.1f, 0.8f}};
    for (int i = 0; i < 4; i++) {
        a.region[1].point[i].x = corners[i][0];
        a.region[1].point[i].y = corners[i][1];
    }
    EXPECT_EQ(fun_ini_set_alarm_roi(&a), 1);
    EXPECT_EQ(file_value("alarm_roi:region_1"), "1,1,0.100-0.200,0.900-0.200,0.900-0.800,0.100-0.800");
    EXPECT_EQ(file_value("alarm_roi:region_0"), "") << "the unchanged region is not rewritten";

    // 0.1005 is 0.0005 away from the stored 0.1 and below the limit of 0.001. The setter returns 0
    // and the getter still gives 0.1, although the caller's record keeps 0.1005.
    a.region[1].point[0].x = 0.1005f;
    EXPECT_EQ(fun_ini_set_alarm_roi(&a), 0) << "moved by 0.0005";
    AlarmRoiInfo stored{};
    fun_ini_get_alarm_roi(&stored);
    EXPECT_FLOAT_EQ(stored.region[1].point[0].x, 0.1f);

    // 0.102 is 0.002 away from the stored 0.1, so this corner is taken over and the region's text
    // is written anew. The other three corners stay as they were.
    a.region[1].point[0].x = 0.102f;
    EXPECT_EQ(fun_ini_set_alarm_roi(&a), 1) << "moved by 0.002";
    EXPECT_EQ(file_value("alarm_roi:region_1"), "1,1,0.102-0.200,0.900-0.200,0.900-0.800,0.100-0.800");

    a.threshold = 0.7;
    EXPECT_EQ(fun_ini_set_alarm_roi(&a), 1);
    // Read with a default of 0, so a missing key fails the comparison as surely as a wrong value.
    EXPECT_DOUBLE_EQ(qz_ini_getdouble(g_configHandle, "alarm_roi:threshold", 0), 0.7);
}

TEST_F(Access, TriggerScheduleTextTravelsWithSemicolonsAndIsStoredWithCommas)
{
    // A writable array is required, because the setter replaces the semicolons in the caller's own
    // text. Each slot reads start hour, start minute, stop hour, stop minute, type.
    char text[] = "8:0:17:30:1;20:15:23:59:3";
    EXPECT_EQ(fun_ini_set_trigger_schedule(text), 0);
    EXPECT_STREQ(text, "8:0:17:30:1,20:15:23:59:3") << "turned in place";
    EXPECT_EQ(file_value("schedule:trigger"), "8:0:17:30:1,20:15:23:59:3");
    // The first slot, 8:0:17:30:1, gives a stop minute of 30 and the trigger type; the second,
    // 20:15:23:59:3, starts at hour 20 with the night type. Slots that the text does not mention
    // must read as off.
    ScheduleTime s{};
    ASSERT_EQ(fun_ini_get_trigger_schedule(&s), 0);
    EXPECT_EQ(s.slot[0].type, SCHEDULE_TRIGGER);
    EXPECT_EQ(s.slot[0].minStop, 30);
    EXPECT_EQ(s.slot[1].hourStart, 20);
    EXPECT_EQ(s.slot[1].type, SCHEDULE_NIGHT);
    EXPECT_EQ(s.slot[2].type, SCHEDULE_OFF) << "the rest cleared";

    char back[64];
    EXPECT_EQ(fun_ini_get_trigger_schedule_str(back, sizeof(back)), 0);
    EXPECT_STREQ(back, "8:0:17:30:1;20:15:23:59:3");
    // Six bytes hold five characters and the terminator, so "8:0:17:30:1;..." ends as "8:0:1". The
    // result is still 0: a caller is not told that its buffer was too short.
    char small[6];
    EXPECT_EQ(fun_ini_get_trigger_schedule_str(small, sizeof(small)), 0);
    EXPECT_STREQ(small, "8:0:1") << "cut to the buffer";

    // Has one slot where the stored schedule has two. The second slot held the night type before,
    // so finding it off proves that old slots are not left standing behind a shorter text.
    char shorter[] = "6:0:7:0:2";
    fun_ini_set_trigger_schedule(shorter);
    fun_ini_get_trigger_schedule(&s);
    EXPECT_EQ(s.slot[1].type, SCHEDULE_OFF) << "a new text replaces the whole schedule";
}

TEST_F(Access, ScreenedTextsWithControlCharactersAreSkippedAndTheRestStored)
{
    WifiInfo w{};
    ASSERT_EQ(fun_ini_get_wifi(&w), 0);
    // Written as it is, the line break would end the value and "[user]" would open a section of
    // its own in the INI file. The new channel shows that one refused text does not stop the rest
    // of the record.
    snprintf(w.ssid, sizeof(w.ssid), "ap\n[user]");
    w.channel = 3;
    EXPECT_EQ(fun_ini_set_wifi(&w), 1);
    EXPECT_EQ(file_value("wifi:ssid"), "") << "refused silently";
    EXPECT_EQ(file_value("wifi:channel"), "3") << "the rest of the record is stored";

    CellularInfo c{};
    fun_ini_get_cellular(&c);
    // Stores a password first, so that the empty one afterwards is a real change and the setter
    // has something to report.
    snprintf(c.password, sizeof(c.password), "old");
    fun_ini_set_cellular(&c);
    c.password[0] = '\0';
    EXPECT_EQ(fun_ini_set_cellular(&c), 1) << "an empty text clears a screened field";
    EXPECT_EQ(file_value("cellular:password"), "");

    /* A text that is not screened is kept as given, line breaks and all, and survives a restart. */
    SysInfo s{};
    fun_ini_get_sys(&s);
    // Looks like a section with a key once it is split at the line breaks. If the writer did not
    // protect them, reading the file again would set header:code to 1.
    snprintf(s.deviceName, sizeof(s.deviceName), "cam\n[header]\ncode=1");
    EXPECT_EQ(fun_ini_set_sys(&s), 1);
    // The restart makes the store read the file again. Without it the getter would return the text
    // from memory and the test would say nothing about how it was written.
    ASSERT_EQ(fun_ini_deinit(), 0);
    ASSERT_EQ(fun_ini_init(), 0);
    EXPECT_STREQ(fun_ini_get_device_name(), "cam\n[header]\ncode=1");
    EXPECT_EQ(qz_ini_getint(g_configHandle, "header:code", 0), 11223344) << "no key was injected";

    // 0 means that the second text differs from the first and may be stored. -1 covers equal
    // texts, a null on either side and a control character in the second text, so a caller cannot
    // tell "unchanged" from "refused".
    EXPECT_EQ(fun_ini_verify_str("a", "b"), 0);
    EXPECT_EQ(fun_ini_verify_str("a", "a"), -1) << "equal texts";
    EXPECT_EQ(fun_ini_verify_str(nullptr, "b"), -1);
    EXPECT_EQ(fun_ini_verify_str("a", nullptr), -1);
    EXPECT_EQ(fun_ini_verify_str("a", "b\x01"), -1);
}

TEST_F(Access, TextsAreCutToTheirFieldEvenWhenNotTerminated)
{
    SysInfo s{};
    ASSERT_EQ(fun_ini_get_sys(&s), 0);
    memset(s.deviceName, 'n', sizeof(s.deviceName)); /* no terminator inside the field */
    EXPECT_EQ(fun_ini_set_sys(&s), 1);
    // One byte of the field is needed for the terminator, so the stored text is one character
    // shorter than the field.
    std::string expected(sizeof(s.deviceName) - 1, 'n');
    EXPECT_EQ(std::string(fun_ini_get_device_name()), expected);
    EXPECT_EQ(file_value("sys:device_name"), expected);

    CellularStatus st{};
    // Fills the whole record, numbers included, and leaves no terminator in any of its text
    // fields. A plain string copy out of such a field would run on into the next one.
    memset(&st, 'x', sizeof(st));
    EXPECT_EQ(fun_ini_set_cellular_status(&st), 0);
    CellularStatus back{};
    fun_ini_get_cellular_status(&back);
    // A length of exactly size minus one shows both that the text was cut and that the getter's
    // copy is terminated inside its field.
    EXPECT_EQ(strlen(back.isp), sizeof(back.isp) - 1);
    EXPECT_EQ(strlen(back.dns), sizeof(back.dns) - 1);
}

TEST_F(Access, StorageSizesKeepTheirLow32BitsInTheFile)
{
    StorageInfo s{};
    ASSERT_EQ(fun_ini_get_storage(&s), 0);
    // Needs more than 32 bits: 5000000000 - 4294967296 = 705032704, which is the number expected
    // in the file. The record in memory keeps the whole size, so the two differ for such values.
    s.capacity = 5000000000ULL;
    // The largest 32-bit value. With all 32 bits set it reads back as -1 through the signed getter
    // below.
    s.freeSpace = 4294967295ULL;
    EXPECT_EQ(fun_ini_set_storage(&s), 0);
    EXPECT_EQ(file_value("storage:capacity"), "705032704");
    StorageInfo back{};
    fun_ini_get_storage(&back);
    EXPECT_EQ(back.capacity, 5000000000ULL) << "the record keeps the whole size";
    EXPECT_EQ(qz_ini_getint(g_configHandle, "storage:free_space", 0), -1);
}

TEST_F(Access, ManualGpsModeClearsTheUpdateFlag)
{
    // The flag can be set at this point because the store is still in automatic mode. It has to be
    // set before the switch, or the clearing could not be seen.
    fun_ini_set_gps_update_flag(GPS_SYNC_SUCCESS);
    EXPECT_EQ(fun_ini_get_gps_update_flag(), GPS_SYNC_SUCCESS);
    GpsInfo g{};
    ASSERT_EQ(fun_ini_get_gps(&g), 0);
    g.mode = GPS_UPDATE_MANUAL;
    EXPECT_EQ(fun_ini_set_gps(&g), 0);
    EXPECT_EQ(file_value("gps:mode"), "1");
    EXPECT_EQ(fun_ini_get_gps_update_flag(), GPS_SYNC_NONE);
    // Tries the same call again in manual mode. It is ignored, so the flag cannot come back until
    // the mode is changed.
    fun_ini_set_gps_update_flag(GPS_SYNC_SUCCESS);
    EXPECT_EQ(fun_ini_get_gps_update_flag(), GPS_SYNC_NONE) << "only the automatic mode keeps a flag";
}

/* ---- Listener ------------------------------------------------------------------------------------------------ */

TEST_F(Access, NoticesReachTheListenerAndNothingHappensWithoutOne)
{
    // Each notice changes no setting the test looks at and has to raise exactly the one event
    // beside it. The last entry depends on the automatic time mode, since in manual mode it raises
    // nothing.
    const std::vector<std::pair<int (*)(void), int>> notices = {
        {fun_ini_storage_formating, CFG_SD_FORMAT}, {fun_ini_storage_remove, CFG_SD_REMOVE},
        {fun_ini_mqtt_lost, CFG_MQTT_LOST},         {fun_ini_set_zel_mqtt_update, CFG_MQTT_UPDATE},
        {fun_ini_set_zel_update, CFG_ZEL_UPDATE},   {fun_ini_update_ntp_time, CFG_SYNC_TIME},
    };
    for (const auto& n : notices) {
        EXPECT_EQ(n.first(), 0);
        EXPECT_EQ(take_events(), std::vector<int>({n.second}));
    }
    // Registering null removes the listener. Notices and setters alike then have to finish
    // normally and not call through a null pointer.
    fun_ini_register_listener(nullptr);
    for (const auto& n : notices) EXPECT_EQ(n.first(), 0) << "no listener: nothing to call";
    ImageInfo i{};
    fun_ini_get_image(&i);
    i.maxGain = 7;
    EXPECT_EQ(fun_ini_set_image(&i), 0);
    EXPECT_EQ(take_events(), std::vector<int>());
}

// Written by the setter's thread before it calls the store and read in the listener on that same
// thread, so it needs no lock.
std::thread::id g_setterThread;
// Counts completed listener runs. The test reads it after joining the setter's thread, which makes
// the plain int sufficient.
int g_reentered = 0;

/* Reads and writes the store from inside the listener: the lock is no longer held. */
void reentrant_listener(CFG_LISTEN_E event, void*)
{
    // A listener handed to some worker thread would fail here. Callers may depend on the event
    // having been dealt with by the time the setter returns.
    EXPECT_EQ(std::this_thread::get_id(), g_setterThread) << "runs on the setter's thread";
    CaptureInfo c{};
    EXPECT_EQ(fun_ini_get_capture(&c), 0);
    EXPECT_EQ(c.uploadMode, PUSH_TRIGGER) << "the change is visible to the listener";
    // Only the first event goes in here. The new shutter value raises CFG_EXPOSURE, which calls
    // this listener again inside the first call; that inner run skips the branch, so the nesting
    // ends at two levels.
    if (event == CFG_PUSH) {
        ImageInfo i{};
        EXPECT_EQ(fun_ini_get_image(&i), 0);
        i.maxShutter = 20;
        EXPECT_EQ(fun_ini_set_image(&i), 0) << "a setter raising the next event";
    }
    // Reached by the inner run first and by the outer one second, which gives the 2 that the test
    // expects.
    g_reentered++;
}

TEST_F(Access, ListenerMayUseTheStoreAgainOnTheSettersThread)
{
    fun_ini_register_listener(reentrant_listener);
    std::thread setter([] {
        // Has to be set before the store is touched, because the listener compares against it
        // while fun_ini_set_capture is still running.
        g_setterThread = std::this_thread::get_id();
        CaptureInfo c{};
        fun_ini_get_capture(&c);
        c.uploadMode = PUSH_TRIGGER;
        EXPECT_EQ(fun_ini_set_capture(&c), 1);
    });
    // The counter and the file are looked at only after the join, when both events have been
    // handled.
    setter.join();
    EXPECT_EQ(g_reentered, 2) << "CFG_PUSH, then CFG_EXPOSURE from inside";
    EXPECT_EQ(file_value("image:max_shutter"), "20");
}

/* ---- Concurrency -------------------------------------------------------------------------------------------- */

TEST_F(Access, ConcurrentSettersLeaveASoundFileThatMatchesTheRecord)
{
    // Six threads with 40 rounds each change the same three records through separate get and set
    // calls. Another thread may get in between, so one change can undo another and the winner is
    // not known. The test therefore compares the final record with the file and expects no
    // particular value.
    const int kThreads = 6;
    const int kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int n = 0; n < kRounds; n++) {
                SysInfo s{};
                fun_ini_get_sys(&s);
                snprintf(s.deviceName, sizeof(s.deviceName), "cam-%d-%d", t, n);
                fun_ini_set_sys(&s);
                ImageInfo i{};
                fun_ini_get_image(&i);
                // At most 5 * 10 + 9 = 59, so the cast to uint8_t loses nothing.
                i.brightness = (uint8_t)(t * 10 + n % 10);
                fun_ini_set_image(&i);
                CaptureInfo c{};
                fun_ini_get_capture(&c);
                // Distinct for each thread and round, from 0 to 5039, so an interval in the file
                // that belongs to some other write than the last cannot match the record by
                // chance.
                c.interval = (uint32_t)(t * 1000 + n);
                fun_ini_set_capture(&c);
                fun_ini_set_wake_interval(t * 100 + n);
                (void)fun_ini_get_wake_interval();
            }
        });
    }
    // Nothing may write any more when the record and the file are compared, or the two reads could
    // see different states.
    for (std::thread& th : threads) th.join();
    take_events();

    SysInfo s{};
    ImageInfo i{};
    CaptureInfo c{};
    fun_ini_get_sys(&s);
    fun_ini_get_image(&i);
    fun_ini_get_capture(&c);
    // Would fail if the record in memory and the file were updated in a different order by two
    // threads, for instance if the file were written after the lock had been given up.
    EXPECT_EQ(file_value("sys:device_name"), s.deviceName) << "the last stored value is the one in the file";
    EXPECT_EQ(file_value("image:brightness"), num(i.brightness));
    EXPECT_EQ(file_value("capture:interval"), num(c.interval));
    EXPECT_EQ(file_value("header:code"), "11223344");
    EXPECT_EQ(file_value("footer:code"), "44332211");

    ASSERT_EQ(fun_ini_deinit(), 0);
    ASSERT_EQ(fun_ini_init(), 0);
    // s was filled before the restart, so this compares the reloaded store with the record as it
    // stood then.
    EXPECT_STREQ(fun_ini_get_device_name(), s.deviceName) << "the record reloads as it was";
    ImageInfo reloaded{};
    fun_ini_get_image(&reloaded);
    EXPECT_EQ(reloaded.brightness, i.brightness);
}

/* ---- Secrets ------------------------------------------------------------------------------------------------ */

TEST_F(Access, SecretsNeverReachTheConsole)
{
    // One marker for every secret, so a single search of the output covers them all. At 12
    // characters it has to fit its fields: a shortened copy on the console would not be found by a
    // search for the whole text.
    const char* secret = "S3cr3t-Value";
    // Stays open across all five setters, so whatever they print ends up in one text.
    testing::internal::CaptureStdout();
    CellularInfo cell{};
    fun_ini_get_cellular(&cell);
    snprintf(cell.password, sizeof(cell.password), "%s", secret);
    snprintf(cell.pinCode, sizeof(cell.pinCode), "%s", secret);
    fun_ini_set_cellular(&cell);
    MqttInfo m{};
    fun_ini_get_mqtt(&m);
    snprintf(m.password, sizeof(m.password), "%s", secret);
    fun_ini_set_mqtt(&m, 0);
    CaptureInfo c{};
    fun_ini_get_capture(&c);
    snprintf(c.httpPassword, sizeof(c.httpPassword), "%s", secret);
    snprintf(c.plateToken, sizeof(c.plateToken), "%s", secret);
    // 90 is above the limit of 70, which makes the setter print a warning. The search then runs
    // over real output from the call that also carries two secrets.
    c.lowSpeedLimit = 90; /* a warning on the same call */
    fun_ini_set_capture(&c);
    WifiInfo w{};
    fun_ini_get_wifi(&w);
    snprintf(w.wlanKey, sizeof(w.wlanKey), "%s", secret);
    fun_ini_set_wifi(&w);
    UserInfo u{};
    fun_ini_get_user(&u);
    snprintf(u.password, sizeof(u.password), "%s", secret);
    fun_ini_set_user(&u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    // Shows that the value was really stored. If the setter had refused it, the silence on the
    // console would prove nothing.
    EXPECT_EQ(file_value("cellular:pin_code"), secret) << "kept in its own file";
}

}  // namespace
