// Image pipeline: the cost of taking an encoded frame into its cache and of copying a detection picture into
// the alarm cache, each against a plain memcpy of the same bytes; and, inside the device sandbox
// (sim/devbox run -- iav_bench), frames per second through the stream thread into the caches.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "fun_iav_priv.h"
#include "md_boot.h"
#include "mi_sim.h"

namespace {

const AV_U64 kBase = 1700000000ULL * 1000000ULL;

/* An encoded frame as the encoder hands it: two packs, each behind a 16-byte header. */
struct EncodedFrame {
    std::vector<std::vector<MI_U8>> buffers;
    std::vector<MI_VENC_Pack_t> packs;
    MI_VENC_Stream_t stream;

    explicit EncodedFrame(size_t bytes)
    {
        size_t half = bytes / 2;
        size_t sizes[2] = {half, bytes - half};
        for (size_t s : sizes) {
            std::vector<MI_U8> b(16 + s);
            for (size_t i = 0; i < b.size(); i++) b[i] = (MI_U8)(i * 31);
            buffers.push_back(std::move(b));
        }
        for (auto& b : buffers) {
            MI_VENC_Pack_t p;
            memset(&p, 0, sizeof p);
            p.pu8Addr = b.data();
            p.u32Offset = 16;
            p.u32Len = (MI_U32)b.size();
            p.u64PTS = kBase;
            packs.push_back(p);
        }
        memset(&stream, 0, sizeof stream);
        stream.pstPack = packs.data();
        stream.u32PackCount = (MI_U32)packs.size();
    }
};

void BM_FrameIntoCache(benchmark::State& state)
{
    EncodedFrame frame((size_t)state.range(0));
    StreamInfo stream;
    memset((void*)&stream, 0, sizeof stream);
    iav_cache_setup(&stream, ST_SNAPSHOT, 180, 44040192);
    for (auto _ : state) {
        FrameNode* node = iav_frame_from_stream(&stream, &frame.stream);
        iav_cache_push(&stream, node); /* a full cache frees its oldest frame: the steady state */
    }
    iav_cache_teardown(&stream);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_MemcpyOfAFrame(benchmark::State& state)
{
    EncodedFrame frame((size_t)state.range(0));
    std::vector<MI_U8> out((size_t)state.range(0));
    for (auto _ : state) {
        MI_U8* dst = out.data();
        for (const MI_VENC_Pack_t& p : frame.packs) {
            memcpy(dst, p.pu8Addr + p.u32Offset, p.u32Len - p.u32Offset);
            dst += p.u32Len - p.u32Offset;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_DetectionPictureIntoAlarmCache(benchmark::State& state)
{
    StreamInfo stream;
    memset((void*)&stream, 0, sizeof stream);
    iav_cache_setup(&stream, ST_SNAPSHOT, 180, 44040192);
    alarm_cache_setup();
    g_stIavInfo.bInit = true;
    FrameNode* node = iav_frame_node_new(&stream, (AV_U32)state.range(0), kBase);
    memset(node->frameInfo.data, 0x5A, (size_t)state.range(0));
    iav_cache_push(&stream, node);
    for (auto _ : state) {
        iav_cache_take_by_time(&stream, kBase, "car");
        fun_iav_alarm_cache_free(fun_iav_alarm_pop_cache());
    }
    g_stIavInfo.bInit = false;
    alarm_cache_teardown();
    iav_cache_teardown(&stream);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations());
}

bool in_sandbox(void) { return access("/sim", W_OK) == 0 && access("/misc", W_OK) == 0; }

/* One sensor tick per iteration at the device's own description (/misc): both encoders' frames through the
 * stream thread into the caches. The tick includes the host encoder's work (one band encode per frame). */
void BM_StreamThreadFramesPerSecond(benchmark::State& state)
{
    if (!in_sandbox()) {
        state.SkipWithError("needs the device sandbox: sim/devbox run -- iav_bench");
        return;
    }
    char reply[64];
    mi_sim_command("step on", reply, sizeof reply);
    mi_sim_command("divp 0", reply, sizeof reply);
    fun_iav_init();
    fun_iav_start();
    mi_sim_step(10); /* the stream thread attaches and keeps up */
    MiSimState before, after;
    mi_sim_get_state(&before);
    for (auto _ : state) mi_sim_step(1);
    mi_sim_get_state(&after);
    fun_iav_stop();
    fun_iav_deinit();
    AV_U64 taken = (after.venc[0].released - before.venc[0].released) +
                   (after.venc[1].released - before.venc[1].released);
    state.SetItemsProcessed((int64_t)taken);
    state.counters["width"] = after.venc[0].width;
    state.counters["dropped"] = (double)(after.venc[0].dropped - before.venc[0].dropped);
}

}  // namespace

BENCHMARK(BM_FrameIntoCache)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_MemcpyOfAFrame)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_DetectionPictureIntoAlarmCache)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_StreamThreadFramesPerSecond)->Iterations(300)->UseRealTime();
