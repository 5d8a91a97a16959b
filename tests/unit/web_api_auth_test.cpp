/* Authentication and login: HTTP Basic credentials against the stored web user, the login page's check of
 * the password hash, and the lock after four failures in a row, on a clock the test moves by hand. The
 * store is replaced by fake neighbours (user "admin", password "secret"). */
#include <md5.h>

#include <string>

#include "web_api_fake.h"

namespace {

// The fake clock counts milliseconds, so a lock of half an hour is 1,800,000, the number that
// appears as lockTime in the replies.
const uint64_t kMinute = 60000;
const uint64_t kLock = 30 * kMinute;

// MD5Data writes 32 lowercase hexadecimal digits and a terminator into the buffer; returning it as
// a std::string copies the text before the local buffer goes away.
std::string md5_hex(const std::string& text)
{
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data((const uint8_t*)text.data(), text.size(), digest);
    return digest;
}

// The values are inserted without JSON escaping, so callers must not pass quotes or backslashes.
std::string login_body(const std::string& name, const std::string& password)
{
    return R"({"name":")" + name + R"(","password":")" + password + R"("})";
}

class WebApiAuth : public WebApiTest {
protected:
    /* An authenticated route with the given Authorization header (none when empty). */
    int api_request(const std::string& authorization)
    {
        // A result of API_SNAPSHOT means that the request got past authentication; the handler
        // then only returns this code, so accepted requests have no reply text either.
        Request req("GET", "/live/snapshot");
        if (!authorization.empty()) req.header("Authorization", authorization);
        WebRespData resp{};
        int result = handle_mg_request(nullptr, req.view(), &resp, nullptr);
        EXPECT_EQ(resp.dataLen, 0) << "a refused request has no reply text";
        return result;
    }
    int login(const std::string& body)
    {
        // The reply is cleared before each login, so a test cannot mistake the text of an earlier
        // attempt for the new one.
        memset(&resp_, 0, sizeof(resp_));
        Request req("POST", "/login/check", body);
        return handle_mg_request(nullptr, req.view(), &resp_, nullptr);
    }
    // The tests compare the whole reply as text, so the order of the fields and the lack of blanks
    // matter too.
    std::string lock_reply(int count, uint64_t ms)
    {
        return "{\"lockCount\":" + std::to_string(count) + ",\"lockTime\":" + std::to_string(ms) + "}";
    }
    WebRespData resp_{};
};

TEST_F(WebApiAuth, BasicCredentialsMustEqualTheStoredUser)
{
    // A try is used up only when the header yields a name and a password to compare. Malformed
    // headers, other schemes and empty parts are refused with counted at 0. In the rows, substr(6)
    // drops "Basic " and leaves the bare token.
    struct Case {
        std::string authorization;
        int expected;
        int counted; /* a failed attempt */
        const char* why;
    };
    const Case cases[] = {
        {"", API_UNAUTHORIZED, 0, "no credentials"},
        {basic("admin:secret"), API_SNAPSHOT, 0, "right"},
        {"basic " + basic("admin:secret").substr(6), API_SNAPSHOT, 0, "scheme in any case"},
        {"Basic   " + basic("admin:secret").substr(6) + "  ", API_SNAPSHOT, 0, "blanks around the token"},
        {basic("admin:wrong"), API_UNAUTHORIZED, 1, "wrong password"},
        {basic("admin:secretX"), API_UNAUTHORIZED, 1, "password with more"},
        {basic("admin:secre"), API_UNAUTHORIZED, 1, "password with less"},
        {basic("ADMIN:secret"), API_UNAUTHORIZED, 1, "user name is case-sensitive"},
        {basic("root:secret"), API_UNAUTHORIZED, 1, "wrong user"},
        {basic("admin:" + std::string(64, 's')), API_UNAUTHORIZED, 1, "password longer than any stored"},
        {basic(std::string(64, 'a') + ":secret"), API_UNAUTHORIZED, 1, "user longer than any stored"},
        {basic("admin:"), API_UNAUTHORIZED, 0, "empty password"},
        {basic(":secret"), API_UNAUTHORIZED, 0, "empty user"},
        {basic("adminsecret"), API_UNAUTHORIZED, 0, "no colon"},
        {"Basic", API_UNAUTHORIZED, 0, "no token"},
        {"Basic !!!!", API_UNAUTHORIZED, 0, "not Base64"},
        {"Basic YWRtaW46c2VjcmV0=", API_UNAUTHORIZED, 0, "Base64 of a wrong length"},
        {"Basic " + std::string(200, 'A'), API_UNAUTHORIZED, 0, "token longer than any credentials"},
        {"Bearer YWRtaW46c2VjcmV0", API_UNAUTHORIZED, 0, "another scheme"},
        {"BasicYWRtaW46c2VjcmV0", API_UNAUTHORIZED, 0, "scheme not followed by a blank"},
    };
    for (const Case& c : cases) {
        // Without the reset the wrong rows would add up, and after the fourth one even right
        // credentials would be refused.
        web_auth_lock_reset();
        EXPECT_EQ(api_request(c.authorization), c.expected) << c.why;
        EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES - c.counted) << c.why;
    }
}

TEST_F(WebApiAuth, PasswordMayHoldAColonAndHeaderNameAnyCase)
{
    // Only the first colon separates the name from the password, so "admin:se:cr:et" gives the
    // user "admin" and the password "se:cr:et".
    snprintf(FakeNeighbours::user.password, sizeof(FakeNeighbours::user.password), "se:cr:et");
    Request req("GET", "/live/ir");
    req.header("AUTHORIZATION", basic("admin:se:cr:et"));
    WebRespData resp{};
    EXPECT_EQ(handle_mg_request(nullptr, req.view(), &resp, nullptr), API_IR_VALUE);
}

TEST_F(WebApiAuth, UnreadableStoreRefusesEveryone)
{
    // When the store cannot be read there is nothing to compare with, so even right credentials
    // are refused, but without using up a try.
    FakeNeighbours::userResult = -1;
    EXPECT_EQ(api_request(basic("admin:secret")), API_UNAUTHORIZED);
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES) << "no attempt was judged";
    FakeNeighbours::user.password[0] = '\0';
    FakeNeighbours::userResult = 0;
    EXPECT_EQ(api_request(basic("admin:x")), API_UNAUTHORIZED) << "an empty stored password lets nobody in";
}

TEST_F(WebApiAuth, SecureEqualComparesWholeTexts)
{
    // The length is part of the comparison: "abc" differs from the four bytes "abc\0", and a
    // matching beginning is not enough. Two empty texts are equal, so empty passwords have to be
    // refused elsewhere.
    EXPECT_TRUE(web_secure_equal("abc", 3, "abc", 3));
    EXPECT_FALSE(web_secure_equal("abc", 3, "abd", 3));
    EXPECT_FALSE(web_secure_equal("abc", 3, "abc\0", 4));
    EXPECT_FALSE(web_secure_equal("abc", 2, "abc", 3));
    EXPECT_TRUE(web_secure_equal("", 0, "", 0));
    const std::string longest(63, 'x');
    EXPECT_TRUE(web_secure_equal(longest.data(), 63, longest.data(), 63));
    // Texts of 64 bytes are refused even when identical; 63 is the longest length that can compare
    // equal.
    const std::string tooLong(64, 'x');
    EXPECT_FALSE(web_secure_equal(tooLong.data(), 64, tooLong.data(), 64));
}

/* Four wrong attempts reply 3, 2, 1 and 0 tries left; the fifth, a minute later, is refused even with the
 * right hash and tells the time left; after half an hour the right hash logs in. */
TEST_F(WebApiAuth, LoginLocksForHalfAnHourAfterFourFailures)
{
    const std::string wrong = login_body("admin", md5_hex("guess"));
    const std::string right = login_body("admin", md5_hex("secret"));
    for (int left = 3; left >= 0; left--) {
        // Every failure reports the full lock time, even while tries are left and no lock is
        // running yet; the steps of one second do not reduce it.
        FakeNeighbours::now += 1000;
        EXPECT_EQ(login(wrong), API_BAD_REQUEST);
        EXPECT_EQ(reply_text(resp_), lock_reply(left, kLock));
    }
    // The lock starts at the fourth failure, not the first, so the following times are counted
    // from here.
    const uint64_t lockedAt = FakeNeighbours::now;

    FakeNeighbours::now = lockedAt + kMinute;
    EXPECT_EQ(login(right), API_BAD_REQUEST);
    // One minute into the lock, 1,800,000 - 60,000 = 1,740,000 milliseconds are left.
    EXPECT_EQ(reply_text(resp_), lock_reply(0, kLock - kMinute));
    EXPECT_EQ(api_request(basic("admin:secret")), API_UNAUTHORIZED) << "Basic credentials are locked too";

    // In the last millisecond the right hash is still refused, with a lockTime of 1. The lock ends
    // when exactly kLock has passed, and the refused attempts in between have not prolonged it.
    FakeNeighbours::now = lockedAt + kLock - 1;
    EXPECT_EQ(login(right), API_BAD_REQUEST);
    EXPECT_EQ(reply_text(resp_), lock_reply(0, 1));

    FakeNeighbours::now = lockedAt + kLock;
    EXPECT_EQ(login(right), API_SUCCESS);
    EXPECT_EQ(reply_text(resp_), R"({"code":0,"result":"OK"})");
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES);
    EXPECT_EQ(api_request(basic("admin:secret")), API_SNAPSHOT);
}

TEST_F(WebApiAuth, LockEndsOnlyOnTheMonotonicClock)
{
    // "x" is not the stored password's hash, so each round counts as a failure and the last one
    // starts the lock.
    for (int i = 0; i < WEB_AUTH_TRIES; i++) login(login_body("admin", "x"));
    /* The wall clock is not this clock: setting the time cannot shorten a lock. Only real time passing does. */
    FakeNeighbours::now += kLock / 2;
    EXPECT_EQ(login(login_body("admin", md5_hex("secret"))), API_BAD_REQUEST);
    EXPECT_EQ(reply_text(resp_), lock_reply(0, kLock / 2));
}

TEST_F(WebApiAuth, FirstAttemptAfterTheLockIsCheckedNormally)
{
    for (int i = 0; i < WEB_AUTH_TRIES; i++) login(login_body("admin", "x"));
    FakeNeighbours::now += kLock; /* the lock ends exactly half an hour after the fourth failure */
    EXPECT_EQ(login(login_body("admin", "x")), API_BAD_REQUEST);
    EXPECT_EQ(reply_text(resp_), lock_reply(3, kLock)) << "the expired lock gave back four tries, one used";
}

TEST_F(WebApiAuth, SuccessGivesBackAllTries)
{
    login(login_body("admin", "x"));
    login(login_body("admin", "x"));
    // Two failures leave two tries. The success restores all four, so the next failure replies 3
    // and not 1.
    EXPECT_EQ(login(login_body("admin", md5_hex("secret"))), API_SUCCESS);
    EXPECT_EQ(login(login_body("admin", "x")), API_BAD_REQUEST);
    EXPECT_EQ(reply_text(resp_), lock_reply(3, kLock));
    /* A right Basic login does the same. */
    login(login_body("admin", "x"));
    EXPECT_EQ(api_request(basic("admin:secret")), API_SNAPSHOT);
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES);
}

TEST_F(WebApiAuth, BasicAndLoginFailuresShareOneCount)
{
    // The count goes 3, 2, then 1 after the login failure, which its reply shows. The fourth
    // failure, again by Basic, starts the lock for both ways in.
    EXPECT_EQ(api_request(basic("admin:1")), API_UNAUTHORIZED);
    EXPECT_EQ(api_request(basic("admin:2")), API_UNAUTHORIZED);
    EXPECT_EQ(login(login_body("admin", "3")), API_BAD_REQUEST);
    EXPECT_EQ(reply_text(resp_), lock_reply(1, kLock));
    EXPECT_EQ(api_request(basic("admin:4")), API_UNAUTHORIZED);
    EXPECT_EQ(login(login_body("admin", md5_hex("secret"))), API_BAD_REQUEST) << "locked by the Basic failure";
    // The clock has not moved since the fourth failure, so the full half hour is still left.
    EXPECT_EQ(reply_text(resp_), lock_reply(0, kLock));

    /* While locked: the login page data and the web UI's files are still served. */
    WebRespData resp{};
    Request info("GET", "/login/info"), root("GET", "/index.html");
    EXPECT_EQ(handle_mg_request(nullptr, info.view(), &resp, nullptr), API_SUCCESS);
    EXPECT_EQ(handle_mg_request(nullptr, root.view(), &resp, nullptr), API_WEB_ROOT);
}

TEST_F(WebApiAuth, LoginCheckTakesOnlyTheLowercaseHashOfTheStoredPassword)
{
    // The digest of "secret" contains letters, so the upper-case form is a different text though
    // it stands for the same value.
    std::string upper = md5_hex("secret");
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    struct Case {
        std::string body;
        int expected;
        const char* why;
    };
    const Case cases[] = {
        {login_body("admin", md5_hex("secret")), API_SUCCESS, "right hash"},
        {login_body("admin", "secret"), API_BAD_REQUEST, "the password itself"},
        {login_body("admin", upper), API_BAD_REQUEST, "upper-case hexadecimal"},
        {login_body("Admin", md5_hex("secret")), API_BAD_REQUEST, "user name is case-sensitive"},
        {login_body(std::string(64, 'a'), md5_hex("secret")), API_BAD_REQUEST, "name too long"},
        {login_body("admin", md5_hex("secret") + std::string(40, '0')), API_BAD_REQUEST, "hash with more"},
        {R"({"name":"admin","password":12})", API_BAD_REQUEST, "password not a string"},
        {R"({"name":"admin"})", API_BAD_REQUEST, "no password"},
        {login_body("admin", md5_hex("secret")) + "x", API_BAD_REQUEST, "text after the object"},
        {"not json", API_BAD_REQUEST, "unparsable body"},
        {"", API_BAD_REQUEST, "empty body"},
    };
    for (const Case& c : cases) {
        // Each row starts with all four tries, so every failing row must reply exactly 3.
        web_auth_lock_reset();
        EXPECT_EQ(login(c.body), c.expected) << c.why;
        if (c.expected == API_SUCCESS) {
            EXPECT_EQ(reply_text(resp_), R"({"code":0,"result":"OK"})");
        } else {
            // Unlike a malformed Basic header, a login body that cannot be parsed or lacks a field
            // does use up a try.
            EXPECT_EQ(reply_text(resp_), lock_reply(3, kLock)) << c.why << ": counts as a failed attempt";
        }
    }
}

TEST_F(WebApiAuth, LoginWithUnreadableStoreAnswersNothing)
{
    // An unreadable store gives -1 and no reply, which keeps it apart from a wrong password: that
    // would answer API_BAD_REQUEST with the tries left.
    FakeNeighbours::userResult = -1;
    EXPECT_EQ(login(login_body("admin", md5_hex("secret"))), -1);
    EXPECT_EQ(resp_.dataLen, 0);
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES);
}

TEST_F(WebApiAuth, LoginPageShowsTheDeviceData)
{
    struct Case {
        const char* cellCode;
        int oem;
        const char* software;
    };
    const Case cases[] = {
        {"NA", 0, "C_21.1.0.6"},
        {"NA", 1, "C_21.1.0.8-r6"},
        {"NB", 0, "C_21.1.0.8-r6"},
        {"EU", 0, "C_21.1.0.8-r6"},
        {"", 0, "C_21.1.0.8-r6"},
    };
    for (const Case& c : cases) {
        snprintf(FakeNeighbours::sys.cellCode, sizeof(FakeNeighbours::sys.cellCode), "%s", c.cellCode);
        FakeNeighbours::sys.oem = c.oem;
        WebRespData resp{};
        Request req("GET", "/login/info");
        EXPECT_EQ(handle_mg_request(nullptr, req.view(), &resp, nullptr), API_SUCCESS);
        const std::string expected = std::string(R"({"company":"Pelorwatch","software":")") + c.software +
                                     R"(","oemTitle":"Title","oem":)" + std::to_string(c.oem) + "}";
        EXPECT_EQ(reply_text(resp), expected) << c.cellCode << " oem " << c.oem;
    }
    FakeNeighbours::sysResult = -1;
    WebRespData resp{};
    // The handler is called directly here, to show that its own result is -1 and that it leaves
    // the reply empty when the system data cannot be read.
    EXPECT_EQ(get_login_device_info(&resp, nullptr), -1);
    EXPECT_EQ(resp.dataLen, 0);
}

}  // namespace
