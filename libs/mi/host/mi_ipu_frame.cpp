/* Host IPU, test surface: NV12 frames painted with rectangles and mapped at physical addresses, as the
 * scaler port would hand them out. */
#include <stdlib.h>
#include <string.h>

#include "mi_ipu_sim.h"
#include "mi_phys.h"

namespace {

// Builds NV12 test frames in one heap block, a full-size luma plane followed by a half-height
// plane of chroma pairs, and maps that block at a physical address. The frame record carries the
// virtual and physical addresses of both planes. Freeing works from the first plane's two
// addresses alone, so they must come back unchanged.
const MI_U8 kBackgroundLuma = 16;
const MI_U8 kBackgroundChroma = 128;

}  // namespace

int mi_ipu_sim_frame_new(MI_U32 width, MI_U32 height, const MiIpuSimRect* rects, int count, MI_U64 pts,
                         MI_SYS_BufInfo_t* frame)
{
    memset(frame, 0, sizeof *frame);
    if (width < 2 || height < 2 || width % 2 || height % 2 || width > 8192 || height > 8192) return -1;
    size_t lumaBytes = (size_t)width * height, size = lumaBytes * 3 / 2;
    MI_U8* data = (MI_U8*)malloc(size);
    if (!data) return -1;
    memset(data, kBackgroundLuma, lumaBytes);
    memset(data + lumaBytes, kBackgroundChroma, size - lumaBytes);
    for (int i = 0; rects && i < count; i++) {
        const MiIpuSimRect& r = rects[i];
        if (r.x >= width || r.y >= height) continue;
        // Compares against the space left, so r.x + r.w is formed only when it fits the frame: x
        // 10 and w 100 at width 64 give 64.
        MI_U32 x1 = r.w > width - r.x ? width : r.x + r.w;
        MI_U32 y1 = r.h > height - r.y ? height : r.y + r.h;
        for (MI_U32 y = r.y; y < y1; y++) memset(data + (size_t)y * width + r.x, r.luma, x1 - r.x);
        // Chroma covers 2x2 pixels, so edges round outward: luma rows 3 to 5 (y1 = 6) touch chroma
        // rows 1 and 2.
        for (MI_U32 y = r.y / 2; y < (y1 + 1) / 2; y++)
            memset(data + lumaBytes + (size_t)y * width + r.x / 2 * 2, r.chroma, (x1 + 1) / 2 * 2 - r.x / 2 * 2);
    }
    MI_PHY phy = sim_phys_map(data, size);
    frame->u64Pts = pts;
    frame->eBufType = E_MI_SYS_BUFDATA_FRAME;
    frame->stFrameData.pVirAddr[0] = data;
    frame->stFrameData.pVirAddr[1] = data + lumaBytes;
    frame->stFrameData.phyAddr[0] = phy;
    frame->stFrameData.phyAddr[1] = phy + lumaBytes;
    frame->stFrameData.u32BufSize = (MI_U32)size;
    return 0;
}

void mi_ipu_sim_frame_free(MI_SYS_BufInfo_t* frame)
{
    if (!frame) return;
    if (frame->stFrameData.pVirAddr[0]) {
        // Unmapped first, so the physical address stops referring to the block before it is
        // released.
        sim_phys_unmap(frame->stFrameData.phyAddr[0]);
        free(frame->stFrameData.pVirAddr[0]);
    }
    memset(frame, 0, sizeof *frame);
}
