/* The web idle timer: counting, expiry, the pauses of configuration mode, and what counts as activity. The
 * settings, the Type-C state and the download status come from fake neighbours. */
#include "web_api_fake.h"
#include "web_api_idle.h"

namespace {

// Drives the web idle counter by hand, one update call for each second, and checks when it
// expires, pauses and starts again. The counter and the work mode outlive a test, so the fixture
// takes the timer down and returns to mode 0 on both sides of each one. The limit is taken over
// when the timer is set up or the settings are reloaded, while the Type-C and download states act
// as soon as they change.
const int kDownloadRunning = 2;

class WebIdle : public WebApiTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it installs the fake source. The timer is left down,
        // so each test sets it up itself.
        WebApiTest::SetUp();
        web_deinit_idle_timeout();
        web_set_work_mode(0);
    }
    void TearDown() override
    {
        web_deinit_idle_timeout();
        web_set_work_mode(0);
        WebApiTest::TearDown();
    }
    static void count(int seconds)
    {
        // No real time passes: one update stands for one idle second.
        for (int i = 0; i < seconds; i++) web_update_idle_timeout();
    }
};

TEST_F(WebIdle, ExpiresAfterTheTimeoutHasPassedWhole)
{
    web_init_idle_timeout();
    count(300);
    EXPECT_EQ(web_get_idle_timeout(), 300u);
    EXPECT_EQ(web_check_idle_timeout(), 0) << "300 idle seconds of 300 are not yet too many";
    count(1);
    EXPECT_EQ(web_check_idle_timeout(), 1);
    count(5);
    EXPECT_EQ(web_check_idle_timeout(), 1) << "stays expired until cleared";
    web_clear_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 0);
}

TEST_F(WebIdle, ActivityStartsTheCountAgain)
{
    web_init_idle_timeout();
    count(299);
    web_clear_idle_timeout();
    EXPECT_EQ(web_get_idle_timeout(), 0u);
    count(300);
    EXPECT_EQ(web_check_idle_timeout(), 0);
    count(1);
    EXPECT_EQ(web_check_idle_timeout(), 1);
}

TEST_F(WebIdle, TimerNotSetUpChecksAsExpired)
{
    // Without a set-up the check answers 1, so code that acts on expiry has to set the timer up
    // first.
    EXPECT_EQ(web_check_idle_timeout(), 1);
    web_clear_idle_timeout();
    count(3);
    EXPECT_EQ(web_get_idle_timeout(), 0u) << "nothing counts before the set-up";
    web_init_idle_timeout();
    count(3);
    web_init_idle_timeout();
    EXPECT_EQ(web_get_idle_timeout(), 3u) << "a second set-up changes nothing";
    web_deinit_idle_timeout();
    EXPECT_EQ(web_get_idle_timeout(), 0u);
    EXPECT_EQ(web_check_idle_timeout(), 1);
}

TEST_F(WebIdle, ConfigurationModePausesForTypeCAndDownloads)
{
    struct Case {
        uint8_t configMode;
        int typeC;
        int download;
        bool paused;
        const char* why;
    };
    const Case cases[] = {
        {1, 0, 0, false, "configuration mode, nothing pending"},
        {1, 1, 0, true, "Type-C disables the time-out"},
        {1, 0, kDownloadRunning, true, "a download runs"},
        {1, 0, 1, false, "a finished download"},
        {0, 1, kDownloadRunning, false, "outside configuration mode never paused"},
    };
    for (const Case& c : cases) {
        // A second set-up alone would keep the old count, so the timer is taken down to start each
        // case from zero.
        web_deinit_idle_timeout();
        FakeNeighbours::timeoutDisabled = 0;
        FakeNeighbours::downloadStatus = 0;
        web_set_work_mode(c.configMode);
        web_init_idle_timeout();
        // The count passes 300 before the states change. Ten more updates then give 301 and no
        // expiry if paused, or 311 and expiry if not.
        count(301);
        FakeNeighbours::timeoutDisabled = c.typeC;
        FakeNeighbours::downloadStatus = c.download;
        count(10);
        EXPECT_EQ(web_get_idle_timeout(), c.paused ? 301u : 311u) << c.why;
        EXPECT_EQ(web_check_idle_timeout(), c.paused ? 0 : 1) << c.why;
    }
}

TEST_F(WebIdle, TimeoutIsReloadedFromTheSettings)
{
    web_init_idle_timeout();
    // A changed setting has no effect until web_set_idle_timeout() is called, so 301 is still
    // compared with 300 here.
    FakeNeighbours::webTimeout = 600;
    count(301);
    EXPECT_EQ(web_check_idle_timeout(), 1);
    web_set_idle_timeout();
    EXPECT_EQ(web_check_idle_timeout(), 0) << "now compared with 600";
    // 301 + 300 = 601 idle seconds, one more than the new limit of 600.
    count(300);
    EXPECT_EQ(web_check_idle_timeout(), 1);
    web_print_idle_timeout();

    /* A time-out below one second would power the camera off at once: the default holds instead. */
    for (int bad : {0, -5}) {
        FakeNeighbours::webTimeout = bad;
        web_set_idle_timeout();
        // Reloading the limit keeps the count, and the one left from above would already exceed
        // 300.
        web_clear_idle_timeout();
        count(300);
        EXPECT_EQ(web_check_idle_timeout(), 0) << bad;
        count(1);
        EXPECT_EQ(web_check_idle_timeout(), 1) << bad;
    }
}

TEST_F(WebIdle, ActivityRuleOfBothChannels)
{
    struct Case {
        WEB_TRANSPORT_E transport;
        int result;
        int activity;
    };
    const Case cases[] = {
        {WEB_TRANSPORT_HTTP, API_SUCCESS, 1},          {WEB_TRANSPORT_HTTP, API_UNAUTHORIZED, 1},
        {WEB_TRANSPORT_HTTP, API_DEV_STATUS, 1},       {WEB_TRANSPORT_HTTP, API_FAILURE, 1},
        {WEB_TRANSPORT_HTTP, API_WEB_ROOT, 0},         {WEB_TRANSPORT_HTTP, API_SUCC_WITHOUT_COUNT, 0},
        {WEB_TRANSPORT_HTTP, API_FAIL_WITHOUT_COUNT, 0}, {WEB_TRANSPORT_MQTT, API_SUCCESS, 1},
        {WEB_TRANSPORT_MQTT, API_FAILURE, 1},          {WEB_TRANSPORT_MQTT, API_SUCC_WITHOUT_COUNT, 1},
        {WEB_TRANSPORT_MQTT, API_FILTER, 0},
    };
    web_init_idle_timeout();
    for (const Case& c : cases) {
        EXPECT_EQ(web_api_is_activity(c.transport, c.result), c.activity) << c.transport << " " << c.result;
        web_clear_idle_timeout();
        // Starting from 5 makes both outcomes visible: activity brings the count to 0, anything
        // else leaves 5.
        count(5);
        web_api_note_activity(c.transport, c.result);
        EXPECT_EQ(web_get_idle_timeout(), c.activity ? 0u : 5u) << c.transport << " " << c.result;
    }
}

}  // namespace
