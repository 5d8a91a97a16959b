/* Routing of the JSON API: where each request goes on each channel (path and method over HTTP, API name
 * over MQTT), the tables' shape, and what the routers answer themselves. The store is replaced by fake
 * neighbours (user "admin", password "secret", device MAC A1B2C3D4E5F6). */
#include <set>
#include <string>

#include "web_api_fake.h"

namespace {

// Checks where each request is sent on both channels and what the routers return and write
// themselves. The first tests call the two match functions directly and compare the filled
// WebRoute, so no handler runs; one of them also walks the real tables and holds their row names
// and sizes fixed. The fixture tests then send whole requests through the routers, where the fake
// user's password or the fake MAC decides whether a request gets as far as its route. The
// credentials here must equal those that FakeNeighbours::reset() stores.
const char kCreds[] = "admin:secret";

/* ---- Route matching: transport x method x path -> handler or result ------------------------------------- */

struct RouteCase {
    // The helpers below fill this struct by position, so a member added or moved here has to be
    // followed in each of them.
    WEB_TRANSPORT_E transport;
    const char* method; /* HTTP only */
    const char* path;   /* HTTP path or MQTT name */
    WEB_ROUTE_E kind;
    int auth;
    int result; /* RESULT and MQTT_ANSWER */
    WebGetHandler get;
    WebSetHandler set;
    int isCgi;
    WebPublicHandler pub;
    WebStorageHandler storage;
    const char* file;
};

constexpr WEB_TRANSPORT_E H = WEB_TRANSPORT_HTTP;
constexpr WEB_TRANSPORT_E M = WEB_TRANSPORT_MQTT;

// The kind follows from the channel: a fixed result is WEB_ROUTE_RESULT over HTTP and
// WEB_ROUTE_MQTT_ANSWER over MQTT. The null handlers are compared too, so such a route must not
// carry one.
RouteCase result(WEB_TRANSPORT_E t, const char* method, const char* path, int auth, int result)
{
    return {t, method, path, t == M ? WEB_ROUTE_MQTT_ANSWER : WEB_ROUTE_RESULT, auth, result, nullptr, nullptr, 0,
            nullptr, nullptr, nullptr};
}
// The expected auth is 1 over HTTP and 0 over MQTT, as every resource read over HTTP needs
// credentials.
RouteCase get(WEB_TRANSPORT_E t, const char* method, const char* path, WebGetHandler h)
{
    return {t, method, path, WEB_ROUTE_GET, t == H, 0, h, nullptr, 0, nullptr, nullptr, nullptr};
}
// isCgi stays 0 unless a row says otherwise; in the table below that is the case for the image,
// time and GPS settings over HTTP. Their handlers are the ones whose flag a change of the route
// table could lose unnoticed.
RouteCase set(WEB_TRANSPORT_E t, const char* method, const char* path, WebSetHandler h, int isCgi = 0)
{
    return {t, method, path, WEB_ROUTE_SET, t == H, 0, nullptr, h, isCgi, nullptr, nullptr, nullptr};
}
// Builds the HTTP routes that are neither a get, a set nor a fixed result. A row gives at most one
// of the public handler, the storage handler and the target file; the configuration export gives
// none.
RouteCase other(const char* method, const char* path, WEB_ROUTE_E kind, int auth, WebPublicHandler pub,
                WebStorageHandler storage, const char* file)
{
    return {H, method, path, kind, auth, 0, nullptr, nullptr, 0, pub, storage, file};
}
// An MQTT name that no route carries: the kind is WEB_ROUTE_NONE and no handler may be filled in.
RouteCase none(const char* name)
{
    return {M, "", name, WEB_ROUTE_NONE, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr};
}

// Names the case in a failure message, since the loop checks all of them from the same lines.
std::string describe(const RouteCase& c)
{
    return std::string(c.transport == H ? "HTTP " : "MQTT ") + c.method + " " + c.path;
}

TEST(WebApiRoute, EachRequestReachesItsHandlerOrResult)
{
    const RouteCase cases[] = {
        /* Answered before the table, whatever the method. */
        result(H, "GET", "/api/status/device", 1, API_DEV_STATUS),
        result(H, "POST", "/api/status/device", 1, API_DEV_STATUS),
        /* The "/api/" table: POST in any case is a set, any other method a get. */
        get(H, "GET", "/api/global", get_global_info),
        result(H, "POST", "/api/global", 1, API_BAD_REQUEST),
        get(H, "GET", "/api/user", get_user_info),
        set(H, "POST", "/api/user", set_user_info),
        set(H, "post", "/api/user", set_user_info),
        get(H, "PUT", "/api/user", get_user_info),
        get(H, "DELETE", "/api/user", get_user_info),
        get(H, "", "/api/user", get_user_info),
        get(H, "GET", "/api/USER", get_user_info),
        result(H, "GET", "/Api/user", 0, API_WEB_ROOT), /* the prefix is case-sensitive */
        result(H, "GET", "/api/cmd/reset", 1, API_BAD_REQUEST),
        set(H, "POST", "/api/cmd/reset", handle_cmd_reset),
        set(H, "POST", "/api/image", set_image_info, 1),
        set(H, "POST", "/api/time", set_date_time_info, 1),
        set(H, "POST", "/api/gps", set_gps_info, 1),
        set(H, "POST", "/api/capture", set_capture_info, 0),
        get(H, "GET", "/api/mqtt", get_mqtt_info),
        get(H, "GET", "/api/cmd/cellular", handle_cmd_cellular),
        get(H, "GET", "/api/upgrade/reset", handle_upgrade_reset),
        get(H, "GET", "/api/log/export", handle_log_export_get),
        set(H, "POST", "/api/log/export", handle_log_export_post),
        set(H, "POST", "/api/dfota/cellular", handle_dfota_cellular),
        result(H, "GET", "/api/nothing", 1, API_BAD_REQUEST),
        result(H, "GET", "/api/", 1, API_BAD_REQUEST),
        result(H, "GET", "/api/user/", 1, API_BAD_REQUEST),
        result(H, "GET", "/api/user?x=1", 1, API_BAD_REQUEST), /* the view's path never holds the query */
        /* Public paths: no credentials. */
        other("GET", "/login/info", WEB_ROUTE_PUBLIC, 0, get_login_device_info, nullptr, nullptr),
        other("POST", "/login/check", WEB_ROUTE_PUBLIC, 0, login_check_auth, nullptr, nullptr),
        other("POST", "/login/CHECK", WEB_ROUTE_PUBLIC, 0, login_check_auth, nullptr, nullptr),
        result(H, "GET", "/login/other", 0, API_BAD_REQUEST),
        /* Pictures by query. */
        other("GET", "/storage/search", WEB_ROUTE_STORAGE, 1, nullptr, search_storage_jpg, nullptr),
        other("GET", "/storage/export", WEB_ROUTE_STORAGE, 1, nullptr, export_storage_jpg, nullptr),
        result(H, "GET", "/storage/other", 1, API_BAD_REQUEST),
        /* Live, uploads, download. */
        result(H, "GET", "/live/snapshot", 1, API_SNAPSHOT),
        result(H, "GET", "/live/mjpeg", 1, API_MJPEG_STREAM),
        result(H, "GET", "/live/ir", 1, API_IR_VALUE),
        result(H, "GET", "/live/status", 1, API_DEV_STATUS),
        result(H, "POST", "/upload/image", 1, API_BAD_REQUEST),
        other("POST", "/upload/ca", WEB_ROUTE_UPLOAD, 1, nullptr, nullptr, "/config/ca.pem"),
        other("POST", "/upload/cert", WEB_ROUTE_UPLOAD, 1, nullptr, nullptr, "/config/cert.pem"),
        other("POST", "/upload/key", WEB_ROUTE_UPLOAD, 1, nullptr, nullptr, "/config/key.pem"),
        other("GET", "/download/cfg", WEB_ROUTE_EXPORT_CFG, 1, nullptr, nullptr, nullptr),
        /* Everything else is a static file of the web UI, served without credentials. */
        result(H, "GET", "/", 0, API_WEB_ROOT),
        result(H, "GET", "/index.html", 0, API_WEB_ROOT),
        result(H, "GET", "/API/USER", 0, API_WEB_ROOT),
        result(H, "GET", "/api", 0, API_WEB_ROOT),
        result(H, "GET", "/LOGIN/info", 0, API_WEB_ROOT),
        result(H, "GET", "/live/snapshot/", 0, API_WEB_ROOT),
        result(H, "POST", "/upload/cfg", 0, API_WEB_ROOT),
        result(H, "GET", "/upload/ca.pem", 0, API_WEB_ROOT),
        /* MQTT: the same handlers under their names, exact and case-sensitive. */
        get(M, "", "get.user.info", get_user_info),
        set(M, "", "set.user.info", set_user_info),
        set(M, "", "set.inside.info", set_inside_info),
        get(M, "", "get.push.info", get_push_info),
        set(M, "", "set.device.debug", set_device_debug),
        get(M, "", "cmd.shutdown", handle_cmd_shutdown),
        get(M, "", "cmd.reboot", handle_cmd_reboot),
        set(M, "", "cmd.reset", handle_cmd_reset),
        set(M, "", "upgrade.online", mqtt_api_upgrade_online),
        set(M, "", "cmd.download", mqtt_api_download_file),
        set(M, "", "storage.search", mqtt_search_storage_jpg),
        set(M, "", "storage.export", mqtt_export_storage_jpg),
        set(M, "", "dfota.cellular", handle_dfota_cellular),
        /* Answered by the MQTT router itself. */
        result(M, "", "get.device.status", 0, API_DEV_STATUS),
        result(M, "", "cmd.sd.format", 0, API_SD_FORMAT),
        result(M, "", "cmd.sd.remove", 0, API_SD_REMOVE),
        result(M, "", "upgrade.check", 0, API_CHECK_UPGRADE),
        result(M, "", "log.export", 0, API_LOG_EXPORT),
        result(M, "", "mcu.log.export", 0, API_MCU_LOG_EXPORT),
        result(M, "", "cmd.snapshot", 0, API_SNAPSHOT),
        result(M, "", "get.ir.value", 0, API_IR_VALUE),
        result(M, "", "download.cfg", 0, API_DOWNLOAD_CFG),
        /* Not carried over MQTT. */
        none("get.mqtt.info"),
        none("get.global.info"),
        none("GET.USER.INFO"),
        none("get.user.info "),
        none("none"),
        none(""),
    };
    for (const RouteCase& c : cases) {
        Request req(c.method, c.path);
        // Nothing is set here before the match, so the fields compared below rest on what the
        // matcher writes, also those that the kind of route does not use.
        WebRoute route;
        if (c.transport == H) {
            web_api_match_http(req.view(), &route);
        } else {
            web_api_match_mqtt(c.path, &route);
        }
        const std::string what = describe(c);
        EXPECT_EQ(route.kind, c.kind) << what;
        // Only HTTP requests carry Basic credentials, so the auth value of the MQTT rows is a
        // filler and is not compared.
        if (c.transport == H) {
            EXPECT_EQ(route.auth, c.auth) << what;
        }
        // For the other kinds the 0 in the table is a filler, not an expected result.
        if (c.kind == WEB_ROUTE_RESULT || c.kind == WEB_ROUTE_MQTT_ANSWER) {
            EXPECT_EQ(route.result, c.result) << what;
        }
        EXPECT_EQ(route.getHandler, c.get) << what;
        EXPECT_EQ(route.setHandler, c.set) << what;
        EXPECT_EQ(route.isCgi, c.isCgi) << what;
        EXPECT_EQ(route.publicHandler, c.pub) << what;
        EXPECT_EQ(route.storageHandler, c.storage) << what;
        // A route without a file may hold null or an empty text; both are compared as "".
        EXPECT_STREQ(route.file ? route.file : "", c.file ? c.file : "") << what;
    }
}

TEST(WebApiRoute, PathWithANulIsComparedWhole)
{
    // The explicit length keeps the two bytes after "/api/user": nine characters, the NUL and an
    // "x" make 11. Without it the string would end at the NUL and the test would ask for the valid
    // path.
    const std::string path("/api/user\0x", 11);
    Request req("GET", path);
    WebRoute route;
    web_api_match_http(req.view(), &route);
    EXPECT_EQ(route.kind, WEB_ROUTE_RESULT) << "the bytes after the NUL are part of the path";
    EXPECT_EQ(route.result, API_BAD_REQUEST);
}

/* Every row of both resource tables is reached by its own path or name, and only by it. */
TEST(WebApiRoute, EveryTableRowIsReachable)
{
    std::set<std::string> tags;
    for (const WebRespEntry& row : g_respHandlers) {
        // insert() reports false for a path already seen. Two rows with one path could not both be
        // reached by it.
        EXPECT_TRUE(tags.insert(row.tag).second) << "path listed twice: " << row.tag;
        // A row without any handler could not answer either method.
        EXPECT_TRUE(row.getHandler || row.setHandler) << row.tag;
        if (std::string(row.tag) == "/api/status/device") continue; /* answered before the table */
        WebRoute route;
        // Both methods are tried on every row. Where a row has only one handler, the other match
        // must give null, so a POST to a read-only path is covered as well.
        Request getReq("GET", row.tag), setReq("POST", row.tag);
        web_api_match_http(getReq.view(), &route);
        EXPECT_EQ(route.getHandler, row.getHandler) << row.tag;
        web_api_match_http(setReq.view(), &route);
        EXPECT_EQ(route.setHandler, row.setHandler) << row.tag;
    }
    // Counts distinct paths, with "/api/status/device" included. Adding or removing a row means
    // changing this number.
    EXPECT_EQ(tags.size(), 40u);

    std::set<std::string> names;
    // The router answers these names before it looks at the table, so a row under one of them
    // would never be used. The loop below checks that there is none.
    const std::set<std::string> answered = {"get.device.status", "cmd.sd.format", "cmd.sd.remove",
                                            "upgrade.check",     "log.export",    "mcu.log.export",
                                            "cmd.snapshot",      "get.ir.value",  "download.cfg"};
    for (const WebMqttRespEntry& row : g_respMattHandlers) {
        const std::string tagGet = row.tagGet, tagPost = row.tagPost;
        // "none" fills the name of a half that a row does not have, and it must go together with a
        // null handler. A name without a handler, or a handler without a name, fails here.
        EXPECT_EQ(tagGet == "none", row.getHandler == nullptr) << tagGet;
        EXPECT_EQ(tagPost == "none", row.setHandler == nullptr) << tagPost;
        for (const std::string& name : {tagGet, tagPost}) {
            if (name == "none") continue;
            // The get and set names go into one set, because a message has no method: a name used
            // in both columns would be ambiguous.
            EXPECT_TRUE(names.insert(name).second) << "name listed twice: " << name;
            EXPECT_EQ(answered.count(name), 0u) << name << " is answered before the table";
        }
        WebRoute route;
        if (row.getHandler) {
            web_api_match_mqtt(row.tagGet, &route);
            EXPECT_EQ(route.getHandler, row.getHandler) << tagGet;
        }
        if (row.setHandler) {
            web_api_match_mqtt(row.tagPost, &route);
            EXPECT_EQ(route.setHandler, row.setHandler) << tagPost;
        }
    }
    // Counts the get and set names together, without the "none" fillers, and changes with the
    // table.
    EXPECT_EQ(names.size(), 63u);
    // The order within the two small tables is held fixed as well, not just their content.
    EXPECT_STREQ(g_publicRespHandlers[0].tag, "/login/info");
    EXPECT_STREQ(g_publicRespHandlers[1].tag, "/login/check");
    EXPECT_STREQ(g_storageRespHandlers[0].tag, "/storage/search");
    EXPECT_STREQ(g_storageRespHandlers[1].tag, "/storage/export");
}

/* ---- The HTTP router ------------------------------------------------------------------------------------ */

class WebApiHttp : public WebApiTest {};

TEST_F(WebApiHttp, CredentialsAreAskedBeforeAnyAuthenticatedPath)
{
    struct Case {
        const char* method;
        const char* path;
        int withoutCreds;
        int withCreds;
    };
    // The first result is for a request without credentials, the second for one with them. Rows
    // with two equal results need none. A path without a row, such as "/api/nothing", is still
    // refused as unauthorized first, so a caller without credentials gets the same answer for
    // known and unknown paths below "/api/".
    const Case cases[] = {
        {"GET", "/api/status/device", API_UNAUTHORIZED, API_DEV_STATUS},
        {"GET", "/api/nothing", API_UNAUTHORIZED, API_BAD_REQUEST},
        {"POST", "/api/global", API_UNAUTHORIZED, API_BAD_REQUEST},
        {"GET", "/storage/other", API_UNAUTHORIZED, API_BAD_REQUEST},
        {"GET", "/live/snapshot", API_UNAUTHORIZED, API_SNAPSHOT},
        {"GET", "/live/mjpeg", API_UNAUTHORIZED, API_MJPEG_STREAM},
        {"GET", "/live/ir", API_UNAUTHORIZED, API_IR_VALUE},
        {"GET", "/live/status", API_UNAUTHORIZED, API_DEV_STATUS},
        {"POST", "/upload/image", API_UNAUTHORIZED, API_BAD_REQUEST},
        {"POST", "/upload/ca", API_UNAUTHORIZED, API_BAD_REQUEST}, /* empty body */
        {"GET", "/download/cfg", API_UNAUTHORIZED, API_DOWNLOAD_CFG},
        {"GET", "/", API_WEB_ROOT, API_WEB_ROOT},
        {"GET", "/API/USER", API_WEB_ROOT, API_WEB_ROOT},
        {"GET", "/login/other", API_BAD_REQUEST, API_BAD_REQUEST},
    };
    for (const Case& c : cases) {
        // One reply serves both calls. It must stay empty, since these results only tell the
        // caller what to send and carry no text of their own.
        WebRespData resp{};
        Request bare(c.method, c.path);
        EXPECT_EQ(handle_mg_request(nullptr, bare.view(), &resp, nullptr), c.withoutCreds) << c.path;
        EXPECT_EQ(resp.dataLen, 0) << c.path;
        Request authed(c.method, c.path);
        authed.auth(kCreds);
        EXPECT_EQ(handle_mg_request(nullptr, authed.view(), &resp, nullptr), c.withCreds) << c.path;
        EXPECT_EQ(resp.dataLen, 0) << c.path;
    }
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES) << "requests without credentials are no failed attempts";
    WebRespData resp{};
    // A null request is answered with API_FAILURE and must not be read.
    EXPECT_EQ(handle_mg_request(nullptr, nullptr, &resp, nullptr), API_FAILURE);
}

/* A resource whose handler is not built yet answers as a path without a row (HTTP) or a name no route
 * carries (MQTT). The routes stay; each family replaces these answers when it is built. */
TEST_F(WebApiHttp, HandlersNotBuiltYetAnswerAsRoutesNotCarried)
{
    WebRespData resp{};
    Request req("GET", "/api/global");
    req.auth(kCreds);
    EXPECT_EQ(handle_mg_request(nullptr, req.view(), &resp, nullptr), API_BAD_REQUEST);
    EXPECT_EQ(resp.dataLen, 0);

    // The buffer starts with a wrong text, so the comparison below shows that the name is written
    // even when the call fails.
    char name[64] = "x";
    WebRespData mqtt{};
    // Over HTTP the refusal is only a result with an empty reply, while over MQTT the sender is
    // told by a JSON text with code -2.
    EXPECT_EQ(handle_mqtt_api_request(name, &mqtt, R"({"devMac":"A1B2C3D4E5F6","api":"get.zel.info"})", nullptr),
              API_FAILURE);
    EXPECT_STREQ(name, "get.zel.info");
    EXPECT_EQ(reply_text(mqtt), R"({"code":-2,"result":"Not support"})");

    /* The conversion itself, for any reply a handler may have left. */
    WebRespData left{};
    // The reply is filled first, so a length of 0 afterwards shows that the conversion also drops
    // the text. Without that, a refused request could carry the "OK" of its handler.
    response_ok(&left);
    EXPECT_EQ(web_api_http_result(API_NO_SUPPORT, &left), API_BAD_REQUEST);
    EXPECT_EQ(left.dataLen, 0);
    // Other results pass through as they are.
    EXPECT_EQ(web_api_http_result(API_SERVER_ERROR, &left), API_SERVER_ERROR);
}

TEST_F(WebApiHttp, BodiesLongerThanTheHandlersTakeAreRefused)
{
    // One byte more than the limit. The path is public, so the request gets as far as its body
    // without credentials, and the full number of tries left shows that the login check did not
    // count it.
    std::string body(WEB_API_MAX_BODY + 1, ' ');
    Request req("POST", "/login/check", body);
    WebRespData resp{};
    EXPECT_EQ(handle_mg_request(nullptr, req.view(), &resp, nullptr), API_BAD_REQUEST);
    EXPECT_EQ(resp.dataLen, 0);
    EXPECT_EQ(web_auth_tries_left(), WEB_AUTH_TRIES) << "a refused body is no login attempt";
}

TEST_F(WebApiHttp, TransportOfTheViewPicksTheRouter)
{
    WebRespData resp{};
    Request http("GET", "/live/ir");
    http.auth(kCreds);
    // The HTTP side takes no name buffer, as only MQTT messages have an API name to copy out.
    EXPECT_EQ(web_api_handle(nullptr, http.view(WEB_TRANSPORT_HTTP), nullptr, &resp, nullptr), API_IR_VALUE);

    /* Over MQTT the body is the message; it need not end in a NUL. */
    const std::string msg = R"({"devMac":"A1B2C3D4E5F6","api":"get.ir.value"}garbage)";
    // Takes off the seven letters of "garbage", so the body holds just the message object. Method
    // and path are empty because the MQTT side routes by the "api" member alone.
    Request mqtt("", "", msg.substr(0, msg.size() - 7));
    char name[64] = "";
    // No credentials are sent: over MQTT the message is accepted by its "devMac".
    EXPECT_EQ(web_api_handle(nullptr, mqtt.view(WEB_TRANSPORT_MQTT), name, &resp, nullptr), API_IR_VALUE);
    EXPECT_STREQ(name, "get.ir.value");
    EXPECT_EQ(web_api_handle(nullptr, nullptr, name, &resp, nullptr), API_FAILURE);
}

/* ---- The MQTT router ------------------------------------------------------------------------------------ */

class WebApiMqtt : public WebApiTest {
protected:
    // Sends one message with the members set to a known state first. The reply is cleared, and the
    // name is filled with "x" so that a test sees whether the router wrote it, even if only to
    // empty it.
    int send(const std::string& msg)
    {
        memset(&resp_, 0, sizeof(resp_));
        memset(name_, 'x', sizeof(name_));
        // Keeps the name a valid string for the comparisons even if the router leaves it alone.
        name_[sizeof(name_) - 1] = '\0';
        return handle_mqtt_api_request(name_, &resp_, msg.c_str(), nullptr);
    }
    WebRespData resp_{};
    char name_[64];
};

TEST_F(WebApiMqtt, MessagesForOtherDevicesAreDroppedSilently)
{
    struct Case {
        const char* msg;
        int expected;
        const char* why;
    };
    // The MAC is compared without regard to case and over its first 12 characters, so
    // "A1B2C3D4E5F6-and-more" passes, while the 10 characters of "A1B2C3D4E5" are too few. A
    // message that cannot be parsed or has no usable MAC is treated like one for another device.
    const Case cases[] = {
        {R"({"devMac":"A1B2C3D4E5F6","api":"cmd.snapshot"})", API_SNAPSHOT, "this device"},
        {R"({"devMac":"a1b2c3d4e5f6","api":"cmd.snapshot"})", API_SNAPSHOT, "lower case"},
        {R"({"devMac":"A1B2C3D4E5F6-and-more","api":"cmd.snapshot"})", API_SNAPSHOT, "first 12 characters"},
        {R"({"devMac":"A1B2C3D4E5F7","api":"cmd.snapshot"})", API_FILTER, "another device"},
        {R"({"devMac":"A1B2C3D4E5","api":"cmd.snapshot"})", API_FILTER, "a shorter MAC"},
        {R"({"devMac":"","api":"cmd.snapshot"})", API_FILTER, "empty"},
        {R"({"devMac":12,"api":"cmd.snapshot"})", API_FILTER, "not a string"},
        {R"({"api":"cmd.snapshot"})", API_FILTER, "absent"},
        {R"({"devMac":"A1B2C3D4E5F6","api":"cmd.snapshot")", API_FILTER, "unparsable"},
        {R"(["A1B2C3D4E5F6"])", API_FILTER, "not an object"},
        {"", API_FILTER, "empty message"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.msg), c.expected) << c.why;
        // A dropped message leaves both the reply and the name empty, so the caller has nothing to
        // send back for it.
        if (c.expected == API_FILTER) {
            EXPECT_EQ(resp_.dataLen, 0) << c.why;
            EXPECT_STREQ(name_, "") << c.why;
        }
    }
}

TEST_F(WebApiMqtt, RouterAnswersItsOwnNames)
{
    struct Case {
        const char* api;
        int expected;
        const char* reply;
    };
    // An empty reply means that the result alone tells the caller what to do. The three names with
    // code 101 report at once that the work goes on, and their result still says which work it is.
    // The last two names show that an unknown name and one in the wrong case are refused alike.
    const Case cases[] = {
        {"get.device.status", API_DEV_STATUS, ""},
        {"cmd.sd.format", API_SD_FORMAT, R"({"code":101,"result":"Executing, please wait"})"},
        {"cmd.sd.remove", API_SD_REMOVE, R"({"code":101,"result":"Executing, please wait"})"},
        {"upgrade.check", API_CHECK_UPGRADE, ""},
        {"log.export", API_LOG_EXPORT, ""},
        {"mcu.log.export", API_MCU_LOG_EXPORT, R"({"code":101,"result":"Executing, please wait"})"},
        {"cmd.snapshot", API_SNAPSHOT, ""},
        {"get.ir.value", API_IR_VALUE, ""},
        {"download.cfg", API_DOWNLOAD_CFG, ""},
        {"get.mqtt.info", API_FAILURE, R"({"code":-2,"result":"Not support"})"},
        {"Cmd.Snapshot", API_FAILURE, R"({"code":-2,"result":"Not support"})"},
    };
    for (const Case& c : cases) {
        // "data" is given in every message, so a refusal here comes from the name and not from
        // missing data.
        const std::string msg = std::string(R"({"devMac":"A1B2C3D4E5F6","api":")") + c.api + R"(","data":{}})";
        EXPECT_EQ(send(msg), c.expected) << c.api;
        EXPECT_STREQ(name_, c.api);
        EXPECT_EQ(reply_text(resp_), c.reply) << c.api;
    }
}

TEST_F(WebApiMqtt, SetNameWithoutDataFailsWithoutCallingTheHandler)
{
    // The name has a route, so the reply is "Fail" with code -1 and not the "Not support" with
    // code -2 that an unknown name gets.
    EXPECT_EQ(send(R"({"devMac":"A1B2C3D4E5F6","api":"set.user.info"})"), API_FAILURE);
    EXPECT_EQ(reply_text(resp_), R"({"code":-1,"result":"Fail"})");
    /* Without "data" no delta update starts, so no wait job (which ends in a reboot) may follow. */
    EXPECT_EQ(send(R"({"devMac":"A1B2C3D4E5F6","api":"dfota.cellular"})"), API_FAILURE);
    EXPECT_EQ(reply_text(resp_), R"({"code":-1,"result":"Fail"})");
}

TEST_F(WebApiMqtt, ApiNameIsCopiedOnlyWhenFitForTheReplyEnvelope)
{
    struct Case {
        std::string api;
        std::string name;
    };
    // The buffer has 64 bytes, so a name of 70 letters is cut to 63 and the NUL. A quote or a
    // blank empties the whole name instead of being skipped, because it would not fit the text
    // around it in the reply.
    const Case cases[] = {
        {"get.user.info", "get.user.info"},
        {R"(get\"x)", ""},
        {"get user", ""},
        {std::string(70, 'a'), std::string(63, 'a')},
    };
    for (const Case& c : cases) {
        const std::string msg = std::string(R"({"devMac":"A1B2C3D4E5F6","api":")") + c.api + R"("})";
        // The result is not looked at, as these names end in different ones; only the copied name
        // matters here.
        send(msg);
        EXPECT_EQ(std::string(name_), c.name) << c.api;
    }
    // An "api" that is not a string leaves the name empty and is answered like an unknown name,
    // not dropped, because the MAC did match.
    send(R"({"devMac":"A1B2C3D4E5F6","api":5})");
    EXPECT_STREQ(name_, "");
    EXPECT_EQ(reply_text(resp_), R"({"code":-2,"result":"Not support"})");
}

}  // namespace
