/* Media SDK, system module: output-port buffers, their readiness descriptors and the pipeline clock. */
#pragma once

#include "mi_common.h"

typedef struct {
    MI_ModuleId_e eModId;
    MI_U32 u32DevId;
    MI_U32 u32ChnId;
    MI_U32 u32PortId;
} MI_SYS_ChnPort_t;

typedef MI_U64 MI_SYS_BUF_HANDLE;

/* A window on a picture, in pixels; all 0 means the whole picture. */
typedef struct {
    MI_U16 u16X;
    MI_U16 u16Y;
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowRect_t;

typedef enum {
    E_MI_SYS_PIXEL_FRAME_YUV422_YUYV = 0,
    E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 = 11,
} MI_SYS_PixelFormat_e;

typedef enum {
    E_MI_SYS_BUFDATA_RAW = 0,
    E_MI_SYS_BUFDATA_FRAME = 1,
} MI_SYS_BufDataType_e;

typedef struct {
    void* pVirAddr[3]; /* planes: 0 luma, 1 chroma */
    MI_PHY phyAddr[3];
    MI_U32 u32BufSize; /* bytes from pVirAddr[0] */
} MI_SYS_FrameData_t;

typedef struct {
    MI_U64 u64Pts; /* microseconds of the pipeline clock */
    MI_SYS_BufDataType_e eBufType;
    MI_SYS_FrameData_t stFrameData;
} MI_SYS_BufInfo_t;

/* A descriptor that is readable while the port holds a picture; returned with MI_SYS_CloseFd. */
MI_S32 MI_SYS_GetFd(MI_SYS_ChnPort_t* port, MI_S32* fd);
MI_S32 MI_SYS_CloseFd(MI_S32 fd);

/* Takes the port's oldest picture; it stays valid until MI_SYS_ChnOutputPortPutBuf(handle). */
MI_S32 MI_SYS_ChnOutputPortGetBuf(MI_SYS_ChnPort_t* port, MI_SYS_BufInfo_t* info, MI_SYS_BUF_HANDLE* handle);
MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE handle);

/* Sets the pipeline clock to pts (microseconds) from now on. */
MI_S32 MI_SYS_SyncPts(MI_U64 pts);
