/* Media SDK, neural processing unit (IPU): one device with its firmware, channels that each run one offline
 * model, the model's tensor descriptions, and the input and output tensor vectors of an invocation.
 *
 * Input tensors are the caller's own buffers (a channel is created with input depth 0): the unit reads the
 * planes of tensor 0 through their physical addresses. Output buffers belong to the channel; a vector taken
 * with MI_IPU_GetOutputTensors is handed back with MI_IPU_PutOutputTensors, and its contents stay readable
 * until the next invocation or the channel's destruction.
 *
 * Every call answers MI_SUCCESS (0) or an MI_ERR_* code of mi_common.h. */
#pragma once

#include "mi_common.h"

#define MI_IPU_MAX_TENSOR_DIM 8
#define MI_IPU_MAX_NAME_LEN 64
#define MI_IPU_MAX_INPUT_TENSORS 4
#define MI_IPU_MAX_OUTPUT_TENSORS 8
#define MI_IPU_MAX_TENSORS 8

typedef MI_U32 MI_IPU_CHN;

typedef enum {
    MI_IPU_FORMAT_U8 = 0,
    MI_IPU_FORMAT_NV12 = 1,
    MI_IPU_FORMAT_INT16 = 2,
    MI_IPU_FORMAT_FP32 = 5,
} MI_IPU_ELEMENT_FORMAT;

typedef struct {
    MI_U32 u32TensorDim;
    MI_IPU_ELEMENT_FORMAT eElmFormat;
    MI_U32 u32TensorShape[MI_IPU_MAX_TENSOR_DIM];
    float fScalar; /* value of one unit of a 16-bit element */
    char name[MI_IPU_MAX_NAME_LEN];
} MI_IPU_TensorDesc_t;

typedef struct {
    MI_U32 u32InputTensorCount;
    MI_U32 u32OutputTensorCount;
    MI_IPU_TensorDesc_t astInputTensorDescs[MI_IPU_MAX_INPUT_TENSORS];
    MI_IPU_TensorDesc_t astOutputTensorDescs[MI_IPU_MAX_OUTPUT_TENSORS];
} MI_IPU_SubNet_InputOutputDesc_t;

typedef struct {
    void* ptTensorData[2];   /* virtual addresses (an NV12 input: luma, chroma) */
    MI_PHY phyTensorAddr[2]; /* the same as physical addresses */
} MI_IPU_Tensor_t;

typedef struct {
    MI_U32 u32TensorCount;
    MI_IPU_Tensor_t astArrayTensors[MI_IPU_MAX_TENSORS];
} MI_IPU_TensorVector_t;

typedef struct {
    MI_U32 u32MaxVariableBufSize; /* the largest variable buffer a channel of this device may need */
    MI_U32 u32YUV420_W_Pitch_Alignment;
    MI_U32 u32YUV420_H_Pitch_Alignment;
    MI_U32 u32XRGB_W_Pitch_Alignment;
} MI_IPU_DevAttr_t;

typedef struct {
    MI_U32 u32SubNetId;
    MI_U32 u32OutputBufDepth;
    MI_U32 u32InputBufDepth; /* 0: the caller brings its own input buffers */
} MI_IPUChnAttr_t;

typedef struct {
    MI_U32 u32VariableBufferSize;
} MI_IPU_OfflineModelStaticInfo_t;

/* Reads up to size bytes at offset of a firmware or model image into dst, in place of the file: ctx is the
 * path argument of the call. Answers the bytes read (fewer than size at the end of the image) or a negative
 * value on failure. A null function reads the file at the path. */
typedef MI_S32 (*MI_IPU_SerializedReadFunc)(void* dst, MI_U32 offset, MI_U32 size, char* ctx);

MI_S32 MI_IPU_CreateDevice(MI_IPU_DevAttr_t* attr, MI_IPU_SerializedReadFunc readFunc, char* firmwarePath,
                           MI_U32 firmwareSize);
MI_S32 MI_IPU_DestroyDevice(void);

MI_S32 MI_IPU_GetOfflineModeStaticInfo(MI_IPU_SerializedReadFunc readFunc, char* modelPath,
                                       MI_IPU_OfflineModelStaticInfo_t* info);
MI_S32 MI_IPU_CreateCHN(MI_IPU_CHN* chn, MI_IPUChnAttr_t* attr, MI_IPU_SerializedReadFunc readFunc,
                        char* modelPath);
MI_S32 MI_IPU_DestroyCHN(MI_IPU_CHN chn);
MI_S32 MI_IPU_GetInOutTensorDesc(MI_IPU_CHN chn, MI_IPU_SubNet_InputOutputDesc_t* desc);

MI_S32 MI_IPU_GetOutputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* output);
MI_S32 MI_IPU_PutOutputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* output);
MI_S32 MI_IPU_PutInputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* input);
/* Runs the model on input tensor 0 into the output vector taken from MI_IPU_GetOutputTensors. */
MI_S32 MI_IPU_Invoke(MI_IPU_CHN chn, MI_IPU_TensorVector_t* input, MI_IPU_TensorVector_t* output);
