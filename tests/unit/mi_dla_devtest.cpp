// The host detector: which objects it reports, in which region, with which time, on which thread, and its
// injected behaviours. Runs in the device sandbox (its settings live in the host pipeline).
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dla_sim.h"
#include "mi_sim.h"

namespace {

// One callback as it arrived; the thread id tells a report made inside dla_detect from one made
// later by the detector's own thread.
struct Report {
    int roi;
    std::string name;
    unsigned long long pts;
    std::thread::id thread;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Report> g_reports;

// May run on the detector's thread, so the list is guarded by g_lock. The name is copied into a
// std::string and does not depend on the caller's buffer after the return.
void on_report(int roi, char* name, unsigned long long pts)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_reports.push_back({roi, name, pts, std::this_thread::get_id()});
    g_changed.notify_all();
}

std::vector<Report> reports()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_reports;
}

// Waits until the list holds at least n reports, counting those from earlier detections that were
// not cleared. Reports already there satisfy it at once; false means the time ran out.
bool wait_reports(size_t n, int ms)
{
    std::unique_lock<std::mutex> g(g_lock);
    return g_changed.wait_for(g, std::chrono::milliseconds(ms), [n] { return g_reports.size() >= n; });
}

struct Obj {
    const char* name;
    float cx, cy, conf;
};

// Builds a detection picture: the header with the objects, then 64 * 32 zero bytes. The detector
// takes its objects from the header, so no image content is needed. The list must fit
// head.objects, as the count is not checked here.
std::vector<uint8_t> picture(std::initializer_list<Obj> objects, unsigned long long pts)
{
    std::vector<uint8_t> buf(sizeof(MiSimDivpHeader) + 64 * 32, 0);
    MiSimDivpHeader head;
    memset(&head, 0, sizeof head);
    memcpy(head.magic, "SIMD", 4);
    head.pts = pts;
    for (const Obj& o : objects) {
        MiSimObject& m = head.objects[head.count++];
        snprintf(m.name, sizeof m.name, "%s", o.name);
        m.cx = o.cx;
        m.cy = o.cy;
        m.w = m.h = 0.1f;
        m.conf = o.conf;
    }
    memcpy(buf.data(), &head, sizeof head);
    return buf;
}

// The corners are passed clockwise from the left top, as fractions of the picture's width and
// height.
RoiInfo quad(int id, bool used, Point lt, Point rt, Point rb, Point lb)
{
    RoiInfo r;
    memset(&r, 0, sizeof r);
    r.id = id;
    r.isUsed = used;
    r.quadRect.left_top = lt;
    r.quadRect.right_top = rt;
    r.quadRect.right_bottom = rb;
    r.quadRect.left_bottom = lb;
    return r;
}

// A refused command is reported with its reply, but the ASSERT only leaves this helper; the
// calling test goes on.
void set(const char* line)
{
    char reply[64];
    ASSERT_EQ(mi_sim_command(line, reply, sizeof reply), 0) << line << ": " << reply;
}

class Detector : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        dla_init(on_report, 0.5f);
        /* Region 0: the left half; region 1: a slanted quad on the right, not in use unless a case says. */
        roi[0] = quad(0, true, {0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1});
        roi[1] = quad(1, false, {0.6f, 0.2f}, {0.9f, 0.1f}, {1.0f, 0.9f}, {0.7f, 0.8f});
        dla_roi_config(roi);
    }
    void TearDown() override { dla_uninit(); }
    RoiInfo roi[2];
};

TEST_F(Detector, ReportsObjectsAboveTheThresholdInTheirRegionWithThePicturesTime)
{
    // The threshold from SetUp is 0.5: car and person at 0.9 pass, the dog at 0.4 does not. The
    // person stands inside quad 1, so the -1 below comes from isUsed alone.
    auto pic = picture({{"car", 0.25f, 0.5f, 0.9f}, {"person", 0.8f, 0.5f, 0.9f}, {"dog", 0.25f, 0.5f, 0.4f}}, 777);
    ASSERT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 777), 0);
    std::vector<Report> r = reports();
    ASSERT_EQ(r.size(), 2u) << "the dog is below the threshold";
    EXPECT_EQ(r[0].name, "car");
    EXPECT_EQ(r[0].roi, 0);
    EXPECT_EQ(r[0].pts, 777u);
    EXPECT_EQ(r[0].thread, std::this_thread::get_id()) << "without a delay the report comes inside dla_detect";
    EXPECT_EQ(r[1].name, "person");
    EXPECT_EQ(r[1].roi, -1) << "region 1 is not in use";

    DlaSimState st;
    dla_sim_get_state(&st);
    EXPECT_FLOAT_EQ(st.threshold, 0.5f);
    EXPECT_EQ(st.detectCount, 1u);
    EXPECT_EQ(st.lastPts, 777u);
    EXPECT_FLOAT_EQ(st.roi[1].quadRect.right_top.x, 0.9f);
}

TEST_F(Detector, RegionIsTheQuadNotItsBoundingBox)
{
    // The quad's bounding box runs from (0.6, 0.1) to (1.0, 0.9). Points two and three lie in that
    // box but outside the quad: at y = 0.15 the right edge is at x = 0.906, left of 0.95. The last
    // point lies in region 0, which is now switched off.
    roi[0].isUsed = false;
    roi[1].isUsed = true;
    dla_roi_config(roi);
    const struct {
        float x, y;
        int roi;
    } cases[] = {{0.8f, 0.5f, 1}, {0.62f, 0.85f, -1}, {0.95f, 0.15f, -1}, {0.1f, 0.5f, -1}};
    for (const auto& c : cases) {
        // Each round expects exactly one report, so the one from the round before has to go first.
        g_reports.clear();
        auto pic = picture({{"car", c.x, c.y, 0.9f}}, 1);
        ASSERT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 1), 0);
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].roi, c.roi) << c.x << "," << c.y;
    }
}

TEST_F(Detector, DelayedReportsComeLaterOnTheDetectorsThreadAndNoneAfterUninit)
{
    set("set dla.delay_ms 200");
    auto pic = picture({{"car", 0.25f, 0.5f, 0.9f}}, 42);
    ASSERT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 42), 0);
    EXPECT_TRUE(reports().empty()) << "not inside dla_detect";
    ASSERT_TRUE(wait_reports(1, 5000));
    EXPECT_EQ(reports()[0].pts, 42u);
    EXPECT_NE(reports()[0].thread, std::this_thread::get_id());

    set("set dla.delay_ms 400");
    // The first report is still in the list, so the wait below asks for a second one. Its 800 ms
    // are twice the delay: a report that was merely late would still be seen.
    ASSERT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 43), 0);
    dla_uninit();
    EXPECT_FALSE(wait_reports(2, 800)) << "a pending report is dropped at uninit";
    EXPECT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 44), -1) << "no detection after uninit";
    // Leaves the detector initialised again, so that TearDown's dla_uninit has its usual
    // counterpart.
    dla_init(on_report, 0.5f);
}

TEST_F(Detector, InjectedFailureForcedRegionAndLongName)
{
    // The car stands in region 0, so a reported -1 further down can only come from the forced
    // region.
    auto pic = picture({{"car", 0.25f, 0.5f, 0.9f}}, 5);
    set("set dla.fail 1");
    EXPECT_NE(dla_detect(pic.data(), (unsigned)pic.size(), 5), 0);
    EXPECT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 5), 0) << "one failure only";
    set("set dla.roi -1");
    set("set dla.long_name 1");
    // The detection that succeeded after the injected failure has left a report, which would spoil
    // the count of one.
    g_reports.clear();
    ASSERT_EQ(dla_detect(pic.data(), (unsigned)pic.size(), 6), 0);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].roi, -1);
    EXPECT_EQ(reports()[0].name.size(), 40u);
    EXPECT_EQ(reports()[0].name.substr(0, 3), "car");
}

TEST_F(Detector, RefusesWhatIsNoDetectionPicture)
{
    auto pic = picture({{"car", 0.25f, 0.5f, 0.9f}}, 5);
    EXPECT_NE(dla_detect(nullptr, 100, 5), 0);
    EXPECT_NE(dla_detect(pic.data(), 16, 5), 0) << "shorter than its header";
    // Only the first magic byte changes; size and objects stay valid, so the refusal is due to the
    // magic.
    pic[0] = 'X';
    EXPECT_NE(dla_detect(pic.data(), (unsigned)pic.size(), 5), 0) << "wrong magic";
    EXPECT_TRUE(reports().empty());
}

}  // namespace
