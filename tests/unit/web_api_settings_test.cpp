/* The settings resources' checks of outside values and their field tables, on a record of their own: what a
 * table shows, what it takes, and every refusal a field's bounds and flags make. */
#include <gtest/gtest.h>

#include <string>

#include "web_api_settings.h"

namespace {

TEST(SettingsChecks, CoordinatesAndAddresses)
{
    struct Gps {
        const char* text;
        int decimals;
        int result;
        const char* after;
    } gps[] = {
        {"12.3456789", 5, 0, "12.34567"}, {"12.3456789", 6, 0, "12.345678"}, {"12.345678", 6, 0, "12.345678"},
        {"12.34.5", 6, -1, nullptr},      {"1-2", 6, -1, nullptr},            {"+12", 6, -1, nullptr},
        {"", 6, 0, ""},                   {"-7", 0, 0, "-7"},                 {"7.5", -1, -1, nullptr},
    };
    for (const Gps& g : gps) {
        char text[32];
        snprintf(text, sizeof(text), "%s", g.text);
        EXPECT_EQ(check_gps_validity(text, g.decimals), g.result) << g.text;
        if (g.after) {
            EXPECT_STREQ(text, g.after);
        }
    }
    EXPECT_EQ(check_gps_validity(nullptr, 6), -1);
    struct Ip {
        const char* text;
        int result;
        int strict;
    } ips[] = {
        {"192.168.1.1", 0, 1}, {"192.168.1", -1, 0}, {"192.168.1.1x", -1, 0}, {"1.2.3.256", -1, 0},
        {"0.0.0.0", 0, 1},     {" 1.2.3.4", 0, 0},   {"1.2.3.4.5", -1, 0},    {"", -1, 0},
    };
    for (const Ip& ip : ips) {
        EXPECT_EQ(check_ip_validity(ip.text), ip.result) << ip.text;
        EXPECT_EQ(web_is_ipv4(ip.text), ip.strict) << ip.text;
    }
    EXPECT_EQ(check_ip_validity(nullptr), -1);
}


/* A record of every field kind the tables know. */
typedef struct {
    uint8_t flag;
    uint16_t port;
    uint32_t count;
    int32_t offset;
    char name[8];
    char secret[8];
    char addr[16];
    char clock[8];
    char portText[8];
    char plain[8];
    char shown[8];
} Toy;

const WebField kToy[] = {
    WEB_NUM(Toy, flag, "flag", 0, 1, 0),
    WEB_NUM(Toy, port, "port", 1, 65535, 0),
    WEB_NUM(Toy, count, "count", 0, UINT32_MAX, 0),
    WEB_NUM(Toy, offset, "offset", -5, 5, 0),
    WEB_TEXT(Toy, name, "name", WEB_FIELD_NO_MARK),
    WEB_TEXT(Toy, secret, "secret", WEB_FIELD_SECRET),
    WEB_TEXT(Toy, addr, "addr", WEB_FIELD_IPV4),
    WEB_TEXT(Toy, clock, "clock", WEB_FIELD_CLOCK),
    WEB_TEXT(Toy, portText, "portText", WEB_FIELD_PORT),
    WEB_TEXT(Toy, plain, "plain", WEB_FIELD_TAKE_ONLY),
    WEB_TEXT(Toy, shown, "shown", WEB_FIELD_SHOW_ONLY),
};

Toy stored_toy()
{
    Toy t;
    memset(&t, 0, sizeof(t));
    t.flag = 1;
    t.port = 80;
    t.count = 4000000000u;
    t.offset = -2;
    snprintf(t.name, sizeof(t.name), "cam");
    snprintf(t.secret, sizeof(t.secret), "s3cret");
    snprintf(t.addr, sizeof(t.addr), "10.0.0.1");
    snprintf(t.shown, sizeof(t.shown), "fixed");
    return t;
}

std::string shown_text(Toy t)
{
    void* records[] = {&t};
    cJSON* root = cJSON_CreateObject();
    web_fields_show(root, records, kToy, WEB_FIELD_COUNT(kToy));
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

/* 0 and the record after the request, or -1 and the bad key. */
int take(const char* request, Toy* t, std::string* badKey)
{
    void* records[] = {t};
    cJSON* root = cJSON_Parse(request);
    const char* bad = nullptr;
    int ret = web_fields_take(root, records, kToy, WEB_FIELD_COUNT(kToy), &bad);
    cJSON_Delete(root);
    if (badKey) *badKey = bad ? bad : "";
    return ret;
}

TEST(SettingsFields, TheGetShowsEveryShownFieldWithSecretsEmpty)
{
    EXPECT_EQ(shown_text(stored_toy()), R"({"flag":1,"port":80,"count":4000000000,"offset":-2,"name":"cam",)"
                                        R"("secret":"","addr":"10.0.0.1","clock":"","portText":"","shown":"fixed"})");
    Toy unterminated = stored_toy();
    memset(unterminated.name, 'x', sizeof(unterminated.name));
    EXPECT_NE(shown_text(unterminated).find(R"("name":"xxxxxxx")"), std::string::npos) << "cut within its field";
}

TEST(SettingsFields, ASetTakesWhatItCarriesAndKeepsTheRest)
{
    Toy t = stored_toy();
    ASSERT_EQ(take(R"({"port":8080,"offset":5,"addr":"","clock":"7:05","portText":"1883","plain":"p",)"
                   R"("shown":"other","secret":""})",
                   &t, nullptr),
              0);
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.port, 8080);
    EXPECT_EQ(t.count, 4000000000u);
    EXPECT_EQ(t.offset, 5);
    EXPECT_STREQ(t.name, "cam");
    EXPECT_STREQ(t.secret, "s3cret") << "an empty secret keeps the stored one";
    EXPECT_STREQ(t.addr, "");
    EXPECT_STREQ(t.clock, "7:05");
    EXPECT_STREQ(t.portText, "1883");
    EXPECT_STREQ(t.plain, "p");
    EXPECT_STREQ(t.shown, "fixed") << "a shown-only field is not taken";
    ASSERT_EQ(take(R"({"secret":"new"})", &t, nullptr), 0);
    EXPECT_STREQ(t.secret, "new");
}

TEST(SettingsFields, BadValuesAreRefusedWithTheirKey)
{
    struct Case {
        const char* request;
        const char* key;
    } cases[] = {
        {R"({"flag":2})", "flag"},          {R"({"flag":true})", "flag"},       {R"({"flag":"1"})", "flag"},
        {R"({"port":0})", "port"},          {R"({"port":1.5})", "port"},        {R"({"count":-1})", "count"},
        {R"({"count":4294967296})", "count"}, {R"({"offset":-6})", "offset"},  {R"({"name":"a;b"})", "name"},
        {R"({"name":"a#b"})", "name"},      {R"({"name":"12345678"})", "name"}, {R"({"name":"a"})", "name"},
        {R"({"name":7})", "name"},          {R"({"addr":"10.0.0"})", "addr"},   {R"({"addr":"1.2.3.4 "})", "addr"},
        {R"({"clock":"24:00"})", "clock"},  {R"({"clock":"7:5"})", "clock"},    {R"({"clock":"07:60"})", "clock"},
        {R"({"portText":"0"})", "portText"}, {R"({"portText":"65536"})", "portText"},
        {R"({"portText":"08"})", "portText"},
    };
    for (const Case& c : cases) {
        Toy t = stored_toy();
        std::string bad;
        EXPECT_EQ(take(c.request, &t, &bad), -1) << c.request;
        EXPECT_EQ(bad, c.key) << c.request;
    }
}

TEST(SettingsFields, TheRequestMustBeAnObject)
{
    const char* bad[] = {nullptr, "", "{", "[]", "1", "\"text\"", "{} x"};
    for (const char* text : bad) {
        cJSON* root = web_parse_object(text);
        EXPECT_EQ(root, nullptr) << (text ? text : "null");
        cJSON_Delete(root);
    }
    cJSON* ok = web_parse_object(" {\"a\":1} ");
    EXPECT_NE(ok, nullptr);
    cJSON_Delete(ok);
}

}  // namespace
