// Picture stamp cost on a 1920x1080 picture (4:2:0, quality 90), against the floor of any stamp that
// re-encodes: one decode and one encode of the same picture with libjpeg-turbo, through the YCbCr planes
// (what the stamp does) and through RGB pixels (the usual way). The stamp's counter "vs_floor" is its time
// over the planes floor, both timed in the same loop.
#include <benchmark/benchmark.h>
#include <math.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "osd.h"

namespace {

const int W = 1920, H = 1080, QUALITY = 90;
const char TEXT[] = "2026-04-17 10:20:30  Cam01";

const std::vector<unsigned char>& picture()
{
    static std::vector<unsigned char> jpeg = [] {
        std::vector<unsigned char> rgb((size_t)W * H * 3);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                unsigned char* p = &rgb[((size_t)y * W + x) * 3];
                double t = 20.0 * sin(x * 0.05) * cos(y * 0.07);
                p[0] = (unsigned char)(40 + 150.0 * x / W + t);
                p[1] = (unsigned char)(60 + 120.0 * y / H - t);
                p[2] = (unsigned char)(90 + 60.0 * ((x + y) % 64) / 64);
            }
        }
        tjhandle tj = tjInitCompress();
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), W, 0, H, TJPF_RGB, &buf, &size, TJSAMP_420, QUALITY, 0);
        std::vector<unsigned char> out(buf, buf + size);
        tjFree(buf);
        tjDestroy(tj);
        return out;
    }();
    return jpeg;
}

// One decode to planes and one encode from them; false on an error.
bool planes_round_trip(const std::vector<unsigned char>& in)
{
    tjhandle d = tjInitDecompress(), c = tjInitCompress();
    std::vector<unsigned char> planes[3];
    unsigned char* dst[3];
    for (int i = 0; i < 3; i++) {
        planes[i].resize((size_t)tjPlaneWidth(i, W, TJSAMP_420) * tjPlaneHeight(i, H, TJSAMP_420));
        dst[i] = planes[i].data();
    }
    const unsigned char* src[3] = {dst[0], dst[1], dst[2]};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool ok = tjDecompressToYUVPlanes(d, in.data(), in.size(), dst, W, nullptr, H, 0) == 0 &&
              tjCompressFromYUVPlanes(c, src, W, nullptr, H, TJSAMP_420, &out, &size, QUALITY, 0) == 0;
    tjFree(out);
    tjDestroy(d);
    tjDestroy(c);
    return ok;
}

bool rgb_round_trip(const std::vector<unsigned char>& in)
{
    tjhandle d = tjInitDecompress(), c = tjInitCompress();
    std::vector<unsigned char> rgb((size_t)W * H * 3);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool ok = tjDecompress2(d, in.data(), in.size(), rgb.data(), W, 0, H, TJPF_RGB, 0) == 0 &&
              tjCompress2(c, rgb.data(), W, 0, H, TJPF_RGB, &out, &size, TJSAMP_420, QUALITY, 0) == 0;
    tjFree(out);
    tjDestroy(d);
    tjDestroy(c);
    return ok;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The stamp, with the planes floor run between its iterations (outside the timing) so that the ratio
// compares both under the same conditions.
void BM_Stamp1080p(benchmark::State& state)
{
    const std::vector<unsigned char>& in = picture();
    std::vector<unsigned char> out(in.size() * 2);
    OSD_IMGET_T img{};
    osd_render(in.data(), in.size(), TEXT, out.data(), &img); // the font is loaded once per run
    double stampTime = 0, floorTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (osd_render(in.data(), in.size(), TEXT, out.data(), &img) != 0) state.SkipWithError("stamp failed");
        benchmark::DoNotOptimize(img.outSize);
        stampTime += seconds_since(t0);
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        planes_round_trip(in);
        floorTime += seconds_since(t0);
        state.ResumeTiming();
    }
    if (floorTime > 0) state.counters["vs_floor"] = stampTime / floorTime;
    state.counters["out_bytes"] = (double)img.outSize;
    state.counters["in_bytes"] = (double)in.size();
}
BENCHMARK(BM_Stamp1080p)->Unit(benchmark::kMillisecond);

void BM_FloorPlanes1080p(benchmark::State& state)
{
    for (auto _ : state)
        if (!planes_round_trip(picture())) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_FloorPlanes1080p)->Unit(benchmark::kMillisecond);

void BM_FloorRgb1080p(benchmark::State& state)
{
    for (auto _ : state)
        if (!rgb_round_trip(picture())) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_FloorRgb1080p)->Unit(benchmark::kMillisecond);

}  // namespace
