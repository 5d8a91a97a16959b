/* The JSON API on the real store: the factory web user logs in (Basic and login hash), the login page and the
 * MQTT device filter read the device's own records, TLS uploads land in /config, and the idle timer follows
 * the settings and the Type-C state. Runs inside the device sandbox with the factory files. */
#include <gtest/gtest.h>
#include <md5.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "av_file.h"
#include "fun_ini.h"
#include "fun_sys.h"
#include "web_api_fake.h"
#include "web_api_idle.h"

namespace {

/* The factory default web password ("firmware:web_password"). */
const char kFactoryCreds[] = "admin:admin123";

// An existing file is replaced whole. The stream closes when the function returns, so the text is
// in the file before the caller goes on to read it.
void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string read_text(const char* path)
{
    // The result of the read is not looked at. A file that cannot be read shows up when the caller
    // compares the text with what it expects.
    std::string text;
    av_read_file(path, &text);
    return text;
}

// Each test runs on a store opened after the device's MAC has been written and the login lock
// reset.
class WebApiStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The MAC has to be in place before the store opens, as the MQTT filter test expects it
        // back as AABBCCDDEE0F.
        write_text("/sim/fw_env", "macaddr=AA:BB:CC:DD:EE:0F\n");
        // With no source set, the API reads the real store and not a fake one.
        web_api_set_source(nullptr);
        web_auth_lock_reset();
        ASSERT_EQ(fun_ini_init(), 0);
    }
    void TearDown() override
    {
        web_deinit_idle_timeout();
        web_set_work_mode(0);
        fun_ini_deinit();
    }
};

TEST_F(WebApiStore, FactoryUserLogsInWithBasicAndWithTheHash)
{
    WebRespData resp{};
    Request api("GET", "/live/snapshot");
    api.auth(kFactoryCreds);
    // An accepted snapshot request is answered with its own code, which tells the caller to
    // deliver the picture, and not with API_SUCCESS.
    EXPECT_EQ(handle_mg_request(nullptr, api.view(), &resp, nullptr), API_SNAPSHOT);
    Request wrong("GET", "/live/snapshot");
    wrong.auth("admin:admin");
    EXPECT_EQ(handle_mg_request(nullptr, wrong.view(), &resp, nullptr), API_UNAUTHORIZED);

    char digest[MD5_DIGEST_STRING_LENGTH];
    // The length 8 leaves out the closing zero of "admin123"; counting it would give another
    // digest. The buffer takes 32 hex digits and a terminator.
    MD5Data((const uint8_t*)"admin123", 8, digest);
    Request login("POST", "/login/check", std::string(R"({"name":"admin","password":")") + digest + "\"}");
    EXPECT_EQ(handle_mg_request(nullptr, login.view(), &resp, nullptr), API_SUCCESS);
    EXPECT_EQ(reply_text(resp), R"({"code":0,"result":"OK"})");

    // No credentials are attached: the login page needs this answer before anyone has logged in.
    Request info("GET", "/login/info");
    // The response is used again, so the earlier reply is wiped and cannot pass for the new one.
    memset(&resp, 0, sizeof(resp));
    EXPECT_EQ(handle_mg_request(nullptr, info.view(), &resp, nullptr), API_SUCCESS);
    EXPECT_EQ(reply_text(resp), std::string(R"({"company":"Pelorwatch","software":")") + fun_ini_get_sys_software() +
                                    R"(","oemTitle":"","oem":0})");
    EXPECT_EQ(reply_text(resp).find("admin123"), std::string::npos);
}

TEST_F(WebApiStore, MqttMessagesAreFilteredByTheDeviceMac)
{
    ASSERT_STREQ(fun_ini_get_device_mac_brief(), "AABBCCDDEE0F");
    char name[64];
    WebRespData resp{};
    // The MAC matches in lower case too. The next message differs only in its last byte, 10
    // against 0F, and is filtered out.
    EXPECT_EQ(handle_mqtt_api_request(name, &resp, R"({"devMac":"aabbccddee0f","api":"cmd.snapshot"})", nullptr),
              API_SNAPSHOT);
    EXPECT_EQ(handle_mqtt_api_request(name, &resp, R"({"devMac":"AABBCCDDEE10","api":"cmd.snapshot"})", nullptr),
              API_FILTER);
}

TEST_F(WebApiStore, TlsUploadReplacesTheFileWhole)
{
    write_text("/config/ca.pem", "old certificate");
    // Cleared first, so the 1 checked after the loop can only come from these uploads.
    g_uploadCaFlag = 0;
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* path;
        const char* file;
    };
    const Case cases[] = {{"/upload/ca", "/config/ca.pem"}, {"/upload/cert", "/config/cert.pem"},
                          {"/upload/key", "/config/key.pem"}};
    for (const Case& c : cases) {
        WebRespData resp{};
        Request req("POST", c.path, pem);
        req.auth(kFactoryCreds);
        EXPECT_EQ(handle_mg_request(nullptr, req.view(), &resp, nullptr), API_SUCCESS) << c.path;
        EXPECT_EQ(reply_text(resp), R"({"code":0,"result":"OK"})");
        EXPECT_EQ(read_text(c.file), pem) << c.file;
        struct stat st;
        ASSERT_EQ(stat(c.file, &st), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.file << " is readable by its owner only";
        EXPECT_NE(access((std::string(c.file) + ".part").c_str(), F_OK), 0) << "no partial file left";
    }
    EXPECT_EQ(g_uploadCaFlag.load(), 1);

    // Cleared again, so a refused upload that still raised the flag would be noticed.
    g_uploadCaFlag = 0;
    WebRespData resp{};
    Request empty("POST", "/upload/ca", "");
    empty.auth(kFactoryCreds);
    EXPECT_EQ(handle_mg_request(nullptr, empty.view(), &resp, nullptr), API_BAD_REQUEST);
    EXPECT_EQ(read_text("/config/ca.pem"), pem) << "an empty upload changes nothing";
    EXPECT_EQ(g_uploadCaFlag.load(), 0);
}

TEST_F(WebApiStore, IdleTimerFollowsTheSettingsAndTypeC)
{
    // The time-out is stored before the timer starts, so this covers the value picked up at the
    // start.
    ASSERT_EQ(fun_ini_set_web_timeout(20), 0);
    web_set_work_mode(1);
    web_init_idle_timeout();
    for (int i = 0; i < 20; i++) web_update_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 0);
    // The count goes from 20 to 21 and so passes the time-out of 20; being equal was not enough.
    web_update_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 1);

    ASSERT_EQ(fun_ini_set_typec_detect(1), 0);
    fun_sys_set_typec_connect(1);
    // With detection on and the cable connected, this tick is not added and the check reports no
    // expiry, though the count stays at 21.
    web_update_idle_timeout();
    EXPECT_EQ(web_get_idle_timeout(), 21u) << "Type-C connected: not counted";
    EXPECT_EQ(web_check_idle_timeout(), 0);
    fun_sys_set_typec_connect(0);
    // The count was held, not reset, so unplugging expires the timer at once without another tick.
    EXPECT_EQ(web_check_idle_timeout(), 1);
}

}  // namespace
