/* The rules the settings resources keep beyond a plain round trip, on the real store inside the device
 * sandbox: the web password change and the root password, secrets that never leave the device, sets that
 * keep what they do not carry, the detection area's corners and regions, the position checks, the GPS and
 * time follow-ups, the time-outs reaching the idle timer, and the platform take-over default. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fun_ini.h"
#include "fun_log.h"
#include "av_time.h"
#include "fun_sys.h"
#include "web_api_device.h"
#include "web_api_idle.h"

namespace {

// Each test opens the settings store afresh, sends requests as an HTTP or MQTT caller would, and
// then reads the effect from the other side: the stored value, the event log, or the record of
// tool calls. Nothing is faked between the request and the store, so a test sees what a restart
// would find. The idle timer, work mode, store and log are process-wide and are put back after
// each test, which keeps the tests independent of their order.
class SettingsRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper only returns from that helper. The wrapper makes SetUp
        // stop as well, and gtest then skips the test body instead of running it on a store that
        // did not open.
        ASSERT_NO_FATAL_FAILURE(open_settings_store());
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended the test early, so the timer and work mode
        // that one test turns on cannot carry over into the next.
        web_deinit_idle_timeout();
        web_set_work_mode(0);
        fun_ini_deinit();
        fun_log_deinit();
    }
};

std::string cmd_log() { return read_text("/sim/cmd.log"); }

/* The lines the stand-in tools recorded after the mark (the length of the record before). */
std::string cmd_log_since(size_t mark)
{
    // The record is read once, so the length test and the cut work on the same text even while a
    // background tool is still appending. The length test matters because substr throws when the
    // mark lies past the end.
    std::string all = cmd_log();
    return all.size() > mark ? all.substr(mark) : "";
}

/* Waits up to 5 s for a tool started in the background to record a call holding the text. */
bool wait_cmd(const char* text, size_t mark)
{
    // 100 rounds of 50 ms make the 5 s. The record is searched before the first sleep, so a call
    // that is already there costs no wait, and each round searches again from the mark, so a line
    // written in pieces is found once it is complete.
    for (int i = 0; i < 100; i++) {
        if (cmd_log_since(mark).find(text) != std::string::npos) return true;
        av_msleep(50);
    }
    return false;
}

TEST_F(SettingsRules, AWebPasswordChangeNeedsTheCurrentDigestAndSetsTheRootPassword)
{
    // The request proves the current password by its MD5 digest, while newPassword travels as
    // plain text. Mixing the two up gives the second refused body below.
    const std::string digest = md5_hex("admin123");
    const size_t mark = cmd_log().size(); /* the store's start-up set the root password already */
    /* A wrong digest, the plain password and another user name are refused without a reply text. */
    const std::string refused[] = {
        R"({"password":")" + md5_hex("admin") + R"(","newPassword":"n3w-pass"})",
        R"({"password":"admin123","newPassword":"n3w-pass"})",
        R"({"name":"root","password":")" + digest + R"(","newPassword":"n3w-pass"})",
    };
    for (const std::string& body : refused) {
        ApiAnswer a = http_call("POST", "/api/user", body);
        EXPECT_EQ(a.result, API_UNAUTHORIZED) << body;
        EXPECT_EQ(a.reply, "") << body;
    }
    // Empty means no web password has been stored: the factory one is still in force, and none of
    // the three refused sets wrote a value.
    EXPECT_EQ(live_value("user:password"), "");
    EXPECT_EQ(cmd_log_since(mark).find("chpasswd"), std::string::npos);

    ApiAnswer ok = http_call("POST", "/api/user", R"({"password":")" + digest + R"(","newPassword":"n3w-pass"})");
    EXPECT_EQ(ok.result, API_SUCCESS);
    EXPECT_EQ(ok.reply, kOk);
    EXPECT_EQ(live_value("user:password"), "n3w-pass");
    // Searched directly and not with wait_cmd, so the root password must have been set by the time
    // the request returns.
    EXPECT_NE(cmd_log_since(mark).find("chpasswd -m user=root"), std::string::npos) << cmd_log();

    EXPECT_EQ(http_call("GET", "/api/user", "", "admin:admin123").result, API_UNAUTHORIZED);
    // The old password has just failed a login. Resetting the lock makes the next answer depend on
    // its credentials alone.
    web_auth_lock_reset();
    ApiAnswer shown = http_call("GET", "/api/user", "", "admin:n3w-pass");
    EXPECT_EQ(shown.reply, R"({"name":"admin","password":"","level":0})");
    // The login page sends the digest where Basic sends the plain password, so both ways in are
    // tried with the new one.
    Request login("POST", "/login/check", R"({"name":"admin","password":")" + md5_hex("n3w-pass") + "\"}");
    WebRespData resp{};
    EXPECT_EQ(handle_mg_request(nullptr, login.view(), &resp, nullptr), API_SUCCESS);

    std::string records = event_records();
    // Both outcomes must be in the log first. Otherwise the search for the password below would
    // also pass on an empty log.
    EXPECT_NE(records.find("Success"), std::string::npos);
    EXPECT_NE(records.find("Fail"), std::string::npos);
    EXPECT_EQ(records.find("n3w-pass"), std::string::npos) << "a password reached the event log";
}

TEST_F(SettingsRules, AUserSetWithoutANewPasswordKeepsItAndLeavesRootAlone)
{
    const size_t mark = cmd_log().size();
    // The current digest is carried but newPassword is not, so the level is the only thing this
    // set may change.
    ApiAnswer a = mqtt_call("set.user.info", R"({"password":")" + md5_hex("admin123") + R"(","level":2})");
    EXPECT_EQ(a.reply, kOk);
    EXPECT_EQ(live_value("user:level"), "2");
    // The typed getter returns the password in force, here still the factory one, and the
    // comparison is on that value and not on what happens to be stored.
    UserInfo user;
    ASSERT_EQ(fun_ini_get_user(&user), 0);
    EXPECT_STREQ(user.password, "admin123") << "the password must not change";
    EXPECT_EQ(cmd_log_since(mark).find("chpasswd"), std::string::npos) << "the root password must not be touched";
}

/* A set of secrets, then every get: none shows them, and sets that carry them empty keep them. */
TEST_F(SettingsRules, SecretsNeverLeaveTheDevice)
{
    // One row is one secret: the resource that takes it, its JSON key, the store key it lands in
    // and the value. Two rows, the capture password and the MQTT password, share mqtt:password, so
    // the later row overwrites the earlier one.
    struct Secret {
        const char* path;
        const char* key;
        const char* iniKey;
        const char* value;
    } secrets[] = {
        {"/api/wifi", "wlanKey", "wifi:wlan_key", "wifi-Secret-1"},
        {"/api/cellular", "password", "cellular:password", "cell-Secret-2"},
        {"/api/cellular", "pinCode", "cellular:pin_code", "4711"},
        {"/api/capture", "password", "mqtt:password", "mqtt-Secret-3"},
        {"/api/capture", "httpPassword", "capture:http_password", "http-Secret-4"},
        {"/api/capture", "plateToken", "capture:plate_token", "plate-Secret-5"},
        {"/api/mqtt", "password", "mqtt:password", "mqtt-Secret-6"},
    };
    std::string all;
    for (const Secret& s : secrets) {
        // Each body carries a single key, for example {"wlanKey":"wifi-Secret-1"}. The stored
        // value is compared right after its own set, before a later row can replace it.
        ApiAnswer a = http_call("POST", s.path, std::string("{\"") + s.key + "\":\"" + s.value + "\"}");
        EXPECT_EQ(a.reply, kOk) << s.path << " " << s.key;
        EXPECT_EQ(live_value(s.iniKey), s.value);
    }
    const char* paths[] = {"/api/wifi", "/api/cellular", "/api/capture", "/api/mqtt", "/api/user", "/api/sys"};
    // The replies are joined into one text, so a secret set through one resource is also looked
    // for in what the others show.
    for (const char* path : paths) all += http_call("GET", path).reply;
    const char* names[] = {"get.wifi.info", "get.cellular.info", "get.capture.info", "get.user.info"};
    for (const char* name : names) all += mqtt_call(name).reply;
    for (const Secret& s : secrets) EXPECT_EQ(all.find(s.value), std::string::npos) << s.value << " was shown";
    // This is the password the calls themselves log in with, so it is in use while the replies are
    // made.
    EXPECT_EQ(all.find("admin123"), std::string::npos);
    EXPECT_EQ(all.find("12345678"), std::string::npos) << "the factory Wi-Fi key was shown";

    /* Posting back what a get shows (the secrets empty) keeps them. */
    for (const char* path : {"/api/wifi", "/api/cellular", "/api/capture", "/api/mqtt"}) {
        ApiAnswer shown = http_call("GET", path);
        EXPECT_EQ(http_call("POST", path, shown.reply).reply, kOk) << path << ": " << shown.reply;
    }
    EXPECT_EQ(live_value("wifi:wlan_key"), "wifi-Secret-1");
    EXPECT_EQ(live_value("cellular:password"), "cell-Secret-2");
    EXPECT_EQ(live_value("cellular:pin_code"), "4711");
    // The last row's value is expected here, as it replaced the one set through the capture
    // resource.
    EXPECT_EQ(live_value("mqtt:password"), "mqtt-Secret-6");
    EXPECT_EQ(live_value("capture:http_password"), "http-Secret-4");
    EXPECT_EQ(live_value("capture:plate_token"), "plate-Secret-5");

    std::string records = event_records();
    for (const Secret& s : secrets) EXPECT_EQ(records.find(s.value), std::string::npos) << s.value << " was recorded";
    // The cellular set must be recorded with both names and nothing after the colons, which shows
    // that the values are blanked and the record is not simply absent.
    EXPECT_NE(records.find("Passwd:;PinCode:;"), std::string::npos) << records;
}

TEST_F(SettingsRules, SetsKeepWhatTheyDoNotCarry)
{
    /* Fields no resource carries, set behind the API's back. */
    CaptureInfo capture;
    // The record is read whole, changed in two fields and written back, so the fields left alone
    // go back as they were.
    ASSERT_EQ(fun_ini_get_capture(&capture), 0);
    snprintf(capture.host, sizeof(capture.host), "section-host");
    capture.sensitivity = 9;
    ASSERT_GE(fun_ini_set_capture(&capture), 0);
    DateTimeInfo time;
    ASSERT_EQ(fun_ini_get_date_time(&time), 0);
    snprintf(time.date, sizeof(time.date), "2026-03-04");
    time.syncGps = 1;
    ASSERT_GE(fun_ini_set_date_time(&time), 0);

    // Only the width is carried. The height of 1080 checked below is the value from before the
    // set, and so are the two keepalive values after the host-only MQTT set.
    EXPECT_EQ(http_call("POST", "/api/capture", R"({"width":1280,"pushNow":1})").reply, kOk);
    EXPECT_EQ(http_call("POST", "/api/mqtt", R"({"host":"b.example"})").reply, kOk);
    EXPECT_EQ(http_call("POST", "/api/time", R"({"daylightSaving":1})").reply, kOk);
    EXPECT_EQ(http_call("POST", "/api/storage", R"({"mode":2})").reply, kOk);

    EXPECT_EQ(live_value("capture:host"), "section-host");
    EXPECT_EQ(live_value("capture:sensitivity"), "9");
    EXPECT_EQ(live_value("capture:height"), "1080");
    EXPECT_EQ(live_value("mqtt:keepalive"), "90");
    EXPECT_EQ(live_value("mqtt:keepalive_soc"), "20");
    EXPECT_EQ(live_value("time:date"), "2026-03-04");
    EXPECT_EQ(live_value("time:sync_gps"), "1");
    EXPECT_EQ(live_value("storage:mode"), "2");
    EXPECT_TRUE(fun_sys_is_capture_update()) << "a capture change is flagged for the main loop";
}

TEST_F(SettingsRules, ACaptureSetAfterATlsUploadReconnectsAndClearsTheUpload)
{
    // The flag is raised by hand in place of a real upload, which keeps this test to what the two
    // resources do with it.
    g_uploadCaFlag = 1;
    EXPECT_EQ(http_call("POST", "/api/mqtt", R"({"QOS":1})").reply, kOk);
    EXPECT_EQ(live_value("mqtt:update"), "0") << "no listener: the store marks nothing";
    EXPECT_EQ(g_uploadCaFlag.load(), 1) << "the MQTT resource leaves the upload flag";
    // The empty object changes no field, yet the flag drops to 0: clearing it belongs to the
    // capture set itself and not to any field it carries.
    EXPECT_EQ(http_call("POST", "/api/capture", "{}").reply, kOk);
    EXPECT_EQ(g_uploadCaFlag.load(), 0);
    EXPECT_EQ(member(http_call("GET", "/api/capture").reply, "caExist"), "0");
    // Only the presence of the file counts, so any content will do. The get looks again each time:
    // caExist turns to 1 with no set in between.
    write_text("/config/ca.pem", "pem");
    EXPECT_EQ(member(http_call("GET", "/api/capture").reply, "caExist"), "1");
    EXPECT_EQ(live_value("others:detect_timeout"), "3");
    EXPECT_EQ(http_call("POST", "/api/capture", R"({"captureTimeout":20})").reply, kOk);
    EXPECT_EQ(live_value("others:detect_timeout"), "20") << "the capture time-out is the detection time-out too";
}

TEST_F(SettingsRules, DetectionAreaCornersStayWithinThePicture)
{
    // Six corners are sent and four are kept. Values are clamped to 0 to 1 before storing: x -0.5
    // becomes 0.000, x 1.7 becomes 1.000 and y 2 becomes 1.000. The last two corners are dropped.
    const char* body = R"({"threshold":5,"interval":500,"region":[)"
                       R"({"id":0,"enable":1,"point":[{"x":-0.5,"y":0.1},{"x":1.7,"y":0.1},{"x":0.9,"y":2},)"
                       R"({"x":0.2,"y":0.9},{"x":0.3,"y":0.3},{"x":0.4,"y":0.4}]}]})";
    EXPECT_EQ(http_call("POST", "/api/roi", body).reply, kOk);
    EXPECT_EQ(live_value("alarm_roi:region_0"), "0,1,0.000-0.100,1.000-0.100,0.900-1.000,0.200-0.900");
    // The threshold is stored as a tenth of the request's number, 5 as 0.5, and the get further
    // down turns it back into 5.
    EXPECT_EQ(live_value("alarm_roi:threshold"), "0.5");
    // The interval comes in with the detection area but is kept in the capture section.
    EXPECT_EQ(live_value("capture:intervalMs"), "500");
    EXPECT_EQ(live_value("alarm_roi:region_1"), "") << "the region the request does not carry keeps its value";

    /* Region 1 only: region 0 is kept, then switched off; a disabled region is left out of the reply. */
    EXPECT_EQ(mqtt_call("set.alarm.roi", R"({"region":[{},{"id":1,"enable":1,"point":[{"x":0.5}]}]})").reply, kOk);
    EXPECT_EQ(live_value("alarm_roi:region_0"), "0,1,0.000-0.100,1.000-0.100,0.900-1.000,0.200-0.900");
    // A corner value the request leaves out is 0 here: the first corner has x 0.5 and no y, and
    // the three missing corners become 0.000-0.000.
    EXPECT_EQ(live_value("alarm_roi:region_1"), "1,1,0.500-0.000,0.000-0.000,0.000-0.000,0.000-0.000");
    // The entry has no id and stands first in the array, so it applies to region 0.
    EXPECT_EQ(mqtt_call("set.alarm.roi", R"({"region":[{"enable":0}]})").reply, kOk);
    ApiAnswer shown = mqtt_call("get.alarm.roi");
    EXPECT_EQ(member(shown.reply, "threshold"), "5");
    EXPECT_EQ(member(shown.reply, "interval"), "500");
    EXPECT_EQ(member(shown.reply, "region"), R"([{"id":1,"enable":1,"point":[{"x":0.5,"y":0},{"x":0,"y":0},)"
                                             R"({"x":0,"y":0},{"x":0,"y":0}]}])");

    std::string records = event_records();
    // The record holds the threshold on the request's scale, 5, and not the stored 0.5.
    EXPECT_NE(records.find("Mode:0;Sensitivity:5;IntervalMs:500"), std::string::npos) << records;
}

TEST_F(SettingsRules, AManualPositionIsCheckedAndCut)
{
    // The longitude has seven decimals and is cut to six, not rounded: -122.1234567 is stored as
    // -122.123456, where rounding would give -122.123457.
    EXPECT_EQ(http_call("POST", "/api/gps", R"({"mode":1,"latitude":"45.5","longitude":"-122.1234567"})").reply, kOk);
    EXPECT_EQ(live_value("status:latitude"), "45.5");
    EXPECT_EQ(live_value("status:longtitude"), "-122.123456");
    EXPECT_EQ(live_value("status:altitude"), "");
    ApiAnswer shown = http_call("GET", "/api/gps");
    EXPECT_EQ(member(shown.reply, "mode"), "1");
    // member gives the raw JSON text of a value, so a string keeps its quotes while the numeric
    // mode above has none.
    EXPECT_EQ(member(shown.reply, "longitude"), R"("-122.123456")");
    // The 21 characters include the two quotes, which leaves 19 for the date and time.
    EXPECT_EQ(member(shown.reply, "updateTime").size(), 21u) << "updateTime is the set's local time";

    /* An automatic position asks the caller for a fix: four bytes of the update value, no reply. */
    static std::vector<uint8_t> handed;
    // The lambda captures nothing, so it can reach only statics; the received code and bytes are
    // kept in these two.
    static int handedCode = 0;
    MsgCallback cb = [](void*, int code, const void* data, int len) {
        handedCode = code;
        // The bytes are copied during the callback, so the check below does not depend on how long
        // the caller's buffer lives.
        handed.assign((const uint8_t*)data, (const uint8_t*)data + len);
    };
    ApiAnswer a = http_call("POST", "/api/gps", R"({"mode":0,"update":1})", factory_creds(), nullptr, cb);
    EXPECT_EQ(a.result, API_SYNC_GPS);
    EXPECT_EQ(a.reply, "");
    EXPECT_EQ(handedCode, API_SYNC_GPS);
    // The update value 1 as a 32-bit integer, lowest byte first.
    EXPECT_EQ(handed, std::vector<uint8_t>({1, 0, 0, 0}));
    EXPECT_EQ(live_value("gps:mode"), "0");
    EXPECT_EQ(live_value("status:latitude"), "45.5") << "an automatic set takes no coordinates";
}

TEST_F(SettingsRules, TheTimeoutsReachTheIdleTimer)
{
    // The timer is started before the request, so the test shows that a new time-out reaches a
    // timer already running.
    web_set_work_mode(1);
    web_init_idle_timeout();
    EXPECT_EQ(mqtt_call("set.dev.timeout", R"({"webTimeout":20})").reply, kOk);
    // The ticks are made by hand, so no real time passes. Twenty ticks only equal the time-out of
    // 20 and do not expire it; the twenty-first exceeds it.
    for (int i = 0; i < 20; i++) web_update_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 0);
    web_update_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 1) << "the new time-out did not reach the idle timer";
    ApiAnswer shown = mqtt_call("get.dev.timeout");
    // The whole reply is compared, so the four time-outs the set did not carry must still have
    // their defaults.
    EXPECT_EQ(shown.reply, R"({"webTimeout":20,"mqttConnectTimeout":10,"mqttPushTimeout":60,)"
                           R"("curlConnectTimeout":10,"curlPushTimeout":60})");
}

TEST_F(SettingsRules, OptionDefaultsWhenARequestCarriesNone)
{
    EXPECT_EQ(mqtt_call("set.push.info", R"({"enable":0})").reply, kOk);
    // Unlike the sets that keep what is missing, this one falls back to a default. Storing 0 first
    // makes the difference visible: a kept value would read 0, the default reads 1.
    EXPECT_EQ(mqtt_call("set.push.info", "{}").reply, kOk);
    EXPECT_EQ(live_value("others:push_enable"), "1") << "posting without a value is on";
    EXPECT_EQ(http_call("POST", "/api/heartbeat", R"({"interval":30})").reply, kOk);
    EXPECT_EQ(http_call("POST", "/api/heartbeat", "{}").reply, kOk);
    // The same applies here: 30 was stored, and the set without an interval brings back 60.
    EXPECT_EQ(live_value("others:wake_interval"), "60");

    /* Platform take-over stays on only while a set asks for it; turning it off forgets the broker. */
    ZELInfo zel;
    ASSERT_EQ(fun_ini_get_zel(&zel), 0);
    zel.takeOverPlatform = 1;
    snprintf(zel.zelDmMQTTBroker, sizeof(zel.zelDmMQTTBroker), "dm.example");
    // The broker is written through the store because the requests below do not carry it. It
    // survives the set that asks for take-over and is emptied by the one that leaves the key out,
    // as a missing key counts as off.
    ASSERT_EQ(fun_ini_set_zel(&zel), 0);
    EXPECT_EQ(http_call("POST", "/api/zel", R"({"takeOverPlatform":1,"autoProvision":1})").reply, kOk);
    EXPECT_EQ(live_value("zel:mqttbroker"), "dm.example");
    EXPECT_EQ(http_call("POST", "/api/zel", R"({"autoProvision":1})").reply, kOk);
    EXPECT_EQ(live_value("zel:takeoverplatform"), "0");
    EXPECT_EQ(live_value("zel:mqttbroker"), "");

    /* The radar resource sets the radar. */
    EXPECT_EQ(http_call("POST", "/api/radar", R"({"enable":0})").reply, kOk);
    EXPECT_EQ(member(http_call("GET", "/api/radar").reply, "enable"), "0");
    EXPECT_EQ(live_value("storage:mode"), "0") << "the radar set leaves the storage mode";
    EXPECT_NE(event_records().find("Enable:0"), std::string::npos);
}

TEST_F(SettingsRules, TheSecurityResourceRestartsSshOnlyOnAChange)
{
    // These are the values already in force, so the set succeeds but must leave no trace in the
    // event log.
    EXPECT_EQ(http_call("POST", "/api/security", R"({"sshEnable":0,"sshPort":6022})").reply, kOk);
    EXPECT_EQ(event_records().find("Enable:"), std::string::npos) << "no change, no record";
    // The mark is taken after the set without a change, so the call found below can only come from
    // the second one.
    const size_t mark = cmd_log().size();
    EXPECT_EQ(http_call("POST", "/api/security", R"({"sshEnable":1,"sshPort":2222})").reply, kOk);
    // The SSH server is started in the background and may record its call after the reply, hence
    // the wait.
    EXPECT_TRUE(wait_cmd("dropbear -p 2222", mark)) << cmd_log();
    EXPECT_NE(event_records().find("Enable:1;Port:2222"), std::string::npos);
}

TEST_F(SettingsRules, TheUiLayoutFlagWithoutAServerIsPort80s)
{
    EXPECT_EQ(http_call("GET", "/api/global").reply, R"({"disabledFullScreen":0})");
    // Sent without a body, the POST is refused as a bad request.
    EXPECT_EQ(http_call("POST", "/api/global").result, API_BAD_REQUEST);
}

}  // namespace
