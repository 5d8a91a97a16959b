// Detection engine, output decoding: synthetic tensors (FP32 and INT16) with exactly decodable terms to the
// boxes of each decoder and post-process, and on to display boxes; the suppression's exact cases and its
// properties over random boxes; the activations.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sstar_alarm_priv.h"

namespace {

const int kModelW = 640, kModelH = 352;
/* Grids of 640 x 352 at strides 8, 16, 32: non-square, so swapped rows and columns show. */
const int kGridH[3] = {44, 22, 11};
const int kGridW[3] = {80, 40, 20};
// Below the 0.9999 limit of the fp32 decoders, so a class term of 3 is a high score that still
// survives.
const float kSig3 = 0.95257413f; /* sigmoid(3) */
// Above the 0.9999 limit, for the cases where a decoder drops, or keeps, a nearly certain score.
const float kSig10 = 0.9999546f; /* sigmoid(10) */
// A power of two, so the terms used here convert without rounding: 3 becomes 768 and -8 becomes
// -2048. Both element formats then have to give the same boxes.
const float kQ = 1.0f / 256;     /* INT16 scale */

// A record has 4 box terms, objectness and nc class terms, padded up to a multiple of 8: nc + 5
// rounded up is (nc + 5 + 7) & ~7. So 1 class takes 8, 4 classes take 16 and 80 classes take 88.
size_t record_of(int nc) { return (size_t)((nc + 12) & ~7); }

/* One record's terms: tx, ty, tw, th, objectness, then the class terms (the rest -8). */
struct Record {
    // Anchor, grid row and grid column of the record.
    int a, y, x;
    std::vector<float> terms;
};

/* A layer's tensor, every term -8 except the records given. */
std::vector<float> tensor(int layer, int nc, const std::vector<Record>& recs)
{
    // The -8 background stays silent in each decoder: it fails the objectness gate, and where
    // there is no gate sigmoid(-8) is about 0.0003, far under the thresholds used.
    std::vector<float> t(3 * kGridH[layer] * kGridW[layer] * record_of(nc), -8.0f);
    for (const Record& r : recs) {
        // The anchor is the outermost dimension, then row, then column. Anchor 2, row 3, column 7
        // on layer 0 is record (2 * 44 + 3) * 80 + 7 = 7287, which starts at element 58296 when
        // records are 8 long.
        size_t base = (((size_t)r.a * kGridH[layer] + r.y) * kGridW[layer] + r.x) * record_of(nc);
        // A record may give fewer terms than record_of(nc), but not more, or it would run into the
        // next column's record.
        for (size_t i = 0; i < r.terms.size(); i++) t[base + i] = r.terms[i];
    }
    return t;
}

std::vector<int16_t> quantised(const std::vector<float>& t)
{
    std::vector<int16_t> q;
    // Rounds to the nearest unit. The range ends near +-128 at this scale, so terms must stay
    // inside it; -kQ becomes exactly -1, the smallest negative objectness.
    for (float v : t) q.push_back((int16_t)lrintf(v / kQ));
    return q;
}

SypdLayerData person(int layer) { return alarmLayer(LAYERS_PERSON, layer, kGridH[layer], kGridW[layer]); }

/* Terms of a record whose box terms all decode through sigmoid(0) = 0.5. */
std::vector<float> terms(float obj, std::vector<float> classes)
{
    std::vector<float> t = {0, 0, 0, 0, obj};
    t.insert(t.end(), classes.begin(), classes.end());
    return t;
}

std::string text_of(const std::vector<BoxInfo>& boxes)
{
    std::string s;
    for (const BoxInfo& b : boxes) {
        char line[128];
        // Seven significant digits keep 0.9999546 apart from 1 in a failure message.
        snprintf(line, sizeof line, "(%g,%g,%g,%g s=%.7g l=%d) ", b.x1, b.y1, b.x2, b.y2, b.score, b.label);
        s += line;
    }
    return s.empty() ? "none" : s;
}

// Compares by index, so the order of the boxes is checked too. Corners must match exactly because
// the decoders give whole pixels; scores may differ by float rounding.
void expect_boxes(const std::vector<BoxInfo>& got, const std::vector<BoxInfo>& want, const std::string& what)
{
    // Fatal, because the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << what << ": got " << text_of(got);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].x1, want[i].x1) << what << " box " << i << ": " << text_of(got);
        EXPECT_EQ(got[i].y1, want[i].y1) << what << " box " << i;
        EXPECT_EQ(got[i].x2, want[i].x2) << what << " box " << i;
        EXPECT_EQ(got[i].y2, want[i].y2) << what << " box " << i;
        EXPECT_FLOAT_EQ(got[i].score, want[i].score) << what << " box " << i;
        EXPECT_EQ(got[i].label, want[i].label) << what << " box " << i;
    }
}

enum Decoder { MUTIL, MUTIL16, ONE, ONE16, INFER };

struct DecodeCase {
    const char* what;
    Decoder decoder;
    // Also sets the record length, so a decoder that assumes nc + 5 elements reads the wrong
    // places.
    int nc;
    int layer;
    SypdLayerData (*layerOf)(int); /* null: the person set */
    Record rec;
    float threshold;
    int imgW, imgH;
    std::vector<BoxInfo> want;
};

SypdLayerData tiny_anchor(int layer)
{
    // An anchor of 4 x 5 has a half height of 2.5, which puts box edges on half pixels and shows
    // how they are rounded.
    return SypdLayerData{"tiny", 8, kGridH[layer], kGridW[layer], {4, 5, 4, 5, 4, 5}};
}

// Builds the tensor in both formats from the one record and hands the decoder the form it takes,
// so cases differ only in what their row says.
std::vector<BoxInfo> run(const DecodeCase& c)
{
    SypdLayerData layer = c.layerOf ? c.layerOf(c.layer) : person(c.layer);
    std::vector<float> t = tensor(c.layer, c.nc, {c.rec});
    std::vector<int16_t> q = quantised(t);
    switch (c.decoder) {
    // The picture size comes before the model size in these calls; the two differ only in the case
    // of the double-width picture.
    case MUTIL: return decode_infer_mutil(layer, t.data(), c.imgW, c.imgH, kModelW, kModelH, c.nc, c.threshold, 3);
    case MUTIL16:
        return decode_infer_mutil_int16(layer, q.data(), kQ, c.imgW, c.imgH, kModelW, kModelH, c.nc, c.threshold);
    case ONE: return decode_infer_one(layer, t.data(), c.imgW, c.imgH, kModelW, kModelH, c.nc, c.threshold);
    case ONE16:
        return decode_infer_one_int16(layer, q.data(), kQ, c.imgW, c.imgH, kModelW, kModelH, c.nc, c.threshold);
    case INFER: return decode_infer(layer, t.data(), c.imgW, c.imgH, kModelW, kModelH, c.nc, c.threshold);
    }
    // Not reached by the enumerators above, each of which returns from the switch.
    return {};
}

/* Anchor 2 of layer 0 (40 x 28) at row 3, column 7 with every box term 0: centre (60, 28), box (40,14)-(80,42). */
const Record kAt(std::vector<float> t) { return Record{2, 3, 7, std::move(t)}; }

// A box term of 0 puts the centre half a cell in and keeps the anchor's size: column 7 gives 7.5 *
// 8 = 60, row 3 gives 3.5 * 8 = 28, and 40 x 28 around that is (40,14)-(80,42). On layer 2 the
// same cell gives (240,112), and 156 x 198 around it is (162,13)-(318,211).
TEST(IavDecode, SyntheticRecordsGiveExactlyTheirBoxes)
{
    const float big = 10, neg = -8;
    // The corner cases clamp real overhang: cell (43,79) is centred at (636,348), so its box would
    // reach (656,362) and is cut to (640,352). The gate tests the raw objectness term against 0,
    // while a score must be strictly greater than the threshold, so sigmoid(0) = 0.5 fails at 0.5.
    const DecodeCase cases[] = {
        {"fp32, 4 classes (record of 16, not 9)", MUTIL, 4, 0, nullptr, kAt(terms(0, {3, neg, neg, neg})), 0.5f,
         kModelW, kModelH, {{40, 14, 80, 42, kSig3, 0}}},
        {"fp32, 1 class (record of 8, not 6)", MUTIL, 1, 0, nullptr, kAt(terms(0, {3})), 0.5f, kModelW, kModelH,
         {{40, 14, 80, 42, kSig3, 0}}},
        {"fp32, 80 classes (record of 88, not 85), last class", MUTIL, 80, 0, nullptr,
         kAt([&] { std::vector<float> c(80, neg); c[79] = 3; return terms(0, c); }()), 0.5f, kModelW, kModelH,
         {{40, 14, 80, 42, kSig3, 79}}},
        {"int16, 4 classes", MUTIL16, 4, 0, nullptr, kAt(terms(0, {neg, 3, neg, neg})), 0.5f, kModelW, kModelH,
         {{40, 14, 80, 42, kSig3, 1}}},
        {"layer 2, anchor 1 (156 x 198), stride 32", MUTIL, 4, 2, nullptr, Record{1, 3, 7, terms(0, {3, neg, neg, neg})},
         0.5f, kModelW, kModelH, {{162, 13, 318, 211, kSig3, 0}}},
        {"objectness 0 passes the gate; score is the class's alone", MUTIL, 2, 0, nullptr, kAt(terms(0, {3, neg})),
         0.9f, kModelW, kModelH, {{40, 14, 80, 42, kSig3, 0}}},
        {"objectness -0.01 fails the gate", MUTIL, 2, 0, nullptr, kAt(terms(-0.01f, {3, neg})), 0.5f, kModelW,
         kModelH, {}},
        {"int16 objectness -1 unit fails the gate", MUTIL16, 2, 0, nullptr, kAt(terms(-kQ, {3, neg})), 0.5f,
         kModelW, kModelH, {}},
        {"a score equal to the threshold gives none", MUTIL, 2, 0, nullptr, kAt(terms(0, {0, neg})), 0.5f, kModelW,
         kModelH, {}},
        {"fp32 drops a score of 0.99995", MUTIL, 2, 0, nullptr, kAt(terms(0, {big, neg})), 0.5f, kModelW, kModelH,
         {}},
        {"int16 multi-class keeps a score of 0.99995", MUTIL16, 2, 0, nullptr, kAt(terms(0, {big, neg})), 0.5f,
         kModelW, kModelH, {{40, 14, 80, 42, kSig10, 0}}},
        {"clamped at the top-left corner", MUTIL, 2, 0, nullptr, Record{2, 0, 0, terms(0, {3, neg})}, 0.5f, kModelW,
         kModelH, {{0, 0, 24, 18, kSig3, 0}}},
        {"clamped at the bottom-right corner", MUTIL, 2, 0, nullptr, Record{2, 43, 79, terms(0, {3, neg})}, 0.5f,
         kModelW, kModelH, {{616, 334, 640, 352, kSig3, 0}}},
        {"wholly left of the picture: x1 = x2 = 0, kept; halves truncated", MUTIL, 2, 0, tiny_anchor,
         Record{0, 3, 0, {-100, 0, -100, 0, 0, 3, neg}}, 0.5f, kModelW, kModelH, {{0, 25, 0, 30, kSig3, 0}}},
        {"picture twice as wide as the model", MUTIL, 2, 0, nullptr, kAt(terms(0, {3, neg})), 0.5f, 2 * kModelW,
         kModelH, {{80, 14, 160, 42, kSig3, 0}}},
        {"two classes above the threshold: two boxes", MUTIL, 3, 0, nullptr, kAt(terms(0, {3, neg, 2})), 0.5f,
         kModelW, kModelH, {{40, 14, 80, 42, kSig3, 0}, {40, 14, 80, 42, 0.8807971f, 2}}},
        {"one class: score from objectness, no gate", ONE, 1, 0, nullptr, kAt(terms(-1, {neg})), 0.2f, kModelW,
         kModelH, {{40, 14, 80, 42, 0.26894142f, 0}}},
        {"one class fp32 drops 0.99995", ONE, 1, 0, nullptr, kAt(terms(big, {neg})), 0.2f, kModelW, kModelH, {}},
        {"one class int16: the gate holds", ONE16, 1, 0, nullptr, kAt(terms(-1, {neg})), 0.2f, kModelW, kModelH, {}},
        {"one class int16: objectness 3", ONE16, 1, 0, nullptr, kAt(terms(3, {neg})), 0.2f, kModelW, kModelH,
         {{40, 14, 80, 42, kSig3, 0}}},
        {"one class int16 drops 0.99995", ONE16, 1, 0, nullptr, kAt(terms(big, {neg})), 0.2f, kModelW, kModelH, {}},
        {"decode_infer, 1 class: objectness, no gate", INFER, 1, 0, nullptr, kAt(terms(-1, {3})), 0.2f, kModelW,
         kModelH, {{40, 14, 80, 42, 0.26894142f, 0}}},
        {"decode_infer, 2 classes: class score, gated", INFER, 2, 0, nullptr, kAt(terms(-1, {3, neg})), 0.2f,
         kModelW, kModelH, {}},
    };
    for (const DecodeCase& c : cases) expect_boxes(run(c), c.want, c.what);
}

TEST(IavDecode, KindsDifferInTheirAnchors)
{
    // One tensor for the three sets, so a difference in the boxes can come only from the anchors.
    // The centre stays at (60,28).
    std::vector<float> t0 = tensor(0, 2, {kAt(terms(0, {3, -8}))});
    // Layers 1 and 2 hold background only, so the single box expected comes from layer 0.
    std::vector<float> empty1 = tensor(1, 2, {}), empty2 = tensor(2, 2, {});
    struct {
        AlarmLayerSet set;
        BoxInfo want;
    } rows[] = {
        {LAYERS_PERSON, {40, 14, 80, 42, kSig3, 0}}, /* 40 x 28 */
        {LAYERS_FACE, {55, 21, 65, 34, kSig3, 0}},   /* 10 x 13 */
        {LAYERS_PF, {53, 12, 66, 43, kSig3, 0}},     /* 13 x 31 */
    };
    // Odd anchor sizes fall on half pixels and are truncated: the 10 x 13 face anchor spans 21.5
    // to 34.5 in y and gives 21 to 34, the 13 x 31 one spans 53.5 to 66.5 in x and gives 53 to 66.
    for (const auto& r : rows) {
        SypdLayerData l[3];
        for (int i = 0; i < 3; i++) l[i] = alarmLayer(r.set, i, kGridH[i], kGridW[i]);
        std::vector<BoxInfo> got = postprocess(0.5f, 0.3f, t0.data(), empty1.data(), empty2.data(), 1, 1, 1, 5,
                                               kModelW, kModelH, kModelW, kModelH, 2, l[0], l[1], l[2]);
        expect_boxes(got, {r.want}, "layer set " + std::to_string(r.set));
    }
}

// The argument after the three scales selects the decoder: 5 reads the tensors as FP32, 2 as
// INT16, and the other values tried here give no boxes.
TEST(IavDecode, PostProcessesChooseTheirDecoderByElementFormat)
{
    std::vector<float> t0 = tensor(0, 2, {kAt(terms(0, {3, -8}))});
    std::vector<float> e1 = tensor(1, 2, {}), e2 = tensor(2, 2, {});
    std::vector<int16_t> q0 = quantised(t0), q1 = quantised(e1), q2 = quantised(e2);
    const BoxInfo want = {40, 14, 80, 42, kSig3, 0};
    expect_boxes(postprocess(0.5f, 0.3f, t0.data(), e1.data(), e2.data(), 1, 1, 1, 5, kModelW, kModelH, kModelW,
                             kModelH, 2, person(0), person(1), person(2)),
                 {want}, "fp32");
    // The tensors go in untyped, so the format value must agree with the data passed; INT16 data
    // also needs its real scale, where the FP32 calls pass 1.
    expect_boxes(postprocess(0.5f, 0.3f, q0.data(), q1.data(), q2.data(), kQ, kQ, kQ, 2, kModelW, kModelH, kModelW,
                             kModelH, 2, person(0), person(1), person(2)),
                 {want}, "int16");
    // The tensors hold a valid detection, so the empty result is due to the format value alone.
    expect_boxes(postprocess(0.5f, 0.3f, t0.data(), e1.data(), e2.data(), 1, 1, 1, 3, kModelW, kModelH, kModelW,
                             kModelH, 2, person(0), person(1), person(2)),
                 {}, "another format");
    // Objectness is 3 and the class term -8, so the expected score of sigmoid(3) shows that the
    // person kind scores by objectness and ignores the class term.
    std::vector<float> one0 = tensor(0, 1, {kAt(terms(3, {-8}))});
    std::vector<float> o1 = tensor(1, 1, {}), o2 = tensor(2, 1, {});
    expect_boxes(pd_postprocess(0.5f, 0.3f, one0.data(), o1.data(), o2.data(), 1, 1, 1, 5, kModelW, kModelH, kModelW,
                                kModelH, person(0), person(1), person(2)),
                 {want}, "person kind");
    expect_boxes(pd_postprocess(0.5f, 0.3f, one0.data(), o1.data(), o2.data(), 1, 1, 1, 4, kModelW, kModelH, kModelW,
                                kModelH, person(0), person(1), person(2)),
                 {}, "person kind, another format");
}

TEST(IavDecode, TwoClassesOfOneRecordAreSuppressedToTheHigher)
{
    // The decoder gives two boxes with equal corners, class 0 at 0.88 and class 2 at 0.95. Their
    // IoU is 1, so the suppression, which ignores labels, leaves only class 2.
    std::vector<float> t0 = tensor(0, 3, {kAt(terms(0, {2, -8, 3}))});
    std::vector<float> e1 = tensor(1, 3, {}), e2 = tensor(2, 3, {});
    expect_boxes(postprocess(0.5f, 0.3f, t0.data(), e1.data(), e2.data(), 1, 1, 1, 5, kModelW, kModelH, kModelW,
                             kModelH, 3, person(0), person(1), person(2)),
                 {{40, 14, 80, 42, kSig3, 2}}, "two classes");
}

TEST(IavDecode, RecordsAreVisitedByRowThenColumnThenAnchor)
{
    // Listed in neither memory nor visiting order. In memory the anchor comes first, so a decoder
    // that simply walked the tensor would meet row 4 of anchor 0 before row 3 of anchors 1 and 2.
    // The different scores tell the records apart.
    std::vector<float> t = tensor(0, 1, {Record{0, 4, 1, terms(0, {1})}, Record{2, 3, 9, terms(0, {2})},
                                         Record{1, 3, 9, terms(0, {3})}});
    // Calls the decoder directly, because a post-process would go on to sort the boxes by score.
    std::vector<BoxInfo> got = decode_infer_mutil(person(0), t.data(), kModelW, kModelH, kModelW, kModelH, 1, 0.5f, 3);
    ASSERT_EQ(got.size(), 3u) << text_of(got);
    EXPECT_FLOAT_EQ(got[0].score, kSig3) << "row 3, column 9, anchor 1 first";
    EXPECT_FLOAT_EQ(got[1].score, 0.8807971f) << "then its anchor 2";
    EXPECT_FLOAT_EQ(got[2].score, 0.7310586f) << "then row 4";
}

TEST(IavDecode, MovingARecordOneCellShiftsItsBoxByTheStride)
{
    for (int layer = 0; layer < 3; layer++) {
        int stride = 8 << layer;
        // The fractional terms put the edges between pixels. A move by a whole stride leaves that
        // fraction as it was, so truncation cancels out and the differences below are exact.
        Record r{0, 4, 5, {0.3f, -0.2f, 0.1f, 0.4f, 1, 3}}; /* unclamped on every layer */
        Record right = r, down = r;
        right.x++;
        down.y++;
        // The temporary tensor lives until the end of the full expression, so its data pointer is
        // valid for the whole call.
        std::vector<BoxInfo> a = decode_infer_mutil(person(layer), tensor(layer, 1, {r}).data(), kModelW, kModelH,
                                                    kModelW, kModelH, 1, 0.5f, 3);
        std::vector<BoxInfo> b = decode_infer_mutil(person(layer), tensor(layer, 1, {right}).data(), kModelW, kModelH,
                                                    kModelW, kModelH, 1, 0.5f, 3);
        std::vector<BoxInfo> c = decode_infer_mutil(person(layer), tensor(layer, 1, {down}).data(), kModelW, kModelH,
                                                    kModelW, kModelH, 1, 0.5f, 3);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        ASSERT_EQ(c.size(), 1u);
        // Both x edges are compared, so a change in width would show as well as a wrong shift.
        EXPECT_EQ(b[0].x1 - a[0].x1, stride) << "layer " << layer;
        EXPECT_EQ(b[0].x2 - a[0].x2, stride) << "layer " << layer;
        EXPECT_EQ(b[0].y1, a[0].y1) << "layer " << layer;
        EXPECT_EQ(c[0].y1 - a[0].y1, stride) << "layer " << layer;
        EXPECT_EQ(c[0].x1, a[0].x1) << "layer " << layer;
    }
}

TEST(IavDecode, RandomTensorsGiveBoxesInsideThePictureAboveTheThreshold)
{
    // A fixed seed repeats the same tensors on each run, so a failure can be reproduced.
    std::mt19937 rng(28);
    // sigmoid(6) is about 0.9975, so random scores come near the 0.9999 limit without reaching it.
    std::uniform_real_distribution<float> term(-6, 6);
    const int nc = 3;
    // The three grids hold 3 * (3520 + 880 + 220) = 13860 records, so a round fills about 277 of
    // them.
    for (int round = 0; round < 20; round++) {
        /* One record in 50 with random terms: a busy frame, not a saturated one. */
        std::vector<float> t[3];
        for (int l = 0; l < 3; l++) {
            t[l] = tensor(l, nc, {});
            // Steps by whole records, so r is always a record's first element. With 3 classes the
            // 5 + 3 random terms fill the record of 8 exactly.
            for (size_t r = 0; r < t[l].size(); r += record_of(nc))
                if (rng() % 50 == 0)
                    for (size_t i = 0; i < 5 + nc; i++) t[l][r + i] = term(rng);
        }
        // Runs from 0.3 in the first round to 0.87 in the last.
        float threshold = 0.3f + 0.03f * (float)round;
        // The display is scaled by 3 in x but by about 3.07 in y, so swapped or shared scale
        // factors could push boxes outside the picture.
        std::vector<BoxInfo> boxes = postprocess(threshold, 0.45f, t[0].data(), t[1].data(), t[2].data(), 1, 1, 1, 5,
                                                 1920, 1080, kModelW, kModelH, nc, person(0), person(1), person(2));
        // Without at least one box the checks below would pass without testing anything.
        ASSERT_FALSE(boxes.empty());
        for (const BoxInfo& b : boxes) {
            ASSERT_TRUE(b.x1 >= 0 && b.x1 <= b.x2 && b.x2 <= 1920) << text_of({b});
            ASSERT_TRUE(b.y1 >= 0 && b.y1 <= b.y2 && b.y2 <= 1080) << text_of({b});
            ASSERT_TRUE(b.label >= 0 && b.label < nc) << text_of({b});
            ASSERT_TRUE(b.score > threshold && (double)b.score < 0.9999) << text_of({b});
            // Corners are whole pixels even after scaling to the display.
            ASSERT_EQ(b.x1, floorf(b.x1));
        }
    }
}

TEST(IavDecode, DecodedBoxesBecomeDisplayBoxes)
{
    /* Model 640 x 352 on a 1920 x 1080 display; the display box is computed in whole model pixels. */
    std::vector<float> t0 = tensor(0, 2, {kAt(terms(0, {3, -8}))});
    // The INT16 path is used here, so the test runs from quantised tensor to display box.
    std::vector<int16_t> q0 = quantised(t0), q1 = quantised(tensor(1, 2, {})), q2 = quantised(tensor(2, 2, {}));
    std::vector<BoxInfo> boxes = postprocess(0.5f, 0.3f, q0.data(), q1.data(), q2.data(), kQ, kQ, kQ, 2, kModelW,
                                             kModelH, kModelW, kModelH, 2, person(0), person(1), person(2));
    ASSERT_EQ(boxes.size(), 1u);
    const BoxInfo& b = boxes[0];
    // Corners become top-left and size: (40,14)-(80,42) is passed as x 40, y 14, width 40, height
    // 28. In x, 40 * 1920 / 640 = 120.
    Box_t d = displayBox(TrackBBox{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, b.score, b.label, 0},
                         AlertGeometry{kModelW, kModelH, 1920, 1080});
    EXPECT_EQ(d.x, 120u);
    EXPECT_EQ(d.y, 42u) << "14 * 1080 / 352, truncated";
    EXPECT_EQ(d.width, 120u);
    // 30240 / 352 is 85.9, truncated to 85. Dividing first in integers would give 3 * 28 = 84, so
    // the order of the operations matters.
    EXPECT_EQ(d.height, 85u) << "1080 * 28 / 352: product first";
}

/* NMS. */

BoxInfo box(float x1, float y1, float x2, float y2, float score, int label = 0)
{
    return BoxInfo{x1, y1, x2, y2, score, label};
}

// Box sizes count both end pixels, so 0 to 9 is 10 wide and the area is 100. One shared column
// gives 10 / (100 + 100 - 10) = 0.053, between the two thresholds tried. The 10 x 3 box inside the
// 10 x 10 one gives 30 / 100, exactly 0.3, and equality removes.
TEST(IavNms, ExactCases)
{
    // In the chain, A and B share 5 columns, 50 / 150 = 0.33, so B goes. B and C share 7, 70 / 130
    // = 0.54, but A and C only 2, 20 / 180 = 0.11. C stays because only kept boxes may remove
    // others.
    struct {
        const char* what;
        std::vector<BoxInfo> in;
        float threshold;
        std::vector<BoxInfo> want;
    } cases[] = {
        {"one shared column: IoU 10/190, kept at 0.06", {box(0, 0, 9, 9, .9f), box(9, 0, 18, 9, .8f)}, 0.06f,
         {box(0, 0, 9, 9, .9f), box(9, 0, 18, 9, .8f)}},
        {"one shared column: IoU 10/190, removed at 0.05 (areas count +1 pixel)",
         {box(0, 0, 9, 9, .9f), box(9, 0, 18, 9, .8f)}, 0.05f, {box(0, 0, 9, 9, .9f)}},
        {"adjacent: no overlap", {box(0, 0, 9, 9, .9f), box(10, 0, 19, 9, .8f)}, 0.001f,
         {box(0, 0, 9, 9, .9f), box(10, 0, 19, 9, .8f)}},
        {"IoU exactly the threshold removes", {box(0, 0, 9, 9, .9f), box(0, 0, 9, 2, .8f)}, 0.3f,
         {box(0, 0, 9, 9, .9f)}},
        {"just below the threshold keeps", {box(0, 0, 9, 9, .9f), box(0, 0, 9, 2, .8f)}, 0.31f,
         {box(0, 0, 9, 9, .9f), box(0, 0, 9, 2, .8f)}},
        {"chain A>B>C: B removed by A, C kept (not removed by the removed B)",
         {box(0, 0, 9, 9, .9f), box(5, 0, 14, 9, .8f), box(8, 0, 17, 9, .7f)}, 0.3f,
         {box(0, 0, 9, 9, .9f), box(8, 0, 17, 9, .7f)}},
        {"unsorted input is sorted first", {box(5, 0, 14, 9, .8f), box(100, 0, 109, 9, .5f), box(0, 0, 9, 9, .9f)},
         0.3f, {box(0, 0, 9, 9, .9f), box(100, 0, 109, 9, .5f)}},
        {"class-agnostic", {box(0, 0, 9, 9, .9f, 1), box(0, 0, 9, 9, .8f, 2)}, 0.3f, {box(0, 0, 9, 9, .9f, 1)}},
        {"empty", {}, 0.3f, {}},
    };
    for (auto& c : cases) {
        // nms works in place, so each case gets a copy and the second function starts again from
        // the original input.
        std::vector<BoxInfo> got = c.in;
        nms(got, c.threshold);
        expect_boxes(got, c.want, c.what);
        std::vector<BoxInfo> sorted = c.in;
        // Starts with a stale entry: the function must clear the list, or the size check below
        // fails.
        std::vector<int> picked = {99};
        nms_sorted_bboxes(sorted, picked, c.threshold);
        ASSERT_EQ(picked.size(), c.want.size()) << c.what << " (nms_sorted_bboxes)";
        // The picks are indices into the vector as it stands after the call. Scores differ within
        // each case, so the score is enough to identify a box.
        for (size_t i = 0; i < picked.size(); i++)
            EXPECT_EQ(sorted[(size_t)picked[i]].score, c.want[i].score) << c.what << " (nms_sorted_bboxes)";
    }
}

// A separate computation of the overlap, with the same inclusive pixel sizes, to check the
// suppression against. Clamping each side at 0 matters: two boxes apart in both directions would
// otherwise multiply two negative sides into a positive overlap.
float plus_one_iou(const BoxInfo& a, const BoxInfo& b)
{
    float w = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1);
    float h = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1);
    float areaA = (a.x2 - a.x1 + 1) * (a.y2 - a.y1 + 1), areaB = (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1);
    return w * h / (areaA + areaB - w * h);
}

TEST(IavNms, RandomBoxesKeepNoPairAboveTheThresholdSortedAndStable)
{
    std::mt19937 rng(1028);
    // The size is added to the first corner, so counted inclusively a side is 6 to 81 pixels and
    // no box is empty.
    std::uniform_int_distribution<int> pos(0, 300), size(5, 80);
    for (int round = 0; round < 50; round++) {
        std::vector<BoxInfo> in;
        // From 20 boxes in the first round to 216 in the last, while the threshold rises from 0.1
        // to 0.59.
        int n = 20 + round * 4;
        for (int i = 0; i < n; i++) {
            float x = (float)pos(rng), y = (float)pos(rng);
            /* Distinct scores: which of two equal-score boxes survives is not defined. */
            in.push_back(box(x, y, x + (float)size(rng), y + (float)size(rng), 0.2f + 0.7f * (float)i / (float)n, i % 3));
        }
        // Scores rise with i as the boxes are made; shuffling removes that order, so the sorting
        // is really needed.
        std::shuffle(in.begin(), in.end(), rng);
        const float threshold = 0.1f + 0.01f * (float)round;
        std::vector<BoxInfo> kept = in;
        nms(kept, threshold);
        for (size_t i = 0; i < kept.size(); i++) {
            if (i > 0) {
                // Strictly greater holds because the scores are distinct.
                ASSERT_GT(kept[i - 1].score, kept[i].score) << "sorted by score";
            }
            for (size_t j = i + 1; j < kept.size(); j++)
                ASSERT_LT(plus_one_iou(kept[i], kept[j]), threshold) << "kept pair " << i << "," << j;
        }
        for (const BoxInfo& b : in) {
            // The distinct score serves as the box's identity, so no index has to be followed
            // through the sort.
            bool isKept = std::any_of(kept.begin(), kept.end(), [&](const BoxInfo& k) { return k.score == b.score; });
            if (isKept) continue;
            // The other half of the rule: a box may go only if a box that was itself kept, with a
            // higher score, overlaps it by at least the threshold. Without this check, removing
            // too many boxes would pass.
            bool covered = std::any_of(kept.begin(), kept.end(), [&](const BoxInfo& k) {
                return k.score > b.score && plus_one_iou(k, b) >= threshold;
            });
            ASSERT_TRUE(covered) << "a removed box overlaps a kept higher-scored one";
        }
        // No kept pair reaches the threshold and the list is already sorted, so a second pass must
        // change nothing.
        std::vector<BoxInfo> again = kept;
        nms(again, threshold);
        expect_boxes(again, kept, "idempotent");
    }
}

/* Activations and the anchor-free decoder. */

TEST(IavActivations, SigmoidSoftmaxAndFastExp)
{
    EXPECT_EQ(sigmoid(0), 0.5f);
    EXPECT_FLOAT_EQ(sigmoid(3), kSig3);
    // exp(1000) overflows a float, so a plain quotient of exponentials would be NaN and fail the
    // comparison below. The right values are about 0.422, 0.422 and 0.155.
    float in[3] = {1000, 1000, 999}, out[3];
    softmax_(in, out, 3);
    EXPECT_FLOAT_EQ(out[0], out[1]) << "large terms give a distribution, not inf / inf";
    EXPECT_NEAR(out[0] + out[1] + out[2], 1.0f, 1e-6);
    // The tolerance is wide, about 7 percent of e, so callers must not rely on exact values.
    EXPECT_NEAR(fast_exp(1.0f), 2.7182817f, 0.2f) << "an approximation";
    EXPECT_EQ(fast_exp(-1000), 0.0f) << "saturates at 0";
}

TEST(IavDecode, AnchorFreeCellsAboveTheScoreGiveDistanceBoxes)
{
    const int stride = 8, rows = kModelH / stride, cols = kModelW / stride;
    // A cell uses one score and 4 sides of 11 bins, 45 values, padded to 48. The -8 elsewhere
    // keeps the other cells below the score limit.
    std::vector<float> t((size_t)rows * cols * 48, -8.0f);
    // Row 2, column 3: cell 2 * 80 + 3 = 163, starting at element 7824.
    float* cell = &t[((size_t)2 * cols + 3) * 48];
    cell[0] = 0;                                        /* score 0.5 >= 0.35 */
    // Each side's distance is the mean bin under a softmax, in strides. With 50 against -8 the
    // other bins weigh practically nothing, so the mean is 2 and the distance 2 * 8 = 16 pixels.
    for (int side = 0; side < 4; side++) cell[1 + side * 11 + 2] = 50; /* all weight on bin 2: 16 px */
    std::vector<BoxInfo> boxes;
    // Takes the model's height before its width, unlike the anchor decoders, and adds to the
    // vector it is given.
    decode_infer_one_snpd(boxes, t.data(), stride, kModelH, kModelW);
    // The centre is the cell's index times the stride, (3 * 8, 2 * 8) = (24,16), without the half
    // cell of the anchor decoders. The box is therefore (8,0)-(40,32).
    expect_boxes(boxes, {box(24 - 16, 16 - 16, 24 + 16, 16 + 16, 0.5f)}, "anchor-free");
}

}  // namespace
