/* Image pipeline, preview overlay: an on-screen-display region on the scaler port that feeds the preview
 * encoder, and drawing on its canvas (palette indexes of I4, or 16-bit ARGB1555 colours). Drawing goes to
 * the canvas read by the last osd_clear; osd_update makes it visible: clear, draw, update. */
#pragma once

#include "av_base.h"
#include "mi_rgn.h"

typedef struct {
    AV_BOOL bEnable; /* the region exists */
    MI_RGN_HANDLE hHandle;
    MI_RGN_CanvasInfo_t stCanvasInfo; /* refreshed by osd_clear */
    MI_RGN_PixelFormat_e ePixelFmt;
    AV_U32 port; /* scaler output port */
    AV_U32 width;
    AV_U32 height;
} OsdInfo;

typedef struct {
    AV_U32 u32X;
    AV_U32 u32Y;
} OsdPoint;

typedef struct {
    AV_U32 u32X;
    AV_U32 u32Y;
    AV_U16 u16PicW;
    AV_U16 u16PicH;
} OsdRect;

/* Palette indexes of the drawing colours (the palette of osd_init). */
enum {
    OSD_COLOR_TRANSPARENT = 0,
    OSD_COLOR_RED = 1,
    OSD_COLOR_GREEN = 2,
    OSD_COLOR_BLUE = 3,
    OSD_COLOR_YELLOW = 4,
    OSD_COLOR_WHITE = 7,
};

/* Creates the region at width x height on the port and attaches it; 0, or -1 ("exec function failed"). */
int osd_init(OsdInfo* osd, AV_U32 width, AV_S32 height, AV_U32 port);
/* Detaches and destroys the region when it exists; 0. */
int osd_deinit(OsdInfo* osd);
/* Reads the canvas and makes it transparent; 0 or -1. */
int osd_clear(OsdInfo* osd);
/* Shows what was drawn since the last clear; 0 or -1. */
int osd_update(OsdInfo* osd);
/* 0, or 1 when the point lies outside the canvas (nothing drawn). */
int osd_draw_point(OsdInfo* osd, OsdPoint* p, AV_U32 color);
/* Straight lines are `border` pixels thick, growing right and down, without their far end point; other
 * lines are one pixel wide from p1 to p2. End points beyond the canvas are pulled onto its edge. 0. */
int osd_draw_line(OsdInfo* osd, OsdPoint* p1, OsdPoint* p2, AV_U32 color, AV_U32 border);
/* The four sides of the rectangle, cut to the canvas. 0. */
int osd_draw_rect(OsdInfo* osd, OsdRect* rect, AV_U32 color, AV_U32 border);
