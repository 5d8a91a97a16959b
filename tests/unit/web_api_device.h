/* The JSON API on the real store inside the device sandbox, as its two channels reach it: HTTP requests with
 * the factory web user's Basic credentials and MQTT messages addressed to the device's MAC; and what a test
 * reads back (reply members, keys of /config/sys.conf, event records). */
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <md5.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "av_file.h"
#include "av_mem.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "web_api_fake.h"

/* The factory web user ("firmware:web_password" of the factory file). */
inline const char* factory_creds() { return "admin:admin123"; }
inline const char* device_mac() { return "AABBCCDDEE0F"; }

inline void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string read_text(const char* path)
{
    std::string text;
    av_read_file(path, &text);
    return text;
}

inline std::string md5_hex(const std::string& text)
{
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data((const uint8_t*)text.data(), text.size(), digest);
    return digest;
}

/* An API call's result and reply text. */
struct ApiAnswer {
    int result;
    std::string reply;
};

inline ApiAnswer http_call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& creds = factory_creds(), void* connection = nullptr,
                           MsgCallback callback = nullptr)
{
    Request req(method, path, body);
    req.auth(creds);
    WebRespData resp{};
    int result = handle_mg_request(connection, req.view(), &resp, callback);
    return {result, reply_text(resp)};
}

inline ApiAnswer mqtt_call(const std::string& name, const std::string& data = "")
{
    std::string msg = std::string(R"({"devMac":")") + device_mac() + R"(","api":")" + name + "\"";
    if (!data.empty()) msg += ",\"data\":" + data;
    msg += "}";
    char api[64];
    WebRespData resp{};
    int result = handle_mqtt_api_request(api, &resp, msg.c_str(), nullptr);
    return {result, reply_text(resp)};
}

inline const char* kOk = R"({"code":0,"result":"OK"})";
inline const char* kFail = R"({"code":-1,"result":"Fail"})";

/* The compact JSON text of a reply's member ("<absent>" when it has none, "<not JSON>" for a bad reply). */
inline std::string member(const std::string& reply, const char* key)
{
    cJSON* root = cJSON_Parse(reply.c_str());
    if (!root) return "<not JSON>";
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    std::string out = "<absent>";
    if (item) {
        char* text = cJSON_PrintUnformatted(item);
        out = text ? text : "";
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return out;
}

/* The value of "section:key" in an INI text ("<absent>" when it has none). */
inline std::string ini_value(const std::string& text, const std::string& sectionKey)
{
    size_t colon = sectionKey.find(':');
    std::string section = "[" + sectionKey.substr(0, colon) + "]", key = sectionKey.substr(colon + 1) + "=";
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == section;
            continue;
        }
        if (inside && line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    return "<absent>";
}

inline std::string live_value(const std::string& sectionKey) { return ini_value(read_text("/config/sys.conf"), sectionKey); }

/* Every event record so far, as the CSV export gives them. */
inline std::string event_records()
{
    LogSearch search;
    memset(&search, 0, sizeof(search));
    int len = 0;
    char* text = fun_log_export(search, &len);
    std::string out = text ? text : "";
    MEM_FREE(text);
    return out;
}

/* The device's settings and event log opened as at start-up, with the device's MAC, the local time in UTC,
 * the real neighbours and a fresh login lock. */
inline void open_settings_store()
{
    setenv("TZ", "UTC0", 1);
    tzset();
    write_text("/sim/fw_env", "macaddr=AA:BB:CC:DD:EE:0F\n");
    web_api_set_source(nullptr);
    web_auth_lock_reset();
    ASSERT_EQ(fun_log_init(), 0);
    ASSERT_EQ(fun_ini_init(), 0);
}
