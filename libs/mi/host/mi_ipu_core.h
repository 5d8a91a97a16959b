/* Host IPU, inside the layer: a parsed model file (mi_ipu_sim.h tells the format), its tensor
 * descriptions, and the programs that fill a channel's outputs. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mi_ipu.h"

const size_t kIpuModelMaxBytes = 64 * 1024;
const size_t kIpuOutputsMaxBytes = 64u * 1024 * 1024;
const int kIpuAnchors = 3;

struct IpuOutput {
    MI_IPU_ELEMENT_FORMAT format = MI_IPU_FORMAT_FP32;
    uint32_t rows = 0, cols = 0, ch = 0;
    float scale = 1.0f;
    std::string name;
    bool hasAnchors = false;
    float anchors[2 * kIpuAnchors] = {0, 0, 0, 0, 0, 0};

    /* Elements per record: ch rounded up to a multiple of 8. */
    size_t record() const { return ((size_t)ch + 7) & ~(size_t)7; }
    size_t elements() const { return (size_t)kIpuAnchors * rows * cols * record(); }
    size_t bytes() const;
};

enum IpuProgram { IPU_PROGRAM_ZEROS, IPU_PROGRAM_CONSTANT, IPU_PROGRAM_BLOBS };

struct IpuModel {
    uint32_t varSize = 0;
    uint32_t inHeight = 0, inWidth = 0;
    std::vector<IpuOutput> outputs;
    IpuProgram program = IPU_PROGRAM_ZEROS;
    float constant = 0;
    int lumaMin = 160;
    int minSize = 4;
};

size_t ipu_element_size(MI_IPU_ELEMENT_FORMAT format);

/* Reads a whole image (a model or firmware file) of at most maxBytes: through readFunc when given, else
 * from the file. MI_ERR_UNEXIST when it cannot be read, MI_ERR_ILLEGAL_PARAM when it is larger. */
MI_S32 ipu_image_read(MI_IPU_SerializedReadFunc readFunc, const char* path, size_t maxBytes, std::string* out);
/* MI_SUCCESS, or MI_ERR_ILLEGAL_PARAM for a garbled text. */
MI_S32 ipu_model_parse(const std::string& text, IpuModel* model);
MI_S32 ipu_model_load(MI_IPU_SerializedReadFunc readFunc, const char* path, IpuModel* model);
void ipu_model_describe(const IpuModel& model, MI_IPU_SubNet_InputOutputDesc_t* desc);

/* Fills the outputs (each model.outputs[i].bytes() long) from the NV12 planes of the input. */
void ipu_program_run(const IpuModel& model, const uint8_t* luma, const uint8_t* chroma, void* const* outputs);
