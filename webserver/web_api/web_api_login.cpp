/* The login page's two public paths: what the page shows before anyone is logged in, and the check of a user
 * name and password hash against the stored web user. Four failed attempts in a row lock every login (this
 * check and the API's Basic credentials) for half an hour, counted on the monotonic clock so that setting the
 * time cannot end a lock. The lock lives for the run only: a restart clears it. Web server thread only. */
#include <md5.h>
#include <string.h>

#include "av_log.h"
#include "web_api_handlers.h"
#include "web_api_internal.h"

namespace {

uint8_t g_authLockCount = WEB_AUTH_TRIES; /* failed attempts still allowed before the lock */
uint64_t g_authLockTime = 0;              /* when the count reached 0 */

const size_t kFieldSize = 64;

/* The software text the login page shows for a North American cellular model without OEM. */
const char kNaSoftware[] = "C_21.1.0.6";

uint64_t now_ms(void) { return web_api_source()->nowMs(); }

}  // namespace

uint64_t web_auth_lock_remaining(void)
{
    if (g_authLockCount > 0) return 0;
    uint64_t elapsed = now_ms() - g_authLockTime;
    if (elapsed < WEB_AUTH_LOCK_MS) return WEB_AUTH_LOCK_MS - elapsed;
    g_authLockCount = WEB_AUTH_TRIES;
    return 0;
}

void web_auth_count_failure(void)
{
    if (g_authLockCount == 0) return;
    g_authLockCount--;
    if (g_authLockCount == 0) {
        g_authLockTime = now_ms();
        log_warn("[API]---> login locked for %llu s", (unsigned long long)(WEB_AUTH_LOCK_MS / 1000));
    }
}

void web_auth_count_success(void) { g_authLockCount = WEB_AUTH_TRIES; }

uint8_t web_auth_tries_left(void) { return g_authLockCount; }

void web_auth_lock_reset(void)
{
    g_authLockCount = WEB_AUTH_TRIES;
    g_authLockTime = 0;
}

void response_auth_fail(WebRespData* reply, uint64_t lockTime)
{
    web_auth_count_failure();
    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return;
    cJSON_AddNumberToObject(root.json, "lockCount", g_authLockCount);
    cJSON_AddNumberToObject(root.json, "lockTime", (double)lockTime);
    translate_json_string(root.json, reply);
}

int get_login_device_info(WebRespData* reply, const char* body)
{
    (void)body;
    SysInfo sys;
    memset(&sys, 0, sizeof(sys));
    int ret = web_api_source()->getSys(&sys);
    if (ret != 0) {
        log_error("[API]---> {fun_ini_get_sys} failed(%d)", ret);
        return ret;
    }
    sys.company[sizeof(sys.company) - 1] = '\0';
    sys.software[sizeof(sys.software) - 1] = '\0';
    sys.oemTitle[sizeof(sys.oemTitle) - 1] = '\0';
    bool naFirst = sys.cellCode[0] == 'N' && sys.cellCode[1] == 'A' && sys.oem == 0;

    JsonGuard root(cJSON_CreateObject());
    if (!root.json) return API_FAILURE;
    cJSON_AddStringToObject(root.json, "company", sys.company);
    cJSON_AddStringToObject(root.json, "software", naFirst ? kNaSoftware : sys.software);
    cJSON_AddStringToObject(root.json, "oemTitle", sys.oemTitle);
    cJSON_AddNumberToObject(root.json, "oem", sys.oem);
    translate_json_string(root.json, reply);
    return API_SUCCESS;
}

int login_check_auth(WebRespData* reply, const char* body)
{
    UserInfo user;
    SecretWipe wipeUser{&user, sizeof(user)};
    memset(&user, 0, sizeof(user));
    int ret = web_api_source()->getUser(&user);
    if (ret != 0) {
        log_error("[API]---> {fun_ini_get_user} failed(%d)", ret);
        return ret;
    }
    uint64_t remaining = web_auth_lock_remaining();
    if (remaining > 0) {
        response_auth_fail(reply, remaining);
        return API_BAD_REQUEST;
    }

    /* A field that is absent, not a string or too long is empty: the attempt fails. */
    char name[kFieldSize] = "", password[kFieldSize] = "";
    SecretWipe wipePassword{password, sizeof(password)};
    {
        JsonGuard root(web_json_parse(body));
        if (web_json_get_text(root.json, "name", name, sizeof(name)) != WEB_KEY_TAKEN) name[0] = '\0';
        if (web_json_get_text(root.json, "password", password, sizeof(password)) != WEB_KEY_TAKEN) password[0] = '\0';
    }

    user.name[sizeof(user.name) - 1] = '\0';
    user.password[sizeof(user.password) - 1] = '\0';
    char digest[MD5_DIGEST_STRING_LENGTH];
    SecretWipe wipeDigest{digest, sizeof(digest)};
    MD5Data((const uint8_t*)user.password, strlen(user.password), digest);

    int nameOk = web_secure_equal(name, strlen(name), user.name, strlen(user.name));
    int passOk = web_secure_equal(password, strlen(password), digest, strlen(digest));
    if (nameOk & passOk) {
        response_ok(reply);
        web_auth_count_success();
        return API_SUCCESS;
    }
    response_auth_fail(reply, WEB_AUTH_LOCK_MS);
    return API_BAD_REQUEST;
}
