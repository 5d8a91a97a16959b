/* Media SDK, scaler (VPE): the output ports of scaler channel 0 that feed the encoders, each with its output
 * size and a crop window on the sensor picture (1920 x 1080). */
#pragma once

#include "mi_common.h"
#include "mi_sys.h"

typedef MI_U32 MI_VPE_CHANNEL;
typedef MI_U32 MI_VPE_PORT;

typedef struct {
    MI_U16 u16Width; /* output size */
    MI_U16 u16Height;
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_BOOL bMirror;
    MI_BOOL bFlip;
} MI_VPE_PortMode_t;

MI_S32 MI_VPE_GetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode);
MI_S32 MI_VPE_SetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode);
/* The crop window must lie inside the sensor picture; all 0 is no crop. */
MI_S32 MI_VPE_GetPortCrop(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_SYS_WindowRect_t* crop);
MI_S32 MI_VPE_SetPortCrop(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_SYS_WindowRect_t* crop);
