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
