/* Detection engine: the post-processes of the model kinds (decode every layer, newest layer first, then
 * non-maximum suppression), their layer sets, and the suppression itself. nms costs O(n^2) overlap tests
 * and erases for n candidates. */
#include <algorithm>

#include "sstar_alarm_post.h"

namespace {

// Runs the decoders over a model's output tensors and thins the candidates to the final boxes. The
// public functions gather tensors, scales and layers into arrays in which one index means one
// layer; multi_class or one_class then picks the FP32 or INT16 decoder by format, merges the
// layers and calls nms on the merged list. snpd_postprocess calls its decoder directly. alarmLayer
// builds layer descriptions from a table, while LightAndSpeedSign_postprocess makes its own. The
// boxes come back sorted by falling score.
const int kStrides[3] = {8, 16, 32};
const int kFp32 = 5;
const int kInt16 = 2;

// Entry i of names and of anchors goes with kStrides[i]. The six numbers are three width and
// height pairs, with the small anchors on the fine grid.
struct LayerSetRow {
    const char* names[3];
    int anchors[3][6];
};

// alarmLayer uses the AlarmLayerSet value as the index, so the rows must keep the order of that
// enum.
const LayerSetRow kLayerSets[] = {
    /* LAYERS_PERSON (person and SMD kinds) */
    {{"output", "317", "337"}, {{10, 13, 19, 36, 40, 28}, {30, 61, 62, 45, 59, 119}, {116, 90, 156, 198, 373, 326}}},
    /* LAYERS_FACE */
    {{"output", "664", "684"}, {{4, 5, 7, 8, 10, 13}, {17, 21, 27, 34, 43, 56}, {74, 99, 132, 176, 222, 306}}},
    /* LAYERS_PF */
    {{"output", "435", "455"}, {{5, 6, 11, 13, 13, 31}, {28, 34, 24, 65, 40, 94}, {57, 94, 100, 278, 179, 409}}},
};

void prepend(std::vector<BoxInfo>& all, const std::vector<BoxInfo>& layer)
{
    all.insert(all.begin(), layer.begin(), layer.end());
}

// The corners count as pixels of the box, hence the + 1: x from 0 to 9 is 10 wide, and a box whose
// corners coincide still has area 1, not 0.
float area_of(const BoxInfo& b) { return (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1); }

float iou_of(const BoxInfo& a, const BoxInfo& b, float areaA, float areaB)
{
    // Boxes that lie apart give a negative extent, cut to 0 here; without that, two boxes apart on
    // both axes would get a positive product.
    float w = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1);
    float h = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1);
    float inter = w * h;
    // Corners 0,0 to 9,9 against 5,0 to 14,9 share 5 * 10 = 50, and 50 / (100 + 100 - 50) is 0.33.
    return inter / (areaA + areaB - inter);
}

void sort_by_score(std::vector<BoxInfo>& boxes)
{
    // std::sort is not stable, so boxes of equal score come out in no promised order, whatever
    // order the layers were merged in.
    std::sort(boxes.begin(), boxes.end(), [](const BoxInfo& a, const BoxInfo& b) { return a.score > b.score; });
}

/* Multi-class kinds: FP32 through decode_infer_mutil, INT16 through decode_infer_mutil_int16. */
std::vector<BoxInfo> multi_class(float threshold, float nmsThreshold, const void* const out[3],
                                 const float scale[3], int format, int imgW, int imgH, int modelW, int modelH,
                                 int classes, const SypdLayerData* layers[3], int count)
{
    std::vector<BoxInfo> all;
    // Any other format gives an empty result, since the tensors could not be read as either
    // element type.
    if (format != kFp32 && format != kInt16) return all;
    for (int i = 0; i < count; i++) {
        if (format == kFp32)
            prepend(all, decode_infer_mutil(*layers[i], (const float*)out[i], imgW, imgH, modelW, modelH, classes,
                                            threshold, 3));
        else
            prepend(all, decode_infer_mutil_int16(*layers[i], (const int16_t*)out[i], scale[i], imgW, imgH, modelW,
                                                  modelH, classes, threshold));
    }
    // One pass over the merged layers lets a box found on one grid suppress the same object found
    // on another.
    nms(all, nmsThreshold);
    return all;
}

/* One-class kinds: FP32 through decode_infer_one, INT16 through decode_infer_one_int16. */
std::vector<BoxInfo> one_class(float threshold, float nmsThreshold, const void* const out[3], const float scale[3],
                               int format, int imgW, int imgH, int modelW, int modelH, const SypdLayerData* layers[3])
{
    std::vector<BoxInfo> all;
    if (format != kFp32 && format != kInt16) return all;
    for (int i = 0; i < 3; i++) {
        // The class count is passed as 1, which makes a record 8 terms long and every label 0. The
        // INT16 decoder also applies the objectness gate: a scaled term of -0.5 (score 0.38) can
        // pass a threshold of 0.3 only on the FP32 path.
        if (format == kFp32)
            prepend(all, decode_infer_one(*layers[i], (const float*)out[i], imgW, imgH, modelW, modelH, 1, threshold));
        else
            prepend(all, decode_infer_one_int16(*layers[i], (const int16_t*)out[i], scale[i], imgW, imgH, modelW,
                                                modelH, 1, threshold));
    }
    nms(all, nmsThreshold);
    return all;
}

SypdLayerData fixed_layer(const char* name, int stride, int rows, int cols, std::vector<int> anchors)
{
    return SypdLayerData{name, stride, rows, cols, std::move(anchors)};
}

}  // namespace

// Both set and i index the tables directly, so i must be 0 to 2; i = 1, for example, gives stride
// 16. The grid size comes from the caller and must match the output tensor.
SypdLayerData alarmLayer(AlarmLayerSet set, int i, int grid_h, int grid_w)
{
    const LayerSetRow& row = kLayerSets[set];
    return SypdLayerData{row.names[i], kStrides[i], grid_h, grid_w,
                         std::vector<int>(row.anchors[i], row.anchors[i] + 6)};
}

std::vector<BoxInfo> postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                 const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                 int imgH, int modelW, int modelH, int classes, SypdLayerData l0, SypdLayerData l1,
                                 SypdLayerData l2)
{
    const void* out[3] = {out0, out1, out2};
    const float scale[3] = {scale0, scale1, scale2};
    const SypdLayerData* layers[3] = {&l0, &l1, &l2};
    return multi_class(threshold, nmsThreshold, out, scale, format, imgW, imgH, modelW, modelH, classes, layers, 3);
}

// Takes the same steps as postprocess, so a change there reaches this kind too; the layers passed
// in are what can differ.
std::vector<BoxInfo> pf_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, int classes, SypdLayerData l0,
                                    SypdLayerData l1, SypdLayerData l2)
{
    return postprocess(threshold, nmsThreshold, out0, out1, out2, scale0, scale1, scale2, format, imgW, imgH, modelW,
                       modelH, classes, l0, l1, l2);
}

std::vector<BoxInfo> d_postprocess_one_class(float threshold, float nmsThreshold, const void* out0,
                                             const void* out1, const void* out2, float scale0, float scale1,
                                             float scale2, int format, int imgW, int imgH, int modelW, int modelH,
                                             SypdLayerData l0, SypdLayerData l1, SypdLayerData l2)
{
    const void* out[3] = {out0, out1, out2};
    const float scale[3] = {scale0, scale1, scale2};
    const SypdLayerData* layers[3] = {&l0, &l1, &l2};
    return one_class(threshold, nmsThreshold, out, scale, format, imgW, imgH, modelW, modelH, layers);
}

// Adds no step to d_postprocess_one_class, and neither does fd_postprocess, so a change there
// reaches both kinds.
std::vector<BoxInfo> pd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, SypdLayerData l0, SypdLayerData l1,
                                    SypdLayerData l2)
{
    return d_postprocess_one_class(threshold, nmsThreshold, out0, out1, out2, scale0, scale1, scale2, format, imgW,
                                   imgH, modelW, modelH, l0, l1, l2);
}

std::vector<BoxInfo> fd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, float scale0, float scale1, float scale2, int format, int imgW,
                                    int imgH, int modelW, int modelH, SypdLayerData l0, SypdLayerData l1,
                                    SypdLayerData l2)
{
    return d_postprocess_one_class(threshold, nmsThreshold, out0, out1, out2, scale0, scale1, scale2, format, imgW,
                                   imgH, modelW, modelH, l0, l1, l2);
}

std::vector<BoxInfo> ts_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                    const void* out2, int imgW, int imgH, int modelW, int modelH, int classes,
                                    SypdLayerData l0, SypdLayerData l1, SypdLayerData l2)
{
    const void* out[3] = {out0, out1, out2};
    // These only fill the array: the format is fixed to FP32, and that path of multi_class does
    // not read the scales.
    const float scale[3] = {1, 1, 1};
    const SypdLayerData* layers[3] = {&l0, &l1, &l2};
    return multi_class(threshold, nmsThreshold, out, scale, kFp32, imgW, imgH, modelW, modelH, classes, layers, 3);
}

std::vector<BoxInfo> LightAndSpeedSign_postprocess(float threshold, float nmsThreshold, const void* out0,
                                                   const void* out1, const void* out2, float scale0, float scale1,
                                                   float scale2, int format, int imgW, int imgH, int modelW,
                                                   int modelH, int classes, int variant)
{
    // The grids are constants: 64 x 36 cells at stride 8 and 32 x 18 at stride 16 both cover 512 x
    // 288, so the tensors must come from a model with that input size.
    SypdLayerData l0, l1;
    if (variant == 4) {
        l0 = fixed_layer("output", 8, 36, 64, {10, 30, 20, 10, 18, 48, 32, 18});
        l1 = fixed_layer("648", 16, 18, 32, {32, 96, 64, 32, 64, 120, 120, 64});
    } else {
        l0 = fixed_layer("output", 8, 36, 64, {10, 30, 20, 10, 16, 16, 18, 48, 32, 18});
        l1 = fixed_layer("623", 16, 18, 32, {32, 96, 64, 32, 64, 64, 64, 120, 120, 64});
    }
    const void* out[3] = {out0, out1, out2};
    const float scale[3] = {scale0, scale1, scale2};
    // With a count of 2 neither the null entry nor out2 is read; a larger count would need a third
    // layer here.
    const SypdLayerData* layers[3] = {&l0, &l1, nullptr};
    return multi_class(threshold, nmsThreshold, out, scale, format, imgW, imgH, modelW, modelH, classes, layers, 2);
}

std::vector<BoxInfo> snpd_postprocess(float threshold, float nmsThreshold, const void* out0, const void* out1,
                                      const void* out2, float scale0, float scale1, float scale2, int format,
                                      int imgW, int imgH, int modelW, int modelH, SypdLayerData l0,
                                      SypdLayerData l1, SypdLayerData l2)
{
    std::vector<BoxInfo> all;
    const void* out[3] = {out0, out1, out2};
    // The decoder appends to the same list, so nms below sees the candidates of all three strides
    // together.
    for (int i = 0; i < 3; i++) decode_infer_one_snpd(all, (const float*)out[i], kStrides[i], modelH, modelW);
    nms(all, nmsThreshold);
    return all;
}

// From the best score down, each remaining box removes the later ones whose overlap reaches the
// threshold. Labels are not compared, so a box can remove one of another class.
void nms(std::vector<BoxInfo>& boxes, float threshold)
{
    sort_by_score(boxes);
    std::vector<float> areas;
    areas.reserve(boxes.size());
    for (const BoxInfo& b : boxes) areas.push_back(area_of(b));
    // Written as i + 1 < size because size - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < boxes.size(); i++) {
        for (size_t j = i + 1; j < boxes.size();) {
            if (iou_of(boxes[i], boxes[j], areas[i], areas[j]) >= threshold) {
                // The next candidate moves into place j, so j stays. The same entry leaves areas,
                // or the two lists would no longer match by index.
                boxes.erase(boxes.begin() + (long)j);
                areas.erase(areas.begin() + (long)j);
            } else {
                j++;
            }
        }
    }
}

// Selects the same boxes as nms, but boxes keeps every candidate and is reordered by score. The
// indexes in picked refer to that new order, so indexes the caller took earlier no longer fit.
void nms_sorted_bboxes(std::vector<BoxInfo>& boxes, std::vector<int>& picked, float threshold)
{
    picked.clear();
    sort_by_score(boxes);
    std::vector<float> areas;
    for (const BoxInfo& b : boxes) areas.push_back(area_of(b));
    for (size_t i = 0; i < boxes.size(); i++) {
        bool keep = true;
        // Only kept boxes can suppress: if A removes B and C overlaps B but not A, C stays.
        for (int k : picked)
            if (iou_of(boxes[i], boxes[(size_t)k], areas[i], areas[(size_t)k]) >= threshold) keep = false;
        if (keep) picked.push_back((int)i);
    }
}
