// Detection engine: the cost of one frame's decode and suppression (SMD kind, 640 x 352, 4 classes, FP32 and
// INT16) for 0, 50 and 250 candidate boxes, and of one tracker step for 1, 10 and 100 tracks. Candidates are
// well apart, so suppression keeps them all and compares every pair; tracks move 16 px a frame back and forth
// and always continue.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "sstar_alarm_priv.h"

namespace {

const int kW = 640, kH = 352, kClasses = 4;
const int kGridH[3] = {44, 22, 11};
const int kGridW[3] = {80, 40, 20};
const size_t kRecord = (kClasses + 12) & ~7;

struct Outputs {
    std::vector<float> f[3];
    std::vector<int16_t> q[3];
};

/* Every term -8 but n records of layer 0 (anchor 0, 10 x 13, every other row and column) scoring sigmoid(3). */
Outputs outputs_with(int n)
{
    Outputs o;
    for (int l = 0; l < 3; l++) o.f[l].assign(3 * kGridH[l] * kGridW[l] * kRecord, -8.0f);
    for (int i = 0; i < n; i++) {
        size_t cell = (size_t)(i / (kGridW[0] / 2)) * 2 * kGridW[0] + (size_t)(i % (kGridW[0] / 2)) * 2;
        float* r = &o.f[0][cell * kRecord];
        r[0] = r[1] = r[2] = r[3] = r[4] = 0;
        r[5] = 3;
    }
    for (int l = 0; l < 3; l++)
        for (float v : o.f[l]) o.q[l].push_back((int16_t)lrintf(v * 256));
    return o;
}

void BM_DecodeAndNms(benchmark::State& state, int format)
{
    const int n = (int)state.range(0);
    Outputs o = outputs_with(n);
    SypdLayerData l[3];
    for (int i = 0; i < 3; i++) l[i] = alarmLayer(LAYERS_PERSON, i, kGridH[i], kGridW[i]);
    const void* out[3];
    for (int i = 0; i < 3; i++) out[i] = format == 5 ? (const void*)o.f[i].data() : (const void*)o.q[i].data();
    const float s = format == 5 ? 1.0f : 1.0f / 256;
    size_t kept = 0;
    for (auto _ : state) {
        std::vector<BoxInfo> boxes =
            postprocess(0.5f, 0.3f, out[0], out[1], out[2], s, s, s, format, kW, kH, kW, kH, kClasses, l[0], l[1], l[2]);
        kept = boxes.size();
        benchmark::DoNotOptimize(boxes.data());
    }
    state.counters["candidates"] = n;
    state.counters["kept"] = (double)kept;
}
BENCHMARK_CAPTURE(BM_DecodeAndNms, fp32, 5)->Arg(0)->Arg(50)->Arg(250)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeAndNms, int16, 2)->Arg(0)->Arg(50)->Arg(250)->Unit(benchmark::kMicrosecond);

void BM_NmsAlone(benchmark::State& state)
{
    const int n = (int)state.range(0);
    std::vector<BoxInfo> in;
    for (int i = 0; i < n; i++) {
        float x = (float)(i % 40) * 16, y = (float)(i / 40) * 16;
        in.push_back(BoxInfo{x, y, x + 10, y + 13, 0.5f + 0.4f * (float)i / (float)(n + 1), 0});
    }
    for (auto _ : state) {
        std::vector<BoxInfo> boxes = in;
        nms(boxes, 0.3f);
        benchmark::DoNotOptimize(boxes.data());
    }
    state.counters["candidates"] = n;
}
BENCHMARK(BM_NmsAlone)->Arg(50)->Arg(250)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TrackerStep(benchmark::State& state)
{
    const int n = (int)state.range(0);
    IOUTracker tracker;
    long frame = 0;
    auto detections = [&](long f) {
        float shift = (float)(f % 20 < 10 ? f % 20 : 20 - f % 20) * 16;
        std::vector<TrackBBox> dets;
        for (int i = 0; i < n; i++)
            dets.push_back(TrackBBox{(float)(i % 10) * 400 + shift, (float)(i / 10) * 100, 40, 40, 0.9f, 1, (uint64_t)f});
        return dets;
    };
    for (int f = 0; f < 3; f++) tracker.track_iou({detections(frame++)});
    size_t reported = 0;
    for (auto _ : state) {
        std::vector<Track> r = tracker.track_iou({detections(frame++)});
        reported = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["tracks"] = n;
    state.counters["reported"] = (double)reported;
}
BENCHMARK(BM_TrackerStep)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
