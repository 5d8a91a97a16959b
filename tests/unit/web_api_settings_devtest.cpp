/* The settings resources of the JSON API on the real store, over both channels: each resource read, changed
 * and read back with the change written through to /config/sys.conf; the MCU messages the changes send; and
 * bad values refused with the failure object while nothing changes, neither the files nor the MCU. Runs
 * inside the device sandbox with the factory files and a simulated MCU on the serial port. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TF_Config.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "mcu_pty_peer.h"
#include "msg_server.h"
#include "web_api_device.h"

namespace {

/* The message types the settings send. */
const std::vector<int> kSettingsTypes = {TF_REQ_G4_WAKEUP_SET,     TF_REQ_SET_DAY_NIGHT_CONFIG,
                                         TF_REQ_SET_CAPTURE_CONFIG, TF_REQ_TRIGGER_TASK,
                                         TF_REQ_DAY_NIGHT_TASK,    TF_REQ_HEARTBEAT_TIMEOUT,
                                         TF_REQ_DEV_DEBUG,         TF_REQ_SET_TIME};

// Fixture for the tests in this file. GoogleTest builds a fresh object for each test, so a test
// starts with its own store and MCU peer, and no frame or changed setting is handed on through the
// fixture.
class SettingsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper ends just that helper. The wrapper makes SetUp return as
        // well, so the MCU link is not started on a store that did not open.
        ASSERT_NO_FATAL_FAILURE(open_settings_store());
        ASSERT_TRUE(mcu_.start(kSettingsTypes)) << "the MCU link did not come up";
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so these calls must also
        // cope with a link that never came up. The peer stops first, while the store and the log
        // are still open.
        mcu_.stop();
        fun_ini_deinit();
        fun_log_deinit();
    }

    McuPtyPeer mcu_;
};

/* ---- Round trips --------------------------------------------------------------------------------------- */

struct RoundTrip {
    const char* path;    /* HTTP path, or null: no HTTP route */
    const char* getName; /* MQTT names, or null: no MQTT route */
    const char* setName;
    // Sent unchanged on both channels, so a row checks that the HTTP and the MQTT route read the
    // same JSON.
    const char* body;
    const char* key;   /* reply member that shows the change */
    // Compared as JSON text, so a string keeps its quotes: "Gate 7" is written with them, 2222
    // without.
    const char* shown; /* its JSON text after the set */
    // Written as section:key, as in "eth:mtu".
    const char* iniKey;
    // The stored text, which may differ from the reply. Threshold 5 is stored as 0.5, the
    // semicolons of a trigger list become commas, and wlanKey, pinCode and httpPassword read back
    // as an empty string while the real text is stored.
    const char* iniValue;
};

// The rows run from top to bottom on one store with no reset between them, so a row sees the
// changes of those above it. A new row needs a value that differs from what is stored by then, or
// the check before the set fails. The mqtt rows have no MQTT names, and the push, typec and
// dev.timeout rows have no HTTP path.
const RoundTrip kRoundTrips[] = {
    {"/api/sys", "get.sys.info", "set.sys.info", R"({"deviceName":"Gate 7"})", "deviceName", R"("Gate 7")",
     "sys:device_name", "Gate 7"},
    {"/api/sys", "get.sys.info", "set.sys.info", R"({"externalBatteryPack":1})", "externalBatteryPack", "1",
     "sys:external_battery_pack", "1"},
    {"/api/security", "get.security.info", "set.security.info", R"({"sshPort":2222})", "sshPort", "2222",
     "security:ssh_port", "2222"},
    {"/api/eth", "get.eth.info", "set.eth.info", R"({"ipAddr":"10.1.2.3"})", "ipAddr", R"("10.1.2.3")",
     "eth:ipaddr", "10.1.2.3"},
    {"/api/eth", "get.eth.info", "set.eth.info", R"({"mode":1,"mtu":1400})", "mtu", "1400", "eth:mtu", "1400"},
    {"/api/wifi", "get.wifi.info", "set.wifi.info", R"({"channel":11})", "channel", "11", "wifi:channel", "11"},
    {"/api/wifi", "get.wifi.info", "set.wifi.info", R"({"ssid":"Cam-AP"})", "ssid", R"("Cam-AP")", "wifi:ssid",
     "Cam-AP"},
    {"/api/wifi", "get.wifi.info", "set.wifi.info", R"({"wlanKey":"supersecret9"})", "wlanKey", R"("")",
     "wifi:wlan_key", "supersecret9"},
    {"/api/dhcp", "get.dhcp.info", "set.dhcp.info", R"({"leaseTime":3600})", "leaseTime", "3600", "dhcp:lease_time",
     "3600"},
    {"/api/dhcp", "get.dhcp.info", "set.dhcp.info", R"({"startIpAddr":"192.168.10.50"})", "startIpAddr",
     R"("192.168.10.50")", "dhcp:start_ip_addr", "192.168.10.50"},
    {"/api/cellular", "get.cellular.info", "set.cellular.info", R"({"apn":"internet.example"})", "apn",
     R"("internet.example")", "cellular:apn", "internet.example"},
    {"/api/cellular", "get.cellular.info", "set.cellular.info", R"({"pinCode":"1234"})", "pinCode", R"("")",
     "cellular:pin_code", "1234"},
    {"/api/cellular", "get.cellular.info", "set.cellular.info", R"({"mtu":1400})", "mtu", "1400", "cellular:mtu",
     "1400"},
    {"/api/image", "get.image.info", "set.image.info", R"({"brightness":70})", "brightness", "70",
     "image:brightness", "70"},
    {"/api/image", "get.image.info", "set.image.info", R"({"maxGain":20})", "maxGain", "20", "image:max_gain", "20"},
    {"/api/image", "get.image.info", "set.image.info", R"({"showTimestamp":1})", "showTimestamp", "1",
     "image:show_time", "1"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"highSpeedLimit":60})", "highSpeedLimit", "60",
     "capture:high_speed", "60"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"httpUrl":"http://10.0.0.9/up"})", "httpUrl",
     R"("http://10.0.0.9/up")", "capture:http_url", "http://10.0.0.9/up"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"host":"broker.local"})", "host",
     R"("broker.local")", "mqtt:host", "broker.local"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"snapshotTopic":"cam/snap"})", "snapshotTopic",
     R"("cam/snap")", "mqtt:snapshot_topic", "cam/snap"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"captureTimeout":20})", "captureTimeout", "20",
     "others:capture_timeout", "20"},
    {"/api/capture", "get.capture.info", "set.capture.info", R"({"httpPassword":"pw-9"})", "httpPassword", R"("")",
     "capture:http_password", "pw-9"},
    {"/api/roi", "get.alarm.roi", "set.alarm.roi", R"({"mode":1})", "mode", "1", "alarm_roi:mode", "1"},
    {"/api/roi", "get.alarm.roi", "set.alarm.roi", R"({"threshold":5})", "threshold", "5", "alarm_roi:threshold",
     "0.5"},
    {"/api/roi", "get.alarm.roi", "set.alarm.roi", R"({"lineX2":1000})", "lineX2", "1000", "alarm_roi:line_x2",
     "1000"},
    {"/api/mqtt", nullptr, nullptr, R"({"QOS":2})", "QOS", "2", "mqtt:qos", "2"},
    {"/api/mqtt", nullptr, nullptr, R"({"port":"8883"})", "port", R"("8883")", "mqtt:port", "8883"},
    {"/api/schedule", "get.schedule", "set.schedule", R"({"trigger":"8:0:12:0:1;13:0:17:0:1"})", "trigger",
     R"("8:0:12:0:1;13:0:17:0:1")", "schedule:trigger", "8:0:12:0:1,13:0:17:0:1"},
    {"/api/time", "get.time.info", "set.time.info", R"({"daylightSaving":1})", "daylightSaving", "1",
     "time:daylight_saving", "1"},
    {"/api/time", "get.time.info", "set.time.info", R"({"timezone":"UTC+02:00"})", "timezone", R"("UTC+02:00")",
     "time:timezone", "UTC+02:00"},
    {"/api/gps", "get.gps.info", "set.gps.info", R"({"mode":1,"latitude":"45.5"})", "latitude", R"("45.5")",
     "status:latitude", "45.5"},
    {"/api/storage", "get.storage.info", "set.storage.info", R"({"mode":1})", "mode", "1", "storage:mode", "1"},
    {"/api/log/level", "get.log.level", "set.log.level", R"({"level":2})", "level", "2", "others:log_level", "2"},
    {"/api/heartbeat", "get.heart.beat", "set.heart.beat", R"({"interval":30})", "interval", "30",
     "others:wake_interval", "30"},
    {"/api/radar", "get.radar.info", "set.radar.info", R"({"enable":0})", "enable", "0", "others:radar_enable", "0"},
    {"/api/zel", "get.zel.info", "set.zel.info", R"({"autoProvision":1})", "autoProvision", "1",
     "zel:autoprovision", "1"},
    {nullptr, "get.push.info", "set.push.info", R"({"enable":0})", "enable", "0", "others:push_enable", "0"},
    {nullptr, "get.typec.info", "set.typec.info", R"({"isDetect":0})", "isDetect", "0", "others:typec_detect", "0"},
    {nullptr, "get.dev.timeout", "set.dev.timeout", R"({"webTimeout":600})", "webTimeout", "600",
     "others:web_timeout", "600"},
    {nullptr, "get.dev.timeout", "set.dev.timeout", R"({"curlPushTimeout":30})", "curlPushTimeout", "30",
     "others:curl_push_timeout", "30"},
};

enum Channel { HTTP, MQTT };

// Runs the same test body once per channel. It derives from SettingsApi, so either run has its own
// store and MCU link.
class SettingsRoundTrip : public SettingsApi, public ::testing::WithParamInterface<Channel> {
protected:
    // The row must have a route on the current channel, since a null path or name would be passed
    // straight on. The test loop skips such rows before it calls get or set.
    ApiAnswer get(const RoundTrip& r) { return GetParam() == HTTP ? http_call("GET", r.path) : mqtt_call(r.getName); }
    ApiAnswer set(const RoundTrip& r)
    {
        return GetParam() == HTTP ? http_call("POST", r.path, r.body) : mqtt_call(r.setName, r.body);
    }
};

TEST_P(SettingsRoundTrip, EachChangeIsReadBackAndWrittenThrough)
{
    // Counts the rows that really ran, so that a wrong skip condition cannot let the test pass
    // without checking anything.
    int ran = 0;
    for (const RoundTrip& r : kRoundTrips) {
        // Drops the rows without a route on this channel: the four without a path over HTTP, the
        // two mqtt rows over MQTT.
        if ((GetParam() == HTTP && !r.path) || (GetParam() == MQTT && !r.getName)) continue;
        SCOPED_TRACE(std::string(r.path ? r.path : r.getName) + " " + r.body);
        ApiAnswer before = get(r);
        /* The card state is polled: its reads are no user activity. */
        bool polled = r.path && strcmp(r.path, "/api/storage") == 0;
        ASSERT_EQ(before.result, polled ? API_SUCC_WITHOUT_COUNT : API_SUCCESS) << before.reply;
        // Fatal, because a key missing from the reply would make the later comparison meaningless.
        ASSERT_NE(member(before.reply, r.key), "<absent>") << before.reply;
        // Guards the table itself: if the value were already stored, a set that did nothing would
        // still pass the checks after it.
        EXPECT_NE(live_value(r.iniKey), r.iniValue) << "the table's value is already stored";

        ApiAnswer changed = set(r);
        EXPECT_EQ(changed.result, API_SUCCESS);
        EXPECT_EQ(changed.reply, kOk);

        ApiAnswer after = get(r);
        EXPECT_EQ(member(after.reply, r.key), r.shown) << after.reply;
        // The second half of the proof. The reply alone could come from memory, and for the
        // secrets it shows an empty string whatever was stored.
        EXPECT_EQ(live_value(r.iniKey), r.iniValue) << "not written through to /config/sys.conf";
        ran++;
    }
    // 36 rows have an HTTP path and 38 have MQTT names, so 30 leaves some room for removing rows
    // on either channel.
    EXPECT_GT(ran, 30);
}

// The name generator replaces the default index, so the tests end in /Http and /Mqtt. GoogleTest
// requires these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Channels, SettingsRoundTrip, ::testing::Values(HTTP, MQTT),
                         [](const ::testing::TestParamInfo<Channel>& info) {
                             return info.param == HTTP ? std::string("Http") : std::string("Mqtt");
                         });

/* Get replies carry the keys their resource lists, in its order. */
TEST_F(SettingsApi, GetRepliesListTheirKeysInOrder)
{
    struct Case {
        const char* path;
        // The start of the expected reply, not the whole of it. The eth text stops right after
        // "enable": and so leaves that value open.
        const char* reply;
    } cases[] = {
        {"/api/security", R"({"sshEnable":0,"sshPort":6022})"},
        {"/api/eth", R"({"mode":0,"ipAddr":"192.168.1.100","netmask":"255.255.255.0","gateway":"192.168.1.1",)"
                     R"("dns":"8.8.8.8","mtu":1500,"enable":)"},
        {"/api/user", R"({"name":"admin","password":"","level":0})"},
        {"/api/heartbeat", R"({"interval":60})"},
        {"/api/schedule", R"({"trigger":""})"},
        {"/api/zel", R"({"autoProvision":0,"takeOverPlatform":0,"dataReportTakeover":0})"},
    };
    for (const Case& c : cases) {
        ApiAnswer a = http_call("GET", c.path);
        EXPECT_EQ(a.result, API_SUCCESS) << c.path;
        // Compares just the first strlen(c.reply) characters. A reply shorter than that gives a
        // non-zero result and fails, and whatever follows the prefix is ignored.
        EXPECT_EQ(a.reply.compare(0, strlen(c.reply), c.reply), 0) << c.path << ": " << a.reply;
    }
    ApiAnswer capture = http_call("GET", "/api/capture");
    // A sample of the capture keys in the order they must appear; other keys may stand between
    // them.
    const char* order[] = {"imageType", "captureTimeout", "host", "QOS", "configRespTopic", "httpUrl", "plateMMC",
                           "cropH", "httpEncodeType", "caExist", "certExist", "keyExist"};
    // Each search starts where the last key was found, so a key that exists but stands earlier
    // counts as missing. The quotes and colon in the search text keep a key from matching inside a
    // longer name.
    size_t at = 0;
    for (const char* key : order) {
        size_t found = capture.reply.find(std::string("\"") + key + "\":", at);
        // Fatal, since npos would otherwise become the start of the next search and make every
        // later key fail too.
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order: " << capture.reply;
        at = found;
    }
    EXPECT_EQ(member(capture.reply, "pushNow"), "<absent>");
}

/* ---- MCU messages ---------------------------------------------------------------------------------------- */

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    // Taking int and casting here lets callers write plain numbers in braces without narrowing
    // errors. Values above 255 would lose their high bits.
    for (int b : list) out.push_back((uint8_t)b);
    return out;
}

// Appends the unit the given number of times: five bytes taken 12 times give 60.
std::vector<uint8_t> repeat(const std::vector<uint8_t>& unit, int times)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < times; i++) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Builds the expected payload from the settings stored at the moment of the call, with the builder
// msg_build_capture_config, and returns the raw bytes of the struct. Call it after the set has
// been answered, or it describes the old settings.
std::vector<uint8_t> capture_config_now()
{
    CaptureInfo capture;
    fun_ini_get_capture(&capture);
    CaptureConfig cfg;
    msg_build_capture_config(&capture, fun_ini_get_wake_interval(), &cfg);
    const uint8_t* p = (const uint8_t*)&cfg;
    return std::vector<uint8_t>(p, p + sizeof(cfg));
}

// Sends one change per row and waits for the frame that carries it. The rows share one store, so
// later expectations include earlier changes, such as the wake interval of 30 that is checked at
// the end.
TEST_F(SettingsApi, ChangesReachTheMcu)
{
    struct Case {
        const char* path; /* or an MQTT name */
        const char* body;
        int type;
        std::vector<uint8_t> payload; /* empty: the capture configuration as stored after the set */
    };
    // Twelve slots of five bytes, one per month, as the day section message carries them before
    // the change.
    std::vector<uint8_t> slots = repeat(bytes({3, 8, 0, 17, 0}), 12);
    std::vector<uint8_t> march = slots;
    // Month 3 begins at byte 3 * 5 = 15 and its start hour is the next byte, 16, which goes from 8
    // to 7. The second entry of that request has no month, so its hour 9 appears nowhere in the
    // expected bytes.
    march[3 * 5 + 1] = 7;
    std::vector<uint8_t> trigger(50, 0);
    // For "8:0:17:0:1" the 8 lands in byte 1 and the 17 in byte 3, with the zero minutes in bytes
    // 2 and 4. Byte 0 is 1 and the other 45 bytes stay zero.
    trigger[0] = 1, trigger[1] = 8, trigger[3] = 17;
    // A payload is the full message, not just the changed value. The brightness of 70 does not
    // occur in the day/night bytes although changing it sends them, and the empty object posted to
    // /api/soc/heartbeat still sends 90 as four bytes, lowest first.
    const Case cases[] = {
        /* call wake off: {call, mqtt} with the stored remote wake */
        {"/api/cellular", R"({"callWake":0})", TF_REQ_G4_WAKEUP_SET, bytes({0, 1})},
        {"/api/image", R"({"brightness":70})", TF_REQ_SET_DAY_NIGHT_CONFIG, bytes({50, 0, 50, 0, 0, 50, 0, 0})},
        {"/api/capture", R"({"highSpeedLimit":60})", TF_REQ_SET_CAPTURE_CONFIG, {}},
        {"/api/heartbeat", R"({"interval":30})", TF_REQ_SET_CAPTURE_CONFIG, {}},
        {"/api/schedule", R"({"trigger":"8:0:17:0:1"})", TF_REQ_TRIGGER_TASK, trigger},
        {"/api/day/section", R"({"daySection":[{"month":3,"hourStart":7},{"hourStart":9}]})", TF_REQ_DAY_NIGHT_TASK,
         march},
        {"/api/soc/heartbeat", "{}", TF_REQ_HEARTBEAT_TIMEOUT, bytes({90, 0, 0, 0})},
        {"set.device.debug", R"({"radarDebug":0})", TF_REQ_DEV_DEBUG, bytes({0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        // A leading slash marks an HTTP path; anything else is taken as an MQTT name.
        ApiAnswer a = c.path[0] == '/' ? http_call("POST", c.path, c.body) : mqtt_call(c.path, c.body);
        EXPECT_EQ(a.reply, kOk);
        McuFrame f;
        // Fatal, because without a frame there is no payload to compare.
        ASSERT_TRUE(mcu_.next_of(c.type, &f)) << "no frame of type " << c.type;
        // The capture configuration is built here, after the set was answered, so it already holds
        // the new value.
        EXPECT_EQ(f.payload, c.payload.empty() ? capture_config_now() : c.payload);
    }
    EXPECT_EQ(live_value("others:radar_debug"), "0");
    // Expected and sent capture bytes are both derived from the stored settings, so a builder that
    // dropped the interval could still match itself. This fixed check on byte 16 closes that gap
    // with the 30 set by the heartbeat row.
    EXPECT_EQ(capture_config_now()[16], 30) << "the capture configuration carries the stored wake interval";
}

// The counterpart of ChangesReachTheMcu: the same two resources, image and cellular, do send a
// frame there when brightness changes or callWake goes to 0.
TEST_F(SettingsApi, ChangesThatNeedNoMessageSendNone)
{
    /* Exposure limits reach the pipeline through the store's event; the same wake flags are no change. */
    EXPECT_EQ(http_call("POST", "/api/image", R"({"maxGain":20})").reply, kOk);
    EXPECT_EQ(http_call("POST", "/api/cellular", R"({"callWake":1,"remoteWake":1,"mtu":1400})").reply, kOk);
    // Collects whatever arrives in the waiting time and reports a failure per frame, so the output
    // names each unexpected type. No frame means the loop body never runs.
    for (const McuFrame& f : mcu_.collect(400)) ADD_FAILURE() << "unexpected frame of type " << f.type;
}

TEST_F(SettingsApi, AManualClockSetsTheSystemTheMediaAndTheMcuClock)
{
    // The zero offset makes the manual time equal to UTC, so the expected seconds need no time
    // zone correction.
    ApiAnswer a = http_call("POST", "/api/time",
                            R"({"syncMode":1,"timezone":"UTC+00:00","timeManual":"2026-01-02 03:04:05"})");
    EXPECT_EQ(a.result, API_SUCCESS);
    EXPECT_EQ(a.reply, kOk);
    const uint32_t expected = 1767323045u; /* 2026-01-02 03:04:05 UTC */
    McuFrame f;
    ASSERT_TRUE(mcu_.next_of(TF_REQ_SET_TIME, &f));
    // Fatal, as the next statement reads the first four bytes without a further check.
    ASSERT_GE(f.payload.size(), 4u);
    // Puts the seconds together from the lowest byte up: 165, 53, 87, 105 give 1767323045. The top
    // byte is cast before the shift because a uint8_t is promoted to int, and a value of 128 or
    // more shifted by 24 would not fit there.
    uint32_t sent = f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 | (uint32_t)f.payload[3] << 24;
    EXPECT_EQ(sent, expected);
    AvTimespec now;
    av_get_time(&now);
    EXPECT_GE(now.sec, expected);
    // The clock runs on after it is set, so the test allows up to 60 seconds between the request
    // and this reading.
    EXPECT_LE(now.sec, expected + 60) << "the system clock was not set";
    EXPECT_EQ(live_value("time:sync_mode"), "1");
    // The media side is checked through the recorded call, which must carry the same number of
    // seconds as the MCU frame.
    EXPECT_NE(event_records().find("set_date_time_info(1767323045)"), std::string::npos);
}

/* ---- Bad values -------------------------------------------------------------------------------------------- */

TEST_F(SettingsApi, ABadValueChangesNothing)
{
    // Both user rows send this digest as the password and differ just in newPassword, one with a
    // semicolon and one empty.
    const std::string digest = md5_hex("admin123");
    /* Every text of the capture resource at its longest: too long together for one reply. */
    std::string tooLong = "{";
    // The values alone add up to 5 * 511 + 2 * 255 + 3 * 127 + 2 * 63 = 3572 characters, before
    // any key or quote.
    const std::pair<const char*, int> texts[] = {
        {"snapshotTopic", 511}, {"alarmTopic", 511}, {"statusTopic", 511}, {"configTopic", 511},
        {"configRespTopic", 511}, {"httpUrl", 255}, {"plateUrl", 255}, {"host", 127}, {"userName", 127},
        {"plateRegions", 127}, {"plateId", 63}, {"httpUserName", 63}};
    // The comma is left out while the text is still just the opening brace, so the result is valid
    // JSON and cannot be refused for its syntax.
    for (const auto& t : texts) tooLong += std::string(tooLong.size() > 1 ? "," : "") + "\"" + t.first + "\":\"" +
                                           std::string((size_t)t.second, 'x') + "\"";
    tooLong += "}";
    struct Case {
        const char* path;
        // An owned string, because some bodies are put together at run time.
        std::string body;
    };
    // Several rows mix a bad value with a good one: callWake 0 alone would send a frame, and
    // sshPort 2222 alone would be stored, so a handler that applies members before checking them
    // all is caught. Others are wrong only in combination, such as a low speed limit of 50 above a
    // high one of 40. In the raw string "a\nb" the backslash is part of the JSON, so the parser
    // turns it into a line feed. Month 12 is refused because months count from 0.
    const Case cases[] = {
        {"/api/sys", R"({"deviceName":5})"},
        {"/api/sys", R"({"deviceName":"a\nb"})"},
        {"/api/sys", R"({"deviceName":")" + std::string(64, 'n') + "\"}"},
        {"/api/sys", "{"},
        {"/api/sys", "[1]"},
        {"/api/security", R"({"sshPort":70000})"},
        {"/api/security", R"({"sshPort":2020})"},
        {"/api/security", R"({"sshEnable":2,"sshPort":2222})"},
        {"/api/eth", R"({"ipAddr":"192.168.1.256"})"},
        {"/api/eth", R"({"gateway":"192.168.1"})"},
        {"/api/eth", R"({"mtu":40})"},
        {"/api/eth", R"({"mode":0,"ipAddr":""})"},
        {"/api/wifi", R"({"ssid":"a;b"})"},
        {"/api/wifi", R"({"encryption":4,"wlanKey":"short"})"},
        {"/api/wifi", R"({"channel":15})"},
        {"/api/dhcp", R"({"firstDns":"8.8.8"})"},
        {"/api/dhcp", R"({"interface":"wlan0;reboot"})"},
        {"/api/cellular", R"({"apn":"a#b","callWake":0})"},
        {"/api/cellular", R"({"pingAddr":"300.1.1.1","callWake":0})"},
        {"/api/cellular", R"({"traffic":"12"})"},
        {"/api/image", R"({"brightness":101})"},
        {"/api/image", R"({"brightness":50.5})"},
        {"/api/image", R"({"maxShutter":0})"},
        {"/api/capture", R"({"alarmTopic":"a/#"})"},
        {"/api/capture", R"({"lowSpeedLimit":50,"highSpeedLimit":40})"},
        {"/api/capture", R"({"postCaptureNum":0})"},
        {"/api/capture", R"({"time1":"25:00"})"},
        {"/api/capture", R"({"port":"18a3"})"},
        {"/api/capture", tooLong},
        {"/api/roi", R"({"threshold":11})"},
        {"/api/roi", R"({"region":[{"point":[{"x":"0.5"}]}]})"},
        {"/api/roi", R"({"region":{"id":0}})"},
        {"/api/mqtt", R"({"QOS":3})"},
        {"/api/schedule", R"({"trigger":"8:00-9:00"})"},
        {"/api/day/section", R"({"daySection":[{"month":3,"hourStart":24}]})"},
        {"/api/day/section", R"({"daySection":[{"month":12,"hourStart":7}]})"},
        {"/api/time", R"({"timezone":"Mars"})"},
        {"/api/time", R"({"syncMode":1,"timeManual":"yesterday"})"},
        {"/api/gps", R"({"mode":1,"latitude":"91"})"},
        {"/api/gps", R"({"mode":1,"latitude":""})"},
        {"/api/gps", R"({"mode":1,"longitude":"1-2"})"},
        {"/api/storage", R"({"mode":-1})"},
        {"/api/log/level", R"({"level":9})"},
        {"/api/heartbeat", R"({"interval":0})"},
        {"/api/soc/heartbeat", R"({"interval":0})"},
        {"/api/radar", R"({"enable":2})"},
        {"/api/zel", R"({"autoProvision":2})"},
        {"/api/demotion/limit", R"({"enable":"1"})"},
        {"/api/user", R"({"password":")" + digest + R"(","newPassword":"a;b"})"},
        {"/api/user", R"({"password":")" + digest + R"(","newPassword":""})"},
    };
    // Taken before the first request and compared as whole texts, so a change to any setting
    // shows, not just to the one a row names.
    const std::string conf = read_text("/config/sys.conf");
    const std::string preload = read_text("/misc/PreloadSetting.txt");
    const std::string clock = read_text("/sim/clock");
    for (const Case& c : cases) {
        // Cut to 80 characters to keep the capture body of several thousand out of the failure
        // output.
        SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 80));
        ApiAnswer a = http_call("POST", c.path, c.body);
        // A refusal is still a handled call: the result code stays API_SUCCESS and the failure is
        // told by the reply alone.
        EXPECT_EQ(a.result, API_SUCCESS);
        EXPECT_EQ(a.reply, kFail);
        // Checked inside the loop so that a failure points to the row that wrote. The preload file
        // and the clock are compared once, after the last row.
        EXPECT_EQ(read_text("/config/sys.conf"), conf) << "the settings file changed";
    }
    EXPECT_EQ(read_text("/misc/PreloadSetting.txt"), preload);
    EXPECT_EQ(read_text("/sim/clock"), clock);
    // One wait covers every row above, so a frame reported here gives its type but not the request
    // that sent it.
    for (const McuFrame& f : mcu_.collect(400)) ADD_FAILURE() << "a refused request sent a frame of type " << f.type;

    /* The same refusals over MQTT. */
    EXPECT_EQ(mqtt_call("set.device.debug", R"({"dnEnable":256})").reply, kFail);
    EXPECT_EQ(mqtt_call("set.dev.timeout", R"({"webTimeout":0})").reply, kFail);
    // A JSON true does not stand in for the number 1, though the number 0 is accepted for this
    // member in the round trips.
    EXPECT_EQ(mqtt_call("set.typec.info", R"({"isDetect":true})").reply, kFail);
    // The copy read before the HTTP rows still serves, since none of those requests may have
    // changed the file.
    EXPECT_EQ(read_text("/config/sys.conf"), conf);
    for (const McuFrame& f : mcu_.collect(300)) ADD_FAILURE() << "a refused request sent a frame of type " << f.type;
}

}  // namespace
