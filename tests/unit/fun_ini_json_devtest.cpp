/* The configuration document: the export of a factory device (objects, keys, order, no secrets), an export
 * into a short buffer, the round trip of a changed device onto a factory device (the same document and the
 * same settings file but for the secrets), documents with one bad value that change nothing and say which
 * key is wrong, and the changes an import carries out (MCU frames, commands, file keys). Runs inside the
 * device sandbox with the factory files and a pseudo-terminal MCU. */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "av_time.h"
#include "fun_ini_internal.h"
#include "fun_ini_json.h"
#include "fun_iav.h"
#include "fun_sys.h"
#include "mcu_peer.h"

namespace {

// Reads in binary so that comparisons of the settings file are byte for byte. A file that cannot
// be opened gives an empty text, not an error.
std::string text_of(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* "section:key" -> value of every key of an INI file. */
std::map<std::string, std::string> keys_of(const char* path)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text_of(path));
    std::string line, section;
    while (std::getline(in, line)) {
        // A section line sets the prefix for the keys below it: for "[wifi]" the bracket is found
        // at 5, so substr(1, 4) yields "wifi".
        if (line.size() > 1 && line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (line.find('=') != std::string::npos) {
            // Splits at the first '=', so a value may itself contain one. Under "[sys]" the line
            // "device_name=Camera" becomes "sys:device_name" -> "Camera"; if a key is repeated in
            // a section, the last line wins.
            out[section + ":" + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return out;
}

// Looks a key up in the live file through a handle of its own, so a test sees what was stored and
// not what the store's getters answer. A null result becomes "<absent>", which keeps it apart from
// a key with an empty value.
std::string file_value(const char* key)
{
    INI_HANDLE h = qz_ini_open(INI_LIVE_FILE);
    const char* v = qz_ini_getstr(h, key);
    // Copied before the handle is closed, so the result does not depend on how long the handle's
    // text lives.
    std::string out = v ? v : "<absent>";
    qz_ini_close(h);
    return out;
}

// Owns a parsed cJSON tree for the length of a scope. A text that does not parse leaves root null,
// which the lookups and cJSON_Delete accept. Pointers obtained from at() end with this object.
struct Json {
    cJSON* root;
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    // Finds a top-level object, or a key inside it. A missing object makes the second lookup
    // return null as well, so callers can test for absence with one comparison.
    const cJSON* at(const char* object, const char* key = nullptr) const
    {
        const cJSON* o = cJSON_GetObjectItemCaseSensitive(root, object);
        return key ? cJSON_GetObjectItemCaseSensitive(o, key) : o;
    }
};

// Exports the open store as text, formatted by default and on one line with unformat 1. The 1 MiB
// buffer leaves ample room, so the text is not cut as it is in the short-buffer test.
std::string export_cfg(int unformat = 0)
{
    std::vector<char> buf(1048576);
    int n = fun_ini_export_cfg(buf.data(), (int)buf.size(), unformat);
    EXPECT_GT(n, 0);
    EXPECT_EQ((size_t)n, strlen(buf.data())) << "the result is the text's length";
    // The checks above do not end the function, so a negative result must not be turned into a
    // huge size_t here; a failed export returns an empty string.
    return std::string(buf.data(), n > 0 ? (size_t)n : 0);
}

/* The store as a factory device has it after a reset, with the pipeline's detection interval of a fresh
 * start. */
void factory_store()
{
    // The store is closed before the reset flag is laid down, so that the next fun_ini_init starts
    // afresh and meets the flag.
    fun_ini_deinit();
    // A failing ASSERT leaves only this helper, not the test that called it; the caller therefore
    // has to look at the result, as the round trip does with sys:device_name.
    ASSERT_EQ(fun_sys_touch(INI_RESET_FLAG_FILE), 0);
    ASSERT_EQ(fun_ini_init(), 0);
    // Has to come after fun_ini_init, because the interval handed to the pipeline is read from the
    // reopened store.
    fun_iav_set_alarm_interval((AV_U32)fun_ini_get_capture_interval_ms());
}

/* A document that changes every setting it can carry (secrets included), each to a valid value. */
const char* kChanged = R"({
 "system": {"deviceName": "Gate North", "externalBatteryPack": 1},
 "security": {"sshEnable": 1, "sshPort": 7022},
 "eth": {"mode": 1, "ipAddr": "10.1.2.3", "netmask": "255.255.0.0", "gateway": "10.1.0.1", "dns": "10.1.0.2",
         "mtu": 1400, "enable": 0},
 "wifi": {"module": 1, "mode": 2, "protocol": 3, "bandwidth": 1, "channel": 11, "encryption": 3, "clipher": 1,
          "ipMode": 1, "wlanKey": "wifi-secret-1", "country": "DE"},
 "cellular": {"enable": 0, "apn": "iot.example", "userName": "cell", "password": "cell-secret", "pinCode": "4321",
              "accessNum": "*99#", "authType": 2, "networkType": 3, "mtu": 1380, "billDay": 15, "remoteWake": 0,
              "callWake": 0, "pingEnable": 0, "pingAddr": "9.9.9.9"},
 "image": {"brightness": 60, "contrast": 40, "saturation": 70, "sharpness": 30, "denoise": 20, "dnMode": 2,
           "dayToNight": 35, "nightToDay": 65, "irStrength": 80, "showTimestamp": 1, "showDeviceName": 1,
           "exposureEnable": 1, "maxShutter": 33, "maxGain": 44},
 "capture": {"imageType": 1, "width": 1280, "height": 720, "indicator": 1, "radarSensitivity": 6,
             "lowSpeedLimit": 10, "highSpeedLimit": 60, "captureTimeout": 9, "continuous": 2, "intervalUnit": 1,
             "interval": 30, "uploadMode": 1, "frequency": 4, "time1": "08:15", "time2": "18:45", "postType": 1,
             "postDelete": 0, "httpUrl": "http://10.1.0.9/pictures", "httpPort": 8080, "httpUserName": "poster",
             "httpPassword": "post-secret", "plateUrl": "http://10.1.0.9/plate", "plateToken": "plate-secret",
             "plateRegions": "de", "plateId": "gate-1", "plateMMC": 1, "cropX": 10, "cropY": 20, "cropW": 640,
             "cropH": 360, "postCaptureEnable": 1, "postCaptureInterval": 5, "postCaptureNum": 4,
             "imageQuality": 3, "mqttEncodeType": 1, "httpEncodeType": 1},
 "mqtt": {"host": "broker.example", "port": "8883", "userName": "cam", "password": "mqtt-secret", "tlsEnable": 1,
          "tlsType": 1, "keepalive": 60, "keepaliveSoc": 30, "snapshotEnable": 0, "alarmEnable": 0,
          "statusEnable": 0, "snapshotTopic": "gate/snap", "alarmTopic": "gate/alarm", "statusTopic": "gate/status",
          "configTopic": "gate/cfg", "configRespTopic": "gate/cfg/resp"},
 "alarmRoi": {"mode": 1, "threshold": 7, "interval": 500, "lineX1": 100, "lineY1": 200, "lineX2": 1800,
              "lineY2": 900, "region": [{"id": 0, "enable": 1, "point": [{"x": 0.125, "y": 0.25},
              {"x": 0.875, "y": 0.25}, {"x": 0.875, "y": 0.75}, {"x": 0.125, "y": 0.75}]}]},
 "schedule": {"trigger": "8:0:17:30:1;20:0:23:0:2"},
 "daySection": {"section": [{"month": 0, "hourStart": 7, "minStart": 30, "hourStop": 16, "minStop": 45},
                            {"month": 6, "hourStart": 5, "minStart": 0, "hourStop": 21, "minStop": 15}]},
 "dateTime": {"timezone": "UTC+02:00", "zonename": "Berlin", "daylightSaving": 1, "syncMode": 1},
 "zel": {"autoProvision": 1, "takeOverPlatform": 1, "dataReportTakeover": 1},
 "gps": {"gpsUpdateMode": 1, "latitude": "52.520008", "longtitude": "13.404954", "altitude": "34.5"}
})";

/* Keys of the live file that hold secrets: a document never carries them to another device. */
const char* const kSecretKeys[] = {"wifi:wlan_key",         "cellular:password",   "cellular:pin_code",
                                   "capture:http_password", "capture:plate_token", "mqtt:password"};

// Gives each test an open store and an MCU peer that has no frames waiting. Tests change settings
// through import(), then look at the export, the live file, the peer's frames or the command log.
class Document : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer runs before the store opens, so whatever the opening sends has a receiver.
        ASSERT_TRUE(mcu_.start());
        ASSERT_EQ(fun_ini_init(), 0);
        // The result is dropped on purpose: the call takes out the frames of the start-up, so that
        // a test which expects no frames sees only its own.
        mcu_.frames();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the store closes while its peer is still running.
        fun_ini_deinit();
        mcu_.stop();
    }

    // Runs an import with a reason buffer and returns its result code. The reason is handed out on
    // success too, when it has to be empty.
    int import(const std::string& doc, std::string* reason = nullptr)
    {
        // Filled with a text beforehand, so that an import which leaves the buffer alone is
        // noticed: the round trip expects "" after success.
        char why[256] = "junk";
        int result = fun_ini_import_cfg_report(doc.c_str(), why, sizeof why);
        if (reason) *reason = why;
        return result;
    }

    McuPeer mcu_;
};

/* ---- Export ------------------------------------------------------------------------------------------------ */

TEST_F(Document, ExportOfAFactoryDeviceHoldsTheObjectsInOrderWithoutSecrets)
{
    std::string text = export_cfg();
    Json doc(text);
    // Fatal, because the loops below dereference the root.
    ASSERT_NE(doc.root, nullptr) << text;
    std::vector<std::string> names;
    // cJSON keeps members in a linked list in text order, so walking it checks the order, which a
    // lookup by name or cJSON_Compare would not.
    for (const cJSON* o = doc.root->child; o; o = o->next) names.push_back(o->string);
    std::vector<std::string> expected = {"system", "security", "eth",      "wifi",       "cellular",
                                         "image",  "capture",  "mqtt",     "alarmRoi",   "schedule",
                                         "daySection", "dateTime", "zel", "gps"};
    EXPECT_EQ(names, expected);

    std::vector<std::string> captureKeys;
    for (const cJSON* k = doc.at("capture")->child; k; k = k->next) captureKeys.push_back(k->string);
    // Guards the index 7 below; captureTimeout is the eighth capture key, after highSpeedLimit.
    ASSERT_GE(captureKeys.size(), 8u);
    EXPECT_EQ(captureKeys[7], "captureTimeout") << "keys in the order of the document's table";

    EXPECT_STREQ(doc.at("system", "deviceName")->valuestring, "Camera");
    EXPECT_STREQ(doc.at("eth", "ipAddr")->valuestring, "192.168.1.100");
    EXPECT_EQ(doc.at("eth", "enable")->valueint, 0) << "Ethernet presence is written";
    EXPECT_EQ(doc.at("security", "sshPort")->valueint, 6022);
    EXPECT_EQ(doc.at("capture", "captureTimeout")->valueint, 3) << "from the live file";
    EXPECT_EQ(doc.at("alarmRoi", "threshold")->valueint, 8) << "0.8 in tenths";
    EXPECT_EQ(doc.at("alarmRoi", "interval")->valueint, 300) << "capture:intervalMs";
    EXPECT_EQ(cJSON_GetArraySize(doc.at("alarmRoi", "region")), 0) << "no region is enabled";
    EXPECT_STREQ(doc.at("schedule", "trigger")->valuestring, "");
    const cJSON* months = doc.at("daySection", "section");
    // All twelve months are exported even though none was set. They count from 0, so the last item
    // is month 11.
    ASSERT_EQ(cJSON_GetArraySize(months), 12);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(months, 11), "month")->valueint, 11);
    // 17 is the closing hour of the 8:00 to 17:00 window that ini_parse_day_section gives for an
    // absent or empty text.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(months, 11), "hourStop")->valueint, 17);
    EXPECT_EQ(doc.at("gps", "latitude"), nullptr) << "the position only in manual GPS mode";
    EXPECT_EQ(doc.at("mqtt", "snapshotEnable")->valueint, 1);

    // Searches the whole text with the quotes included, so "password" covers the cellular and the
    // mqtt object at once but does not match inside "httpPassword".
    for (const char* secret : {"wlanKey", "password", "pinCode", "httpPassword", "plateToken"}) {
        EXPECT_EQ(text.find(std::string("\"") + secret + "\""), std::string::npos) << secret << " is left out";
    }
    EXPECT_NE(text.find('\n'), std::string::npos) << "formatted";
    std::string compact = export_cfg(1);
    EXPECT_EQ(compact.find('\n'), std::string::npos) << "compact";
    Json again(compact);
    // The last argument makes key names case-sensitive. The comparison ignores the order of keys,
    // but not the order of array items.
    EXPECT_TRUE(cJSON_Compare(doc.root, again.root, 1)) << "both forms carry the same document";
}

TEST_F(Document, ExportIntoAShortBufferIsCutToItsSize)
{
    std::string whole = export_cfg();
    char small[100];
    // Filled with a non-null byte, so the end of the text at 99 can only come from a terminator
    // that the export wrote.
    memset(small, 'x', sizeof small);
    // 100 bytes hold 99 characters and the terminator. The result is the length of the cut text,
    // not the length the whole document would need.
    EXPECT_EQ(fun_ini_export_cfg(small, sizeof small, 0), 99);
    EXPECT_EQ(std::string(small), whole.substr(0, 99));
    // A null buffer and a size of 0 give the same code, which differs from the -1 of a closed
    // store.
    EXPECT_EQ(fun_ini_export_cfg(nullptr, 100, 0), -3);
    EXPECT_EQ(fun_ini_export_cfg(small, 0, 0), -3);
}

TEST_F(Document, AClosedStoreExportsAndImportsNothing)
{
    fun_ini_deinit();
    char buf[64];
    EXPECT_EQ(fun_ini_export_cfg(buf, sizeof buf, 0), -1);
    // "{}" is a well-formed JSON object, so the -1 comes from the closed store and not from the
    // text.
    EXPECT_EQ(fun_ini_import_cfg("{}"), -1);
    // Opened again so that TearDown closes an open store, as after every other test.
    ASSERT_EQ(fun_ini_init(), 0);
}

/* ---- Round trip -------------------------------------------------------------------------------------------- */

TEST_F(Document, ExportOfAChangedDeviceImportedOnAFactoryDeviceGivesTheSameSettings)
{
    std::string reason;
    // Stage one: the factory device takes every setting of kChanged, secrets included, and becomes
    // the source device.
    ASSERT_EQ(import(kChanged, &reason), 0) << reason;
    EXPECT_EQ(reason, "");
    std::string first = export_cfg();
    // Kept in memory now, because factory_store() below resets the same live file.
    std::map<std::string, std::string> changedFile = keys_of(INI_LIVE_FILE);

    /* Every value of the changed device is in its document, but for the secrets. */
    Json given(kChanged), exported(first);
    for (const cJSON* object = given.root->child; object; object = object->next) {
        for (const cJSON* key = object->child; key; key = key->next) {
            const cJSON* out = exported.at(object->string, key->string);
            std::string name = std::string(object->string) + "." + key->string;
            // "assword" without its first letter matches both "password" and "httpPassword"; the
            // other three secrets have names of their own.
            bool secret = std::string(key->string).find("assword") != std::string::npos ||
                          !strcmp(key->string, "pinCode") || !strcmp(key->string, "wlanKey") ||
                          !strcmp(key->string, "plateToken");
            if (secret) {
                EXPECT_EQ(out, nullptr) << name;
            } else if (!strcmp(key->string, "accessNum")) {
                // The one non-secret key that is given a value and comes back empty.
                EXPECT_STREQ(out->valuestring, "") << "read by the import, not kept by the cellular setter";
            } else if (strcmp(object->string, "daySection") && strcmp(key->string, "enable")) {
                // A key missing from the export fails too, since cJSON_Compare with null is false.
                // The region corners compare equal because 0.125, 0.25, 0.75 and 0.875 are exact
                // in single precision; 0.1 would come back slightly different.
                EXPECT_TRUE(cJSON_Compare(key, out, 1)) << name;
            }
        }
    }

    // Stage two: the same store plays a second device that knows nothing of the first.
    factory_store();
    EXPECT_EQ(file_value("sys:device_name"), "Camera") << "a factory device";
    // Imports the exported text, not kChanged, so only what the export carries can arrive.
    ASSERT_EQ(import(first, &reason), 0) << reason;
    Json second(export_cfg());
    EXPECT_TRUE(cJSON_Compare(exported.root, second.root, 1)) << "the factory device exports the same document";

    std::map<std::string, std::string> factoryFile = keys_of(INI_LIVE_FILE);
    for (const char* key : kSecretKeys) {
        // The values must differ first, which shows that the source really stored its secret.
        // operator[] adds an empty entry for a key that is absent, and the erase below removes it
        // again from both maps.
        EXPECT_NE(changedFile[key], factoryFile[key]) << key << " did not travel";
        changedFile.erase(key);
        factoryFile.erase(key);
    }
    // With the secrets gone the maps must match entirely, including keys that no document names.
    EXPECT_EQ(changedFile, factoryFile) << "both settings files hold the same keys and values";
    // captureTimeout 9 also lands in the detection time-out.
    EXPECT_EQ(file_value("others:detect_timeout"), "9");
    // The document carries the threshold in tenths, the file as a fraction: 7 becomes 0.7.
    EXPECT_EQ(file_value("alarm_roi:threshold"), "0.7");
    // Slots are separated by ';' in the document and by ',' in the file, so the import has to
    // convert them.
    EXPECT_EQ(file_value("schedule:trigger"), "8:0:17:30:1,20:0:23:0:2");
}

TEST_F(Document, AnImportWithoutSecretsKeepsTheStoredOnes)
{
    ASSERT_EQ(import(kChanged), 0);
    // Each of the three objects owns a secret but leaves it out. The import must start from the
    // stored settings of an object and not from blank ones, or the keys checked below would be
    // emptied.
    ASSERT_EQ(import(R"({"wifi": {"channel": 3}, "mqtt": {"port": "1883"}, "cellular": {"apn": "x"}})"), 0);
    EXPECT_EQ(file_value("wifi:wlan_key"), "wifi-secret-1");
    EXPECT_EQ(file_value("mqtt:password"), "mqtt-secret");
    EXPECT_EQ(file_value("cellular:pin_code"), "4321");
    // Channel 11 became 3, so the second import did take effect.
    EXPECT_EQ(file_value("wifi:channel"), "3");
}

/* ---- Refused documents --------------------------------------------------------------------------------------- */

TEST_F(Document, ADocumentWithOneBadValueChangesNothingAndNamesTheKey)
{
    // Each entry is a fragment with the exact reason expected for it. A reason starts with the
    // path of the key, with items counted from 0, as in "alarmRoi.region[1].id". Numeric limits
    // are mostly probed just outside: 101 for 0 to 100, 71 for 0 to 70, and a name of 64
    // characters where 63 fit.
    const struct {
        const char* doc;
        const char* reason;
    } cases[] = {
        {R"({"system": {"deviceName": 7}})", "system.deviceName: not a text"},
        {R"({"security": {"sshPort": "22"}})", "security.sshPort: not a number"},
        {R"({"security": {"sshEnable": true}})", "security.sshEnable: not a number"},
        {R"({"security": {"sshEnable": null}})", "security.sshEnable: not a number"},
        {R"({"security": {"sshPort": 70000}})", "security.sshPort: out of range (1 to 65535)"},
        {R"({"security": {"sshPort": 2020}})", "security.sshPort: 2020 is kept by the system"},
        {R"({"image": {"brightness": 50.5}})", "image.brightness: not a whole number"},
        {R"({"image": {"contrast": 101}})", "image.contrast: out of range (0 to 100)"},
        {R"({"wifi": {"channel": -1}})", "wifi.channel: out of range (0 to 255)"},
        {R"({"capture": {"lowSpeedLimit": 71}})", "capture.lowSpeedLimit: out of range (0 to 70)"},
        {R"({"capture": {"lowSpeedLimit": 50, "highSpeedLimit": 40}})",
         "capture.lowSpeedLimit: must be below highSpeedLimit"},
        {R"({"capture": {"postCaptureNum": 0}})", "capture.postCaptureNum: out of range (1 to 11)"},
        {R"({"capture": {"captureTimeout": -1}})", "capture.captureTimeout: out of range (0 to 2147483647)"},
        {R"({"system": {"deviceName": "0123456789012345678901234567890123456789012345678901234567890123"}})",
         "system.deviceName: too long (at most 63 characters)"},
        {R"({"system": {"deviceName": "two\nlines"}})", "system.deviceName: holds a control character"},
        {R"({"eth": {"ipAddr": "192.168.1"}})", "eth.ipAddr: not an IPv4 address"},
        {R"({"eth": {"gateway": "1.2.3.256"}})", "eth.gateway: not an IPv4 address"},
        {R"({"eth": {"dns": "8.8.8.8; reboot"}})", "eth.dns: not an IPv4 address"},
        {R"({"eth": {"mtu": 40}})", "eth.mtu: out of range (68 to 65535)"},
        {R"({"cellular": {"pingAddr": "example.com"}})", "cellular.pingAddr: not an IPv4 address"},
        {R"({"mqtt": {"host": "evil\",1\r\nAT+QPOWD"}})", "mqtt.host: holds a control character"},
        {R"({"mqtt": {"host": "a b"}})", "mqtt.host: not a host name or IPv4 address"},
        {R"({"mqtt": {"port": "0"}})", "mqtt.port: not a port number (1 to 65535)"},
        {R"({"dateTime": {"timezone": "/etc/passwd"}})", "dateTime.timezone: not a time-zone label such as UTC+08:00"},
        {R"({"gps": {"latitude": "91"}})", "gps.latitude: not a coordinate in range"},
        {R"({"alarmRoi": {"threshold": 11}})", "alarmRoi.threshold: out of range (0 to 10)"},
        {R"({"alarmRoi": {"region": [{}, {}, {}]}})", "alarmRoi.region: more than 2 items"},
        {R"({"alarmRoi": {"region": [{"point": [{"x": 0.5, "y": 1.5}]}]}})",
         "alarmRoi.region[0].point[0].y: out of range (0 to 1)"},
        {R"({"alarmRoi": {"region": [{"enable": 1}, {"id": 300}]}})",
         "alarmRoi.region[1].id: out of range (0 to 255)"},
        {R"({"daySection": {"section": [{"month": 12, "hourStart": 1}]}})",
         "daySection.section[0].month: out of range (0 to 11)"},
        {R"({"daySection": {"section": [{"hourStart": 1}]}})", "daySection.section[0].month: missing"},
        {R"({"daySection": {"section": [{"month": 1, "minStop": 60}]}})",
         "daySection.section[0].minStop: out of range (0 to 59)"},
        {R"({"schedule": {"trigger": 5}})", "schedule.trigger: not a text"},
        {R"({"zel": []})", "zel: not an object"},
        {R"([{"system": {}}])", "the document is not a JSON object"},
    };
    std::string before = text_of(INI_LIVE_FILE);
    for (const auto& c : cases) {
        /* The bad value comes last, after a whole valid document: nothing of it may be stored either. */
        std::string doc = c.doc;
        std::string reason;
        // A top-level array cannot be merged into an object, so that case is imported as it
        // stands.
        if (doc[0] == '{') {
            Json bad(doc), whole(kChanged);
            // Lays the fragment over a fresh copy of kChanged, key by key, so that the other keys
            // of the object stay valid and would be stored if the import wrote before it had
            // checked everything.
            for (cJSON* o = bad.root->child; o; o = o->next) {
                cJSON* into = cJSON_GetObjectItemCaseSensitive(whole.root, o->string);
                // For "zel": [] there are no keys to merge, so the whole member is replaced.
                if (!cJSON_IsObject(into) || !cJSON_IsObject(o)) {
                    // cJSON allows two members with the same name and a lookup finds the first, so
                    // the valid one has to go before the bad one is added.
                    cJSON_DeleteItemFromObjectCaseSensitive(whole.root, o->string);
                    // A deep copy, because the original node still belongs to the fragment's tree,
                    // which frees it at the end of the block.
                    cJSON_AddItemToObject(whole.root, o->string, cJSON_Duplicate(o, 1));
                    continue;
                }
                for (cJSON* k = o->child; k; k = k->next) {
                    cJSON_DeleteItemFromObjectCaseSensitive(into, k->string);
                    // Added at the end of its object, behind the valid keys that remain.
                    cJSON_AddItemToObject(into, k->string, cJSON_Duplicate(k, 1));
                }
            }
            char* printed = cJSON_PrintUnformatted(whole.root);
            doc = printed;
            // The text comes from cJSON's allocator and goes back to it, after doc has taken its
            // copy.
            cJSON_free(printed);
        }
        EXPECT_EQ(import(doc, &reason), INI_IMPORT_REFUSED) << c.doc;
        EXPECT_EQ(reason, c.reason) << c.doc;
        // Compares the whole text and not single keys, so even a rewrite with another layout would
        // show.
        EXPECT_EQ(text_of(INI_LIVE_FILE), before) << "the settings file is untouched by " << c.doc;
    }
    // Checked once after the loop: frames pile up in the peer until they are read, so one from any
    // case would still be here.
    EXPECT_TRUE(mcu_.types().empty()) << "a refused document sends nothing to the MCU";
    EXPECT_EQ(text_of("/sim/cmd.log").find("dropbear"), std::string::npos) << "nor restarts the SSH server";
}

TEST_F(Document, TextThatIsNoJsonDocumentChangesNothing)
{
    std::string before = text_of(INI_LIVE_FILE);
    // Covers an empty text, plain words, a missing closing brace and text after a complete object.
    // cJSON_Parse by itself accepts the last kind, so the import has to check for the end of the
    // text.
    for (const char* text : {"", "not json", "{\"system\": {\"deviceName\": \"x\"}", "{} trailing", "{\"a\":1}}"}) {
        std::string reason;
        EXPECT_EQ(import(text, &reason), -1) << text;
        EXPECT_EQ(reason, "not a JSON document") << text;
    }
    EXPECT_EQ(fun_ini_import_cfg(nullptr), -1);
    // One character more than the limit.
    std::string huge(INI_IMPORT_MAX_SIZE + 1, ' ');
    EXPECT_EQ(fun_ini_import_cfg(huge.c_str()), -1) << "longer than the import takes";
    EXPECT_EQ(text_of(INI_LIVE_FILE), before);
}

TEST_F(Document, UnknownObjectsAndKeysArePassedOver)
{
    // Unknown names appear at both levels, once as an object, once as a plain number and once
    // beside a known key. None of them makes the import fail or keeps deviceName from being
    // stored.
    ASSERT_EQ(import(R"({"future": {"x": 1}, "system": {"deviceName": "Yard", "colour": "red"}, "version": 3})"), 0);
    EXPECT_EQ(file_value("sys:device_name"), "Yard");
}

TEST_F(Document, AStoredValueOutsideTheRangesStillImportsUnchanged)
{
    /* A hand-edited file holds a brightness the import would refuse as a change. */
    ImageInfo image;
    ASSERT_EQ(fun_ini_get_image(&image), 0);
    image.brightness = 150;
    // The setter takes 150 without a range check and returns 1 here, not 0.
    ASSERT_EQ(fun_ini_set_image(&image), 1);
    std::string reason;
    // The export carries 150, which equals the stored value, so it passes: the range applies to a
    // value that would change something.
    EXPECT_EQ(import(export_cfg(), &reason), 0) << reason;
    // 149 is closer to the range, but it differs from the stored 150 and so counts as a change.
    EXPECT_EQ(import(R"({"image": {"brightness": 149}})", &reason), INI_IMPORT_REFUSED);
    EXPECT_EQ(reason, "image.brightness: out of range (0 to 100)");
}

/* ---- Changes carried out ------------------------------------------------------------------------------------ */

TEST_F(Document, CaptureTimeoutAloneSetsBothTimeOutsAndTellsTheMcuNothing)
{
    ASSERT_EQ(import(R"({"capture": {"captureTimeout": 5}})"), 0);
    EXPECT_EQ(file_value("others:capture_timeout"), "5");
    EXPECT_EQ(file_value("others:detect_timeout"), "5");
    EXPECT_EQ(file_value("capture:width"), "1920") << "the other capture settings keep their values";
    EXPECT_TRUE(mcu_.types().empty());

    // Changes the capture time-out without a document; the empty capture object that follows must
    // still leave the detection time-out at the same 7.
    ASSERT_EQ(fun_ini_set_capture_timeout(7), 0);
    ASSERT_EQ(import(R"({"capture": {}})"), 0);
    EXPECT_EQ(file_value("others:detect_timeout"), "7") << "without captureTimeout: the current capture time-out";
}

TEST_F(Document, ChangesReachTheMcu)
{
    // The cases run in order on one device and build on each other: the second sends nothing
    // because the name is already "Gate". An empty schedule or dateTime object still sends its
    // frame, so there the presence of the object counts and not a change.
    const struct {
        const char* doc;
        // The exact frame types in order; an empty list means that no frame may be sent.
        std::vector<int> types;
    } cases[] = {
        {R"({"system": {"deviceName": "Gate"}})", {TF_REQ_SET_SYS_CONFIG}},
        {R"({"system": {"deviceName": "Gate"}})", {}},
        {R"({"image": {"brightness": 61}})", {TF_REQ_SET_DAY_NIGHT_CONFIG}},
        {R"({"capture": {"indicator": 1}})", {TF_REQ_SET_CAPTURE_CONFIG}},
        {R"({"capture": {"httpUrl": "http://10.0.0.1/"}})", {}},
        {R"({"schedule": {}})", {TF_REQ_TRIGGER_TASK}},
        {R"({"cellular": {"mtu": 1400}})", {}},
        {R"({"dateTime": {}})", {TF_REQ_SET_TIME}},
        {R"({"dateTime": {"syncMode": 1, "timezone": "UTC+03:00"}})", {}},
        {R"({"daySection": {"section": [{"month": 3, "hourStart": 6}]}})", {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(import(c.doc), 0) << c.doc;
        // Reading the types also takes them out of the peer, so each case sees only its own
        // frames.
        EXPECT_EQ(mcu_.types(), c.types) << c.doc;
    }
    // Only hourStart 6 was given for month 3; the other parts come from the 8:00 to 17:00 window,
    // and the file pads them to two digits.
    EXPECT_EQ(file_value("schedule:day_section_3"), "06:00,17:00");
    EXPECT_EQ(file_value("time:timezone"), "UTC+03:00");
}

TEST_F(Document, AWakeSwitchChangeSendsBothSwitches)
{
    ASSERT_EQ(import(R"({"cellular": {"callWake": 0}})"), 0);
    std::vector<McuPeer::Frame> frames = mcu_.frames();
    // Fatal, because frames[0] is read next.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, TF_REQ_G4_WAKEUP_SET);
    // The payload holds both switches, call wake first, though the document names only one; the
    // second byte has to come from the stored settings.
    EXPECT_EQ(frames[0].second, (std::vector<uint8_t>{0, 1})) << "call wake off, remote wake unchanged";
    EXPECT_EQ(file_value("cellular:call_wake"), "0");
}

TEST_F(Document, SecurityAlwaysRestartsTheSshServer)
{
    ASSERT_EQ(import(R"({"security": {"sshEnable": 1, "sshPort": 7022}})"), 0);
    // An empty object changes no setting, yet it must start the server again with the stored port
    // 7022.
    ASSERT_EQ(import(R"({"security": {}})"), 0);
    // The command can reach the log after the import has returned, so the test polls for up to 5
    // seconds. The monotonic clock keeps the limit independent of changes to the system time.
    uint64_t end = av_get_monotonic_ms() + 5000;
    std::string log;
    while (av_get_monotonic_ms() < end) {
        log = text_of("/sim/cmd.log");
        size_t first = log.find("dropbear -p 7022");
        // Two separate hits are needed; searching on from first + 1 keeps the first one from being
        // counted twice.
        if (first != std::string::npos && log.find("dropbear -p 7022", first + 1) != std::string::npos) break;
        av_msleep(50);
    }
    // Searched again, because the loop also ends by time-out, with one hit or none.
    size_t first = log.find("dropbear -p 7022");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("dropbear -p 7022", first + 1), std::string::npos) << "restarted by the second import too";
}

TEST_F(Document, ThresholdInTenthsSurvivesTheRoundTrip)
{
    // Includes both ends of the range, 0 and 10.
    for (int tenths : {7, 9, 3, 0, 10}) {
        ASSERT_EQ(import("{\"alarmRoi\": {\"threshold\": " + std::to_string(tenths) + "}}"), 0);
        Json doc(export_cfg());
        EXPECT_EQ(doc.at("alarmRoi", "threshold")->valueint, tenths);
        AlarmRoiInfo roi;
        ASSERT_EQ(fun_ini_get_alarm_roi(&roi), 0);
        EXPECT_DOUBLE_EQ(roi.threshold, tenths / 10.0);
    }
    // Together these two rule out the simple conversions. Rounding would make 0.75 an 8, while
    // plain cutting would make 0.7f a 6, since it is about 0.69999999 as a double.
    EXPECT_EQ(ini_json_threshold_tenths(0.75), 7) << "cut toward zero";
    EXPECT_EQ(ini_json_threshold_tenths((double)0.7f), 7) << "a single-precision tenth";
}

TEST_F(Document, RegionItemsGoToTheRegionsInOrder)
{
    AlarmRoiInfo roi;
    ASSERT_EQ(fun_ini_get_alarm_roi(&roi), 0);
    // Only region 1 is switched on; region 0 stays off as on a factory device, so the export has
    // one item that does not come from the first region.
    roi.region[1].id = 1;
    roi.region[1].enable = 1;
    // The x values are 0.1, 0.2, 0.3 and 0.4, so each corner can be told from the others.
    for (int i = 0; i < 4; i++) roi.region[1].point[i] = {0.1f * (float)(i + 1), 0.2f};
    ASSERT_EQ(fun_ini_set_alarm_roi(&roi), 1);
    Json doc(export_cfg());
    ASSERT_EQ(cJSON_GetArraySize(doc.at("alarmRoi", "region")), 1) << "only the enabled region";
    char* alarm = cJSON_PrintUnformatted(doc.at("alarmRoi"));
    // The exported alarmRoi object is wrapped into a document of its own, so that no other setting
    // takes part.
    std::string again = std::string("{\"alarmRoi\": ") + alarm + "}";
    cJSON_free(alarm);
    ASSERT_EQ(import(again), 0);
    ASSERT_EQ(fun_ini_get_alarm_roi(&roi), 0);
    // The item was exported from region 1 with id 1, but its place in the array decides where it
    // goes, not its id.
    EXPECT_EQ(roi.region[0].enable, 1) << "the one item fills region 0";
    EXPECT_FLOAT_EQ(roi.region[0].point[3].x, 0.4f);
    EXPECT_EQ(roi.region[1].enable, 1) << "region 1 as it was";
}

TEST_F(Document, ThePositionIsTakenOnlyInManualGpsMode)
{
    // The import succeeds and drops the latitude, since mode 0 is not the manual one.
    ASSERT_EQ(import(R"({"gps": {"gpsUpdateMode": 0, "latitude": "10.5"}})"), 0);
    EXPECT_EQ(file_value("status:latitude"), "");
    // The mode in the same document already counts for the position beside it.
    ASSERT_EQ(import(R"({"gps": {"gpsUpdateMode": 1, "latitude": "10.5", "altitude": "-3"}})"), 0);
    EXPECT_EQ(file_value("status:latitude"), "10.5");
    EXPECT_EQ(file_value("status:altitude"), "-3");
    EXPECT_EQ(file_value("gps:mode"), "1");
    Json doc(export_cfg());
    // The counterpart of the factory export, which has no latitude key at all.
    EXPECT_STREQ(doc.at("gps", "latitude")->valuestring, "10.5");
}

}  // namespace
