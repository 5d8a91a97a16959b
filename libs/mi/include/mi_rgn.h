/* Media SDK, regions (RGN): drawing layers shown on a scaler output port. An on-screen-display region has a
 * canvas the caller draws into (palette indexes or 16-bit colours); UpdateCanvas makes what was drawn
 * visible in the port's pictures. */
#pragma once

#include "mi_common.h"

typedef MI_U32 MI_RGN_HANDLE;

typedef enum { E_MI_RGN_TYPE_OSD = 0, E_MI_RGN_TYPE_COVER = 1 } MI_RGN_Type_e;

typedef enum {
    E_MI_RGN_PIXEL_FORMAT_ARGB1555 = 0, /* alpha bit, 5 bits per colour */
    E_MI_RGN_PIXEL_FORMAT_ARGB4444 = 1,
    E_MI_RGN_PIXEL_FORMAT_I2 = 2,
    E_MI_RGN_PIXEL_FORMAT_I4 = 3, /* palette index, two pixels a byte, the even pixel in the low nibble */
    E_MI_RGN_PIXEL_FORMAT_I8 = 4,
} MI_RGN_PixelFormat_e;

typedef enum { E_MI_RGN_MODID_VPE = 0, E_MI_RGN_MODID_DIVP = 1 } MI_RGN_ModId_e;

typedef struct {
    MI_U8 u8Alpha;
    MI_U8 u8Red;
    MI_U8 u8Green;
    MI_U8 u8Blue;
} MI_RGN_PaletteElement_t;

typedef struct {
    MI_RGN_PaletteElement_t astElement[256];
} MI_RGN_PaletteTable_t;

typedef struct {
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_RGN_Size_t;

typedef struct {
    MI_RGN_PixelFormat_e ePixelFmt;
    MI_RGN_Size_t stSize;
} MI_RGN_OsdInitParam_t;

typedef struct {
    MI_RGN_Type_e eType;
    MI_RGN_OsdInitParam_t stOsdInitParam;
} MI_RGN_Attr_t;

typedef struct {
    MI_RGN_ModId_e eModId;
    MI_S32 s32DevId;
    MI_S32 s32ChnId;
    MI_S32 s32OutputPortId;
} MI_RGN_ChnPort_t;

typedef struct {
    MI_U32 u32X;
    MI_U32 u32Y;
} MI_RGN_Point_t;

typedef struct {
    MI_U8 u8AlphaMode; /* 0: the pixels' own alpha */
    MI_U8 u8FgAlpha;
    MI_U8 u8BgAlpha;
} MI_RGN_OsdAlphaAttr_t;

typedef struct {
    MI_BOOL bEnableColorInv;
    MI_U32 u32LumaThreshold;
} MI_RGN_ColorInvertAttr_t;

typedef struct {
    MI_BOOL bShow;
    MI_RGN_Point_t stPoint; /* top left corner on the port's picture */
    MI_U32 u32Layer;
    MI_RGN_OsdAlphaAttr_t stOsdAlphaAttr;
    MI_RGN_ColorInvertAttr_t stColorInvertAttr;
} MI_RGN_ChnPortParam_t;

typedef struct {
    void* virtAddr; /* u32Stride x stSize.u32Height bytes, writable */
    MI_PHY phyAddr;
    MI_RGN_Size_t stSize;
    MI_U32 u32Stride;
    MI_RGN_PixelFormat_e ePixelFmt;
} MI_RGN_CanvasInfo_t;

/* The palette of every indexed region. */
MI_S32 MI_RGN_Init(MI_RGN_PaletteTable_t* palette);
MI_S32 MI_RGN_DeInit(void);
MI_S32 MI_RGN_Create(MI_RGN_HANDLE handle, MI_RGN_Attr_t* attr);
/* Only a region attached nowhere can be destroyed. */
MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE handle);
MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE handle, MI_RGN_ChnPort_t* chnPort, MI_RGN_ChnPortParam_t* param);
MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE handle, MI_RGN_ChnPort_t* chnPort);
MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE handle, MI_RGN_CanvasInfo_t* info);
MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE handle);
