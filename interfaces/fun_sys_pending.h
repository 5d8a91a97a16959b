/* Functions of other services that the system service calls and that are not built yet. Each has a weak
 * stand-in in fun_sys_pending.cpp (neutral answer, one log line on first use); the owner's definition
 * replaces it when it lands, and this file goes away then. */
#pragma once

#include "av_base.h"
#include "fun_iav.h"
#include "fun_ini.h"

/* ---- Image pipeline ---- */

typedef struct {
    AV_BOOL enable;
    AV_U32 x;
    AV_U32 y;
    AV_U32 w;
    AV_U32 h; /* pixels of the 1920 x 1080 sensor picture */
} CropAttr;

typedef struct {
    AV_U32 width;
    AV_U32 height;
    CropAttr crop;
} StreamAttr;

int fun_iav_set_stream_attr(StreamId id, StreamAttr* attr);
int fun_iav_set_snapshot_quality(AV_S32 quality);
int fun_iav_set_adc_type(AV_U8 type);

/* ---- Cellular ---- */

int fun_cellular_update_config(void);
int fun_cellular_vbus_ctrl(int enable);
