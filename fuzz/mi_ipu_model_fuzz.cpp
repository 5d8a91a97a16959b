/* Host IPU model files: any bytes are refused as garbled or become a channel whose tensor descriptions
 * match its buffers; a channel of a small model runs its program on a frame with a bright rectangle, every
 * write inside the buffers it was given. Models come through a read function, so nothing touches a file. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mi_ipu_sim.h"

static std::string g_model;

static MI_S32 read_model(void* dst, MI_U32 offset, MI_U32 size, char*)
{
    if (offset >= g_model.size()) return 0;
    size_t n = g_model.size() - offset < size ? g_model.size() - offset : size;
    memcpy(dst, g_model.data() + offset, n);
    return (MI_S32)n;
}

static MI_S32 read_firmware(void* dst, MI_U32 offset, MI_U32 size, char*)
{
    if (offset > 0 || size < 1) return 0;
    *(char*)dst = 'F';
    return 1;
}

static void run_once(MI_IPU_CHN chn, const MI_IPU_SubNet_InputOutputDesc_t& desc)
{
    MI_U32 h = desc.astInputTensorDescs[0].u32TensorShape[1], w = desc.astInputTensorDescs[0].u32TensorShape[2];
    if ((uint64_t)w * h > 256 * 256) return;
    MiIpuSimRect rect = {w / 4, h / 4, w / 2, h / 2, 230, 77};
    MI_SYS_BufInfo_t frame;
    if (mi_ipu_sim_frame_new(w, h, &rect, 1, 1, &frame) != 0) abort();
    MI_IPU_TensorVector_t in, out;
    memset(&in, 0, sizeof in);
    in.u32TensorCount = 1;
    for (int p = 0; p < 2; p++) {
        in.astArrayTensors[0].ptTensorData[p] = frame.stFrameData.pVirAddr[p];
        in.astArrayTensors[0].phyTensorAddr[p] = frame.stFrameData.phyAddr[p];
    }
    if (MI_IPU_GetOutputTensors(chn, &out) != MI_SUCCESS) abort();
    if (out.u32TensorCount != desc.u32OutputTensorCount) abort();
    if (MI_IPU_Invoke(chn, &in, &out) != MI_SUCCESS) abort();
    if (MI_IPU_PutOutputTensors(chn, &out) != MI_SUCCESS) abort();
    mi_ipu_sim_frame_free(&frame);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_model.assign((const char*)data, size);
    mi_ipu_sim_reset();
    char name[] = "model", fw[] = "fw";
    MI_IPU_OfflineModelStaticInfo_t info;
    if (MI_IPU_GetOfflineModeStaticInfo(read_model, name, &info) != MI_SUCCESS) return 0;
    MI_IPU_DevAttr_t dev = {info.u32VariableBufferSize, 16, 2, 16};
    if (MI_IPU_CreateDevice(&dev, read_firmware, fw, 0) != MI_SUCCESS) abort();
    MI_IPUChnAttr_t attr = {0, 1, 0};
    MI_IPU_CHN chn;
    if (MI_IPU_CreateCHN(&chn, &attr, read_model, name) != MI_SUCCESS) abort();
    MI_IPU_SubNet_InputOutputDesc_t desc;
    if (MI_IPU_GetInOutTensorDesc(chn, &desc) != MI_SUCCESS) abort();
    if (desc.u32OutputTensorCount < 1 || desc.u32OutputTensorCount > MI_IPU_MAX_OUTPUT_TENSORS) abort();
    run_once(chn, desc);
    if (MI_IPU_DestroyCHN(chn) != MI_SUCCESS || MI_IPU_DestroyDevice() != MI_SUCCESS) abort();
    return 0;
}
