/* Device information in the configuration store (the values the device-information text yields, the modem's
 * cell code, the hardware version, the MAC addresses, the part-number text) and the one-value readers and
 * writers. Runs inside the device sandbox with the factory files; boot variables are seeded in /sim/fw_env
 * before the store starts. */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "av_codec.h"
#include "fun_ini_internal.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fw_env.h"

namespace {

// Truncates first, so nothing of an earlier text survives. The stream closes when the function
// returns, so a store started afterwards reads the complete text.
void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Opens the live file afresh, apart from the store's own handle, so the tests see what was written
// to the file and not what the record in memory holds. A key without an entry gives "<absent>",
// which keeps it distinct from a key stored with an empty value, "".
std::string file_value(const std::string& key)
{
    INI_HANDLE h = qz_ini_open(INI_LIVE_FILE);
    const char* value = qz_ini_getstr(h, key.c_str());
    // Copied into a std::string before the close, so the result does not depend on the handle
    // staying open.
    std::string text = value ? value : "<absent>";
    qz_ini_close(h);
    return text;
}

/* A 32-character device-information text with the given lens, interface and light characters. */
std::string dev_info(char lens, char interface, char light)
{
    // Exactly 32 characters, the length at which the store decodes. The closing '#' is a plain
    // filler and not a computed check character: fun_ini_set_dev_info decodes these texts without
    // it, while the check belongs to the boot-variable path tested further down.
    std::string text = "A123456789ABCDEF0123456789ABCDE#";
    text[CHIP_LEN] = lens;
    text[CHIP_INTERFACE] = interface;
    text[CHIP_LIGHT] = light;
    return text;
}

class Device : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so the next test does not find the store open. A test that
    // has already closed the store is fine here: the second close just returns -1, which is
    // ignored.
    void TearDown() override { fun_ini_deinit(); }
    // A failed ASSERT in here leaves start() but not the calling test, which goes on with a closed
    // store and reports follow-on failures.
    void start() { ASSERT_EQ(fun_ini_init(), 0); }
};

/* ---- Device information ---------------------------------------------------------------------------------- */

TEST_F(Device, DeviceInformationGivesLensEthernetLightAndExposureLimits)
{
    struct Case {
        const char* name;
        std::string text;
        int lens, light, eth;
        uint32_t shutter, gain;
        const char* pn;
    };
    // The interface character is read as a hexadecimal digit and an odd one means Ethernet: 'B' is
    // 11 and gives 1, 'A' is 10 and gives 0, 'f' is 15 and gives 1. The lens character picks the
    // exposure limits: '1' gives 10 and 25, '2' gives 40 and 25, '0' gives 60 and 50. A text that
    // is not 32 characters long leaves the start-up values, the same 60 and 50 with no Ethernet.
    const Case cases[] = {
        {"16 mm, Ethernet (B is odd), 850 nm", dev_info('1', 'B', '2'), LEN_16MM, LIGHT_850NM, 1, 10, 25, "EU 16mm/850"},
        {"6 mm, no Ethernet (A is even), 740 nm", dev_info('2', 'A', '1'), LEN_6MM, LIGHT_740NM, 0, 40, 25, "EU 6mm/740"},
        {"no lens, lower-case odd digit", dev_info('0', 'f', '0'), LEN_NONE, LIGHT_NONE, 1, 60, 50, "EU -/-"},
        {"31 characters: not decoded", dev_info('1', 'B', '2').substr(0, 31), LEN_NONE, LIGHT_NONE, 0, 60, 50,
         "EU -/-"},
        {"33 characters: not decoded", dev_info('1', 'B', '2') + "x", LEN_NONE, LIGHT_NONE, 0, 60, 50, "EU -/-"},
        {"empty: not decoded", "", LEN_NONE, LIGHT_NONE, 0, 60, 50, "EU -/-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Supplies the "EU" that opens the expected part-number text; without a cell code that
        // place would read "-".
        ASSERT_EQ(fun_ini_update_model("EU123"), 0);
        // Returns 0 for the texts of the wrong length too: they are stored as given, and just the
        // decoding is left out.
        EXPECT_EQ(fun_ini_set_dev_info(c.text.c_str()), 0);
        EXPECT_EQ(file_value("sys:dev_info"), c.text);
        // Once stored, even the empty text is answered as an empty string. A null pointer means
        // that the key is absent.
        ASSERT_NE(fun_ini_get_dev_info(), nullptr);
        EXPECT_STREQ(fun_ini_get_dev_info(), c.text.c_str());
        EXPECT_EQ(fun_ini_get_len_type(), c.lens);
        EXPECT_EQ(g_systemConf.hardwareInfo.lightType, c.light);
        EthInfo eth{};
        fun_ini_get_eth(&eth);
        EXPECT_EQ(eth.enable, c.eth);
        ImageInfo image{};
        fun_ini_get_image(&image);
        EXPECT_EQ(image.maxShutter, c.shutter);
        EXPECT_EQ(image.maxGain, c.gain);
        char pn[32];
        EXPECT_EQ(fun_ini_get_pn_string(pn, sizeof(pn)), 0);
        // The part-number text joins the cell code, the lens and the light, with "-" for a lens or
        // light that is not known. An undecoded text therefore gives "EU -/-".
        EXPECT_STREQ(pn, c.pn);
        /* The next start decodes the stored text the same way. */
        fun_ini_deinit();
        start();
        EXPECT_EQ(fun_ini_get_len_type(), c.lens) << "after a restart";
        fun_ini_get_eth(&eth);
        EXPECT_EQ(eth.enable, c.eth) << "after a restart";
        // Closed before the live file is removed, so the next start has to load anew. Without the
        // removal, the Ethernet presence of the 'f' row would be loaded again and carried into the
        // 31-character row, which expects 0, because an undecoded text leaves earlier values
        // alone.
        fun_ini_deinit();
        unlink(INI_LIVE_FILE); /* the next case starts from the factory file */
    }
}

/* The boot variable as the factory writes it: 31 characters, their CRC-8, scrambled. The last of the 31 is
 * chosen so that the scrambled text holds no line break (the boot environment cannot store one). */
std::string scrambled_dev_info(std::string plain)
{
    // Changing the last plain character changes the CRC-8 and with it the scrambled text, so the
    // loop tries '0' to 'z' until one result can be stored.
    for (char last = '0'; last <= 'z'; last++) {
        plain[30] = last;
        // The check covers the 31 plain characters, including the one just tried, and becomes
        // character 32. It has to be computed before the scrambling.
        std::string text = plain.substr(0, 31) + (char)av_crc8((const uint8_t*)plain.data(), 31);
        // A CRC of zero would end the C string after 31 characters, so that candidate is passed
        // over.
        if (text.find('\0') != std::string::npos) continue;
        // Works in place on the string's own buffer; the std::string keeps its length of 32.
        av_shift_encrypt(&text[0]);
        if (text.find_first_of("\r\n") == std::string::npos) return text;
    }
    // No candidate fitted. The caller notices by its check for a size of 32.
    return "";
}

TEST_F(Device, ScrambledBootVariableReachesTheStoreOnlyWhenItsCheckPasses)
{
    /* hardware 1.0, 16 mm lens, Ethernet, 850 nm light */
    const std::string good = scrambled_dev_info("A1000010B020000000000000000000x");
    ASSERT_EQ(good.size(), 32u);
    // Stored in scrambled form, before the store starts; fun_sys_update_chip_info then fetches it,
    // unscrambles it and checks it.
    ASSERT_EQ(fw_set_env("dev_info", good.c_str()), 0);
    start();
    EXPECT_EQ(fun_sys_update_chip_info(), 0);
    std::string plain = good;
    // Undoing the scrambling on a copy gives the expected store content: 31 characters and the
    // check character, 32 in all.
    av_shift_decrypt(&plain[0]);
    ASSERT_NE(fun_ini_get_dev_info(), nullptr);
    EXPECT_EQ(std::string(fun_ini_get_dev_info()), plain) << "the store keeps the plain text";
    EXPECT_EQ(fun_ini_get_len_type(), LEN_16MM);
    EXPECT_EQ(g_systemConf.hardwareInfo.lightType, LIGHT_850NM);
    EXPECT_EQ(g_systemConf.ethInfo.enable, 1);
    ImageInfo image{};
    fun_ini_get_image(&image);
    EXPECT_EQ(image.maxShutter, 10u);
    EXPECT_EQ(image.maxGain, 25u);
    EXPECT_EQ(file_value("sys:hardware"), "V1.0");

    std::string damaged = good;
    // Swaps one character for 'x', or for 'y' if it already is 'x', so the text is sure to differ
    // from the good one. The length stays 32, which leaves the check and not the length as the
    // reason for the refusal.
    damaged[CHIP_LEN] = (char)(damaged[CHIP_LEN] == 'x' ? 'y' : 'x');
    ASSERT_EQ(fw_set_env("dev_info", damaged.c_str()), 0);
    EXPECT_EQ(fun_sys_update_chip_info(), -1) << "a damaged text is not taken";
    // The key is still in the file with an empty value; a removed key would read "<absent>".
    EXPECT_EQ(file_value("sys:dev_info"), "") << "stored empty";
    EXPECT_EQ(fun_ini_get_len_type(), LEN_16MM) << "the decoded values of the run stay";

    // The emptied key takes effect here: the new start has nothing to decode, so the lens and the
    // shutter limit return to their start-up values.
    fun_ini_deinit();
    start();
    EXPECT_EQ(fun_ini_get_len_type(), LEN_NONE) << "the next start has no device information";
    // Cleared so that the 10 read earlier cannot be mistaken for an answer of the new run.
    image = ImageInfo{};
    fun_ini_get_image(&image);
    EXPECT_EQ(image.maxShutter, 60u);
}

TEST_F(Device, ValuesOfAnEarlierTextStayWhenADamagedOneArrives)
{
    start();
    EXPECT_EQ(fun_ini_get_dev_info(), nullptr) << "the factory file has none";
    // Lens '2' is the 6 mm one, and the digit '3' is odd, so Ethernet presence is set.
    ASSERT_EQ(fun_ini_set_dev_info(dev_info('2', '3', '2').c_str()), 0);
    EXPECT_EQ(fun_ini_set_dev_info(""), 0) << "what the chip-information check stores for a damaged text";
    EXPECT_EQ(fun_ini_get_len_type(), LEN_6MM);
    EXPECT_EQ(g_systemConf.ethInfo.enable, 1) << "the decode never clears Ethernet presence";
    // A valid text replaces the lens, here from 6 mm to 16 mm, but its even digit '2' does not
    // take Ethernet presence back. Within one run that value can just go from 0 to 1; a restart is
    // what resets it.
    ASSERT_EQ(fun_ini_set_dev_info(dev_info('1', '2', '1').c_str()), 0);
    EXPECT_EQ(g_systemConf.ethInfo.enable, 1) << "an even digit leaves it";
    EXPECT_EQ(fun_ini_get_len_type(), LEN_16MM);
    EXPECT_STREQ(fun_ini_get_dev_info(), dev_info('1', '2', '1').c_str());
}

TEST_F(Device, FileExposureLimitsWinOverTheLensDefaults)
{
    start();
    ImageInfo image{};
    fun_ini_get_image(&image);
    image.maxShutter = 33;
    // The whole record is handed over, but just the shutter differs from what was read. The gain
    // of 25 expected below depends on the unchanged gain not counting as a value set in the file,
    // or the lens default could not replace it.
    fun_ini_set_image(&image);
    ASSERT_EQ(fun_ini_set_dev_info(dev_info('1', '0', '0').c_str()), 0);
    fun_ini_get_image(&image);
    EXPECT_EQ(image.maxShutter, 33u) << "stored in the file";
    EXPECT_EQ(image.maxGain, 25u) << "the 16 mm default";
}

TEST_F(Device, ModemVersionTextIsKeptInTheFile)
{
    start();
    EXPECT_EQ(fun_ini_get_modem_version_detail(), nullptr);
    // The reader must return all 300 characters, so the text cannot pass through a fixed record
    // field that would cut it.
    const std::string version(300, 'v'); /* longer than any record field */
    EXPECT_EQ(fun_ini_set_modem_version_detail(version.c_str()), 0);
    EXPECT_EQ(fun_ini_get_modem_version_detail(), version);
    // A null text is refused and leaves the stored one in place, as the comparison after the
    // restart confirms.
    EXPECT_EQ(fun_ini_set_modem_version_detail(nullptr), -3);
    fun_ini_deinit();
    start();
    EXPECT_EQ(fun_ini_get_modem_version_detail(), version) << "after a restart";
}

TEST_F(Device, CellCodeRule)
{
    struct Case {
        const char* name;
        bool keepCellular;
        std::vector<const char*> codes;
        const char* cellCode;
        int mtu;
    };
    // The cell code is the start of the model code, at most two characters, with EX turned into
    // EU. The MTU drops to 1420 just when the first code the store receives is NA: after EU61 a
    // later NA61 changes the cell code to NA, but the MTU stays 1500. Kept cellular settings hold
    // it at 1500 as well.
    const Case cases[] = {
        {"first code NA", false, {"NA61"}, "NA", 1420},
        {"NA after another code", false, {"EU61", "NA61"}, "NA", 1500},
        {"first code NA with kept cellular settings", true, {"NA61"}, "NA", 1500},
        {"EX becomes EU", false, {"EX1"}, "EU", 1500},
        {"one character", false, {"J"}, "J", 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh live file the cell code of the row before would still be stored, and the
        // code given next would no longer count as the first.
        unlink(INI_LIVE_FILE);
        // Written before the start so that the store finds it while loading. The test does not
        // remove it afterwards, so a row that expects 1420 belongs ahead of this one.
        if (c.keepCellular) write_text(INI_RESERVE_FILE, "[others]\nreserve_options=2\n");
        start();
        for (const char* code : c.codes) EXPECT_EQ(fun_ini_update_model(code), 0);
        SysInfo sys{};
        fun_ini_get_sys(&sys);
        EXPECT_STREQ(sys.cellCode, c.cellCode);
        EXPECT_EQ(file_value("sys:cell_code"), c.cellCode);
        EXPECT_EQ(fun_ini_get_cellular_mtu(), c.mtu);
        EXPECT_EQ(file_value("cellular:mtu"), std::to_string(c.mtu));
        fun_ini_deinit();
    }
    // The loop leaves the store closed, so it is opened again to reach the check for a null code.
    start();
    EXPECT_EQ(fun_ini_update_model(nullptr), -3);
}

TEST_F(Device, HardwareVersionVoltameterAndImei)
{
    start();
    EXPECT_EQ(fun_ini_update_hardware("V2.1"), 0);
    EXPECT_EQ(file_value("sys:hardware"), "V2.1");
    SysInfo sys{};
    fun_ini_get_sys(&sys);
    EXPECT_STREQ(sys.hardware, "V2.1");
    // The field holds 31 characters and the terminator. The file receives the cut text, so the
    // record and the file agree, and the call still returns 0.
    const std::string longer(40, 'h');
    EXPECT_EQ(fun_ini_update_hardware(longer.c_str()), 0);
    EXPECT_EQ(file_value("sys:hardware"), longer.substr(0, 31)) << "cut to the field";

    EXPECT_EQ(fun_ini_set_voltameter(2), 0);
    EXPECT_EQ(fun_ini_get_voltameter(), 2);
    EXPECT_EQ(file_value("sys:voltameter"), "2");

    // A null IMEI gives -1, unlike the -3 of the model code and modem version writers.
    EXPECT_EQ(fun_ini_update_imei(nullptr), -1);
    EXPECT_EQ(fun_ini_update_imei("861234567890123"), 0);
    EXPECT_STREQ(fun_ini_get_imei(), "861234567890123");
    EXPECT_EQ(file_value("sys:imei_code"), "861234567890123");
}

TEST_F(Device, MacAddressesFromTheBootEnvironment)
{
    struct Case {
        const char* env;
        const char* brief;
        const char* ethMac; /* null: not answered */
    };
    // The brief form is macaddr without its colons. The Ethernet address is lanaddr as it stands,
    // answered just at its full 17 characters: the second row has 16 and gives null, while the
    // brief form is unaffected. With neither variable the brief form is an empty string, not null.
    const Case cases[] = {
        {"macaddr=AA:BB:CC:DD:EE:0F\nlanaddr=AA:BB:CC:DD:EE:10\n", "AABBCCDDEE0F", "AA:BB:CC:DD:EE:10"},
        {"macaddr=AA:BB:CC:DD:EE:0F\nlanaddr=AA:BB:CC:DD:EE:1\n", "AABBCCDDEE0F", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        // Replaces the whole boot environment, so no variable of the row before remains.
        write_text("/sim/fw_env", c.env);
        start();
        EXPECT_STREQ(fun_ini_get_device_mac_brief(), c.brief);
        if (c.ethMac) {
            ASSERT_NE(fun_ini_get_eth_mac(), nullptr);
            EXPECT_STREQ(fun_ini_get_eth_mac(), c.ethMac);
        } else {
            EXPECT_EQ(fun_ini_get_eth_mac(), nullptr);
        }
        MqttInfo m{};
        fun_ini_get_mqtt(&m);
        // The live file is kept from row to row, so the id must be built anew at each start: the
        // last row expects plain "camera" after "cameraAABBCCDDEE0F" in the rows before.
        EXPECT_EQ(std::string(m.id), std::string("camera") + c.brief);
        fun_ini_deinit();
    }
}

TEST_F(Device, PartNumberTextIsCutToTheBuffer)
{
    start();
    fun_ini_set_dev_info(dev_info('2', '0', '2').c_str());
    char pn[32];
    EXPECT_EQ(fun_ini_get_pn_string(pn, sizeof(pn)), 0);
    EXPECT_STREQ(pn, "- 6mm/850") << "no cell code yet";
    // Five bytes take four characters and the terminator, so "- 6mm/850" becomes "- 6m". Cutting
    // is not an error: the result is still 0.
    char small[5];
    EXPECT_EQ(fun_ini_get_pn_string(small, sizeof(small)), 0);
    EXPECT_STREQ(small, "- 6m");
    EXPECT_EQ(fun_ini_get_pn_string(nullptr, 8), -3);
}

/* ---- One-value writers and readers -------------------------------------------------------------------------- */

TEST_F(Device, OneValueWritersKeepTheirValueWhereTheySay)
{
    start();
    struct Case {
        const char* key;
        // Setters with an unsigned parameter are wrapped in a lambda in the table, so that one
        // signature fits the whole list.
        std::function<int(int)> write;
        std::function<int()> read; /* what the store answers afterwards */
        int value;
        int answered; /* the reader's answer: the value, or the start-up value for file-only keys in the record */
    };
    // Two rows are special. The image CRC goes in as -2, passes through uint32_t as 4294967294 and
    // must be stored as the signed text "-2". The failure count writes 4 to the file, but its
    // reader answers from the record loaded at start-up, so it still gives 0 until the next start.
    const Case cases[] = {
        {"others:mqtt_connect_timeout", [](int v) { return fun_ini_set_mqtt_connect_timeout(v); },
         fun_ini_get_mqtt_connect_timeout, 15, 15},
        {"others:mqtt_push_timeout", [](int v) { return fun_ini_set_mqtt_push_timeout(v); },
         fun_ini_get_mqtt_push_timeout, 16, 16},
        {"others:curl_connect_timeout", [](int v) { return fun_ini_set_curl_connect_timeout(v); },
         fun_ini_get_curl_connect_timeout, 17, 17},
        {"others:curl_push_timeout", [](int v) { return fun_ini_set_curl_push_timeout(v); },
         fun_ini_get_curl_push_timeout, 18, 18},
        {"others:send_timeout", [](int v) { return fun_ini_set_mqtt_timeout(v); }, fun_ini_get_mqtt_timeout, 5000000,
         5000000},
        {"others:network_timeout", [](int v) { return fun_ini_set_network_timeout(v); }, fun_ini_get_network_timeout,
         25, 25},
        {"others:typec_detect", [](int v) { return fun_ini_set_typec_detect(v); }, fun_ini_is_typec_detect, 0, 0},
        {"others:image_crc", [](int v) { return fun_ini_set_image_crc((uint32_t)v); },
         [] { return (int)fun_ini_get_image_crc(); }, -2, -2},
        {"others:gps_retry_num", [](int v) { return fun_ini_set_gps_retry_num(v); }, fun_ini_get_gps_retry_num, 3, 3},
        {"others:web_timeout", fun_ini_set_web_timeout, fun_ini_get_web_timeout, 120, 120},
        {"others:wake_interval", fun_ini_set_wake_interval, fun_ini_get_wake_interval, 15, 15},
        {"others:push_interval", fun_ini_set_push_interval, fun_ini_get_push_interval, 30, 30},
        {"others:radar_enable", fun_ini_set_radar_enable, fun_ini_get_radar_enable, 0, 0},
        {"others:push_enable", fun_ini_set_push_enable, fun_ini_get_push_enable, 0, 0},
        {"others:capture_timeout", fun_ini_set_capture_timeout, fun_ini_get_capture_timeout, 5, 5},
        {"others:detect_timeout", fun_ini_set_detect_timeout, fun_ini_get_detect_timeout, 6, 6},
        {"others:curl_debug", fun_ini_set_curl_debug, fun_ini_get_curl_debug, 1, 1},
        {"others:radar_debug", fun_ini_set_radar_debug, fun_ini_get_radar_debug, 0, 0},
        {"others:sd_recover", fun_ini_set_storage_recover, fun_ini_is_storage_recover, 1, 1},
        {"capture:intervalMs", fun_ini_set_capture_interval_ms, fun_ini_get_capture_interval_ms, 500, 500},
        {"others:net_fail_count", fun_ini_set_net_fail_count, fun_ini_get_net_fail_count, 4, 0},
        {"cellular:traffic", [](int v) { return fun_ini_set_cellular_traffic(v); }, fun_ini_get_cellular_traffic, 99,
         99},
        {"cellular:reset", [](int v) { return fun_ini_set_cellular_init_bill(v); },
         [] { CellularInfo c{}; fun_ini_get_cellular(&c); return (int)c.reset; }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.write(c.value), 0);
        EXPECT_EQ(file_value(c.key), std::to_string(c.value));
        EXPECT_EQ(c.read(), c.answered);
    }
    fun_ini_deinit();
    start();
    // Checked again when every writer has run, which also shows that no later writer disturbed the
    // key of an earlier one.
    for (const Case& c : cases) EXPECT_EQ(file_value(c.key), std::to_string(c.value)) << c.key << " after a restart";
    EXPECT_EQ(fun_ini_get_net_fail_count(), 4) << "loaded at the next start";
    EXPECT_EQ(fun_ini_get_mqtt_timeout(), 5000000);

    EXPECT_EQ(fun_ini_clean_apn_update(), 0);
    EXPECT_EQ(file_value("cellular:apn_update"), "0");
    fun_ini_mqtt_update(1);
    EXPECT_EQ(file_value("mqtt:update"), "1");
    MqttInfo m{};
    fun_ini_get_mqtt(&m);
    // The writer changes both the file and the record, so the new value is visible without a
    // restart.
    EXPECT_EQ(m.isUpdate, 1);
    EXPECT_EQ(fun_ini_mqtt_is_update(), 0) << "always 0";
}

TEST_F(Device, LogLevelIsAppliedToTheEventLogAndStored)
{
    start();
    // The log must be running before the level is set, since the test checks that the new level
    // acts on it at once.
    ASSERT_EQ(fun_log_init(), 0);
    EXPECT_EQ(fun_ini_set_log_level(MAIN_EX), 0);
    EXPECT_EQ(fun_ini_get_log_level(), MAIN_EX);
    EXPECT_EQ(fun_log_record(MAIN_OP, SUB_OP_INI, "filtered"), -1) << "operations are filtered at level 1";
    EXPECT_EQ(fun_log_record(MAIN_EX, SUB_OP_INI, "kept"), 0);
    // Raising the level lets a MAIN_DE entry through without restarting the log.
    EXPECT_EQ(fun_ini_set_log_level(MAIN_DE), 0);
    EXPECT_EQ(fun_log_record(MAIN_DE, SUB_OP_INI, "kept"), 0);
    // TearDown closes just the store, so the log is closed here.
    fun_log_deinit();
}

TEST_F(Device, DerivedReadersFollowTheRecord)
{
    start();
    CaptureInfo c{};
    fun_ini_get_capture(&c);
    struct Case {
        uint8_t postType;
        int http, mqtt, encoding;
    };
    // The two encodings differ on purpose, so the answer shows which field the reader took.
    c.mqttEncodeType = PUSH_BINARY;
    c.httpEncodeType = PUSH_JSON;
    // PUSH_PLATE counts as neither HTTP nor MQTT but still answers PUSH_JSON. The unknown type 7
    // gives 0 from the three readers.
    for (const Case& k : {Case{PUSH_MQTT, 0, 1, PUSH_BINARY}, Case{PUSH_HTTP, 1, 0, PUSH_JSON},
                          Case{PUSH_PLATE, 0, 0, PUSH_JSON}, Case{7, 0, 0, 0}}) {
        c.postType = k.postType;
        fun_ini_set_capture(&c);
        EXPECT_EQ(fun_ini_post_is_http(), k.http) << (int)k.postType;
        EXPECT_EQ(fun_ini_post_is_mqtt(), k.mqtt) << (int)k.postType;
        EXPECT_EQ(fun_ini_get_encoding_type(), k.encoding) << (int)k.postType;
    }
    EXPECT_EQ(fun_ini_post_is_enable(), 1);
    EXPECT_EQ(fun_ini_is_post_delete(), 1);
    c.imageType = IMAGE_CROP;
    fun_ini_set_capture(&c);
    EXPECT_EQ(fun_ini_is_image_crop(), 1);

    EXPECT_EQ(fun_ini_is_cellular_enable(), 1) << "no Ethernet: cellular is the only link";
    // The digit '1' is odd, so this sets Ethernet presence, the condition under which the cellular
    // switch is honoured.
    fun_ini_set_dev_info(dev_info('0', '1', '0').c_str());
    CellularInfo cell{};
    fun_ini_get_cellular(&cell);
    cell.enable = 0;
    fun_ini_set_cellular(&cell);
    EXPECT_EQ(fun_ini_is_cellular_enable(), 0) << "with Ethernet the switch counts";

    ZELInfo z{};
    fun_ini_get_zel(&z);
    // Set alone first, to show that the report switch has no effect until takeOverPlatform is set
    // too.
    z.dataReportTakeover = 1;
    fun_ini_set_zel(&z);
    EXPECT_EQ(fun_ini_get_zel_data_report_enable(), 0) << "needs the take-over as well";
    z.takeOverPlatform = 1;
    fun_ini_set_zel(&z);
    EXPECT_EQ(fun_ini_get_zel_takeover_enable(), 1);
    EXPECT_EQ(fun_ini_get_zel_data_report_enable(), 1);

    EXPECT_STREQ(fun_ini_get_model(), "PW-C4");
    // Written straight into the shared record, without a store writer. With oem at 2 the model
    // reader answers oemModel in place of the factory model.
    g_systemConf.sysInfo.oem = 2;
    snprintf(g_systemConf.sysInfo.oemModel, sizeof(g_systemConf.sysInfo.oemModel), "OEM-1");
    EXPECT_STREQ(fun_ini_get_model(), "OEM-1");

    DateTimeInfo t{};
    fun_ini_get_date_time(&t);
    EXPECT_EQ(fun_ini_is_time_sync_auto(), 1);
    // Automatic synchronisation is the factory setting, and the value 1 turns it off.
    t.syncMode = 1;
    t.daylightSaving = 1;
    fun_ini_set_date_time(&t);
    EXPECT_EQ(fun_ini_is_time_sync_auto(), 0);
    EXPECT_EQ(fun_ini_get_dst(), 1);
    fun_ini_set_ntp_succ(1);
    EXPECT_EQ(fun_ini_is_ntp_succ(), 1);
}

}  // namespace
