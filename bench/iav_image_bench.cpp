// Image pipeline: the cost of a stream restart (the stream thread stopped, the new size and crop on the
// scaler port and the encoder, the thread started again, then the first frame of the new size in the
// cache), and the preview overlay's cost per preview frame (clear, a region's rectangle and a cross line,
// update) against the encode time of one preview frame of the same size. Inside the device sandbox:
//   sim/devbox run -- build/asan/bench/iav_image_bench
#include <benchmark/benchmark.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "fun_iav_priv.h"
#include "md_boot.h"
#include "mi_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

bool in_sandbox(void) { return access("/sim", W_OK) == 0 && access("/misc", W_OK) == 0; }

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

/* The pipeline of the device's own description (/misc), started, with detection off. */
struct Running {
    bool ok = false;
    explicit Running(bool stepping)
    {
        char reply[64];
        if (stepping) mi_sim_command("step on", reply, sizeof reply);
        mi_sim_command("divp 0", reply, sizeof reply);
        mcu_set_selfcheck_staus(MCU_SELFCHECK_NONE);
        ok = fun_iav_init() == 0 && fun_iav_start() == 0;
    }
    ~Running()
    {
        fun_iav_stop();
        fun_iav_deinit();
        char reply[64];
        mi_sim_command("step off", reply, sizeof reply);
    }
};

/* Waits (real sensor ticks) until the snapshot cache's newest frame has the width; false after 3 s. */
bool wait_width(AV_U32 width)
{
    for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
        FrameInfor* f = fun_iav_get_last_frame(ST_SNAPSHOT);
        bool done = f && f->width == width;
        fun_iav_release_frame(f);
        if (done) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

/* One restart per iteration, between the description's size and 1280 x 720 with a crop; the sensor runs at
 * its own rate, so the first new frame waits for the encoder's next frames (the first one after a start is
 * dropped). Counters: the call itself and the wait for the first new frame, in microseconds. */
void BM_StreamRestart(benchmark::State& state)
{
    if (!in_sandbox()) {
        state.SkipWithError("needs the device sandbox: sim/devbox run -- iav_image_bench");
        return;
    }
    Running pipeline(false);
    if (!pipeline.ok) {
        state.SkipWithError("the pipeline did not start");
        return;
    }
    StreamAttr own = {g_stIavInfo.streamInfo[ST_SNAPSHOT].width, g_stIavInfo.streamInfo[ST_SNAPSHOT].height,
                      {AV_FALSE, 0, 0, 0, 0}};
    StreamAttr cropped = {1280, 720, {AV_TRUE, 320, 180, 1280, 720}};
    double callUs = 0, firstUs = 0;
    int n = 0;
    for (auto _ : state) {
        StreamAttr* next = n % 2 ? &own : &cropped;
        Clock::time_point t0 = Clock::now();
        if (fun_iav_set_stream_attr(ST_SNAPSHOT, next) != 0) {
            state.SkipWithError("the restart failed");
            break;
        }
        double call = us_since(t0);
        Clock::time_point t1 = Clock::now();
        if (!wait_width(next->width)) {
            state.SkipWithError("no frame of the new size");
            break;
        }
        callUs += call;
        firstUs += us_since(t1);
        state.SetIterationTime(us_since(t0) / 1e6);
        n++;
    }
    if (n) {
        state.counters["call_us"] = callUs / n;
        state.counters["first_frame_us"] = firstUs / n;
        state.counters["frame_period_us"] = 1e6 / g_stIavInfo.streamInfo[ST_SNAPSHOT].desFps;
    }
}

/* The stream thread alone stopped (while it waits for frames) and started again: the part of a restart
 * that waits for the thread to notice its stop. */
void BM_StreamThreadStopAndStart(benchmark::State& state)
{
    if (!in_sandbox()) {
        state.SkipWithError("needs the device sandbox: sim/devbox run -- iav_image_bench");
        return;
    }
    Running pipeline(true);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); /* the thread is in its wait */
        Clock::time_point t0 = Clock::now();
        iav_stream_stop();
        iav_stream_start();
        state.SetIterationTime(us_since(t0) / 1e6);
    }
}

/* One redraw of the overlay as a detection set-up draws it: clear, the region's rectangle (border 4), the
 * cross line, update. */
void redraw(OsdInfo* osd)
{
    osd_clear(osd);
    OsdRect r = {(AV_U32)(osd->width / 4), (AV_U32)(osd->height / 4), (AV_U16)(osd->width / 2),
                 (AV_U16)(osd->height / 2)};
    osd_draw_rect(osd, &r, 1, 4);
    OsdPoint a = {0, osd->height / 3}, b = {osd->width - 1, osd->height * 2 / 3};
    osd_draw_line(osd, &a, &b, 4, 1);
    osd_update(osd);
}

struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void on_jpeg_error(j_common_ptr c) { longjmp(((JpegErr*)c->err)->jump, 1); }

/* One encode of a width x height colour-bar picture at quality 70: what the encoder does for every preview
 * frame. The answer is the JPEG's size (0 on failure). */
unsigned long encode_frame(const std::vector<unsigned char>& rgb, int width, int height)
{
    jpeg_compress_struct c;
    JpegErr err;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(out);
        return 0;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = (JSAMPROW)&rgb[(size_t)c.next_scanline * width * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(out);
    return size;
}

std::vector<unsigned char> colour_bars(int width, int height)
{
    static const unsigned char kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                              {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) memcpy(&rgb[((size_t)y * width + x) * 3], kBars[x * 8 / width], 3);
    return rgb;
}

/* The overlay's redraw per preview frame against the encode of that frame, both at the preview stream's
 * size; the counter "ratio" is overlay time / encode time. */
void BM_OverlayAgainstPreviewEncode(benchmark::State& state)
{
    if (!in_sandbox()) {
        state.SkipWithError("needs the device sandbox: sim/devbox run -- iav_image_bench");
        return;
    }
    Running pipeline(true);
    OsdInfo* osd = &g_stIavInfo.osd;
    if (!pipeline.ok || !osd->bEnable) {
        state.SkipWithError("no overlay region");
        return;
    }
    const int width = (int)osd->width, height = (int)osd->height;
    std::vector<unsigned char> rgb = colour_bars(width, height);
    double overlayUs = 0, encodeUs = 0;
    int n = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        redraw(osd);
        overlayUs += us_since(t0);
        Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(encode_frame(rgb, width, height));
        encodeUs += us_since(t1);
        n++;
    }
    if (n) {
        state.counters["overlay_us"] = overlayUs / n;
        state.counters["encode_us"] = encodeUs / n;
        state.counters["ratio"] = overlayUs / encodeUs;
        state.counters["width"] = width;
        state.counters["height"] = height;
        fprintf(stderr, "overlay per preview frame %.0f us, encode %.0f us (%dx%d): ratio %.3f\n", overlayUs / n,
                encodeUs / n, width, height, overlayUs / encodeUs);
    }
}

/* The overlay's drawing alone (no update): what the application's own code costs per redraw. */
void BM_OverlayDrawOnly(benchmark::State& state)
{
    if (!in_sandbox()) {
        state.SkipWithError("needs the device sandbox: sim/devbox run -- iav_image_bench");
        return;
    }
    Running pipeline(true);
    OsdInfo* osd = &g_stIavInfo.osd;
    osd_clear(osd);
    for (auto _ : state) {
        OsdRect r = {(AV_U32)(osd->width / 4), (AV_U32)(osd->height / 4), (AV_U16)(osd->width / 2),
                     (AV_U16)(osd->height / 2)};
        osd_draw_rect(osd, &r, 1, 4);
        OsdPoint a = {0, osd->height / 3}, b = {osd->width - 1, osd->height * 2 / 3};
        osd_draw_line(osd, &a, &b, 4, 1);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_StreamRestart)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamThreadStopAndStart)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayAgainstPreviewEncode)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayDrawOnly)->Unit(benchmark::kMicrosecond);
