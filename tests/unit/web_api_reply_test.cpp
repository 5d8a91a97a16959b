/* Replies of the JSON API: the JSON texts the builders write, the HTTP bytes of text replies and fixed pages
 * (Content-Length counts exactly the bytes after the header), and the checks on request values. */
#include <cjson/cJSON.h>

#include <string>

#include "av_time.h"
#include "web_api_fake.h"

namespace {

/* Splits HTTP reply bytes into the status line, the Content-Length and the body after the header. */
struct Framed {
    std::string status;
    // Stays -1 when no Content-Length is found, which tells a missing header from a length of 0.
    long length = -1;
    std::string body;
};

// Returns an untouched Framed when the first line break or the blank line after the header is
// missing, so a broken reply shows up as an empty status and a length of -1.
Framed parse_http(const std::string& bytes)
{
    Framed f;
    size_t eol = bytes.find("\r\n");
    size_t end = bytes.find("\r\n\r\n");
    if (eol == std::string::npos || end == std::string::npos) return f;
    f.status = bytes.substr(0, eol);
    // The leading line break makes the key match only at the start of a header line. The blank
    // line is searched for separately, so the same words inside the body are not taken for a
    // header.
    const std::string key = "\r\nContent-Length: ";
    size_t at = bytes.find(key);
    // std::stol stops at the carriage return after the digits, but throws if the value does not
    // begin with a number.
    if (at != std::string::npos && at < end) f.length = std::stol(bytes.substr(at + key.size()));
    f.body = bytes.substr(end + 4);
    return f;
}

TEST(WebApiReply, CodeRepliesCarryTheirText)
{
    struct Case {
        int code;
        const char* text;
    };
    // Code 7 has no text of its own: it falls back to "Fail" but keeps its number in the reply.
    const Case cases[] = {
        {0, R"({"code":0,"result":"OK"})"},
        {-1, R"({"code":-1,"result":"Fail"})"},
        {-2, R"({"code":-2,"result":"Not support"})"},
        {101, R"({"code":101,"result":"Executing, please wait"})"},
        {7, R"({"code":7,"result":"Fail"})"},
    };
    for (const Case& c : cases) {
        WebRespData reply{};
        response_by_code(&reply, c.code);
        EXPECT_EQ(reply_text(reply), c.text);
        EXPECT_EQ(reply.dataLen, (int)strlen(c.text) + 1) << "the length counts the closing NUL";
    }
    // One reply is used for all the builders below, so each of them must replace the text and the
    // length that the one before it left.
    WebRespData reply{};
    translate_response_ok(&reply);
    EXPECT_EQ(reply_text(reply), R"({"code":0,"result":"OK"})");
    translate_response_fail(&reply);
    EXPECT_EQ(reply_text(reply), R"({"code":-1,"result":"Fail"})");
    translate_fail_by_msg(&reply, "url \"x\" is empty");
    EXPECT_EQ(reply_text(reply), R"({"code":-1,"result":"url \"x\" is empty"})") << "texts are escaped";
    translate_cmd_msg(&reply, "line1\nline2");
    EXPECT_EQ(reply_text(reply), R"({"code":0,"result":"line1\nline2"})");
    EXPECT_EQ(translate_ir_light_info(&reply, 812), 0);
    EXPECT_EQ(reply_text(reply), R"({"sensorValue":812})");
}

TEST(WebApiReply, StatusObjectKeepsItsKeyOrderAndBoundsItsTexts)
{
    StatusInfo info;
    memset(&info, 'Z', sizeof(info)); /* texts without a terminator */
    snprintf(info.uptime, sizeof(info.uptime), "1 day");
    info.batteryLevel = 87;
    info.batteryHealth = 1;
    info.powerSupply = 2;
    snprintf(info.latitude, sizeof(info.latitude), "48.1");
    snprintf(info.longtitude, sizeof(info.longtitude), "11.5");
    WebRespData reply{};
    EXPECT_EQ(translate_status_info(&reply, info), 0);
    // The altitude is the one printed text that gets no terminator above. Expecting exactly 31
    // characters shows that the builder stops at a bound and does not read on into the rest of the
    // record.
    const std::string altitude(31, 'Z');
    EXPECT_EQ(reply_text(reply), R"({"uptime":"1 day","batteryLevel":87,"batteryHealth":1,"powerSupply":2,)"
                                 R"("latitude":"48.1","longtitude":"11.5","altitude":")" +
                                     altitude + R"("})");
}

TEST(WebApiReply, TooLongReplyBecomesTheFailureObjectNotBrokenJson)
{
    struct Case {
        size_t textLen;
        int expected;
    };
    /* {"t":"..."} adds 8 characters to the text. */
    const Case cases[] = {{4095 - 8, 0}, {4096 - 8, -1}, {20000, -1}};
    // The reply buffer must also hold the closing NUL. 4087 letters give 4095 characters of JSON,
    // which with the NUL make 4096 and fit; one letter more needs 4097 bytes and is refused.
    for (const Case& c : cases) {
        JsonGuard root(cJSON_CreateObject());
        cJSON_AddStringToObject(root.json, "t", std::string(c.textLen, 'a').c_str());
        WebRespData reply{};
        EXPECT_EQ(translate_json_string(root.json, &reply), c.expected) << c.textLen;
        if (c.expected == 0) {
            EXPECT_EQ(reply.dataLen, 4096);
            EXPECT_EQ(strlen(reply.data), 4095u);
        } else {
            EXPECT_EQ(reply_text(reply), R"({"code":-1,"result":"Fail"})") << c.textLen;
        }
    }
    WebRespData untouched{};
    // A null tree also returns -1, but here nothing is written, while a too long text leaves the
    // failure object in the reply.
    EXPECT_EQ(translate_json_string(nullptr, &untouched), -1);
    EXPECT_EQ(untouched.dataLen, 0);
}

TEST(WebApiReply, LogSearchTakesOnlyValidDates)
{
    // A marker that none of the dates below converts to, so a field that still holds 7 was not
    // written.
    const uint32_t kKeep = 7;
    struct Case {
        const char* text;
        bool startSet;
        bool endSet;
        const char* why;
    };
    // The two ends are taken independently: a missing or empty start does not keep a valid end
    // out, nor the other way round.
    const Case cases[] = {
        {R"({"startTime":"2024-03-01 08:00:00","endTime":"2024-03-02 08:00:00"})", true, true, "both"},
        {R"({"startTime":"2024-03-01 08:00:00"})", true, false, "end absent"},
        {R"({"startTime":"","endTime":"2024-03-02 08:00:00"})", false, true, "start empty"},
        {R"({"startTime":"yesterday","endTime":17})", false, false, "not a date, not a string"},
        {R"({"startTime":"2024-03-01 08:00:00                                  "})", false, false, "too long"},
        {"not json", false, false, "unparsable"},
    };
    for (const Case& c : cases) {
        LogSearch search{};
        search.startTime = kKeep;
        search.endTime = kKeep;
        translate_log_search_info(&search, c.text);
        EXPECT_EQ(search.startTime != kKeep, c.startSet) << c.why;
        EXPECT_EQ(search.endTime != kKeep, c.endSet) << c.why;
        if (c.startSet) {
            // The rows that set a start all use this date, so one comparison serves them all.
            EXPECT_EQ(search.startTime, (uint32_t)av_time_from_string_date("2024-03-01 08:00:00"));
        }
    }
    LogSearch search{};
    // Over MQTT the dates sit inside "data", so the search has to read that member and not the
    // outer object. The end time is absent and keeps its 0.
    translate_mqtt_log_search_info(
        &search, R"({"devMac":"x","api":"log.export","data":{"startTime":"2024-03-01 08:00:00"}})");
    EXPECT_EQ(search.startTime, (uint32_t)av_time_from_string_date("2024-03-01 08:00:00"));
    EXPECT_EQ(search.endTime, 0u);
}

TEST(WebApiReply, RequestValuesAreCheckedBeforeUse)
{
    JsonGuard root(web_json_parse(
        R"({"n":5,"neg":-3,"frac":5.5,"big":1e300,"str":"5","bool":true,"t":"abc","long":"abcdefgh","null":null})"));
    ASSERT_NE(root.json, nullptr);
    struct IntCase {
        const char* key;
        int64_t min, max;
        WEB_KEY_E expected;
    };
    // Both limits are inclusive, as -3 with a minimum of -3 shows. A fraction is refused and not
    // rounded, 1e300 is refused even with the full 64-bit range, and a key that holds null counts
    // as bad, not as absent.
    const IntCase ints[] = {
        {"n", 0, 10, WEB_KEY_TAKEN},    {"n", 6, 10, WEB_KEY_BAD},   {"n", 0, 4, WEB_KEY_BAD},
        {"neg", -3, 0, WEB_KEY_TAKEN},  {"frac", 0, 10, WEB_KEY_BAD}, {"big", INT64_MIN, INT64_MAX, WEB_KEY_BAD},
        {"str", 0, 10, WEB_KEY_BAD},    {"bool", 0, 10, WEB_KEY_BAD}, {"null", 0, 10, WEB_KEY_BAD},
        {"absent", 0, 10, WEB_KEY_ABSENT},
    };
    for (const IntCase& c : ints) {
        // 99 differs from the values offered, so it shows whether a refused key wrote to the
        // output.
        int64_t out = 99;
        EXPECT_EQ(web_json_get_int(root.json, c.key, c.min, c.max, &out), c.expected) << c.key;
        if (c.expected != WEB_KEY_TAKEN) {
            EXPECT_EQ(out, 99) << c.key << ": untouched";
        }
    }
    // Four bytes hold "abc" and its NUL exactly. The eight letters of "long" do not fit, and after
    // each refusal the buffer must still read "abc".
    char text[4] = "old";
    EXPECT_EQ(web_json_get_text(root.json, "t", text, sizeof(text)), WEB_KEY_TAKEN);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(web_json_get_text(root.json, "long", text, sizeof(text)), WEB_KEY_BAD) << "never cut";
    EXPECT_EQ(web_json_get_text(root.json, "n", text, sizeof(text)), WEB_KEY_BAD);
    EXPECT_EQ(web_json_get_text(root.json, "absent", text, sizeof(text)), WEB_KEY_ABSENT);
    EXPECT_STREQ(text, "abc");

    // Blanks around the value are accepted, but any other text after it makes the whole input
    // invalid. Null input gives a null tree.
    EXPECT_EQ(JsonGuard(web_json_parse("{} x")).json, nullptr) << "text after the value";
    EXPECT_NE(JsonGuard(web_json_parse(" {} \n")).json, nullptr);
    EXPECT_EQ(JsonGuard(web_json_parse(nullptr)).json, nullptr);
}

/* ---- HTTP bytes ------------------------------------------------------------------------------------------ */

TEST(WebApiFrame, FixedPagesHaveTheirLengthsAndNoByteOutside)
{
    struct Case {
        int status;
        const char* statusLine;
        long length;
    };
    const Case cases[] = {
        {400, "HTTP/1.1 400 Bad Request", 152},  {401, "HTTP/1.1 401 Unauthorized", 165},
        {403, "HTTP/1.1 403 Forbidden", 164},    {404, "HTTP/1.1 404 Not Found", 141},
        {500, "HTTP/1.1 500 Server Error", 177},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // The assertion ends the test on failure, because the checks below need a page to take
        // apart.
        ASSERT_EQ(web_http_page(c.status, &bytes), 0) << c.status;
        Framed f = parse_http(bytes);
        EXPECT_EQ(f.status, c.statusLine);
        EXPECT_EQ(f.length, c.length) << c.status;
        EXPECT_EQ((long)f.body.size(), f.length) << c.status << ": body and Content-Length differ";
        EXPECT_EQ(f.body.substr(0, 6), "<HTML>");
        // Nine is the length of "</HTML>" and two line breaks. On a shorter body the position
        // would wrap around and substr would throw.
        EXPECT_EQ(f.body.substr(f.body.size() - 9), "</HTML>\n\n");
    }
    std::string bytes;
    EXPECT_EQ(web_http_page(200, &bytes), -1) << "no page for OK";
    EXPECT_EQ(web_http_page(302, &bytes), -1);
}

TEST(WebApiFrame, TextRepliesCountEveryByteOfTheirBody)
{
    WebRespData ok{};
    response_ok(&ok);
    WebRespData empty{};
    WebRespData overstated{};
    snprintf(overstated.data, sizeof(overstated.data), "abc");
    overstated.dataLen = 4000; /* says more than the text holds */
    WebRespData understated{};
    snprintf(understated.data, sizeof(understated.data), "abcdef");
    // The length includes the NUL, so 3 stands for two characters and the body is cut to "ab".
    understated.dataLen = 3;
    WebRespData full{};
    memset(full.data, 'x', sizeof(full.data)); /* no terminator at all */
    full.dataLen = sizeof(full.data);

    struct Case {
        int status;
        const WebRespData* resp;
        const char* statusLine;
        std::string body;
    };
    // The body is the text up to its NUL or up to dataLen - 1 bytes, whichever is shorter, plus
    // one line break. Thus 4000 over "abc" still gives "abc", 4096 bytes without a NUL give 4095,
    // and an empty reply gives the line break alone.
    const Case cases[] = {
        {200, &ok, "HTTP/1.1 200 OK", "{\"code\":0,\"result\":\"OK\"}\n"},
        {200, &empty, "HTTP/1.1 200 OK", "\n"},
        {400, &ok, "HTTP/1.1 400 Bad Request", "{\"code\":0,\"result\":\"OK\"}\n"},
        {200, &overstated, "HTTP/1.1 200 OK", "abc\n"},
        {200, &understated, "HTTP/1.1 200 OK", "ab\n"},
        {200, &full, "HTTP/1.1 200 OK", std::string(4095, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        ASSERT_EQ(web_http_resp(c.status, c.resp, &bytes), 0);
        Framed f = parse_http(bytes);
        EXPECT_EQ(f.status, c.statusLine);
        EXPECT_EQ(f.body, c.body);
        EXPECT_EQ((long)f.body.size(), f.length) << "body and Content-Length differ";
    }
    std::string bytes;
    ASSERT_EQ(web_http_resp(200, &ok, &bytes), 0);
    // The JSON has 24 characters and the line break makes 25.
    EXPECT_EQ(bytes, "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n{\"code\":0,\"result\":\"OK\"}\n");
    // A status of 302 and a null reply are both refused with -1.
    EXPECT_EQ(web_http_text(302, "x", 1, &bytes), -1);
    EXPECT_EQ(web_http_resp(200, nullptr, &bytes), -1);
}

}  // namespace
