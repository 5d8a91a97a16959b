/* The load of the configuration record: every key with its default, in-range values, values cut to their
 * field, the corrections written back, hostile texts through the file, the boot-environment values and the
 * password settings. Runs inside the device sandbox (boot environment, chpasswd stand-in, /config). */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "av_system.h"
#include "fun_ini_internal.h"

namespace {

// The tests share these three paths: the configuration file under test, the boot environment as
// name=value lines, and the log of commands run in the sandbox.
const char TEST_FILE[] = "/config/record.conf";
const char ENV_FILE[] = "/sim/fw_env";
const char CMD_LOG[] = "/sim/cmd.log";
/* Test values of the two firmware settings: "secret12" and "prefix99". */
const char FIRMWARE_SECTION[] = "[firmware]\nweb_password=c2VjcmV0MTI=\nroot_prefix=cHJlZml4OTk=\n";

// Replaces the whole file. Binary mode keeps bytes such as \r\n exactly as given, and the stream
// closes on return, so the text is on disk before a test opens the file through the library.
void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A file that does not exist gives an empty string: nothing is copied from a stream that failed to
// open. The password tests rely on this, since they delete the command log and then expect no
// lines.
std::string read_text(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// SetUp runs before each test, so the static flag keeps the library initialisation to one call per
// process.
void ini_library_once()
{
    static bool done = false;
    if (!done) qz_ini_init(RESET_NONE);
    done = true;
}

/* A sound file holding the given sections. */
std::string sound_file(const std::string& body)
{
    // The body must be empty or end with a newline, or the [footer] line would be joined to its
    // last value. An empty body gives a file with header and footer alone, which is how the tests
    // look at absent keys.
    return "[header]\ncode=11223344\nversion=2\n" + body + "[footer]\ncode=44332211\n";
}

// Tests pass state to the load through files. A test may first write ENV_FILE, then load() writes
// the configuration and returns the filled record by value, and file_int() reads the same file
// again to see what the load wrote back.
class RecordLoad : public ::testing::Test {
protected:
    // Removes the boot variables and the command log of the previous test. TEST_FILE can stay,
    // because write_text truncates it. A test that needs boot variables has to write them after
    // this point and before its load.
    void SetUp() override
    {
        ini_library_once();
        unlink(ENV_FILE);
        unlink(CMD_LOG);
    }

    /* Loads the record from a file made of body. */
    SystemConfig load(const std::string& body)
    {
        // The file must be complete before load_file opens it.
        write_text(TEST_FILE, sound_file(body));
        return load_file();
    }

    // Called directly when a test has prepared TEST_FILE itself, for instance by storing values
    // through the library's own writer.
    SystemConfig load_file()
    {
        // EXPECT is used because the ASSERT macros return without a value, which does not compile
        // in a function that returns a record.
        INI_HANDLE h = qz_ini_open(TEST_FILE);
        EXPECT_NE(h, nullptr);
        SystemConfig c;
        // With zeros here, a field the load forgot would look correctly cleared. With this fill a
        // forgotten 8-bit field reads 90 and a forgotten 32-bit one 1515870810, so the checks for
        // 0 fail.
        memset(&c, 0x5a, sizeof(c)); /* the load clears the record itself */
        ini_load_config(h, &c);
        qz_ini_close(h);
        return c;
    }

    // Opens the file anew after the load has closed its handle, so a test can compare what the
    // file holds with what the record holds. The two differ when a value was cut to its field but
    // not corrected.
    int file_int(const char* key, int def)
    {
        INI_HANDLE h = qz_ini_open(TEST_FILE);
        int v = qz_ini_getint(h, key, def);
        qz_ini_close(h);
        return v;
    }
};

/* ---- Integer keys --------------------------------------------------------------------------------------- */

using IntField = std::function<int64_t(const SystemConfig&)>;
// Widening to int64_t lets one table cover fields of different width and sign without losing the
// difference: an unsigned 8-bit 255 stays 255, an unsigned 32-bit 4294967295 stays positive, and a
// signed -1 stays -1.
#define F(expr) [](const SystemConfig& c) -> int64_t { return (int64_t)(c.expr); }

// One row ties a key in the file to the record field it must fill. The default test and the read
// test both walk the same rows, so a new key needs one line here to be covered by both.
struct IntKey {
    // Written as "section:key". The library looks keys up in this form, and section_lines splits
    // it at the colon to build the file.
    const char* key;
    int64_t def;      /* the record's value when the key is absent */
    // Needed where the load restricts the value, because the generated numbers start at 100 and
    // would be corrected. 70, 11 and 60 are the largest values kept for their keys: 71, 12 and 61
    // are replaced in the correction test below.
    int inRange;      /* a value the load keeps as it is; 0: a distinct value is chosen */
    IntField field;
};

// The position of a row gives its test value, 100 plus the index: image:brightness is row 48 and
// gets 148, image:contrast gets 149. The last row, 119, gets 219. Rows beyond index 155 would pass
// 255 and no longer fit an 8-bit field. Inserting a row shifts the values after it, which is
// harmless since both sides of the check use in_range_value.
const IntKey kIntKeys[] = {
    {"others:image_crc", 0, 0, F(imageCrc)},
    {"others:typec_detect", 1, 0, F(typecDetect)},
    {"others:network_timeout", 20, 0, F(webTimeout)},
    {"others:send_timeout", 60000000, 0, F(mqttTimeout)},
    {"others:mqtt_connect_timeout", 10, 0, F(mqttConnectTimeout)},
    {"others:mqtt_push_timeout", 60, 0, F(mqttPushTimeout)},
    {"others:curl_connect_timeout", 10, 0, F(curlConnectTimeout)},
    {"others:curl_push_timeout", 60, 0, F(curlPushTimeout)},
    {"others:net_fail_count", 0, 0, F(netFailCount)},
    {"others:gps_retry_num", -1, 0, F(gpsRetryNum)},
    {"user:level", 0, 0, F(userInfo.level)},
    {"sys:oem", 0, 0, F(sysInfo.oem)},
    {"sys:external_battery_pack", 0, 0, F(sysInfo.externalBatteryPack)},
    {"sys:voltameter", 0, 0, F(hardwareInfo.voltameterType)},
    {"security:ssh_enable", 0, 0, F(securityInfo.sshEnable)},
    {"security:ssh_port", 6022, 0, F(securityInfo.sshPort)},
    {"status:battery_level", 0, 0, F(statusInfo.batteryLevel)},
    {"status:battery_health", 0, 0, F(statusInfo.batteryHealth)},
    {"status:power_supply", 0, 0, F(statusInfo.powerSupply)},
    {"time:daylight_saving", 0, 0, F(dateTimeInfo.daylightSaving)},
    {"time:sync_mode", 0, 0, F(dateTimeInfo.syncMode)},
    {"time:sync_gps", 0, 0, F(dateTimeInfo.syncGps)},
    {"eth:mode", 0, 0, F(ethInfo.mode)},
    {"eth:mtu", 1500, 0, F(ethInfo.mtu)},
    {"wifi:enable", 0, 0, F(wifiInfo.enable)},
    {"wifi:module", 0, 0, F(wifiInfo.module)},
    {"wifi:mode", 0, 0, F(wifiInfo.mode)},
    {"wifi:protocol", 0, 0, F(wifiInfo.protocol)},
    {"wifi:bandwidth", 0, 0, F(wifiInfo.bandwidth)},
    {"wifi:channel", 0, 0, F(wifiInfo.channel)},
    {"wifi:encryption", 0, 0, F(wifiInfo.encryption)},
    {"wifi:clipher", 0, 0, F(wifiInfo.clipher)},
    {"wifi:ipmode", 0, 0, F(wifiInfo.ipMode)},
    {"dhcp:lease_time", 0, 0, F(dhcpInfo.leaseTime)},
    {"cellular:enable", 0, 0, F(cellularInfo.enable)},
    {"cellular:auth_type", 0, 0, F(cellularInfo.authType)},
    {"cellular:network_type", 0, 0, F(cellularInfo.networkType)},
    {"cellular:mtu", 1500, 0, F(cellularInfo.mtu)},
    {"cellular:bill_day", 0, 0, F(cellularInfo.billDay)},
    {"cellular:remote_wake", 1, 0, F(cellularInfo.remoteWake)},
    {"cellular:call_wake", 1, 0, F(cellularInfo.callWake)},
    {"cellular:ping_enable", 1, 0, F(cellularInfo.pingEnable)},
    {"cellular:redial", 0, 0, F(cellularInfo.redial)},
    {"cellular:reset", 0, 0, F(cellularInfo.reset)},
    {"cellular:last_bill", 0, 0, F(cellularInfo.lastBill)},
    {"cellular:traffic", 0, 0, F(cellularInfo.traffic)},
    {"cellular:redial_interval", 0, 0, F(cellularInfo.redialInterval)},
    {"cellular:idle_time", 0, 0, F(cellularInfo.idleTime)},
    {"image:brightness", 50, 0, F(imageInfo.brightness)},
    {"image:contrast", 50, 0, F(imageInfo.contrast)},
    {"image:saturation", 50, 0, F(imageInfo.saturation)},
    {"image:sharpness", 50, 0, F(imageInfo.sharpness)},
    {"image:denoise", 50, 0, F(imageInfo.denoise)},
    {"image:dn_mode", 0, 0, F(imageInfo.dnMode)},
    {"image:day_to_night", 50, 0, F(imageInfo.dayToNight)},
    {"image:night_to_day", 50, 0, F(imageInfo.nightToDay)},
    {"image:ir_strength", 50, 0, F(imageInfo.irStrength)},
    {"image:show_time", 0, 0, F(imageInfo.showTimestamp)},
    {"image:show_device", 0, 0, F(imageInfo.showDeviceName)},
    {"image:exposure_enable", 0, 0, F(imageInfo.exposureEnable)},
    {"image:max_shutter", 60, 0, F(imageInfo.maxShutter)},
    {"image:max_gain", 50, 0, F(imageInfo.maxGain)},
    {"capture:image_type", 0, 1, F(captureInfo.imageType)},
    {"capture:width", 0, 0, F(captureInfo.width)},
    {"capture:height", 0, 0, F(captureInfo.height)},
    {"capture:sensitivity", 5, 0, F(captureInfo.sensitivity)},
    {"capture:indicator", 0, 0, F(captureInfo.indicator)},
    {"capture:radar_sensitivity", 4, 0, F(captureInfo.radarSensitivity)},
    {"capture:low_speed", 0, 33, F(captureInfo.lowSpeedLimit)},
    {"capture:high_speed", 0, 70, F(captureInfo.highSpeedLimit)},
    {"capture:continuous", 0, 0, F(captureInfo.continuous)},
    {"capture:interval_unit", 0, 0, F(captureInfo.intervalUnit)},
    {"capture:interval", 0, 0, F(captureInfo.interval)},
    {"capture:upload_mode", 0, 0, F(captureInfo.uploadMode)},
    {"capture:frequency", 0, 0, F(captureInfo.frequency)},
    {"capture:post_type", 0, 0, F(captureInfo.postType)},
    {"capture:post_delete", 1, 0, F(captureInfo.postDelete)},
    {"capture:port", 1883, 0, F(captureInfo.port)},
    {"capture:http_port", 80, 0, F(captureInfo.httpPort)},
    {"capture:plate_mmc", 0, 0, F(captureInfo.plateMMC)},
    {"capture:crop_x", 0, 0, F(captureInfo.cropX)},
    {"capture:crop_y", 0, 0, F(captureInfo.cropY)},
    {"capture:crop_w", 0, 0, F(captureInfo.cropW)},
    {"capture:crop_h", 0, 0, F(captureInfo.cropH)},
    {"capture:post_capture_enable", 0, 0, F(captureInfo.postCaptureEnable)},
    {"capture:post_capture_num", 3, 11, F(captureInfo.postCaptureNum)},
    {"capture:post_capture_interval", 10, 60, F(captureInfo.postCaptureInterval)},
    {"capture:imageQuality", 2, 0, F(captureInfo.imageQuality)},
    {"capture:mqttEncodeType", 0, 0, F(captureInfo.mqttEncodeType)},
    {"capture:httpEncodeType", 0, 0, F(captureInfo.httpEncodeType)},
    {"push:last_time", 0, 0, F(pushInfo.lastTime)},
    {"push:update_time", 0, 0, F(pushInfo.updateTime)},
    {"push:update_flag", 0, 0, F(pushInfo.updateFlag)},
    {"mqtt:qos", 1, 0, F(mqttInfo.QOS)},
    {"mqtt:update", 0, 0, F(mqttInfo.isUpdate)},
    {"mqtt:keepalive", 90, 0, F(mqttInfo.keepalive)},
    {"mqtt:keepalive_soc", 20, 0, F(mqttInfo.keepaliveSoc)},
    {"mqtt:tls_enable", 0, 0, F(mqttInfo.tlsEnable)},
    {"mqtt:tls_type", 0, 0, F(mqttInfo.tlsType)},
    {"mqtt:snapshot_enable", 1, 0, F(mqttInfo.snapshotEnable)},
    {"mqtt:alarm_enable", 1, 0, F(mqttInfo.alarmEnable)},
    {"mqtt:status_enable", 1, 0, F(mqttInfo.statusEnable)},
    {"storage:status", 0, 0, F(storageInfo.status)},
    {"storage:mode", 0, 0, F(storageInfo.mode)},
    {"storage:capacity", 0, 0, F(storageInfo.capacity)},
    {"storage:free_space", 0, 0, F(storageInfo.freeSpace)},
    {"alarm_roi:mode", 0, 1, F(alarmRoi.mode)},
    {"alarm_roi:line_x1", 0, 0, F(alarmRoi.lineX1)},
    {"alarm_roi:line_y1", 0, 0, F(alarmRoi.lineY1)},
    {"alarm_roi:line_x2", 1920, 0, F(alarmRoi.lineX2)},
    {"alarm_roi:line_y2", 1080, 0, F(alarmRoi.lineY2)},
    {"zel:takeoverplatform", 0, 0, F(zelInfo.takeOverPlatform)},
    {"zel:autoprovision", 0, 0, F(zelInfo.autoProvision)},
    {"zel:datareport", 0, 0, F(zelInfo.dataReportTakeover)},
    {"zel:testenv", 0, 0, F(zelInfo.testEnv)},
    {"zel:mqttport", 0, 0, F(zelInfo.zelDmMQTTPort)},
    {"zel:autoprovisionaffect", 0, 0, F(zelInfo.autoProvisionAffect)},
    {"zel:upgraderesult", 0, 0, F(zelInfo.upgradeInfo.upgradeResult)},
    {"zel:upgraderebootpush", 0, 0, F(zelInfo.upgradeInfo.bRebootPush)},
    {"gps:mode", 0, 0, F(gpsInfo.mode)},
};

/* A value every field keeps and that tells the keys apart (each fits in 8 bits). */
int in_range_value(size_t row) { return kIntKeys[row].inRange ? kIntKeys[row].inRange : 100 + (int)row; }

// Keys of one section end up under a single header even when they are not adjacent: a:x=1, b:y=2,
// a:z=3 becomes [a] with x=1 and z=3, then [b] with y=2. Values are written raw, so they must not
// contain a newline; the hostile texts go through the library's writer for that reason.
std::string section_lines(const std::vector<std::pair<std::string, std::string>>& keys)
{
    /* Groups "section:key" = value into sections in order of first appearance. */
    std::vector<std::string> order;
    // Runs parallel to order: bodies[i] collects the lines of section order[i], so both vectors
    // must grow together.
    std::vector<std::string> bodies;
    for (const auto& kv : keys) {
        // Splits at the first colon. "capture:host" gives the section "capture" and the key
        // "host".
        std::string section = kv.first.substr(0, kv.first.find(':'));
        std::string key = kv.first.substr(kv.first.find(':') + 1);
        size_t i = 0;
        while (i < order.size() && order[i] != section) i++;
        // The search ran to the end, so this section is new and gets its own entry in both vectors
        // before the line is added.
        if (i == order.size()) {
            order.push_back(section);
            bodies.emplace_back();
        }
        bodies[i] += key + "=" + kv.second + "\n";
    }
    std::string text;
    for (size_t i = 0; i < order.size(); i++) text += "[" + order[i] + "]\n" + bodies[i];
    return text;
}

TEST_F(RecordLoad, EveryIntegerKeyHasItsDefaultWhenAbsent)
{
    // The file has a header and a footer but none of the tested keys, so each value comes from the
    // load's own defaults.
    SystemConfig c = load("");
    for (const IntKey& k : kIntKeys) EXPECT_EQ(k.field(c), k.def) << k.key;
    EXPECT_DOUBLE_EQ(c.alarmRoi.threshold, 0.8);
    EXPECT_EQ(c.demotionLimit, 0u) << "the downgrade limit is the start-up's, not the load's";
    // These fields have no row in kIntKeys. Reading 0 here shows that the load cleared the record,
    // which load_file had filled with 0x5a.
    EXPECT_EQ(c.gpsUpdateFlag, 0u);
    EXPECT_EQ(c.gpsSyncNum, 0);
    EXPECT_EQ(c.syncTimeEnd, 0);
    EXPECT_EQ(c.reserveOptions, 0);
    // This field is derived from the device information and the eth_enable boot variable. The file
    // holds no dev_info and SetUp removed the boot environment, so it stays off.
    EXPECT_EQ(c.ethInfo.enable, 0);
}

TEST_F(RecordLoad, EveryIntegerKeyIsReadFromItsOwnName)
{
    std::vector<std::pair<std::string, std::string>> keys;
    // The keys are written into one file together. If the load read one key into another's field,
    // the number found there would belong to a different row.
    for (size_t i = 0; i < sizeof(kIntKeys) / sizeof(kIntKeys[0]); i++)
        keys.emplace_back(kIntKeys[i].key, std::to_string(in_range_value(i)));
    SystemConfig c = load(section_lines(keys));
    for (size_t i = 0; i < sizeof(kIntKeys) / sizeof(kIntKeys[0]); i++)
        EXPECT_EQ(kIntKeys[i].field(c), in_range_value(i)) << kIntKeys[i].key;
}

TEST_F(RecordLoad, ValuesAreCutToTheirFieldAndBadOnesCorrectedInTheFile)
{
    // The record and the file are checked separately because the load treats two situations
    // differently: a number too large for its field is cut in the record while the file keeps it,
    // but a number outside the allowed range is replaced in both.
    struct Case {
        const char* key;
        const char* text;
        int64_t expected;
        int fileAfter; /* the file's value after the load */
        IntField field;
    };
    // Cutting keeps the low bits: 300 - 256 = 44 in 8 bits, -1 becomes 255, and 70000 - 65536 =
    // 4464 in 16 bits. The text 4294967295 fills an unsigned 32-bit field but reads back as the
    // int -1, hence its file value. Corrected values take the key's default, so a low speed of 80
    // becomes 0 and an interval of 61 becomes 10 in both places.
    const Case cases[] = {
        {"image:brightness", "300", 44, 300, F(imageInfo.brightness)},
        {"wifi:channel", "-1", 255, -1, F(wifiInfo.channel)},
        {"others:image_crc", "4294967295", 4294967295LL, -1, F(imageCrc)},
        {"zel:mqttport", "70000", 70000 - 65536, 70000, F(zelInfo.zelDmMQTTPort)},
        {"storage:capacity", "-1", -1, -1, F(storageInfo.capacity)},
        {"storage:free_space", "2147483647", 2147483647LL, 2147483647, F(storageInfo.freeSpace)},
        {"capture:low_speed", "80", 0, 0, F(captureInfo.lowSpeedLimit)},
        {"capture:high_speed", "71", 0, 0, F(captureInfo.highSpeedLimit)},
        {"capture:post_capture_num", "0", 3, 3, F(captureInfo.postCaptureNum)},
        {"capture:post_capture_interval", "61", 10, 10, F(captureInfo.postCaptureInterval)},
        {"security:ssh_port", "not a number", 6022, 6022, F(securityInfo.sshPort)},
        /* A detection mode the detector does not know takes the regions. */
        {"alarm_roi:mode", "2", 0, 0, F(alarmRoi.mode)},
        {"alarm_roi:mode", "-1", 0, 0, F(alarmRoi.mode)},
        {"alarm_roi:mode", "1", 1, 1, F(alarmRoi.mode)},
    };
    /* Each case alone, since a number cut to 8 bits can land in range. */
    for (const Case& c : cases) {
        // Each pass rewrites the file with a single key, so a correction made for an earlier case
        // cannot influence this one.
        SystemConfig conf = load(section_lines({{c.key, c.text}}));
        EXPECT_EQ(c.field(conf), c.expected) << c.key << "=" << c.text;
        // The fallback 6022 matches the expected value of the ssh_port row alone. Other rows
        // expect different numbers, so a key missing from the file would show up there.
        EXPECT_EQ(file_int(c.key, 6022), c.fileAfter) << c.key << " in the file";
    }
    /* 300 cut to 8 bits is 44, within the speed range: kept as 44, and the file keeps 300. */
    SystemConfig conf = load(section_lines({{"capture:low_speed", "300"}, {"capture:post_capture_num", "12"}}));
    EXPECT_EQ(conf.captureInfo.lowSpeedLimit, 44);
    EXPECT_EQ(file_int("capture:low_speed", 0), 300);
    // 12 is one above the largest count that is kept, and it fits the field uncut, so the range
    // check replaces it with the default 3 in the record and in the file.
    EXPECT_EQ(conf.captureInfo.postCaptureNum, 3u);
    EXPECT_EQ(file_int("capture:post_capture_num", 0), 3);
}

TEST_F(RecordLoad, PostingIsNeverLoadedAndTheImageTypeKeepsAnyNumber)
{
    // The file asks for posting, yet the record must stay at 0. The image type 7 passes through
    // unchanged, unlike an unknown alarm_roi:mode, which is corrected to 0.
    SystemConfig c = load(section_lines({{"capture:post_enable", "1"}, {"capture:image_type", "7"}}));
    EXPECT_EQ(c.captureInfo.postEnable, 0);
    EXPECT_EQ((int)c.captureInfo.imageType, 7);
}

/* ---- Text keys ------------------------------------------------------------------------------------------ */

using TextField = std::function<const char*(const SystemConfig&)>;
// The pointer leads into the record passed in, so that record must outlive its use; the tests keep
// it in a named local. Both macros have to stay below the includes, where they cannot rewrite
// template parameters of the same name in headers.
#define T(expr) [](const SystemConfig& c) -> const char* { return c.expr; }

// The text counterpart of IntKey: one row gives the key, the size of the field, the default and
// the accessor.
struct TextKey {
    const char* key;
    // Size of the field in bytes including the terminator. The longest text it can hold is one
    // shorter, so 8 means 7 characters.
    size_t size;
    const char* def; /* when absent */
    TextField field;
};

// The row index makes the test text, from "v0" to "v68", short enough for the smallest field of 8
// bytes. The mqtt topics have a default that is not empty, which lets the test tell an absent key
// from one that is present and empty. user:password has no row because an empty value is replaced
// there; the password tests below cover it.
const TextKey kTextKeys[] = {
    {"user:name", 64, "", T(userInfo.name)},
    {"sys:company", 64, "", T(sysInfo.company)},
    {"sys:device_name", 64, "", T(sysInfo.deviceName)},
    {"sys:cell_code", 8, "", T(sysInfo.cellCode)},
    {"sys:model", 32, "", T(sysInfo.model)},
    {"sys:hardware", 32, "", T(sysInfo.hardware)},
    {"sys:oem_title", 64, "", T(sysInfo.oemTitle)},
    {"sys:imei_code", 32, "", T(sysInfo.imeiCode)},
    {"status:uptime", 32, "", T(statusInfo.uptime)},
    {"status:latitude", 32, "", T(statusInfo.latitude)},
    {"status:longtitude", 32, "", T(statusInfo.longtitude)},
    {"status:altitude", 32, "", T(statusInfo.altitude)},
    {"time:date", 16, "", T(dateTimeInfo.date)},
    {"time:time", 16, "", T(dateTimeInfo.time)},
    {"time:timezone", 16, "", T(dateTimeInfo.timezone)},
    {"time:zonename", 16, "", T(dateTimeInfo.zonename)},
    {"time:time_manual", 32, "", T(dateTimeInfo.timeManual)},
    {"eth:ipaddr", 64, "", T(ethInfo.ipAddr)},
    {"eth:netmask", 64, "", T(ethInfo.netmask)},
    {"eth:gateway", 64, "", T(ethInfo.gateway)},
    {"eth:dns", 64, "", T(ethInfo.dns)},
    {"wifi:ssid", 32, "", T(wifiInfo.ssid)},
    {"wifi:wlan_key", 64, "", T(wifiInfo.wlanKey)},
    {"wifi:country", 64, "", T(wifiInfo.country)},
    {"dhcp:interface", 32, "", T(dhcpInfo.interface)},
    {"dhcp:ipaddr", 32, "", T(dhcpInfo.ipAddr)},
    {"dhcp:start_ip_addr", 32, "", T(dhcpInfo.startIpAddr)},
    {"dhcp:stop_ip_addr", 32, "", T(dhcpInfo.stopIpAddr)},
    {"dhcp:netmask", 32, "", T(dhcpInfo.netmask)},
    {"dhcp:first_dns", 64, "", T(dhcpInfo.firstDns)},
    {"dhcp:second_dns", 64, "", T(dhcpInfo.secondDns)},
    {"cellular:apn", 256, "", T(cellularInfo.apn)},
    {"cellular:user_name", 256, "", T(cellularInfo.userName)},
    {"cellular:password", 128, "", T(cellularInfo.password)},
    {"cellular:pin_code", 256, "", T(cellularInfo.pinCode)},
    {"cellular:access_num", 256, "", T(cellularInfo.accessNum)},
    {"cellular:ip_addr", 32, "", T(cellularInfo.ipAddr)},
    {"cellular:gateway", 32, "", T(cellularInfo.gateway)},
    {"cellular:dns", 32, "", T(cellularInfo.dns)},
    {"cellular:ping_addr", 32, "", T(cellularInfo.pingAddr)},
    {"cellular:phone_num_1", 32, "", T(cellularInfo.phone[0])},
    {"cellular:phone_num_2", 32, "", T(cellularInfo.phone[1])},
    {"cellular:phone_num_3", 32, "", T(cellularInfo.phone[2])},
    {"capture:time_1", 16, "", T(captureInfo.time1)},
    {"capture:time_2", 16, "", T(captureInfo.time2)},
    {"capture:host", 64, "", T(captureInfo.host)},
    {"capture:user_name", 64, "", T(captureInfo.userName)},
    {"capture:password", 64, "", T(captureInfo.password)},
    {"capture:http_url", 256, "", T(captureInfo.httpUrl)},
    {"capture:http_user_name", 64, "", T(captureInfo.httpUserName)},
    {"capture:http_password", 64, "", T(captureInfo.httpPassword)},
    {"capture:plate_url", 256, "", T(captureInfo.plateUrl)},
    {"capture:plate_token", 128, "", T(captureInfo.plateToken)},
    {"capture:plate_regions", 128, "", T(captureInfo.plateRegions)},
    {"capture:plate_id", 64, "", T(captureInfo.plateId)},
    {"mqtt:name", 128, "", T(mqttInfo.name)},
    {"mqtt:password", 128, "", T(mqttInfo.password)},
    {"mqtt:host", 128, "", T(mqttInfo.host)},
    {"mqtt:port", 8, "", T(mqttInfo.port)},
    {"mqtt:snapshot_topic", 512, "Pelorwatch/Snapshot", T(mqttInfo.snapshotTopic)},
    {"mqtt:alarm_topic", 512, "Pelorwatch/Alarm", T(mqttInfo.alarmTopic)},
    {"mqtt:status_topic", 512, "Pelorwatch/Status", T(mqttInfo.statusTopic)},
    {"mqtt:config_topic", 512, "Pelorwatch/ConfigureRequest", T(mqttInfo.configTopic)},
    {"mqtt:config_resp_topic", 512, "Pelorwatch/ConfigureRespond", T(mqttInfo.configRespTopic)},
    {"zel:mqttbroker", 128, "", T(zelInfo.zelDmMQTTBroker)},
    {"zel:upgrademsgid", 128, "", T(zelInfo.upgradeInfo.msgId)},
    {"zel:upgradeevent", 64, "", T(zelInfo.upgradeInfo.event)},
    {"zel:upgradecontext", 256, "", T(zelInfo.upgradeInfo.context)},
    {"gps:updateTime", 32, "", T(gpsInfo.updateTime)},
};

TEST_F(RecordLoad, TextKeysAbsentPresentEmptyAndTooLong)
{
    SystemConfig absent = load("");
    // Three variants of the same keys, each loaded from its own file: a distinct text, an empty
    // value, and a text too long for the field.
    std::vector<std::pair<std::string, std::string>> named, empty, longer;
    for (const TextKey& k : kTextKeys) {
        EXPECT_STREQ(k.field(absent), k.def) << k.key << " absent";
        // k refers to an element of the array itself, so the pointer difference is its row index.
        // Iterating over copies would break this.
        named.emplace_back(k.key, std::string("v") + std::to_string(&k - kTextKeys));
        empty.emplace_back(k.key, "");
        // 600 characters exceed the largest field, 512 bytes, so each key in the table is cut.
        longer.emplace_back(k.key, std::string(600, 'x'));
    }
    SystemConfig c = load(section_lines(named));
    for (const TextKey& k : kTextKeys)
        EXPECT_EQ(std::string(k.field(c)), "v" + std::to_string(&k - kTextKeys)) << k.key;
    c = load(section_lines(empty));
    for (const TextKey& k : kTextKeys) EXPECT_STREQ(k.field(c), "") << k.key << " present and empty";
    c = load(section_lines(longer));
    // The cut must leave room for the terminator: a 512-byte topic keeps 511 characters, an 8-byte
    // port keeps 7.
    for (const TextKey& k : kTextKeys) EXPECT_EQ(std::string(k.field(c)), std::string(k.size - 1, 'x')) << k.key;
}

TEST_F(RecordLoad, HostileTextsComeBackUnchangedAndTouchNoOtherKey)
{
    // Line breaks, separators, section headers, comment signs, backslashes and outer blanks each
    // have a meaning in the file format or are easily lost. Two of the texts would add a second
    // [user] section with name=intruder if their line breaks reached the file as they are.
    const std::string hostile[] = {
        "line one\nline two",
        "a=b=c",
        "[user]",
        "#not a comment",
        ";not a comment",
        "x\r\n[footer]\ncode=0\n[user]\nname=intruder",
        "back\\slash \\n",
        "  padded  ",
        std::string(5000, 'L') + "\n[user]\nname=intruder",
    };
    for (const std::string& text : hostile) {
        // Starts each round from a known file. The text is then stored through qz_ini_setstr
        // rather than pasted into the body, because the library's writer and reader together must
        // preserve it.
        write_text(TEST_FILE, sound_file("[user]\nname=admin\n[sys]\ndevice_name=cam\n[cellular]\napn=x\n"));
        INI_HANDLE h = qz_ini_open(TEST_FILE);
        ASSERT_EQ(qz_ini_setstr(h, "sys:device_name", text.c_str()), 0);
        ASSERT_EQ(qz_ini_setstr(h, "cellular:apn", text.c_str()), 0);
        // The writing handle is closed first, so the load reads what was stored in the file.
        qz_ini_close(h);

        SystemConfig c = load_file();
        // The fields hold 64 and 256 bytes, so 63 and 255 characters survive. Shorter texts must
        // come back whole, because substr stops at their end. The 5000-character text is cut
        // inside its run of L, well before its line break.
        EXPECT_EQ(std::string(c.sysInfo.deviceName), text.substr(0, 63)) << text.substr(0, 40);
        EXPECT_EQ(std::string(c.cellularInfo.apn), text.substr(0, 255)) << text.substr(0, 40);
        EXPECT_STREQ(c.userInfo.name, "admin") << "a text must not add keys: " << text.substr(0, 40);
        EXPECT_EQ(file_int("header:code", 0), 11223344);
        EXPECT_EQ(file_int("footer:code", 0), 44332211) << "the file must stay sound";
    }
}

/* ---- Schedule, regions, derived values -------------------------------------------------------------------- */

TEST_F(RecordLoad, ScheduleDayWindowsRegionsAndThreshold)
{
    // A trigger slot reads as start hour, start minute, stop hour, stop minute and type, with a
    // comma between slots: 8:0:17:30:1 runs from 8:00 to 17:30 with type 1. A region is an id and
    // a second number followed by four x-y points. day_section_5 is present without a value on
    // purpose.
    SystemConfig c = load(
        "[schedule]\ntrigger=8:0:17:30:1,20:0:6:0:3\nday_section_0=06:30,18:45\nday_section_5=\n"
        "[alarm_roi]\nthreshold=0.35\nregion_1=2,1,0.1-0.2,0.3-0.4,0.5-0.6,0.7-0.8\n");
    EXPECT_EQ(c.triggerSchedule.slot[0].hourStop, 17);
    EXPECT_EQ(c.triggerSchedule.slot[0].minStop, 30);
    EXPECT_EQ(c.triggerSchedule.slot[1].type, SCHEDULE_NIGHT);
    EXPECT_EQ(c.daySection.time[0].hourStart, 6);
    EXPECT_EQ(c.daySection.time[0].minStop, 45);
    // Entry 0 was given in the file. The others, including entry 5 with its missing value, must
    // fall back to a window from 8 to 17 hours.
    for (int m = 1; m < 12; m++) {
        EXPECT_EQ(c.daySection.time[m].hourStart, 8) << m;
        EXPECT_EQ(c.daySection.time[m].hourStop, 17) << m;
        EXPECT_EQ(c.daySection.time[m].type, 0) << m;
    }
    EXPECT_DOUBLE_EQ(c.alarmRoi.threshold, 0.35);
    // No region_0 key exists, so that region is off. The id of region 1 comes from the value, not
    // from the number in the key name.
    EXPECT_EQ(c.alarmRoi.region[0].enable, 0);
    EXPECT_EQ(c.alarmRoi.region[1].id, 2);
    // The last number of the region text, 0.8, is the y of the fourth point, so this also shows
    // that the earlier points were split correctly. The comparison is in single precision, unlike
    // the one for the threshold.
    EXPECT_FLOAT_EQ(c.alarmRoi.region[1].point[3].y, 0.8f);
}

TEST_F(RecordLoad, FixedAndDerivedValues)
{
    SystemConfig c = load("[sys]\nimei_code=861234567890123\n");
    // Nothing in the test's file supplies these two texts, so they are the program's own and this
    // test has to change along with them.
    EXPECT_STREQ(c.sysInfo.software, "C_21.1.0.8-r6");
    EXPECT_STREQ(c.sysInfo.manufacturingDate, "260420");
    EXPECT_STREQ(c.cellularStatus.isp, "-");
    EXPECT_STREQ(c.cellularStatus.connectStatus, "Disconnect");
    EXPECT_STREQ(c.cellularStatus.simStatus, "Invalid");
    // Copied from sys:imei_code. The neighbouring status texts are placeholders, since the file
    // supplies nothing for them.
    EXPECT_STREQ(c.cellularStatus.imei, "861234567890123");
    EXPECT_STREQ(c.cellularStatus.imsi, "-");
    EXPECT_STREQ(c.cellularStatus.iccid, "-");
    EXPECT_STREQ(c.cellularStatus.ipAddr, "0.0.0.0");
    EXPECT_STREQ(c.cellularStatus.subMask, "0.0.0.0");
    EXPECT_STREQ(c.cellularStatus.gateway, "0.0.0.0");
    EXPECT_STREQ(c.cellularStatus.dns, "0.0.0.0");
    EXPECT_EQ(c.cellularStatus.signalStrength, 0);
    // Without a macaddr boot variable the client id is the bare prefix; the next test shows it
    // with the address appended.
    EXPECT_STREQ(c.mqttInfo.id, "camera");
}

TEST_F(RecordLoad, BootVariablesAreBoundedByTheirFields)
{
    // The 40, 100 and 50 character values are longer than their fields of 16, 64 and 32 bytes.
    // Distinct letters show which variable a wrong byte came from.
    const std::string longKey(40, 'K'), longSn(100, 'S');
    write_text(ENV_FILE, "secretKey=" + longKey + "\nsncode=" + longSn + "\nmacaddr=AA:BB:CC:DD:EE:FF\n" +
                             "lanaddr=" + std::string(50, 'E') + "\n");
    SystemConfig c = load("[sys]\nexternal_battery_pack=5\nimei_code=1\n");
    EXPECT_EQ(std::string(c.sysInfo.secretKey), longKey.substr(0, 15));
    EXPECT_EQ(std::string(c.sysInfo.sn), longSn.substr(0, 63));
    // lanaddr fills the Ethernet address, while macaddr fills mac and, further below, the values
    // derived from it.
    EXPECT_EQ(std::string(c.sysInfo.ethMac), std::string(31, 'E'));
    EXPECT_EQ(c.sysInfo.externalBatteryPack, 5) << "a long boot variable must not spill into the next field";
    EXPECT_STREQ(c.sysInfo.imeiCode, "1");
    EXPECT_STREQ(c.sysInfo.mac, "AA:BB:CC:DD:EE:FF");
    // The short form is the address with its colons removed, and it is also what the client id
    // appends to "camera".
    EXPECT_STREQ(c.sysInfo.macBrief, "AABBCCDDEEFF");
    EXPECT_STREQ(c.mqttInfo.id, "cameraAABBCCDDEEFF");
}

TEST_F(RecordLoad, DeviceInformationAndTheEthernetBootVariable)
{
    /* Position 6 lens, 8 interface (odd: Ethernet), 10 light. */
    const std::string lens16EthLight850 = "000000" "1" "0" "B" "0" "2" + std::string(21, '0');
    // Positions count from zero and both strings are 32 characters long: 6 + 5 + 21. As
    // hexadecimal digits A is 10, even, so no Ethernet, while B in the string above is 11, odd.
    const std::string lens6NoEth = "000000" "2" "0" "A" "0" "1" + std::string(21, '0');
    // One combination of device information and boot variable, with the Ethernet flag, the lens
    // and light types and the two exposure limits that must follow from it.
    struct Case {
        std::string devInfo;
        const char* ethEnable; /* boot variable, nullptr: absent */
        int eth, lens, light;
        uint32_t shutter, gain;
    };
    // The 16 mm lens brings the limits 10 and 25, the 6 mm lens 40 and 25, and an unknown lens
    // leaves the general defaults 60 and 50. The boot variable "1" turns Ethernet on even where
    // the device information does not. A string of 31 characters, one short, is ignored as a whole
    // although its lens position is still present.
    const Case cases[] = {
        {lens16EthLight850, nullptr, 1, LEN_16MM, LIGHT_850NM, 10, 25},
        {lens6NoEth, nullptr, 0, LEN_6MM, LIGHT_740NM, 40, 25},
        {lens6NoEth, "1", 1, LEN_6MM, LIGHT_740NM, 40, 25},
        {lens6NoEth, "", 0, LEN_6MM, LIGHT_740NM, 40, 25},
        {lens16EthLight850.substr(0, 31), "1", 1, LEN_NONE, LIGHT_NONE, 60, 50},
        {"", nullptr, 0, LEN_NONE, LIGHT_NONE, 60, 50},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.devInfo + " eth_enable=" + (k.ethEnable ? k.ethEnable : "(absent)"));
        // SetUp runs once per test, not once per case, so the variable of the previous case has to
        // be replaced or removed here.
        if (k.ethEnable) write_text(ENV_FILE, std::string("eth_enable=") + k.ethEnable + "\n");
        else unlink(ENV_FILE);
        SystemConfig c = load("[sys]\ndev_info=" + k.devInfo + "\n");
        EXPECT_EQ(c.ethInfo.enable, k.eth);
        EXPECT_EQ(c.hardwareInfo.lenType, k.lens);
        EXPECT_EQ(c.hardwareInfo.lightType, k.light);
        EXPECT_EQ(c.imageInfo.maxShutter, k.shutter);
        EXPECT_EQ(c.imageInfo.maxGain, k.gain);
    }
    // 33 and 7 differ from the lens limits 10 and 25 as well as from the general defaults 60 and
    // 50, so the result shows which source was used.
    SystemConfig c = load("[sys]\ndev_info=" + lens16EthLight850 + "\n[image]\nmax_shutter=33\nmax_gain=7\n");
    EXPECT_EQ(c.imageInfo.maxShutter, 33u) << "stored limits win over the lens defaults";
    EXPECT_EQ(c.imageInfo.maxGain, 7u);
}

/* ---- Passwords ------------------------------------------------------------------------------------------ */

std::vector<std::string> cmd_log_lines()
{
    // One entry per logged command. A log that was never created gives an empty list, which the
    // tests read as no command run.
    std::vector<std::string> lines;
    std::istringstream in(read_text(CMD_LOG));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(RecordLoad, AnEmptyWebPasswordIsTheFirmwareDefaultInMemoryOnly)
{
    // The [user] section holds an empty password, so the load must take the web password from the
    // firmware settings.
    SystemConfig c = load(std::string(FIRMWARE_SECTION) + "[user]\nname=admin\npassword=\n");
    EXPECT_STREQ(c.userInfo.password, "secret12");
    INI_HANDLE h = qz_ini_open(TEST_FILE);
    EXPECT_STREQ(qz_ini_getstr(h, "user:password"), "") << "the file keeps the empty value";
    qz_ini_close(h);
    // Comparing the whole list checks two things at once: the password was set for root, and it
    // was set exactly once.
    EXPECT_EQ(cmd_log_lines(), std::vector<std::string>{"chpasswd -m user=root"});

    // A stored password takes precedence, even though the same firmware settings are present.
    c = load(std::string(FIRMWARE_SECTION) + "[user]\npassword=mine\n");
    EXPECT_STREQ(c.userInfo.password, "mine");
}

TEST_F(RecordLoad, MissingOrMalformedPasswordSettingsSetNoRootPassword)
{
    // In turn: no firmware settings, a prefix containing a character outside the base64 alphabet,
    // a different web password setting, and a user password containing a written \n. None of them
    // may lead to a chpasswd call.
    const char* bodies[] = {
        "[user]\npassword=\n",
        "[firmware]\nweb_password=c2VjcmV0MTI=\nroot_prefix=not*base64\n[user]\npassword=\n",
        "[firmware]\nweb_password=AAECAwQFBgc=\nroot_prefix=cHJlZml4OTk=\n[user]\npassword=\n",
        "[firmware]\nweb_password=c2VjcmV0MTI=\nroot_prefix=cHJlZml4OTk=\n[user]\npassword=a\\nb\n",
    };
    for (const char* body : bodies) {
        // The log would otherwise carry over from one body to the next, as SetUp clears it just
        // once for the whole test.
        unlink(CMD_LOG);
        SystemConfig c = load(body);
        EXPECT_TRUE(cmd_log_lines().empty()) << body;
        (void)c;
    }
}

TEST(ChildInput, AChildThatClosedItsInputGivesEpipeAndNoSignal)
{
    const char marker[] = "/tmp/child-closed";
    unlink(marker);
    // The order inside the shell command matters: it closes its input first and creates the marker
    // afterwards, so once the marker exists the input is closed. The sleep keeps the child alive,
    // so the write meets a closed input rather than an ended process.
    FILE* child = av_vpopen("exec 0<&-; touch /tmp/child-closed; sleep 2", "w");
    ASSERT_NE(child, nullptr);
    // Polls every 10 ms, up to 500 times, which allows about five seconds. The ASSERT after it
    // tells a timeout from success.
    for (int i = 0; i < 500 && access(marker, F_OK) != 0; i++) usleep(10000);
    ASSERT_EQ(access(marker, F_OK), 0);

    std::string data(200000, 'x'); /* more than a pipe holds */
    // By default SIGPIPE would end the test program here. Returning false shows that the write
    // reported the failure as a plain error instead.
    EXPECT_FALSE(ini_write_to_child(child, data.data(), data.size()));
    // A SIGPIPE that was blocked during the write but not consumed would still be pending, and
    // would strike as soon as it was unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the write's SIGPIPE must be taken back";
    sigset_t mask;
    // With a null new set the call changes nothing and just reads the current mask; its first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the signal mask must be restored";
    av_vpclose(child);
}

}  // namespace
