/* HTTP Basic authentication of the API paths: the credentials must equal the stored web user and password.
 * The comparison takes the same time whatever the bytes, and wrong credentials count as failed login attempts
 * (the lock of the login page), so that neither timing nor unlimited tries give the password away. While the
 * login is locked every authenticated path is refused. Runs on the web server thread only. */
#include <string.h>

#include "av_codec.h"
#include "web_api_internal.h"

namespace {

const size_t kFieldSize = 64;                         /* user and password: at most 63 characters each */
const size_t kMaxCredentials = 2 * (kFieldSize - 1) + 1; /* "user:password" */
const size_t kMaxEncoded = (kMaxCredentials + 2) / 3 * 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* The decoded "user:password" of an "Authorization: Basic" header into out (NUL-terminated); its length, or
 * -1 when the header is absent or malformed. */
int basic_credentials(const WebRequest* hm, char* out, size_t size)
{
    const WebStr* value = web_request_header(hm, "Authorization");
    if (!value || !value->ptr) return -1;
    const char* p = value->ptr;
    const char* end = value->ptr + value->len;
    while (p < end && is_blank(*p)) p++;
    static const char kScheme[] = "basic";
    const size_t schemeLen = sizeof(kScheme) - 1;
    if ((size_t)(end - p) <= schemeLen || !web_str_equal(WebStr{p, schemeLen}, kScheme, 1) || !is_blank(p[schemeLen]))
        return -1;
    p += schemeLen;
    while (p < end && is_blank(*p)) p++;
    while (end > p && is_blank(end[-1])) end--;
    size_t encodedLen = (size_t)(end - p);
    if (encodedLen == 0 || encodedLen > kMaxEncoded) return -1;
    char encoded[kMaxEncoded + 1];
    SecretWipe wipeEncoded{encoded, sizeof(encoded)};
    memcpy(encoded, p, encodedLen);
    encoded[encodedLen] = '\0';
    if (memchr(encoded, '\0', encodedLen)) return -1;
    int length = 0;
    if (av_base64_decode(encoded, (uint8_t*)out, (int)size - 1, &length) != 0) return -1;
    out[length] = '\0';
    return length;
}

}  // namespace

int web_secure_equal(const char* a, size_t aLen, const char* b, size_t bLen)
{
    unsigned char x[kFieldSize] = {0}, y[kFieldSize] = {0};
    SecretWipe wipeX{x, sizeof(x)}, wipeY{y, sizeof(y)};
    if (aLen >= kFieldSize || bLen >= kFieldSize) return 0;
    memcpy(x, a, aLen);
    memcpy(y, b, bLen);
    volatile unsigned char diff = (unsigned char)(aLen != bLen);
    for (size_t i = 0; i < kFieldSize; i++) diff = diff | (unsigned char)(x[i] ^ y[i]);
    return diff == 0;
}

int check_auth(const WebRequest* hm)
{
    if (web_auth_lock_remaining() > 0) return API_UNAUTHORIZED;

    char credentials[kMaxCredentials + 4];
    SecretWipe wipeCredentials{credentials, sizeof(credentials)};
    int length = basic_credentials(hm, credentials, sizeof(credentials));
    if (length <= 0) return API_UNAUTHORIZED;
    const char* colon = (const char*)memchr(credentials, ':', (size_t)length);
    if (!colon) return API_UNAUTHORIZED;
    size_t userLen = (size_t)(colon - credentials);
    size_t passLen = (size_t)length - userLen - 1;
    if (userLen == 0 || passLen == 0) return API_UNAUTHORIZED;

    UserInfo user;
    SecretWipe wipeUser{&user, sizeof(user)};
    memset(&user, 0, sizeof(user));
    if (web_api_source()->getUser(&user) != 0) return API_UNAUTHORIZED;
    user.name[sizeof(user.name) - 1] = '\0';
    user.password[sizeof(user.password) - 1] = '\0';

    /* Both compared whole, so that the time does not tell which of the two was wrong. */
    int nameOk = web_secure_equal(credentials, userLen, user.name, strlen(user.name));
    int passOk = web_secure_equal(colon + 1, passLen, user.password, strlen(user.password));
    if (!(nameOk & passOk)) {
        web_auth_count_failure();
        return API_UNAUTHORIZED;
    }
    web_auth_count_success();
    return 0;
}
