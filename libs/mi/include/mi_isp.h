/* Media SDK, image signal processor (channel 0): picture quality settings, exposure limits and the tuning
 * files. Each setting has an automatic table of 16 entries (by light level) and a manual value; the
 * operation type says which one is in force. */
#pragma once

#include "mi_common.h"

#define MI_ISP_AUTO_NUM 16

typedef enum { SS_OP_TYP_AUTO = 0, SS_OP_TYP_MANUAL = 1 } MI_ISP_OP_TYPE_e;

typedef struct {
    MI_U32 u32Lev; /* 0..100, 50 neutral */
} MI_ISP_IQ_LevelParam_t;

/* Brightness and contrast. */
typedef struct {
    MI_BOOL bEnable;
    MI_ISP_OP_TYPE_e enOpType;
    MI_ISP_IQ_LevelParam_t stAuto[MI_ISP_AUTO_NUM];
    MI_ISP_IQ_LevelParam_t stManual;
} MI_ISP_IQ_LevelAttr_t;

typedef MI_ISP_IQ_LevelAttr_t MI_ISP_IQ_BrightnessAttr_t;
typedef MI_ISP_IQ_LevelAttr_t MI_ISP_IQ_ContrastAttr_t;

typedef struct {
    MI_U8 u8SatAllStr; /* overall strength: 0 grey, 50 neutral, up to 127 */
    MI_U8 u8SatByYLut[5];
    MI_U8 u8SatBySLut[5];
    MI_U8 u8SatCoring;
} MI_ISP_IQ_SaturationParam_t;

typedef struct {
    MI_BOOL bEnable;
    MI_ISP_OP_TYPE_e enOpType;
    MI_ISP_IQ_SaturationParam_t stAuto[MI_ISP_AUTO_NUM];
    MI_ISP_IQ_SaturationParam_t stManual;
} MI_ISP_IQ_SaturationAttr_t;

typedef struct {
    MI_U8 u8SclLUT[6]; /* edge scale by edge strength */
    MI_U8 u8OverShootGain;
    MI_U8 u8UnderShootGain;
    MI_U8 u8CorLUT[6];
} MI_ISP_IQ_SharpnessParam_t;

typedef struct {
    MI_BOOL bEnable;
    MI_ISP_OP_TYPE_e enOpType;
    MI_ISP_IQ_SharpnessParam_t stAuto[MI_ISP_AUTO_NUM];
    MI_ISP_IQ_SharpnessParam_t stManual;
} MI_ISP_IQ_SharpnessAttr_t;

typedef struct {
    MI_U8 u8BlendRatio; /* 0..15 */
    MI_U8 u8StrengthCenterNeighbor;
    MI_U8 u8StrengthMeanStd;
    MI_U8 u8StrengthCornerCross;
} MI_ISP_IQ_NRDeSpikeParam_t;

typedef struct {
    MI_BOOL bEnable;
    MI_ISP_OP_TYPE_e enOpType;
    MI_ISP_IQ_NRDeSpikeParam_t stAuto[MI_ISP_AUTO_NUM];
    MI_ISP_IQ_NRDeSpikeParam_t stManual;
} MI_ISP_IQ_NRDeSpikeAttr_t;

/* Each minimum must not exceed its maximum; gains in 1/1024 steps (1024 is 1x). */
typedef struct {
    MI_U32 u32MinShutterUS;
    MI_U32 u32MaxShutterUS;
    MI_U32 u32MinFNx10;
    MI_U32 u32MaxFNx10;
    MI_U32 u32MinSensorGain;
    MI_U32 u32MinISPGain;
    MI_U32 u32MaxSensorGain;
    MI_U32 u32MaxISPGain;
} MI_ISP_AE_ExposureLimit_t;

MI_S32 MI_ISP_IQ_GetBrightness(MI_U32 chn, MI_ISP_IQ_BrightnessAttr_t* attr);
MI_S32 MI_ISP_IQ_SetBrightness(MI_U32 chn, MI_ISP_IQ_BrightnessAttr_t* attr);
MI_S32 MI_ISP_IQ_GetContrast(MI_U32 chn, MI_ISP_IQ_ContrastAttr_t* attr);
MI_S32 MI_ISP_IQ_SetContrast(MI_U32 chn, MI_ISP_IQ_ContrastAttr_t* attr);
MI_S32 MI_ISP_IQ_GetSaturation(MI_U32 chn, MI_ISP_IQ_SaturationAttr_t* attr);
MI_S32 MI_ISP_IQ_SetSaturation(MI_U32 chn, MI_ISP_IQ_SaturationAttr_t* attr);
MI_S32 MI_ISP_IQ_GetSharpness(MI_U32 chn, MI_ISP_IQ_SharpnessAttr_t* attr);
MI_S32 MI_ISP_IQ_SetSharpness(MI_U32 chn, MI_ISP_IQ_SharpnessAttr_t* attr);
MI_S32 MI_ISP_IQ_GetNRDeSpike(MI_U32 chn, MI_ISP_IQ_NRDeSpikeAttr_t* attr);
MI_S32 MI_ISP_IQ_SetNRDeSpike(MI_U32 chn, MI_ISP_IQ_NRDeSpikeAttr_t* attr);
MI_S32 MI_ISP_AE_GetExposureLimit(MI_U32 chn, MI_ISP_AE_ExposureLimit_t* limit);
MI_S32 MI_ISP_AE_SetExposureLimit(MI_U32 chn, MI_ISP_AE_ExposureLimit_t* limit);
/* Loads a tuning file made with `key`; fails when the file is missing, malformed or made with another key. */
MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 chn, char* path, MI_U32 key);
