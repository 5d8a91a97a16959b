/* Media SDK, video encoder: the encoded frames of a channel, taken as packs and handed back. */
#pragma once

#include "mi_common.h"

typedef MI_S32 MI_VENC_CHN;

typedef struct {
    MI_U32 u32LeftPics;
    MI_U32 u32LeftStreamBytes;
    MI_U32 u32LeftStreamFrames;
    MI_U32 u32CurPacks; /* packs of the next frame */
} MI_VENC_ChnStat_t;

/* One pack: its bytes run from pu8Addr + u32Offset to pu8Addr + u32Len. */
typedef struct {
    MI_U8* pu8Addr;
    MI_PHY phyAddr;
    MI_U32 u32Offset;
    MI_U32 u32Len;
    MI_U64 u64PTS; /* microseconds of the pipeline clock */
} MI_VENC_Pack_t;

typedef struct {
    MI_VENC_Pack_t* pstPack; /* caller's array of u32PackCount packs */
    MI_U32 u32PackCount;
    MI_U32 u32Seq;
} MI_VENC_Stream_t;

/* A descriptor readable while the channel holds a frame; negative on failure. */
MI_S32 MI_VENC_GetFd(MI_VENC_CHN chn);
MI_S32 MI_VENC_CloseFd(MI_VENC_CHN chn);
MI_S32 MI_VENC_Query(MI_VENC_CHN chn, MI_VENC_ChnStat_t* stat);
/* Fills the caller's packs with the channel's next frame; it stays taken until MI_VENC_ReleaseStream. */
MI_S32 MI_VENC_GetStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream, MI_S32 blockFlag);
MI_S32 MI_VENC_ReleaseStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream);

/* Channel attributes: the encoder type and, per type, the picture size it encodes. */
typedef enum {
    E_MI_VENC_MODTYPE_VENC = 1,
    E_MI_VENC_MODTYPE_H264E = 2,
    E_MI_VENC_MODTYPE_H265E = 3,
    E_MI_VENC_MODTYPE_JPEGE = 4,
    E_MI_VENC_MODTYPE_MAX = 5,
} MI_VENC_ModType_e;

typedef struct {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
    MI_U32 u32BufSize;
    MI_U32 u32Profile;
    MI_BOOL bByFrame;
} MI_VENC_AttrH26x_t;

typedef struct {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
    MI_U32 u32BufSize;
    MI_BOOL bByFrame;
} MI_VENC_AttrJpeg_t;

typedef struct {
    MI_VENC_ModType_e eType;
    union {
        MI_VENC_AttrH26x_t stAttrH264e;
        MI_VENC_AttrH26x_t stAttrH265e;
        MI_VENC_AttrJpeg_t stAttrJpeg;
    };
} MI_VENC_Attr_t;

typedef struct {
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
} MI_VENC_RcAttr_t;

typedef struct {
    MI_VENC_Attr_t stVeAttr;
    MI_VENC_RcAttr_t stRcAttr;
} MI_VENC_ChnAttr_t;

/* JPEG parameters: the quality factor (1..99, higher is finer and larger). */
typedef struct {
    MI_U32 u32Qfactor;
    MI_U8 au8YQt[64];
    MI_U8 au8CbCrQt[64];
    MI_U32 u32McuPerEcs;
} MI_VENC_ParamJpeg_t;

MI_S32 MI_VENC_GetChnAttr(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr);
/* A channel is created stopped; pictures flow into it between StartRecvPic and StopRecvPic. It can be
 * destroyed only when stopped, with no frame taken and its descriptor given back. */
MI_S32 MI_VENC_CreateChn(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr);
MI_S32 MI_VENC_DestroyChn(MI_VENC_CHN chn);
MI_S32 MI_VENC_StartRecvPic(MI_VENC_CHN chn);
MI_S32 MI_VENC_StopRecvPic(MI_VENC_CHN chn);
/* JPEG channels only. A re-created channel starts from the default parameters. */
MI_S32 MI_VENC_GetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param);
MI_S32 MI_VENC_SetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param);
