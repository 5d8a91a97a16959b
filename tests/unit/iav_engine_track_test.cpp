// Detection engine, tracking and alerts: the IoU tracker's confirmation, hold, loss and re-acquisition;
// display boxes; region overlap, entry and exit with direction, and line touches for a rectangle moving
// through the picture, a reversed line giving the same results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sstar_alarm_priv.h"

namespace {

// Feeds hand-made boxes to IOUTracker one frame at a time, then hands its tracks, or tracks built
// directly, to displayBox, roiAlert, roiAlertOrien and crossLineAlert. A tracker carries its
// active tracks and its next id from frame to frame, so the tests that use one make their own and
// ids start at 1. The alert functions answer twice, in the returned boxes and in the tracks passed
// to them, so a track list is copied where the same input is needed again. kNone is what flags and
// orien hold when no entry, exit or direction was determined.
const MI_U32 kNone = 0xFFFFFFFFu;

// The parameters end with pts and then cls, but TrackBBox takes cls before pts; the initialiser
// swaps them. Keep this in mind when adding a field, as both are plain numbers.
TrackBBox tb(float x, float y, float w, float h, float score = 0.9f, uint64_t pts = 0, int cls = 1)
{
    return TrackBBox{x, y, w, h, score, cls, pts};
}

// Wraps the detections as a batch of one frame. That differs from track_iou({}), which passes no
// frame at all.
std::vector<Track> step(IOUTracker& t, const std::vector<TrackBBox>& dets) { return t.track_iou({dets}); }

// Exact float comparison is right here because the expected boxes are copied by the tracker and
// not recomputed. The class is not compared.
bool same_box(const TrackBBox& a, const TrackBBox& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.score == b.score && a.pts == b.pts;
}

/* Tracker. */

TEST(IavIou, OverlapOfTouchingAndNestedBoxes)
{
    EXPECT_EQ(intersectionOverUnion(tb(0, 0, 10, 10), tb(10, 0, 10, 10)), 0.0f) << "touching";
    EXPECT_EQ(intersectionOverUnion(tb(0, 0, 10, 10), tb(11, 0, 10, 10)), 0.0f) << "apart";
    // The intersection is 10 x 3 = 30 and the union 100 + 30 - 30 = 100. The quotient must not
    // fall below 0.3f through rounding, or a box exactly at the limit would break its track.
    EXPECT_GE(intersectionOverUnion(tb(0, 0, 10, 10), tb(0, 0, 10, 3)), 0.3f) << "30/100 reaches 0.3 in float";
    EXPECT_EQ(intersectionOverUnion(tb(0, 0, 10, 10), tb(0, 0, 10, 5)), 0.5f);
    EXPECT_EQ(highestIOU(tb(0, 0, 10, 10), {}), -1);
    // An index comes back even when nothing overlaps, so a caller has to test the overlap of the
    // chosen box itself. Just an empty list gives -1.
    EXPECT_EQ(highestIOU(tb(0, 0, 10, 10), {tb(50, 50, 1, 1), tb(60, 60, 1, 1)}), 1) << "0 overlaps: the last";
    EXPECT_EQ(highestIOU(tb(0, 0, 10, 10), {tb(0, 0, 10, 5), tb(0, 5, 10, 5), tb(90, 0, 1, 1)}), 1)
        << "a tie goes to the later entry";
}

// An IoU of 1 is above the holding limit, so the track repeats its own box and ignores the new
// one. The score 0.5 and pts 1 of the first frame therefore stand in all three boxes, although
// later detections score 0.9.
TEST(IavTracker, StillObjectIsReportedOnTheThirdFrameWithItsFirstScore)
{
    IOUTracker t;
    EXPECT_TRUE(step(t, {tb(0, 0, 10, 10, 0.5f, 1)}).empty());
    EXPECT_TRUE(step(t, {tb(0, 0, 10, 10, 0.9f, 2)}).empty());
    std::vector<Track> r = step(t, {tb(0, 0, 10, 10, 0.9f, 3)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 1);
    ASSERT_EQ(r[0].boxes.size(), 3u);
    EXPECT_EQ(r[0].max_score, 0.5f) << "the held box keeps the first frame's score";
    for (const TrackBBox& b : r[0].boxes) EXPECT_TRUE(same_box(b, tb(0, 0, 10, 10, 0.5f, 1)));
}

// With a 10 x 10 first box, a detection of height h inside it has IoU h/10. Heights 3 and 5
// continue with the detection's box, 6 is above 0.5 and holds the old one, and 2 is below 0.3 and
// breaks the track.
TEST(IavTracker, OverlapDecidesBetweenContinueHoldAndBreak)
{
    struct {
        const char* what;
        TrackBBox det;
        bool continues;
        // Tells which box is stored second: the track's own (score 0.4) or the detection's (0.8).
        // It is read just for cases that continue.
        bool holds;
    } cases[] = {
        {"IoU 0.3 continues with its own box", tb(0, 0, 10, 3, 0.8f, 2), true, false},
        {"IoU 0.5 continues with its own box", tb(0, 0, 10, 5, 0.8f, 2), true, false},
        {"IoU 0.6 holds the track's box", tb(0, 0, 10, 6, 0.8f, 2), true, true},
        {"IoU 0.2 breaks", tb(0, 0, 10, 2, 0.8f, 2), false, false},
    };
    for (const auto& c : cases) {
        IOUTracker t;
        const TrackBBox first = tb(0, 0, 10, 10, 0.4f, 1);
        step(t, {first});
        step(t, {c.det});
        if (!c.continues) {
            // Still one track, not two: the old one ended in the same frame in which the detection
            // began its own.
            ASSERT_EQ(t.active.size(), 1u) << c.what;
            EXPECT_EQ(t.active[0].id, 2) << c.what << ": the detection starts a new track";
            continue;
        }
        ASSERT_EQ(t.active.size(), 1u) << c.what;
        const Track& track = t.active[0];
        EXPECT_EQ(track.id, 1) << c.what;
        ASSERT_EQ(track.boxes.size(), 2u) << c.what;
        EXPECT_TRUE(same_box(track.boxes[1], c.holds ? first : c.det)) << c.what;
        EXPECT_EQ(track.max_score, c.holds ? 0.4f : 0.8f) << c.what;
    }
}

// One missed frame is enough to end a track; there is no grace period. The track is still in that
// frame's result, so a caller sees it once more although it has left the active list.
TEST(IavTracker, MissInAFrameWithOtherDetectionsEndsTheTrackAndTheObjectReturnsUnderANewId)
{
    IOUTracker t;
    const TrackBBox obj = tb(0, 0, 10, 10), far = tb(200, 200, 10, 10);
    for (int i = 0; i < 3; i++) step(t, {obj});
    std::vector<Track> r = step(t, {far});
    ASSERT_EQ(r.size(), 1u) << "reported a last time";
    EXPECT_EQ(r[0].id, 1);
    EXPECT_EQ(r[0].boxes.size(), 3u) << "the copy taken before its oldest box went";
    ASSERT_EQ(t.active.size(), 1u);
    EXPECT_EQ(t.active[0].id, 2);
    // The far object is missing from this frame, so track 2 ends too, and the first object gets id
    // 3 although it stands where track 1 stood.
    step(t, {obj});
    ASSERT_EQ(t.active.size(), 1u);
    EXPECT_EQ(t.active[0].id, 3) << "ids are not reused";
}

// Erasing an entry moves the next one into its place. Tracks 1 and 2 both miss here, so a loop
// that stepped on after an erase would pass over track 2.
TEST(IavTracker, TwoAdjacentUnmatchedTracksBothEnd)
{
    IOUTracker t;
    const TrackBBox a = tb(0, 0, 10, 10), b = tb(100, 0, 10, 10), c = tb(200, 0, 10, 10);
    for (int i = 0; i < 3; i++) step(t, {a, b, c});
    std::vector<Track> r = step(t, {c});
    ASSERT_EQ(t.active.size(), 1u) << "the track after an erased one is looked at too";
    EXPECT_EQ(t.active[0].id, 3);
    ASSERT_EQ(r.size(), 3u) << "two last reports and the continuing track";
    EXPECT_EQ(r[0].id, 1);
    EXPECT_EQ(r[1].id, 2);
    EXPECT_EQ(r[2].id, 3);
}

TEST(IavTracker, NewTracksAreNotMatchedInTheFrameThatMadeThem)
{
    IOUTracker t;
    // The second box has IoU 0.6 with the first and would be taken as its continuation if tracks
    // made in this frame were already open to matching.
    step(t, {tb(0, 0, 10, 10, 0.9f), tb(0, 0, 10, 6, 0.8f)});
    ASSERT_EQ(t.active.size(), 2u);
    EXPECT_EQ(t.active[0].id, 1);
    EXPECT_EQ(t.active[1].id, 2);
}

// Tracks choose in list order and a detection is used up by the first taker. Track 2 then has
// nothing to match and ends, although it fitted better.
TEST(IavTracker, TheEarlierTrackTakesASharedDetection)
{
    IOUTracker t;
    step(t, {tb(0, 0, 10, 10), tb(4, 0, 10, 10)});
    // The overlap with track 1 is 6 x 10 = 60 of a union of 140. That is under the holding limit,
    // so the new box with score 0.7 is stored.
    step(t, {tb(4, 0, 10, 10, 0.7f)}); /* IoU 0.43 with track 1, 1 with track 2 */
    ASSERT_EQ(t.active.size(), 1u);
    EXPECT_EQ(t.active[0].id, 1);
    EXPECT_EQ(t.active[0].boxes.back().score, 0.7f);
}

TEST(IavTracker, AMovingObjectKeepsItsNewestTenBoxes)
{
    /* 40 px moving 16 px a frame: IoU 0.43, between continuing (0.3) and holding (0.5). */
    IOUTracker t;
    // The frame number serves as pts, which makes it visible which boxes were dropped: of 0 to 11,
    // the two oldest go and 2 to 11 remain.
    for (int f = 0; f < 12; f++) step(t, {tb(16.0f * f, 0, 40, 40, 0.9f, (uint64_t)f)});
    ASSERT_EQ(t.active.size(), 1u);
    const Track& track = t.active[0];
    EXPECT_EQ(track.id, 1);
    ASSERT_EQ(track.boxes.size(), 10u);
    for (int i = 0; i < 10; i++) EXPECT_EQ(track.boxes[(size_t)i].pts, (uint64_t)(i + 2)) << i;
}

// The limit of 0.2 is inclusive. A track at 0.19 gathers its three boxes like any other but is not
// returned.
TEST(IavTracker, ReportedOnlyFromAScoreOfOneFifth)
{
    for (float score : {0.19f, 0.2f}) {
        IOUTracker t;
        std::vector<Track> r;
        for (int i = 0; i < 3; i++) r = step(t, {tb(0, 0, 10, 10, score)});
        EXPECT_EQ(r.size(), score >= 0.2f ? 1u : 0u) << score;
    }
}

TEST(IavTracker, EmptyBatchReturnsTheConfirmedTracksAndChangesNothing)
{
    IOUTracker t;
    for (int i = 0; i < 3; i++) step(t, {tb(0, 0, 10, 10), tb(100, 0, 10, 10)});
    // The fourth frame gives the first two tracks a fourth box and starts a third track with a
    // single one, which is not yet enough to be reported.
    step(t, {tb(0, 0, 10, 10), tb(100, 0, 10, 10), tb(300, 0, 10, 10)});
    // No frame at all means no misses, so no track ends and no box is added or dropped. The
    // confirmed tracks are simply returned again.
    std::vector<Track> r = t.track_iou({});
    ASSERT_EQ(r.size(), 2u) << "the new, unconfirmed track is not reported";
    EXPECT_EQ(t.active.size(), 3u);
    EXPECT_EQ(t.active[0].boxes.size(), 4u);
    EXPECT_EQ(t.next_id, 4);
}

TEST(IavTracker, TracksOfABatchRememberTheirFirstFrame)
{
    IOUTracker t;
    // The second object appears in the second frame of the batch, so its track starts at index 1,
    // while the first object's track starts at 0 and runs on.
    t.track_iou({{tb(0, 0, 10, 10)}, {tb(0, 0, 10, 10), tb(100, 0, 10, 10)}});
    ASSERT_EQ(t.active.size(), 2u);
    EXPECT_EQ(t.active[0].start_frame, 0);
    EXPECT_EQ(t.active[1].start_frame, 1);
}

/* Display boxes. */

TEST(IavAlerts, DisplayBoxesScaleWholeModelPixels)
{
    // The factors are 1920/640 = 3 across and 1080/352, about 3.07, down. Fractions are cut off: y
    // = 50 gives 153.4 and becomes 153, and a width of 40.7 counts as 40 and becomes 120.
    const AlertGeometry g = {640, 352, 1920, 1080};
    struct {
        const char* what;
        TrackBBox t;
        MI_U32 x, y, width, height;
    } cases[] = {
        {"the documented box", tb(100, 50, 40.7f, 80.2f), 300, 153, 120, 245},
        {"left of the picture: x from 0", tb(-5.5f, 10, 10, 10), 0, 30, 12, 30},
        {"past the right edge: to W - 1", tb(630, 10, 20, 10), 1890, 30, 27, 30},
        {"ending on the right edge: stays W", tb(620, 10, 20, 10), 1860, 30, 60, 30},
        {"past the bottom: to H - 1", tb(0, 340, 10, 20), 0, 1043, 30, 33},
    };
    for (const auto& c : cases) {
        Box_t b = displayBox(c.t, g);
        EXPECT_EQ(b.x, c.x) << c.what;
        EXPECT_EQ(b.y, c.y) << c.what;
        EXPECT_EQ(b.width, c.width) << c.what;
        EXPECT_EQ(b.height, c.height) << c.what;
        EXPECT_EQ(b.cls, 1u) << c.what;
    }
}

/* Region alerts. Geometry 1:1 so that display and model pixels are the same. */

const AlertGeometry kSame = {640, 352, 640, 352};

Box_t region(MI_U32 x, MI_U32 y, MI_U32 w, MI_U32 h)
{
    Box_t r{};
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

// Sets just the boxes, oldest first, which bypasses the tracker and its wait of three frames.
Track track_of(std::vector<TrackBBox> boxes)
{
    Track t;
    t.boxes = std::move(boxes);
    return t;
}

/* A track of ten boxes from (x0, y0) to (x1, y1): the earlier box is the second, the newest the last. */
Track moving(float x0, float y0, float x1, float y1, float size = 20)
{
    std::vector<TrackBBox> boxes;
    // Lies far outside the regions used here, so a direction or entry measured from it would
    // differ from one measured from the second box.
    boxes.push_back(tb(-1000, -1000, size, size)); /* the oldest: never looked at */
    // Nine boxes at steps of one eighth: i = 0 gives the start and i = 8 the end exactly. The box
    // eight before the newest is therefore the start.
    for (int i = 0; i < 9; i++)
        boxes.push_back(tb(x0 + (x1 - x0) * (float)i / 8, y0 + (y1 - y0) * (float)i / 8, size, size));
    return track_of(boxes);
}

TEST(IavAlerts, RegionOverlapCountsTouchingAndAnyRegion)
{
    // The first box ends at 80 + 20 = 100, where the second region begins, and touching counts.
    // The second box ends at 99.
    std::vector<Track> tracks = {track_of({tb(80, 0, 20, 20)}), track_of({tb(79, 0, 20, 20)}),
                                 track_of({tb(300, 300, 20, 20)})};
    // Set beforehand so that the 0 expected below shows the call writing this field.
    tracks[0].prev_inside = 1;
    std::vector<Box_t> r = roiAlert(kSame, tracks, {region(0, 200, 10, 10), region(100, 0, 50, 50)});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].alert, 1u) << "right edge on the second region's left edge";
    EXPECT_EQ(r[1].alert, 0u) << "one pixel short";
    EXPECT_EQ(r[2].alert, 0u);
    EXPECT_EQ(tracks[0].inside, 1);
    EXPECT_EQ(tracks[0].alert, 1);
    EXPECT_EQ(tracks[0].prev_inside, 0);
    EXPECT_EQ(tracks[1].inside, 0);
    for (const Box_t& b : r) {
        EXPECT_EQ(b.flags, kNone) << "not evaluated";
        EXPECT_EQ(b.orien, kNone);
    }
}

// Two boxes are compared with the region, the newest and the one eight before it, or the oldest if
// there are fewer. Outside then inside is an entry, inside then outside an exit, and two equal
// states leave flags and orien at kNone.
TEST(IavAlerts, RegionEntryExitAndDirection)
{
    const Box_t reg = region(200, 200, 100, 100);
    struct {
        const char* what;
        Track track;
        // alert tells whether the newest box touches the region; flags is 1 for an entry and 0 for
        // an exit. orien is 0 for right, 1 for down, 2 for left and 3 for up; the diagonals tested
        // are right-down as 0, left-down as 1 and left-up as 2.
        MI_U32 alert, flags, orien;
    } cases[] = {
        {"entered moving right and down", moving(100, 150, 190, 190), 1, 1, 0},
        {"entered moving right", moving(100, 220, 190, 220), 1, 1, 0},
        {"entered moving down", moving(220, 100, 220, 190), 1, 1, 1},
        {"entered moving left and down", moving(400, 100, 290, 190), 1, 1, 1},
        {"entered moving left", moving(400, 220, 290, 220), 1, 1, 2},
        {"entered moving left and up", moving(400, 400, 290, 290), 1, 1, 2},
        {"entered moving up", moving(220, 400, 220, 290), 1, 1, 3},
        {"left moving right", moving(250, 250, 310, 250), 0, 0, 0},
        {"stayed inside", moving(210, 210, 250, 250), 1, kNone, kNone},
        {"stayed outside", moving(0, 0, 100, 100), 0, kNone, kNone},
        {"one box: stayed, no direction", track_of({tb(250, 250, 20, 20)}), 1, kNone, kNone},
        {"three boxes: measured from the oldest", track_of({tb(150, 250, 20, 20), tb(170, 250, 20, 20),
                                                           tb(190, 250, 20, 20)}), 1, 1, 0},
    };
    for (auto& c : cases) {
        std::vector<Track> tracks = {c.track};
        // The last argument is copied into the pts of the returned box.
        std::vector<Box_t> r = roiAlertOrien(kSame, tracks, {reg}, 777);
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].alert, c.alert) << c.what;
        EXPECT_EQ(r[0].flags, c.flags) << c.what;
        EXPECT_EQ(r[0].orien, c.orien) << c.what;
        EXPECT_EQ(r[0].pts, 777u) << c.what;
        EXPECT_EQ(tracks[0].alert, (int)c.alert) << c.what;
    }
}

// Unlike roiAlert, where any touched region raises the alert, roiAlertOrien writes its result anew
// for each region. With several regions their order therefore matters.
TEST(IavAlerts, TheLastRegionDecides)
{
    std::vector<Track> tracks = {moving(100, 220, 190, 220)};
    std::vector<Box_t> r = roiAlertOrien(kSame, tracks, {region(200, 200, 100, 100), region(500, 0, 10, 10)}, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].alert, 0u) << "entering the first region is overwritten by staying outside the second";
    EXPECT_EQ(r[0].flags, kNone);
}

/* A 40 px rectangle moving right 16 px a frame (IoU 0.43 from frame to frame) through the tracker. */
std::vector<std::vector<Track>> moving_rectangle(int frames, bool down = false)
{
    IOUTracker t;
    std::vector<std::vector<Track>> out;
    for (int f = 0; f < frames; f++) {
        float p = 16.0f * (float)f;
        // Stores the reported tracks and not the detections, so the entries for frames 0 and 1 are
        // empty. With down set, x stays at 100 and y moves instead.
        out.push_back(step(t, {down ? tb(100, p, 40, 40, 0.9f, (uint64_t)f) : tb(p, 100, 40, 40, 0.9f, (uint64_t)f)}));
    }
    return out;
}

// In frame f the box spans 16f to 16f + 40. It reaches 200 in frame 10 (160 + 40), still touches
// at 288 in frame 18 and is past 300 at 304 in frame 19.
TEST(IavAlerts, AMovingRectangleEntersAndLeavesARegion)
{
    /* Region 200..300: the newest box touches it from frame 10 to 18; the box eight frames earlier from 18. */
    std::vector<std::vector<Track>> frames = moving_rectangle(20);
    for (int f = 0; f < 20; f++) {
        std::vector<Box_t> r = roiAlertOrien(kSame, frames[(size_t)f], {region(200, 0, 100, 352)}, (uint64_t)f);
        if (f < 2) {
            EXPECT_TRUE(r.empty()) << "frame " << f << ": not confirmed yet";
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << "frame " << f;
        MI_U32 alert = 0, flags = kNone, orien = kNone;
        if (f >= 10 && f <= 17) alert = 1, flags = 1, orien = 0; /* entered moving right */
        // The box eight frames earlier is that of frame 10, which already touched the region, so
        // the entry reported since then turns into a stay.
        if (f == 18) alert = 1;                                   /* stayed inside */
        if (f == 19) flags = 0, orien = 0;                        /* left moving right */
        EXPECT_EQ(r[0].alert, alert) << "frame " << f;
        EXPECT_EQ(r[0].flags, flags) << "frame " << f;
        EXPECT_EQ(r[0].orien, orien) << "frame " << f;
        EXPECT_EQ(r[0].x, (MI_U32)(16 * f)) << "frame " << f;
    }
}

Line_t line(MI_U32 x1, MI_U32 y1, MI_U32 x2, MI_U32 y2) { return Line_t{x1, y1, x2, y2}; }
// The same segment with its ends exchanged, to check that the results do not depend on the way a
// line was drawn.
Line_t reversed(const Line_t& l) { return Line_t{l.x2, l.y2, l.x1, l.y1}; }

// Expected frames follow from where the box lies. For the vertical line at 250, frame 13 ends at
// 248, frames 14 and 15 span 224..264 and 240..280, and frame 16 starts at 256. The slanted line
// runs from about x = 228 to 240 at the height of the box, which frames 12 to 14 cover.
TEST(IavAlerts, AMovingRectangleTouchesLinesTheSameWayEitherWayDrawn)
{
    struct {
        const char* what;
        Line_t l;
        bool down;
        std::vector<int> alertFrames;
        MI_U32 orien;
    } cases[] = {
        {"vertical, moving right", line(250, 0, 250, 352), false, {14, 15}, 0},
        {"horizontal, moving down", line(0, 250, 640, 250), true, {14, 15}, 1},
        {"anti-diagonal, moving right", line(0, 352, 352, 0), false, {11, 12, 13, 14, 15}, 0},
        {"slanted, moving right", line(200, 0, 300, 352), false, {12, 13, 14}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<Track>> frames = moving_rectangle(20, c.down);
        std::vector<int> seen;
        for (int f = 0; f < 20; f++) {
            // Two copies, because crossLineAlert writes into its tracks and the second call must
            // start from the same state as the first.
            std::vector<Track> a = frames[(size_t)f], b = frames[(size_t)f];
            std::vector<Box_t> ra = crossLineAlert(kSame, a, {c.l}), rb = crossLineAlert(kSame, b, {reversed(c.l)});
            ASSERT_EQ(ra.size(), rb.size()) << c.what << " frame " << f;
            for (size_t i = 0; i < ra.size(); i++) {
                EXPECT_EQ(ra[i].alert, rb[i].alert) << c.what << " reversed, frame " << f;
                EXPECT_EQ(ra[i].orien, rb[i].orien) << c.what << " reversed, frame " << f;
                // Lines have no inside, so there is neither entry nor exit and the direction
                // stands in orien alone.
                EXPECT_EQ(ra[i].flags, kNone) << c.what;
                if (ra[i].alert) {
                    seen.push_back(f);
                    EXPECT_EQ(ra[i].orien, c.orien) << c.what << " frame " << f;
                } else {
                    EXPECT_EQ(ra[i].orien, kNone) << c.what << " frame " << f;
                }
            }
        }
        EXPECT_EQ(seen, c.alertFrames) << c.what;
    }
}

TEST(IavAlerts, LineCases)
{
    const AlertGeometry g = {1920, 1080, 1920, 1080};
    struct {
        const char* what;
        Track track;
        Line_t l;
        // For lines orien has two values: 0 for moving right or up, 1 for moving left or down.
        // This differs from the four codes of the regions. Without an alert it stays kNone.
        MI_U32 alert, orien;
    } cases[] = {
        {"vertical line at 500, box 480..520 moving left", track_of({tb(600, 100, 40, 40), tb(480, 100, 40, 40)}),
         line(500, 0, 500, 1000), 1, 1},
        {"vertical line, box beyond its end", track_of({tb(600, 1100, 40, 40), tb(480, 1010, 40, 40)}),
         line(500, 0, 500, 1000), 0, kNone},
        {"horizontal line, moving up", track_of({tb(100, 600, 40, 40), tb(100, 480, 40, 40)}),
         line(0, 500, 1000, 500), 1, 0},
        {"a point: the horizontal test stands (no vertical motion: no direction)",
         track_of({tb(400, 480, 40, 40), tb(480, 480, 40, 40)}), line(500, 500, 500, 500), 1, kNone},
        {"slanted through two opposite corners: not crossed", track_of({tb(100, 100, 100, 100)}),
         line(50, 50, 250, 250), 0, kNone},
        {"slanted through the middle, moving left", track_of({tb(300, 100, 100, 100), tb(100, 100, 100, 100)}),
         line(100, 150, 200, 100), 1, 1},
        {"three boxes: measured from the oldest",
         track_of({tb(300, 100, 40, 40), tb(0, 0, 1, 1), tb(480, 100, 40, 40)}), line(500, 0, 500, 1000), 1, 0},
        {"nine boxes: measured from the box eight frames back",
         track_of({tb(300, 100, 40, 40), tb(0, 0, 1, 1), tb(0, 0, 1, 1), tb(0, 0, 1, 1), tb(0, 0, 1, 1),
                   tb(0, 0, 1, 1), tb(0, 0, 1, 1), tb(0, 0, 1, 1), tb(480, 100, 40, 40)}),
         line(500, 0, 500, 1000), 1, 0},
    };
    // Taken by reference but copied into a new list, so the call marks the copy and the table
    // keeps its tracks.
    for (auto& c : cases) {
        std::vector<Track> tracks = {c.track};
        std::vector<Box_t> r = crossLineAlert(g, tracks, {c.l});
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].alert, c.alert) << c.what;
        EXPECT_EQ(r[0].orien, c.orien) << c.what;
        EXPECT_EQ(tracks[0].alert, (int)c.alert) << c.what;
    }
}

// One result comes back per pair of track and line, not one per track as with regions. The track
// is the outer loop: both lines for the first track, then both for the second.
TEST(IavAlerts, EveryTrackMeetsEveryLineInOrder)
{
    const AlertGeometry g = {1920, 1080, 1920, 1080};
    std::vector<Track> tracks = {track_of({tb(480, 100, 40, 40)}), track_of({tb(900, 100, 40, 40)})};
    std::vector<Box_t> r = crossLineAlert(g, tracks, {line(500, 0, 500, 1000), line(920, 0, 920, 1000)});
    ASSERT_EQ(r.size(), 4u);
    // Expected x and alert. The box 480..520 meets the line at 500 but not the one at 920; for the
    // box 900..940 it is the other way round.
    const MI_U32 want[4][2] = {{480, 1}, {480, 0}, {900, 0}, {900, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r[(size_t)i].x, want[i][0]) << i;
        EXPECT_EQ(r[(size_t)i].alert, want[i][1]) << i;
    }
}

}  // namespace
