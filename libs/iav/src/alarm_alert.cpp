/* Detection engine: tracks to result boxes in display pixels, with region overlap, region entry and exit
 * with direction, or line touches with direction. The earlier box of a track (eight frames back) is its
 * oldest one while it holds fewer boxes. Lines are computed in signed 64-bit and double precision, so a
 * line gives the same result drawn either way. Results not evaluated carry 0xFFFFFFFF in flags and orien. */
#include <math.h>

#include <algorithm>

#include "sstar_alarm_priv.h"

namespace {

/* Boxes back from the newest to the one the direction is measured against. */
const size_t kHistoryStep = 8;
// Below the 64-bit limit of about 9.2e18, so the cast in trunc_i64 stays defined and two clamped
// values can still be added without overflow.
const double kTruncLimit = 1e18;

// Signed 64-bit, because the sum of an unsigned 32-bit position and size may not fit in 32 bits.
struct Edges {
    int64_t left, top, right, bottom;
};

// Drops the fraction towards zero: 150.6 gives 150 and -0.7 gives 0. Casting a NaN or an
// out-of-range double is undefined in C++, so both are caught before the cast.
int64_t trunc_i64(double v)
{
    // Only a NaN differs from itself.
    if (!(v == v)) return 0;
    if (v > kTruncLimit) return (int64_t)kTruncLimit;
    if (v < -kTruncLimit) return -(int64_t)kTruncLimit;
    return (int64_t)v;
}

Edges edges_of(const Box_t& b)
{
    return Edges{(int64_t)b.x, (int64_t)b.y, (int64_t)b.x + b.width, (int64_t)b.y + b.height};
}

/* Touching counts. */
bool overlaps(const Box_t& a, const Box_t& region)
{
    Edges b = edges_of(a), r = edges_of(region);
    return b.bottom >= r.top && b.top <= r.bottom && b.right >= r.left && b.left <= r.right;
}

/* The display box of a track's box i, with the frame's timestamp. */
Box_t history_box(const Track& t, size_t i, const AlertGeometry& g, uint64_t pts)
{
    Box_t b = displayBox(t.boxes[i], g);
    b.pts = pts;
    return b;
}

/* The box kHistoryStep boxes before the newest, or the oldest while the track is shorter. */
size_t earlier_index(const Track& t)
{
    size_t n = t.boxes.size();
    // With 10 boxes the answer is index 1; with 9 or fewer it is index 0, so the subtraction
    // cannot wrap below zero.
    return n > kHistoryStep ? n - 1 - kHistoryStep : 0;
}

// Codes: 0 right, 1 down, 2 left, 3 up. The order of the tests settles diagonals: right wins over
// down, and down wins over left, so a move of (-30, 2) gives 1.
MI_U32 region_direction(int64_t dx, int64_t dy)
{
    if (dx > 0) return 0;
    if (dy > 0) return 1;
    if (dx < 0) return 2;
    if (dy < 0) return 3;
    return ALARM_NONE;
}

struct LineResult {
    MI_U32 alert;
    MI_U32 orien;
};

// The alert depends on the newest box alone, its sides included; dx only picks the direction. A
// box that touches the line without sideways movement still alerts, with ALARM_NONE as direction.
LineResult vertical_touch(const Edges& n, int64_t mx, int64_t minY, int64_t maxY, int64_t dx)
{
    if (!(n.top <= maxY && n.bottom >= minY && n.left <= mx && mx <= n.right)) return {0, ALARM_NONE};
    return {1, dx > 0 ? 0u : (dx < 0 ? 1u : ALARM_NONE)};
}

// The signs are turned against vertical_touch: upward movement gives 0 and downward 1, which
// agrees with the codes of slanted_cross.
LineResult horizontal_touch(const Edges& n, int64_t my, int64_t minX, int64_t maxX, int64_t dy)
{
    if (!(n.left <= maxX && n.right >= minX && n.top <= my && my <= n.bottom)) return {0, ALARM_NONE};
    return {1, dy > 0 ? 1u : (dy < 0 ? 0u : ALARM_NONE)};
}

bool strictly_between(int64_t lo, int64_t v, int64_t hi) { return lo < v && v < hi; }

// Needs x1 != x2 and y1 != y2, which line_result ensures: the slope is then finite and not zero,
// as Cal_x divides by it. For the line (0,0)-(100,50), k is 0.5 and b is 0; a box from (40,10) to
// (60,40) meets it on its left side at y = 20, between 10 and 40, so it crosses.
LineResult slanted_cross(const Edges& n, const Line_t& l, int64_t dx, int64_t dy)
{
    int64_t x1 = l.x1, y1 = l.y1, x2 = l.x2, y2 = l.y2;
    // The line equation has no ends, so a box wholly outside the segment's bounding rectangle is
    // dropped first.
    if (n.bottom < std::min(y1, y2) || n.right < std::min(x1, x2) || n.top > std::max(y1, y2) ||
        n.left > std::max(x1, x2))
        return {0, ALARM_NONE};
    double k = (double)(y2 - y1) / (double)(x2 - x1);
    double b = (double)y1 - (double)x1 * k;
    int64_t yl = trunc_i64(Cal_y(k, b, (double)n.left)), yr = trunc_i64(Cal_y(k, b, (double)n.right));
    int64_t xt = trunc_i64(Cal_x(k, b, (double)n.top)), xb = trunc_i64(Cal_x(k, b, (double)n.bottom));
    bool crosses = strictly_between(n.top, yl, n.bottom) || strictly_between(n.left, xb, n.right) ||
                   strictly_between(n.top, yr, n.bottom) || strictly_between(n.left, xt, n.right);
    if (!crosses) return {0, ALARM_NONE};
    // Direction 0 is tested first, so a move left and up gives 0 through dy < 0, while left and
    // down gives 1.
    if (dx > 0 || dy < 0) return {1, 0};
    if (dx < 0 || dy > 0) return {1, 1};
    return {1, ALARM_NONE};
}

// Picks the test by the line's shape. A line whose two ends coincide passes through both the
// vertical and the horizontal test; the second result stands, so its direction comes from dy.
LineResult line_result(const Edges& n, const Line_t& l, int64_t dx, int64_t dy)
{
    int64_t x1 = l.x1, y1 = l.y1, x2 = l.x2, y2 = l.y2;
    int64_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    LineResult r = {0, ALARM_NONE};
    if (x2 == x1) r = vertical_touch(n, mx, std::min(y1, y2), std::max(y1, y2), dx);
    if (y2 == y1) r = horizontal_touch(n, my, std::min(x1, x2), std::max(x1, x2), dy);
    if (x2 != x1 && y2 != y1) r = slanted_cross(n, l, dx, dy);
    return r;
}

}  // namespace

double Cal_y(double k, double b, double x) { return k * x + b; }
double Cal_x(double k, double b, double y) { return (y - b) / k; }

// The input tensor's shape is read with the height at index 1 and the width at index 2, the same
// order decode uses.
AlertGeometry alertGeometry(void* manager)
{
    AlarmManager* m = (AlarmManager*)manager;
    const MI_IPU_TensorDesc_t& in = m->io_desc.astInputTensorDescs[0];
    return AlertGeometry{in.u32TensorShape[2], in.u32TensorShape[1], m->info.disp_size.width,
                         m->info.disp_size.height};
}

// Truncates the box to whole model pixels, clamps it to the input image, then scales it to the
// display. With a 640 x 352 input and a 1920 x 1080 display, x = 100.6 and w = 50.9 become 100 and
// 50, the right side 150, and the result has x = 300 and width = 150.
Box_t displayBox(const TrackBBox& t, const AlertGeometry& g)
{
    Box_t b{};
    b.cls = (MI_U32)t.cls;
    // Without a model size the scaling would divide by zero; only cls is set then.
    if (g.W == 0 || g.H == 0) return b;
    int64_t w = trunc_i64(t.w), h = trunc_i64(t.h);
    int64_t x1 = trunc_i64(t.x), y1 = trunc_i64(t.y);
    int64_t x2 = trunc_i64(t.x + (double)w), y2 = trunc_i64(t.y + (double)h);
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    // A side beyond the image moves to the last pixel, 700 to 639 at width 640, while exactly 640
    // stays.
    if (x2 > (int64_t)g.W) x2 = g.W - 1;
    if (y2 > (int64_t)g.H) y2 = g.H - 1;
    // A box wholly right of the image would otherwise have x1 > x2. At width 640, x1 = 700 becomes
    // 640 and x2 is raised from 639 to 640, so the width is 0 and not a negative number cast to
    // unsigned.
    x1 = std::min(x1, (int64_t)g.W);
    y1 = std::min(y1, (int64_t)g.H);
    x2 = std::max(x2, x1);
    y2 = std::max(y2, y1);
    // The products are taken in 64 bits, since two 32-bit factors can overflow 32 bits.
    b.x = (MI_U32)((uint64_t)x1 * g.DW / g.W);
    b.y = (MI_U32)((uint64_t)y1 * g.DH / g.H);
    b.width = (MI_U32)((uint64_t)g.DW * (uint64_t)(x2 - x1) / g.W);
    b.height = (MI_U32)((uint64_t)g.DH * (uint64_t)(y2 - y1) / g.H);
    return b;
}

// Gives one box per non-empty track, also for tracks outside the regions. With no regions, alert
// keeps the 0 set by displayBox.
std::vector<Box_t> roiAlert(const AlertGeometry& g, std::vector<Track>& tracks, const std::vector<Box_t>& regions)
{
    std::vector<Box_t> out;
    for (Track& t : tracks) {
        if (t.boxes.empty()) continue;
        Box_t b = displayBox(t.boxes.back(), g);
        b.flags = ALARM_NONE;
        b.orien = ALARM_NONE;
        for (const Box_t& r : regions) {
            bool in = overlaps(b, r);
            t.inside = t.alert = in ? 1 : 0;
            b.alert = in ? 1 : 0;
            // Stopping at the first overlap keeps the alert; a later region without overlap would
            // overwrite it with 0.
            if (in) break;
        }
        t.prev_inside = 0;
        out.push_back(b);
    }
    return out;
}

// Compares the newest box with the earlier one against a region: outside then inside is an entry
// with flags 1, inside then outside an exit with flags 0. A track with a single box is compared
// with itself, so it can alert but never shows a change.
std::vector<Box_t> roiAlertOrien(const AlertGeometry& g, std::vector<Track>& tracks,
                                 const std::vector<Box_t>& regions, uint64_t pts)
{
    std::vector<Box_t> out;
    for (Track& t : tracks) {
        if (t.boxes.empty()) continue;
        Box_t n = history_box(t, t.boxes.size() - 1, g, pts);
        Box_t e = history_box(t, earlier_index(t), g, pts);
        MI_U32 direction = region_direction((int64_t)n.x - e.x, (int64_t)n.y - e.y);
        n.flags = ALARM_NONE;
        n.orien = ALARM_NONE;
        for (const Box_t& r : regions) {
            t.inside = overlaps(n, r) ? 1 : 0;
            t.prev_inside = overlaps(e, r) ? 1 : 0;
            t.alert = t.inside;
            n.alert = (MI_U32)t.inside;
            bool changed = t.inside != t.prev_inside;
            n.flags = changed ? (MI_U32)t.inside : ALARM_NONE;
            n.orien = changed ? direction : ALARM_NONE;
        }
        out.push_back(n);
    }
    return out;
}

// Gives one box per track and line, so 2 tracks and 3 lines make 6 results. The pts stays 0 here;
// getResults fills it in.
std::vector<Box_t> crossLineAlert(const AlertGeometry& g, std::vector<Track>& tracks, const std::vector<Line_t>& lines)
{
    std::vector<Box_t> out;
    for (Track& t : tracks) {
        if (t.boxes.empty()) continue;
        Box_t n = displayBox(t.boxes.back(), g);
        Box_t e = displayBox(t.boxes[earlier_index(t)], g);
        int64_t dx = (int64_t)n.x - e.x, dy = (int64_t)n.y - e.y;
        Edges ne = edges_of(n);
        for (const Line_t& l : lines) {
            LineResult r = line_result(ne, l, dx, dy);
            t.alert = (int)r.alert;
            // Each line gets its own copy, so its alert and direction do not carry over to the
            // next.
            Box_t b = n;
            b.alert = r.alert;
            b.orien = r.orien;
            b.flags = ALARM_NONE;
            out.push_back(b);
        }
    }
    return out;
}

std::vector<Box_t> roiAlert(void* manager, std::vector<Track>& tracks, std::vector<Box_t> regions)
{
    return roiAlert(alertGeometry(manager), tracks, regions);
}

std::vector<Box_t> roiAlertOrien(void* manager, std::vector<Track>& tracks, std::vector<Box_t> regions, uint64_t pts)
{
    return roiAlertOrien(alertGeometry(manager), tracks, regions, pts);
}

std::vector<Box_t> crossLineAlert(void* manager, std::vector<Track>& tracks, std::vector<Line_t> lines)
{
    return crossLineAlert(alertGeometry(manager), tracks, lines);
}
