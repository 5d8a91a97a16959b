/* Image pipeline, preview overlay: the on-screen-display region on the preview stream's scaler port, its
 * 16-colour palette and the drawing operations (point, thin and thick straight lines, Bresenham lines,
 * rectangles). Every write goes through osd_draw_point, which checks the canvas bounds. The region's canvas
 * costs about width x height / 2 bytes in the media pipeline. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "av_log.h"
#include "fun_iav_osd.h"

namespace {

// Manages one overlay region with a fixed handle and draws into its canvas memory. osd_init
// creates and attaches the region, osd_clear fetches the canvas description into the OsdInfo, and
// the drawing functions work from that stored description until osd_update hands the canvas back.
// Rectangles are built from lines and lines from points. A zeroed description is the state for no
// canvas: its size is 0 x 0, so drawing then changes no pixels. No lock is taken here, so callers
// must not use one OsdInfo from two threads at once.
const MI_RGN_HANDLE kHandle = 0;
const MI_U32 kLayer = 99;

/* alpha, red, green, blue of the first 16 palette indexes; the others are all 0. */
const MI_RGN_PaletteElement_t kPalette[16] = {
    {0, 0, 0, 0},       {255, 255, 0, 0},   {255, 0, 255, 0},   {255, 0, 0, 255},
    {255, 255, 255, 0}, {255, 0, 112, 255}, {255, 0, 255, 255}, {255, 255, 255, 255},
    {255, 128, 0, 0},   {255, 128, 128, 0}, {255, 128, 0, 128}, {255, 0, 128, 0},
    {255, 0, 0, 128},   {255, 0, 128, 128}, {255, 128, 128, 128}, {255, 64, 64, 64},
};

int failed(MI_S32 ret)
{
    log_error("exec function failed 0x%x", ret);
    return -1;
}

// Attach and detach must name the same port, so both build it here from osd->port; that field must
// not change while the region is attached.
MI_RGN_ChnPort_t channel_port(const OsdInfo* osd)
{
    MI_RGN_ChnPort_t port;
    memset(&port, 0, sizeof port);
    port.eModId = E_MI_RGN_MODID_VPE;
    port.s32DevId = 0;
    port.s32ChnId = 0;
    port.s32OutputPortId = (MI_S32)osd->port;
    return port;
}

}  // namespace

int osd_init(OsdInfo* osd, AV_U32 width, AV_S32 height, AV_U32 port)
{
    if (!osd) return -1;
    MI_RGN_PaletteTable_t palette;
    memset(&palette, 0, sizeof palette);
    memcpy(palette.astElement, kPalette, sizeof kPalette);
    MI_S32 ret = MI_RGN_Init(&palette);
    // On this exit bEnable is still what the caller passed in, so the record should start out
    // zeroed for osd_deinit to be harmless afterwards.
    if (ret != MI_SUCCESS) return failed(ret);
    osd->hHandle = kHandle;
    osd->ePixelFmt = E_MI_RGN_PIXEL_FORMAT_I4;
    osd->width = width;
    // A negative height becomes 0 instead of wrapping to a huge unsigned value.
    osd->height = height > 0 ? (AV_U32)height : 0;
    memset(&osd->stCanvasInfo, 0, sizeof osd->stCanvasInfo);

    MI_RGN_Attr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.eType = E_MI_RGN_TYPE_OSD;
    attr.stOsdInitParam.ePixelFmt = osd->ePixelFmt;
    attr.stOsdInitParam.stSize.u32Width = osd->width;
    attr.stOsdInitParam.stSize.u32Height = osd->height;
    ret = MI_RGN_Create(osd->hHandle, &attr);
    if (ret != MI_SUCCESS) return failed(ret);
    /* Marked once it exists, so that osd_deinit removes what was made. */
    osd->bEnable = AV_TRUE;
    osd->port = port;

    MI_RGN_ChnPort_t chnPort = channel_port(osd);
    MI_RGN_ChnPortParam_t param;
    memset(&param, 0, sizeof param);
    param.bShow = 1;
    param.stPoint.u32X = 0;
    param.stPoint.u32Y = 0;
    param.u32Layer = kLayer;
    ret = MI_RGN_AttachToChn(osd->hHandle, &chnPort, &param);
    // When attaching fails the region still exists and bEnable is set, so the caller has to call
    // osd_deinit to release it.
    return ret == MI_SUCCESS ? 0 : failed(ret);
}

int osd_deinit(OsdInfo* osd)
{
    if (!osd || !osd->bEnable) return 0;
    MI_RGN_ChnPort_t chnPort = channel_port(osd);
    MI_S32 ret = MI_RGN_DetachFromChn(osd->hHandle, &chnPort);
    // A failed detach is only logged, so that the destroy is still attempted; bEnable is cleared
    // in either case and a second call does nothing.
    if (ret != MI_SUCCESS) failed(ret);
    ret = MI_RGN_Destroy(osd->hHandle);
    if (ret != MI_SUCCESS) failed(ret);
    osd->bEnable = AV_FALSE;
    memset(&osd->stCanvasInfo, 0, sizeof osd->stCanvasInfo);
    return 0;
}

int osd_clear(OsdInfo* osd)
{
    if (!osd) return -1;
    MI_S32 ret = MI_RGN_GetCanvasInfo(osd->hHandle, &osd->stCanvasInfo);
    if (ret != MI_SUCCESS) {
        // Forgets the earlier canvas address, so that later drawing cannot write through a stale
        // pointer.
        memset(&osd->stCanvasInfo, 0, sizeof osd->stCanvasInfo);
        return failed(ret);
    }
    MI_RGN_CanvasInfo_t& c = osd->stCanvasInfo;
    if (!c.virtAddr) return 0;
    // The stride is in bytes and covers a whole row including padding; the cast makes the product
    // size_t.
    size_t bytes = (size_t)c.u32Stride * c.stSize.u32Height;
    // Index 0 is the palette entry with alpha 0. Filling with 0x23 makes each 16-bit pixel 0x2323,
    // whose top bit, the alpha bit, is clear.
    if (c.ePixelFmt == E_MI_RGN_PIXEL_FORMAT_I4)
        memset(c.virtAddr, 0, bytes);
    else if (c.ePixelFmt == E_MI_RGN_PIXEL_FORMAT_ARGB1555)
        memset(c.virtAddr, 0x23, bytes);
    return 0;
}

int osd_update(OsdInfo* osd)
{
    if (!osd) return -1;
    MI_S32 ret = MI_RGN_UpdateCanvas(osd->hHandle);
    return ret == MI_SUCCESS ? 0 : failed(ret);
}

int osd_draw_point(OsdInfo* osd, OsdPoint* p, AV_U32 color)
{
    if (!osd || !p) return 1;
    const MI_RGN_CanvasInfo_t& c = osd->stCanvasInfo;
    if (!c.virtAddr || p->u32X >= c.stSize.u32Width || p->u32Y >= c.stSize.u32Height) return 1;
    AV_U8* canvas = (AV_U8*)c.virtAddr;
    if (c.ePixelFmt == E_MI_RGN_PIXEL_FORMAT_I4) {
        // The width check alone does not cover a stride shorter than half the width, which would
        // let the write run into the next row.
        if (p->u32X / 2 >= c.u32Stride) return 1;
        AV_U8* b = canvas + (size_t)p->u32Y * c.u32Stride + p->u32X / 2;
        // Two pixels share a byte, the even column in the low half, so the neighbour's half is
        // kept. With stride 960, point (5, 2) lies in byte 2 x 960 + 2 = 1922, high half; colour 1
        // sets it to 0x10.
        if (p->u32X % 2 == 0)
            *b = (AV_U8)((*b & 0xF0) | (color & 0x0F));
        else
            *b = (AV_U8)((*b & 0x0F) | ((color * 16) & 0xF0));
    } else if (c.ePixelFmt == E_MI_RGN_PIXEL_FORMAT_ARGB1555) {
        // The stride counts bytes and a pixel takes two, hence the halving.
        if (p->u32X >= c.u32Stride / 2) return 1;
        AV_U16 value = (AV_U16)color;
        memcpy(canvas + ((size_t)p->u32Y * (c.u32Stride / 2) + p->u32X) * 2, &value, sizeof value);
    }
    return 0;
}

int osd_draw_line(OsdInfo* osd, OsdPoint* p1, OsdPoint* p2, AV_U32 color, AV_U32 border)
{
    if (!osd || !p1 || !p2) return 0;
    const AV_U32 width = osd->stCanvasInfo.stSize.u32Width, height = osd->stCanvasInfo.stSize.u32Height;
    // Ends are held to the width, not width - 1, because straight lines leave out their far end:
    // on a 1920 canvas a line from 1900 to 3000 becomes 1900 to 1920 and fills columns 1900..1919.
    long x1 = std::min(p1->u32X, width), y1 = std::min(p1->u32Y, height);
    long x2 = std::min(p2->u32X, width), y2 = std::min(p2->u32Y, height);
    long dx = labs(x2 - x1), dy = labs(y2 - y1);
    long startX = std::min(x1, x2), startY = std::min(y1, y2);
    /* Columns or rows beyond the canvas would draw nothing: the loops stop at its edge. */
    if (dx == 0) {
        for (AV_U32 b = 0; b < std::min(border, width); b++) {
            // The larger coordinate is the one left out, whichever end it came from: rows 5 and 2
            // draw rows 2..4. Two identical points draw nothing.
            for (long y = startY; y < startY + dy; y++) {
                OsdPoint p = {(AV_U32)(startX + b), (AV_U32)y};
                osd_draw_point(osd, &p, color);
            }
        }
        return 0;
    }
    if (dy == 0) {
        for (AV_U32 b = 0; b < std::min(border, height); b++) {
            for (long x = startX; x < startX + dx; x++) {
                OsdPoint p = {(AV_U32)x, (AV_U32)(startY + b)};
                osd_draw_point(osd, &p, color);
            }
        }
        return 0;
    }
    long sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // The error term decides which axis steps. From (0, 0) to (4, 2) it starts at 2 and the points
    // are (0, 0), (1, 0), (2, 1), (3, 1), (4, 2).
    long err = (dx > dy ? dx : -dy) / 2;
    long x = x1, y = y1;
    for (;;) {
        OsdPoint p = {(AV_U32)x, (AV_U32)y};
        osd_draw_point(osd, &p, color);
        // Tested after drawing, so sloped lines include their end point.
        if (x == x2 && y == y2) break;
        // Both tests need the error from before this step; the first branch changes err, and one
        // pass may move both axes.
        long e = err;
        if (e > -dx) {
            err -= dy;
            x += sx;
        }
        if (e < dy) {
            err += dx;
            y += sy;
        }
    }
    return 0;
}

int osd_draw_rect(OsdInfo* osd, OsdRect* rect, AV_U32 color, AV_U32 border)
{
    if (!osd || !rect) return 0;
    const AV_U32 width = osd->stCanvasInfo.stSize.u32Width, height = osd->stCanvasInfo.stSize.u32Height;
    // The sum is taken in 64 bits so that a large X cannot wrap past the check. The caller's
    // rectangle is changed: on a 1920 canvas, X 1900 with width 100 leaves 20. Before the first
    // successful osd_clear the canvas is 0 x 0 and both sizes become 0.
    if ((AV_U64)rect->u32X + rect->u16PicW > width)
        rect->u16PicW = (AV_U16)(rect->u32X < width ? width - rect->u32X : 0);
    if ((AV_U64)rect->u32Y + rect->u16PicH > height)
        rect->u16PicH = (AV_U16)(rect->u32Y < height ? height - rect->u32Y : 0);
    AV_U32 x = rect->u32X, y = rect->u32Y, w = rect->u16PicW, h = rect->u16PicH;
    // Thickness grows right and down from these corners, so the top and left sides thicken inwards
    // and the others outwards: x 10, width 100 and border 2 fill columns 10 and 11 on the left,
    // 110 and 111 on the right.
    OsdPoint topLeft = {x, y}, topRight = {x + w, y}, bottomLeft = {x, y + h}, bottomRight = {x + w, y + h};
    osd_draw_line(osd, &topLeft, &topRight, color, border);
    osd_draw_line(osd, &topRight, &bottomRight, color, border);
    osd_draw_line(osd, &bottomLeft, &bottomRight, color, border);
    osd_draw_line(osd, &topLeft, &bottomLeft, color, border);
    return 0;
}
