/* Detection engine: the decoders of one output layer and the activations. The five anchor-based decoders
 * are one core with four parameters (element type, score rule, objectness gate, the 0.9999 cap); the
 * sigmoid of the box terms is taken only for records that give a box. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "sstar_alarm_post.h"

namespace {

// Turns raw output tensors into scored boxes. The anchor-based functions choose a DecodeRule and
// hand the layer to decode_core, which walks rows, columns and anchors, tests the score of each
// class and calls box_of for those that pass, giving boxes in image pixels. decode_infer_one_snpd
// works apart from them: it reads the distances from a cell's corner to the four sides as
// distributions over bins and appends boxes in model pixels. No state is kept between calls, and
// null data adds no boxes.
const double kScoreCap = 0.9999;
const double kSnpdScoreMin = 0.35;
// One score and 4 x 11 bins take 45 of these 48 floats; the last three are not read.
const int kSnpdCell = 48;
const int kSnpdBins = 11;

enum ScoreRule {
    SCORE_CLASS, /* sigmoid of the class term */
    SCORE_OBJ,   /* sigmoid of the objectness term, for every class */
};

struct DecodeRule {
    ScoreRule score;
    bool gate; /* objectness term >= 0 required */
    bool cap;  /* scores of 0.9999 and more dropped */
};

struct Frame {
    int imgW, imgH, modelW, modelH;
};

/* Truncated toward zero, then limited to [0, limit]; compared before the conversion so that no value (an
 * infinite or undefined term among them) converts out of range. */
int clamp_coord(float v, int limit)
{
    if (!(v > 0)) return 0;
    if (v >= (float)limit) return limit;
    return (int)v;
}

template <typename T>
BoxInfo box_of(const T* rec, float scale, int x, int y, int stride, int aw, int ah, const Frame& f)
{
    float sx = sigmoid((float)rec[0] * scale), sy = sigmoid((float)rec[1] * scale);
    float sw = 2 * sigmoid((float)rec[2] * scale), sh = 2 * sigmoid((float)rec[3] * scale);
    // A zero term has a sigmoid of 0.5 and gives the cell's centre: column 3 at stride 8 is (1 -
    // 0.5 + 3) * 8 = 28. The centre can lie up to half a cell outside its cell.
    float cx = (2 * sx - 0.5f + (float)x) * (float)stride;
    float cy = (2 * sy - 0.5f + (float)y) * (float)stride;
    // The squared factor runs from 0 to 4, so a zero term gives the anchor's own width and no box
    // exceeds four times its anchor.
    float w = (float)((double)sw * (double)sw * aw);
    float h = (float)((double)sh * (double)sh * ah);
    BoxInfo b;
    // Each axis is scaled by its own ratio, which takes the picture to fill the model's input
    // without borders.
    b.x1 = (float)clamp_coord((cx - w / 2) * (float)f.imgW / (float)f.modelW, f.imgW);
    b.y1 = (float)clamp_coord((cy - h / 2) * (float)f.imgH / (float)f.modelH, f.imgH);
    b.x2 = (float)clamp_coord((cx + w / 2) * (float)f.imgW / (float)f.modelW, f.imgW);
    b.y2 = (float)clamp_coord((cy + h / 2) * (float)f.imgH / (float)f.modelH, f.imgH);
    b.score = 0;
    b.label = 0;
    return b;
}

template <typename T>
std::vector<BoxInfo> decode_core(const SypdLayerData& layer, const T* data, float scale, const Frame& f, int classes,
                                 float threshold, int anchors, DecodeRule rule)
{
    std::vector<BoxInfo> out;
    if (!data || classes < 1 || layer.grid_h < 1 || layer.grid_w < 1) return out;
    anchors = std::min(anchors, (int)layer.anchors.size() / 2);
    // Rounds the classes + 5 terms up to a multiple of 8: 3 classes give 15 & ~7 = 8, 4 classes
    // give 16.
    size_t record = (size_t)((classes + 12) & ~7);
    for (int y = 0; y < layer.grid_h; y++) {
        for (int x = 0; x < layer.grid_w; x++) {
            for (int a = 0; a < anchors; a++) {
                // Anchors are the outermost level: on a 36 x 64 grid with 8 terms, anchor 1, row
                // 2, column 3 starts at ((36 + 2) * 64 + 3) * 8 = 19480.
                const T* rec = data + (((size_t)a * layer.grid_h + y) * layer.grid_w + x) * record;
                // A term below 0 means a sigmoid below 0.5, so the sign alone decides; a positive
                // scale would not change it.
                if (rule.gate && rec[4] < 0) continue;
                for (int c = 0; c < classes; c++) {
                    T term = rule.score == SCORE_OBJ ? rec[4] : rec[5 + c];
                    float score = sigmoid((float)term * scale);
                    // Written as a negation so that an undefined score is dropped too; the sort in
                    // nms could not order such values.
                    if (!(score > threshold)) continue;
                    if (rule.cap && !((double)score < kScoreCap)) continue;
                    BoxInfo b = box_of(rec, scale, x, y, layer.stride, layer.anchors[2 * a], layer.anchors[2 * a + 1], f);
                    b.score = score;
                    b.label = c;
                    out.push_back(b);
                }
            }
        }
    }
    return out;
}

}  // namespace

float sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }

float fast_exp(float v)
{
    // Builds the float's bit pattern from v: the whole part of the sum lands in the exponent, the
    // fraction in the 23 mantissa bits. For v = 0 the exponent field is 126 and the fraction
    // 0.9349, so the result is 0.5 * 1.9349 = 0.967, close to 1.
    double bits = ((double)v * 1.4426950409 + 126.93490600585938) * 8388608.0;
    uint32_t u;
    if (!(bits > 0)) u = 0;
    else if (bits >= 4294967295.0) u = UINT32_MAX;
    else u = (uint32_t)bits;
    float out;
    memcpy(&out, &u, sizeof out);
    return out;
}

/* Shifted by the largest term, so that large terms give the same distribution instead of inf / inf. */
void softmax_(const float* in, float* out, int n)
{
    if (n <= 0) return;
    // Read before the first write, so in and out may be the same array. The largest term becomes
    // expf(0) = 1, which keeps the sum above 0 for finite input.
    float top = *std::max_element(in, in + n);
    float sum = 0;
    for (int i = 0; i < n; i++) {
        out[i] = expf(in[i] - top);
        sum += out[i];
    }
    for (int i = 0; i < n; i++) out[i] /= sum;
}

std::vector<BoxInfo> decode_infer_mutil(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW,
                                        int modelH, int classes, float threshold, int anchors)
{
    return decode_core(layer, data, 1.0f, Frame{imgW, imgH, modelW, modelH}, classes, threshold, anchors,
                       DecodeRule{SCORE_CLASS, true, true});
}

std::vector<BoxInfo> decode_infer_mutil_int16(SypdLayerData layer, const int16_t* data, float scale, int imgW,
                                              int imgH, int modelW, int modelH, int classes, float threshold)
{
    return decode_core(layer, data, scale, Frame{imgW, imgH, modelW, modelH}, classes, threshold, 3,
                       DecodeRule{SCORE_CLASS, true, false});
}

std::vector<BoxInfo> decode_infer_one(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW,
                                      int modelH, int classes, float threshold)
{
    return decode_core(layer, data, 1.0f, Frame{imgW, imgH, modelW, modelH}, classes, threshold, 3,
                       DecodeRule{SCORE_OBJ, false, true});
}

std::vector<BoxInfo> decode_infer_one_int16(SypdLayerData layer, const int16_t* data, float scale, int imgW,
                                            int imgH, int modelW, int modelH, int classes, float threshold)
{
    return decode_core(layer, data, scale, Frame{imgW, imgH, modelW, modelH}, classes, threshold, 3,
                       DecodeRule{SCORE_OBJ, true, true});
}

std::vector<BoxInfo> decode_infer(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW, int modelH,
                                  int classes, float threshold)
{
    DecodeRule rule = classes == 1 ? DecodeRule{SCORE_OBJ, false, true} : DecodeRule{SCORE_CLASS, true, true};
    return decode_core(layer, data, 1.0f, Frame{imgW, imgH, modelW, modelH}, classes, threshold, 3, rule);
}

void decode_infer_one_snpd(std::vector<BoxInfo>& boxes, const float* data, int stride, int modelH, int modelW)
{
    if (!data || stride <= 0) return;
    int rows = modelH / stride, cols = modelW / stride;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            const float* cell = data + ((size_t)y * cols + x) * kSnpdCell;
            float score = sigmoid(cell[0]);
            if (!((double)score >= kSnpdScoreMin)) continue;
            float dist[4];
            for (int side = 0; side < 4; side++) {
                float p[kSnpdBins];
                softmax_(cell + 1 + side * kSnpdBins, p, kSnpdBins);
                float sum = 0;
                for (int i = 0; i < kSnpdBins; i++) sum += (float)i * p[i];
                // The mean bin index, 0 to 10, times the stride: equal probabilities give 55 / 11
                // = 5, or 40 pixels at stride 8.
                dist[side] = (float)stride * sum;
            }
            float px = (float)(x * stride), py = (float)(y * stride);
            boxes.push_back(BoxInfo{px - dist[0], py - dist[1], px + dist[2], py + dist[3], score, 0});
        }
    }
}
