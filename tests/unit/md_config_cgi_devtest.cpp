/* Requests that wait on the MCU: the repeat and size rules of the queue, answers with the MCU's payload
 * (and none for a payload of the wrong length), the time-out answers, and nothing at all while the web
 * server does not run. Each request's socket pair is read here as the web server would read it. Runs inside
 * the device sandbox with the factory settings (the device status is read from and stored in the store). */
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "TF_Config.h"
#include "fun_ini.h"
#include "md_config.h"
#include "web_api.h"

namespace {

/* A request's socket pair: the worker end goes to the queue, the loop end stays here. */
struct Pair {
    int loop = -1;
    int worker = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            loop = fds[0];
            worker = fds[1];
        }
    }
    ~Pair()
    {
        if (loop >= 0) close(loop);
    }
    /* What arrived before the worker end closed; "(open)" while it is still open. */
    std::string answer()
    {
        std::string text;
        pollfd p{loop, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            char buf[4200];
            ssize_t n = recv(loop, buf, sizeof(buf), 0);
            if (n <= 0) return text;
            text.append(buf, (size_t)n);
        }
        return "(open)";
    }
};

int queued(void) { return av_dlist_count(&g_configInfo.cgiQueue); }

CgiQueueData* oldest(void) { return AV_DLIST_ENTRY(g_configInfo.cgiQueue.next, CgiQueueData, queue); }

void age_all(uint64_t ms)
{
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &g_configInfo.cgiQueue) AV_DLIST_ENTRY(pos, CgiQueueData, queue)->timeMs -= ms;
}

std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

class CgiQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(fun_ini_init(), 0); }
    void SetUp() override { g_configInfo.mgRunning = 1; }
    void TearDown() override
    {
        clear_cgi_queue();
        g_configInfo.mgRunning = 0;
    }
};

TEST_F(CgiQueue, ANewerRequestOfAKindReplacesTheWaitingOneAndTheQueueKeepsTwenty)
{
    Pair first, second;
    insert_cgi_queue(API_DEV_STATUS, first.worker, nullptr, 0);
    insert_cgi_queue(API_DEV_STATUS, second.worker, nullptr, 0);
    EXPECT_EQ(first.answer(), "") << "the replaced request's socket is closed without an answer";
    EXPECT_EQ(queued(), 1);

    Pair others[20];
    for (int i = 0; i < 20; i++) insert_cgi_queue(100 + i, others[i].worker, nullptr, 0);
    EXPECT_EQ(queued(), 20);
    EXPECT_EQ(second.answer(), "") << "the oldest is evicted by the 21st";
    EXPECT_EQ(others[0].answer(), "(open)");
    EXPECT_EQ(oldest()->req, 100);
}

TEST_F(CgiQueue, TheMcusAnswerCompletesTheOldestOfItsKind)
{
    Pair light, status;
    insert_cgi_queue(API_IR_VALUE, light.worker, nullptr, 0);
    insert_cgi_queue(API_DEV_STATUS, status.worker, nullptr, 0);

    ReqLightAdc adc{300};
    EXPECT_EQ(handle_one_cgi(API_IR_VALUE, &adc, sizeof(adc)), 0);
    EXPECT_EQ(light.answer(), with_nul("{\"sensorValue\":300}"));
    EXPECT_EQ(handle_one_cgi(API_IR_VALUE, &adc, sizeof(adc)), -1) << "no light request waits any more";

    ReqBattery battery{61, 4000, 2, 93, 1};
    EXPECT_EQ(handle_one_cgi(API_DEV_STATUS, &battery, sizeof(battery)), 0);
    std::string answer = status.answer();
    EXPECT_NE(answer.find("\"batteryLevel\":61,\"batteryHealth\":93,\"powerSupply\":1"), std::string::npos) << answer;
    StatusInfo stored;
    ASSERT_EQ(fun_ini_get_status(&stored), 0);
    EXPECT_EQ(stored.batteryLevel, 61);
    EXPECT_EQ(stored.batteryHealth, 93);
    EXPECT_EQ(queued(), 0);
}

struct WrongLength {
    int req;
    int len;
};

TEST_F(CgiQueue, APayloadOfTheWrongLengthAnswersNothingAndEndsTheWait)
{
    const WrongLength cases[] = {{API_IR_VALUE, 4}, {API_IR_VALUE, 0}, {API_DEV_STATUS, 8}, {API_DEV_STATUS, 12}};
    for (const WrongLength& k : cases) {
        Pair p;
        insert_cgi_queue(k.req, p.worker, nullptr, 0);
        uint8_t payload[16] = {1, 2, 3, 4};
        EXPECT_EQ(handle_one_cgi(k.req, payload, k.len), 0);
        EXPECT_EQ(p.answer(), "") << "req " << k.req << " len " << k.len;
    }
}

TEST_F(CgiQueue, ARequestThatWaitedASecondGetsItsTimeOutAnswer)
{
    Pair light, status, image;
    insert_cgi_queue(API_IR_VALUE, light.worker, nullptr, 0);
    insert_cgi_queue(API_DEV_STATUS, status.worker, nullptr, 0);
    insert_cgi_queue(API_SET_IMAGE, image.worker, nullptr, 0);
    age_all(CGI_TIMEOUT_MS - 100);
    check_cgi_timeout();
    EXPECT_EQ(queued(), 3) << "not before its time";
    EXPECT_EQ(light.answer(), "(open)");

    age_all(100);
    check_cgi_timeout();
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(light.answer(), with_nul("{\"sensorValue\":0}"));
    EXPECT_NE(status.answer().find("\"uptime\":\""), std::string::npos);
    EXPECT_EQ(image.answer(), "") << "image records have no time-out answer";
}

TEST_F(CgiQueue, NothingIsCompletedWhileTheWebServerDoesNotRun)
{
    Pair light;
    insert_cgi_queue(API_IR_VALUE, light.worker, nullptr, 0);
    g_configInfo.mgRunning = 0;
    ReqLightAdc adc{7};
    EXPECT_EQ(handle_one_cgi(API_IR_VALUE, &adc, sizeof(adc)), -1);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(light.answer(), "(open)");
}

TEST_F(CgiQueue, ARequestsOwnDataIsWhatItsAnswerUses)
{
    ImageInfo image;
    ASSERT_EQ(fun_ini_get_image(&image), 0);
    image.brightness = 17;
    insert_cgi_queue(API_SET_IMAGE, -1, &image, (int)sizeof(image));
    uint8_t confirmation[8] = {0};
    EXPECT_EQ(handle_one_cgi(API_SET_IMAGE, confirmation, sizeof(confirmation)), 0);
    ImageInfo stored;
    ASSERT_EQ(fun_ini_get_image(&stored), 0);
    EXPECT_EQ(stored.brightness, 17) << "the queued record is stored on the MCU's confirmation";
}

}  // namespace
