/* Detection engine, inside: decoding of YOLO-style output tensors into boxes, non-maximum suppression and
 * the activations. Pure computation.
 *
 * Tensor layout: three anchors per cell; the record of anchor a at row y, column x begins at element
 * ((a * grid_h + y) * grid_w + x) * P, P = classes + 5 rounded up to a multiple of 8; in a record tx, ty,
 * tw, th, objectness, then one term per class. Elements are floats, or 16-bit integers times a scale. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef struct {
    float x1, y1, x2, y2; /* image pixels */
    float score;
    int label;
} BoxInfo;

struct SypdLayerData {
    std::string name; /* output node name, for identification only */
    int stride;       /* model input pixels per cell */
    int grid_h;
    int grid_w;
    std::vector<int> anchors; /* width, height per anchor */
};

enum AlarmLayerSet { LAYERS_PERSON, LAYERS_FACE, LAYERS_PF };

/* Layer i (0..2, strides 8, 16, 32) of a kind's set with the given grid. */
SypdLayerData alarmLayer(AlarmLayerSet set, int i, int grid_h, int grid_w);

float sigmoid(float v);
float fast_exp(float v);
void softmax_(const float* in, float* out, int n);

std::vector<BoxInfo> decode_infer_mutil(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW,
                                        int modelH, int classes, float threshold, int anchors);
std::vector<BoxInfo> decode_infer_mutil_int16(SypdLayerData layer, const int16_t* data, float scale, int imgW,
                                              int imgH, int modelW, int modelH, int classes, float threshold);
std::vector<BoxInfo> decode_infer_one(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW,
                                      int modelH, int classes, float threshold);
std::vector<BoxInfo> decode_infer_one_int16(SypdLayerData layer, const int16_t* data, float scale, int imgW,
                                            int imgH, int modelW, int modelH, int classes, float threshold);
std::vector<BoxInfo> decode_infer(SypdLayerData layer, const float* data, int imgW, int imgH, int modelW, int modelH,
                                  int classes, float threshold);
/* Anchor-free, one class: 48 floats per cell (score, 4 x 11 distance terms); appends to boxes. */
void decode_infer_one_snpd(std::vector<BoxInfo>& boxes, const float* data, int stride, int modelH, int modelW);

/* Post-processes: each layer's boxes go in front of those gathered before, then nms. format 5 (FP32) or
 * 2 (INT16); any other gives no boxes. */
std::vector<BoxInfo> postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                 const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                 int imgH, int modelW, int modelH, int classes, SypdLayerData l0, SypdLayerData l1,
                                 SypdLayerData l2);
std::vector<BoxInfo> pf_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, int classes, SypdLayerData l0,
                                    SypdLayerData l1, SypdLayerData l2);
std::vector<BoxInfo> pd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, SypdLayerData l0, SypdLayerData l1,
                                    SypdLayerData l2);
std::vector<BoxInfo> fd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, SypdLayerData l0, SypdLayerData l1,
                                    SypdLayerData l2);
std::vector<BoxInfo> d_postprocess_one_class(float threshold, float nmsThreshold, const void* out0,
                                             const void* out1, const void* out2, float scale0, float scale1,
                                             float scale2, int format, int imgW, int imgH, int modelW, int modelH,
                                             SypdLayerData l0, SypdLayerData l1, SypdLayerData l2);
std::vector<BoxInfo> ts_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, int imgW, int imgH, int modelW, int modelH, int classes,
                                    SypdLayerData l0, SypdLayerData l1, SypdLayerData l2);
std::vector<BoxInfo> LightAndSpeedSign_postprocess(float threshold, float nmsThreshold, const void* out0,
                                                   const void* out1, const void* out2, float scale0, float scale1,
                                                   float scale2, int format, int imgW, int imgH, int modelW,
                                                   int modelH, int classes, int variant);
std::vector<BoxInfo> snpd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                      const void* out2, float scale0, float scale1, float scale2, int format,
                                      int imgW, int imgH, int modelW, int modelH, SypdLayerData l0,
                                      SypdLayerData l1, SypdLayerData l2);

/* Class-agnostic, in place: sorted by score (ties in no defined order), then every box whose IoU (areas
 * with +1 pixel) with a kept higher-scored box is at least threshold is removed. */
void nms(std::vector<BoxInfo>& boxes, float threshold);
/* Sorts as nms and lists in picked the indices it would keep; the boxes stay. */
void nms_sorted_bboxes(std::vector<BoxInfo>& boxes, std::vector<int>& picked, float threshold);
