/* Host IPU: the programs of the model files (mi_ipu_sim.h). The blobs program is a deterministic detector:
 * it finds bright rectangles in the luma plane and writes, for each, the record that a YOLO-style decoder
 * turns back into the rectangle (the decode's inverse), so a frame's content reaches the decoded boxes
 * through real arithmetic. Cost: one pass over the luma plane plus one write of every output element. */
#include <math.h>
#include <string.h>

#include "mi_ipu_core.h"

namespace {

const float kOn = 4.0f;
const float kOff = -8.0f;
/* Centres move this far right and down so that the decoded corners truncate to the rectangle's own. */
const float kCentreBias = 0.25f;
/* The decoded size is (2 sigmoid)^2 times the anchor: below 4 anchors. */
const float kMaxAnchorRatio = 4.0f;

struct Blob {
    int x0, y0, x1, y1; /* inclusive */
};

void put(void* out, const IpuOutput& o, size_t index, float value)
{
    switch (o.format) {
    case MI_IPU_FORMAT_FP32:
        ((float*)out)[index] = value;
        break;
    case MI_IPU_FORMAT_INT16: {
        double q = nearbyint((double)value / o.scale);
        if (q > 32767) q = 32767;
        if (q < -32768) q = -32768;
        ((int16_t*)out)[index] = (int16_t)q;
        break;
    }
    default: {
        double q = nearbyint(value);
        ((uint8_t*)out)[index] = (uint8_t)(q < 0 ? 0 : (q > 255 ? 255 : q));
        break;
    }
    }
}

void fill(void* out, const IpuOutput& o, float value)
{
    size_t n = o.elements();
    for (size_t i = 0; i < n; i++) put(out, o, i, value);
}

std::vector<Blob> find_blobs(const uint8_t* luma, int width, int height, int lumaMin, int minSize)
{
    std::vector<Blob> blobs;
    std::vector<uint8_t> seen((size_t)width * height, 0);
    std::vector<int> stack;
    for (int start = 0; start < width * height; start++) {
        if (seen[start] || luma[start] < lumaMin) continue;
        Blob b = {start % width, start / width, start % width, start / width};
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            int x = p % width, y = p / width;
            if (x < b.x0) b.x0 = x;
            if (x > b.x1) b.x1 = x;
            if (y < b.y0) b.y0 = y;
            if (y > b.y1) b.y1 = y;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[0] >= width || n[1] < 0 || n[1] >= height) continue;
                int q = n[1] * width + n[0];
                if (seen[q] || luma[q] < lumaMin) continue;
                seen[q] = 1;
                stack.push_back(q);
            }
        }
        if (b.x1 - b.x0 + 1 >= minSize && b.y1 - b.y0 + 1 >= minSize) blobs.push_back(b);
    }
    return blobs;
}

float logit(float p)
{
    const float kEdge = 1e-4f;
    if (p < kEdge) p = kEdge;
    if (p > 1 - kEdge) p = 1 - kEdge;
    return logf(p / (1 - p));
}

/* The output and anchor whose size is nearest to w x h and can express it; false when none can. */
bool pick_anchor(const IpuModel& m, float w, float h, size_t* output, int* anchor)
{
    float best = INFINITY;
    for (size_t i = 0; i < m.outputs.size(); i++) {
        for (int a = 0; a < kIpuAnchors; a++) {
            float rw = w / m.outputs[i].anchors[2 * a], rh = h / m.outputs[i].anchors[2 * a + 1];
            if (!(rw < kMaxAnchorRatio) || !(rh < kMaxAnchorRatio)) continue;
            float cost = fabsf(logf(rw)) + fabsf(logf(rh));
            if (cost < best) {
                best = cost;
                *output = i;
                *anchor = a;
            }
        }
    }
    return best < INFINITY;
}

/* Cell index and sigmoid of the offset term for a centre c on a grid of n cells over side pixels. */
void cell_of(float c, uint32_t side, uint32_t n, uint32_t* cell, float* sig)
{
    float stride = (float)side / (float)n;
    float pos = c / stride;
    uint32_t i = pos < 0 ? 0 : (uint32_t)pos;
    if (i >= n) i = n - 1;
    *cell = i;
    *sig = (pos - (float)i + 0.5f) / 2.0f;
}

void write_blob(const IpuModel& m, const Blob& b, const uint8_t* chroma, void* const* outputs)
{
    float w = (float)(b.x1 - b.x0 + 1), h = (float)(b.y1 - b.y0 + 1);
    size_t oi = 0;
    int a = 0;
    if (!pick_anchor(m, w, h, &oi, &a)) return;
    const IpuOutput& o = m.outputs[oi];
    uint32_t col, row;
    float sx, sy;
    cell_of((float)b.x0 + w / 2 + kCentreBias, m.inWidth, o.cols, &col, &sx);
    cell_of((float)b.y0 + h / 2 + kCentreBias, m.inHeight, o.rows, &row, &sy);
    int ux = (b.x0 + b.x1) / 2 / 2 * 2, uy = (b.y0 + b.y1) / 2 / 2;
    uint32_t classes = o.ch - 5;
    uint32_t cls = (uint32_t)chroma[(size_t)uy * m.inWidth + ux] * classes / 256;
    size_t base = (((size_t)a * o.rows + row) * o.cols + col) * o.record();
    put(outputs[oi], o, base + 0, logit(sx));
    put(outputs[oi], o, base + 1, logit(sy));
    put(outputs[oi], o, base + 2, logit(sqrtf(w / o.anchors[2 * a]) / 2));
    put(outputs[oi], o, base + 3, logit(sqrtf(h / o.anchors[2 * a + 1]) / 2));
    put(outputs[oi], o, base + 4, kOn);
    for (uint32_t c = 0; c < classes; c++) put(outputs[oi], o, base + 5 + c, c == cls ? kOn : kOff);
}

}  // namespace

void ipu_program_run(const IpuModel& m, const uint8_t* luma, const uint8_t* chroma, void* const* outputs)
{
    for (size_t i = 0; i < m.outputs.size(); i++) {
        const IpuOutput& o = m.outputs[i];
        switch (m.program) {
        case IPU_PROGRAM_ZEROS: memset(outputs[i], 0, o.bytes()); break;
        case IPU_PROGRAM_CONSTANT: fill(outputs[i], o, m.constant); break;
        case IPU_PROGRAM_BLOBS: fill(outputs[i], o, kOff); break;
        }
    }
    if (m.program != IPU_PROGRAM_BLOBS) return;
    for (const Blob& b : find_blobs(luma, (int)m.inWidth, (int)m.inHeight, m.lumaMin, m.minSize))
        write_blob(m, b, chroma, outputs);
}
