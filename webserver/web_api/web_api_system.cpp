/* System resources: the UI layout flag, the web user (whose password also sets the system root password),
 * the device-information text and versions, the identity and name of the device. The SSH server and the
 * cellular status are in web_api_system_status.cpp.
 *
 * The web password never leaves the device: the user resource shows it empty, a change must prove the
 * current one by its MD5 digest (as the login page sends it), and the console and the event log name only
 * the outcome. */
#include <md5.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "av_log.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"
#include "web_server.h"

namespace {

/* The local port of the full-screen-less UI. */
const uint16_t kEmbeddedPort = 81;

/* What a North American cellular model without OEM shows in place of its versions. */
const char kNaSoftware[] = "C_21.1.0.6";
const char kNaHardware[] = "V2.0";

const size_t kUserText = sizeof(UserInfo::name);
/* The shown model with its cell code: at most 31 characters. */
const size_t kModelMax = 31;

bool is_na_first(const SysInfo& sys) { return sys.cellCode[0] == 'N' && sys.cellCode[1] == 'A' && sys.oem == 0; }

/* A bounded copy of a record's text (a record read from a file may lack a terminator within its field). */
template <size_t N> void end_text(char (&text)[N]) { text[N - 1] = '\0'; }

/* The user change as the request asks it; the texts are checked as the settings file can hold them. */
struct UserChange {
    char name[kUserText];
    char password[kUserText]; /* the digest of the current password */
    char newPassword[kUserText];
    bool hasNew;
    int64_t level;
};

/* 0, or -1 with the key of the first bad value. */
int take_user_change(const cJSON* root, const UserInfo& stored, UserChange* change, const char** bad)
{
    snprintf(change->name, sizeof(change->name), "%s", stored.name);
    snprintf(change->password, sizeof(change->password), "%s", stored.password);
    change->newPassword[0] = '\0';
    change->level = stored.level;
    struct Text {
        const char* key;
        char* out;
    } texts[] = {{"name", change->name}, {"password", change->password}, {"newPassword", change->newPassword}};
    for (const Text& t : texts) {
        WEB_KEY_E got = web_json_get_text(root, t.key, t.out, kUserText);
        if (got == WEB_KEY_BAD || (got == WEB_KEY_TAKEN && (!web_text_printable(t.out) || strpbrk(t.out, "#;")))) {
            *bad = t.key;
            return -1;
        }
        if (t.out == change->newPassword) change->hasNew = got == WEB_KEY_TAKEN;
    }
    /* A new password, when given, is a usable one: the web page and chpasswd both need it non-empty. */
    if (change->hasNew && !change->newPassword[0]) {
        *bad = "newPassword";
        return -1;
    }
    if (web_json_get_int(root, "level", 0, 255, &change->level) == WEB_KEY_BAD) {
        *bad = "level";
        return -1;
    }
    return 0;
}

/* 1 when the text is the MD5 digest (lowercase hexadecimal) of the stored password. */
bool proves_password(const char* digestText, const UserInfo& stored)
{
    char digest[MD5_DIGEST_STRING_LENGTH];
    SecretWipe wipe{digest, sizeof(digest)};
    MD5Data((const uint8_t*)stored.password, strlen(stored.password), digest);
    return web_secure_equal(digestText, strlen(digestText), digest, strlen(digest)) != 0;
}

int user_refused(void)
{
    LOG_REPORT(MAIN_OP, SUB_API_MODIFY_USER, "Fail");
    return API_UNAUTHORIZED;
}

}  // namespace

int get_global_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    /* Over MQTT, or without a connection, the request counts as one of port 80. */
    uint16_t port = connection ? web_conn_local_port((const WebConn*)connection) : 80;
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddNumberToObject(root.json, "disabledFullScreen", port == kEmbeddedPort ? 1 : 0);
    return web_reply_object(reply, root.json);
}

int get_user_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    UserInfo user;
    SecretWipe wipe{&user, sizeof(user)};
    int ret = fun_ini_get_user(&user);
    if (ret != 0) return web_store_failed("get_user_info", ret);
    end_text(user.name);
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddStringToObject(root.json, "name", user.name);
    cJSON_AddStringToObject(root.json, "password", "");
    cJSON_AddNumberToObject(root.json, "level", user.level);
    return web_reply_object(reply, root.json);
}

int set_user_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    UserInfo stored;
    SecretWipe wipeStored{&stored, sizeof(stored)};
    int ret = fun_ini_get_user(&stored);
    if (ret != 0) return web_store_failed("set_user_info", ret);
    end_text(stored.name);
    end_text(stored.password);

    UserChange change{};
    SecretWipe wipeChange{&change, sizeof(change)};
    const char* bad = nullptr;
    {
        JsonGuard root(web_parse_object(text));
        if (!root.json || take_user_change(root.json, stored, &change, &bad) != 0)
            return web_refuse(reply, "set_user_info", bad);
    }
    /* The user name cannot be changed, and a change needs the current password. */
    if (strcmp(change.name, stored.name) != 0) return user_refused();
    if (!proves_password(change.password, stored)) return user_refused();

    UserInfo next = stored;
    SecretWipe wipeNext{&next, sizeof(next)};
    if (change.hasNew) snprintf(next.password, sizeof(next.password), "%s", change.newPassword);
    next.level = (uint8_t)change.level;
    ret = fun_ini_set_user(&next);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_user", ret);
    if (change.hasNew) {
        /* Only a password the store really holds becomes the root password. */
        UserInfo now;
        SecretWipe wipeNow{&now, sizeof(now)};
        if (fun_ini_get_user(&now) != 0 || strncmp(now.password, change.newPassword, sizeof(now.password)) != 0) {
            LOG_REPORT(MAIN_OP, SUB_API_MODIFY_USER, "Fail");
            response_fail(reply);
            return API_SUCCESS;
        }
        if (fun_ini_set_root_password(change.newPassword) != 0) log_warn("[API]---> root password not changed");
    }
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_MODIFY_USER, "Success");
    return API_SUCCESS;
}

int get_inside_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    SysInfo sys;
    int ret = fun_ini_get_sys(&sys);
    if (ret != 0) return web_store_failed("get_inside_info", ret);
    end_text(sys.hardware);
    end_text(sys.software);
    char chip[DEV_INFO_LEN + 1];
    const char* info = fun_ini_get_dev_info();
    snprintf(chip, sizeof(chip), "%s", info ? info : "");
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddStringToObject(root.json, "chipInfo", chip);
    cJSON_AddStringToObject(root.json, "hardware", sys.hardware);
    cJSON_AddStringToObject(root.json, "software", sys.software);
    return web_reply_object(reply, root.json);
}

int set_inside_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    SysInfo sys;
    int ret = fun_ini_get_sys(&sys);
    if (ret != 0) return web_store_failed("set_inside_info", ret);
    char chip[64] = "";
    {
        JsonGuard root(web_parse_object(text));
        WEB_KEY_E got = root.json ? web_json_get_text(root.json, "chipInfo", chip, sizeof(chip)) : WEB_KEY_BAD;
        if (got == WEB_KEY_BAD || !web_text_printable(chip)) return web_refuse(reply, "set_inside_info", "chipInfo");
    }
    /* The system service checks the text (length, checksum) before it stores it. */
    if (fun_sys_change_chip_info(chip) == 0)
        response_ok(reply);
    else
        response_fail(reply);
    LOG_REPORT(MAIN_OP, SUB_API_MODIFY_CHIP, "%s", chip);
    return API_SUCCESS;
}

int get_sys_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    SysInfo sys;
    int ret = fun_ini_get_sys(&sys);
    if (ret != 0) return web_store_failed("get_sys_info", ret);
    end_text(sys.deviceName);
    end_text(sys.model);
    end_text(sys.cellCode);
    end_text(sys.hardware);
    end_text(sys.software);
    end_text(sys.mac);
    end_text(sys.sn);
    end_text(sys.manufacturingDate);
    end_text(sys.oemModel);
    char pn[32] = "";
    fun_ini_get_pn_string(pn, (int)sizeof(pn));

    std::string model = sys.oem != 0 ? sys.oemModel : sys.model;
    if (sys.cellCode[0]) model = (model + "-" + sys.cellCode).substr(0, kModelMax);
    /* The modem's own detailed version is kept in the settings; the stored text is shown. */
    char modemVersion[128];
    const char* detail = fun_ini_get_modem_version_detail();
    snprintf(modemVersion, sizeof(modemVersion), "%s", detail ? detail : "");

    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddStringToObject(root.json, "deviceName", sys.deviceName);
    if (is_na_first(sys)) {
        cJSON_AddStringToObject(root.json, "model", sys.model);
        cJSON_AddStringToObject(root.json, "hardware", kNaHardware);
        cJSON_AddStringToObject(root.json, "software", kNaSoftware);
        cJSON_AddStringToObject(root.json, "manufacturingDate", sys.manufacturingDate);
    } else {
        cJSON_AddStringToObject(root.json, "model", model.c_str());
        cJSON_AddStringToObject(root.json, "hardware", sys.hardware);
        cJSON_AddStringToObject(root.json, "software", sys.software);
    }
    cJSON_AddStringToObject(root.json, "pn", pn);
    cJSON_AddStringToObject(root.json, "mac", sys.mac);
    cJSON_AddStringToObject(root.json, "sn", sys.sn);
    cJSON_AddNumberToObject(root.json, "externalBatteryPack", sys.externalBatteryPack);
    cJSON_AddStringToObject(root.json, "modemVersionDetail", modemVersion);
    return web_reply_object(reply, root.json);
}

int set_sys_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    static const WebField kFields[] = {
        WEB_TEXT(SysInfo, deviceName, "deviceName", 0),
        WEB_NUM(SysInfo, externalBatteryPack, "externalBatteryPack", 0, 255, 0),
    };
    SysInfo sys;
    int ret = fun_ini_get_sys(&sys);
    if (ret != 0) return web_store_failed("set_sys_info", ret);
    end_text(sys.deviceName);
    void* records[] = {&sys};
    const char* bad = nullptr;
    {
        JsonGuard root(web_parse_object(text));
        if (!root.json || web_fields_take(root.json, records, kFields, WEB_FIELD_COUNT(kFields), &bad) != 0)
            return web_refuse(reply, "set_sys_info", bad);
    }
    ret = fun_ini_set_sys(&sys);
    if (ret < 0) return web_store_write_failed(reply, "fun_ini_set_sys", ret);
    response_ok(reply);
    LOG_REPORT(MAIN_OP, SUB_API_SET_SYS, "%s", sys.deviceName);
    return API_SUCCESS;
}
