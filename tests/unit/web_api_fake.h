/* Neighbours of the JSON API for its unit tests: a stored user and system record, the device MAC, the idle
 * settings and a clock the test moves by hand; and request views built from plain strings. */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "av_codec.h"
#include "av_mem.h"
#include "web_api.h"
#include "web_api_handlers.h"
#include "web_api_internal.h"

/* Replaces the API's stored records, device MAC, idle settings and clock with static values that a
   test sets directly, and turns plain strings into request views. The static functions hand the
   values out through one WebApiSource table, which WebApiTest installs before each test and takes
   out afterwards. Since the values are static, the tests of one binary share them, so the fixture
   has to call reset() before it installs the table. Request owns its texts and lends them to the
   API through view(), and reply_text() reads the answer back. */
struct FakeNeighbours {
    static inline UserInfo user;
    static inline int userResult = 0;
    static inline SysInfo sys;
    static inline int sysResult = 0;
    static inline std::string mac = "A1B2C3D4E5F6";
    static inline int webTimeout = 300;
    static inline int timeoutDisabled = 0;
    static inline int downloadStatus = 0;
    static inline uint64_t now = 5000000; /* ms; any start will do */

    static int get_user(UserInfo* info)
    {
        /* A non-zero result leaves *info as the caller had it, so a test can play a store that
           fails to read. */
        if (userResult == 0) *info = user;
        return userResult;
    }
    static int get_sys(SysInfo* info)
    {
        if (sysResult == 0) *info = sys;
        return sysResult;
    }
    static const char* get_mac(void) { return mac.c_str(); }
    static int get_web_timeout(void) { return webTimeout; }
    static int is_timeout_disabled(void) { return timeoutDisabled; }
    static int get_download_status(void) { return downloadStatus; }
    static uint64_t now_ms(void) { return now; }

    /* The entries are positional and must follow the member order of WebApiSource. Three of the
       functions share one signature, so swapping them would still compile and only give wrong
       answers. */
    static inline const WebApiSource source = {get_user,        get_sys,
                                               get_mac,         get_web_timeout,
                                               is_timeout_disabled, get_download_status,
                                               now_ms};

    /* The factory-like state: user "admin" with password "secret". */
    static void reset(void)
    {
        memset(&user, 0, sizeof(user));
        snprintf(user.name, sizeof(user.name), "admin");
        snprintf(user.password, sizeof(user.password), "secret");
        userResult = 0;
        memset(&sys, 0, sizeof(sys));
        snprintf(sys.company, sizeof(sys.company), "Pelorwatch");
        snprintf(sys.software, sizeof(sys.software), "C_21.1.0.8-r6");
        snprintf(sys.oemTitle, sizeof(sys.oemTitle), "Title");
        sysResult = 0;
        mac = "A1B2C3D4E5F6";
        webTimeout = 300;
        timeoutDisabled = 0;
        downloadStatus = 0;
        now = 5000000;
    }
};

/* Installs the fake neighbours and a fresh login lock for each test. */
class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeNeighbours::reset();
        web_api_set_source(&FakeNeighbours::source);
        web_auth_lock_reset();
    }
    void TearDown() override
    {
        web_auth_lock_reset();
        web_api_set_source(nullptr);
    }
};

inline std::string basic(const std::string& credentials)
{
    /* The encoded text is copied into the header and then released; a null result leaves just
       "Basic " with no credentials. */
    char* encoded = av_base64_encode((const uint8_t*)credentials.data(), (int)credentials.size());
    std::string header = std::string("Basic ") + (encoded ? encoded : "");
    MEM_FREE(encoded);
    return header;
}

/* A request view over strings it owns. */
class Request {
public:
    Request(std::string method, std::string path, std::string body = "", std::string query = "")
        : method_(std::move(method)), path_(std::move(path)), body_(std::move(body)), query_(std::move(query))
    {
    }
    Request& header(const std::string& name, const std::string& value)
    {
        /* Headers are appended in call order and never replaced, so two calls with one name send
           that header twice. */
        headers_.emplace_back(name, value);
        return *this;
    }
    Request& auth(const std::string& credentials) { return header("Authorization", basic(credentials)); }
    const WebRequest* view(WEB_TRANSPORT_E transport = WEB_TRANSPORT_HTTP)
    {
        /* The views are rebuilt on each call, because adding a header can move the stored strings.
           The returned pointer is good only while this Request lives and until header() or view()
           is called again. */
        views_.clear();
        for (const auto& h : headers_) views_.push_back({{h.first.data(), h.first.size()}, {h.second.data(), h.second.size()}});
        view_.transport = transport;
        view_.method = {method_.data(), method_.size()};
        view_.path = {path_.data(), path_.size()};
        view_.query = {query_.data(), query_.size()};
        view_.headers = views_.data();
        view_.headerCount = views_.size();
        view_.body = {body_.data(), body_.size()};
        return &view_;
    }

private:
    std::string method_, path_, body_, query_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<WebHeader> views_;
    WebRequest view_{};
};

/* dataLen counts the closing NUL, so the text is read up to its NUL and not by the length. */
inline std::string reply_text(const WebRespData& resp) { return resp.dataLen > 0 ? std::string(resp.data) : ""; }
