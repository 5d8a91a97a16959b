/* Detection engine: one frame through the model. The IPU reads the frame's planes in place; the outputs are
 * decoded, tracked and turned into alert boxes under the manager's lock, and the boxes (at most 200, also
 * none) reach alarm_callback outside it. A frame whose inference fails is neither decoded nor reported and
 * answers -1; after a failed invocation the channel and the device are released and every later frame
 * answers -1 at once, until deInitManager. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <exception>

#include "sstar_alarm_priv.h"

namespace {

// Overlap from which nms drops the lower-scored of two boxes, whatever their classes.
const float kNmsThreshold = 0.3f;
// A longer directory name is cut to 199 characters, as copy_value keeps room for the final zero.
const int kDumpDirLen = 200;

// The two pointer types differ by one int: the class count, which only this one takes.
typedef std::vector<BoxInfo> (*MultiClassPost)(float, float, const void*, const void*, const void*, float, float,
                                               float, int, int, int, int, int, int, SypdLayerData, SypdLayerData,
                                               SypdLayerData);
typedef std::vector<BoxInfo> (*OneClassPost)(float, float, const void*, const void*, const void*, float, float,
                                             float, int, int, int, int, int, SypdLayerData, SypdLayerData,
                                             SypdLayerData);

/* A model kind: its layer set and its post-process (one of the two). */
struct Kind {
    // Passed to alarmLayer for each of the three outputs.
    AlarmLayerSet layers;
    MultiClassPost multi;
    // Called without a null check when multi is null, so each kind has to set one of the two.
    OneClassPost one;
};

const Kind kSmd = {LAYERS_PERSON, postprocess, nullptr};
const Kind kPerson = {LAYERS_PERSON, nullptr, pd_postprocess};
const Kind kFace = {LAYERS_FACE, nullptr, fd_postprocess};
const Kind kPf = {LAYERS_PF, pf_postprocess, nullptr};

// Monotonic time, so a change of the wall clock does not disturb the measured spans. Only
// differences between two results have a meaning.
double now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* The frame's detections in model input pixels. */
std::vector<BoxInfo> decode(AlarmManager* m, const Kind& k, int* width, int* height)
{
    // Output tensors are read as five dimensions: grid height at index 2, grid width at 3 and
    // record length at 4. For a 640 x 352 input the stride 8 layer has a grid of 44 rows and 80
    // columns.
    const MI_IPU_SubNet_InputOutputDesc_t& d = m->io_desc;
    *height = (int)d.astInputTensorDescs[0].u32TensorShape[1];
    *width = (int)d.astInputTensorDescs[0].u32TensorShape[2];
    SypdLayerData layers[ALARM_OUTPUT_SLOTS];
    float scales[ALARM_OUTPUT_SLOTS];
    for (int i = 0; i < ALARM_OUTPUT_SLOTS; i++) {
        const MI_IPU_TensorDesc_t& o = d.astOutputTensorDescs[i];
        layers[i] = alarmLayer(k.layers, i, (int)o.u32TensorShape[2], (int)o.u32TensorShape[3]);
        scales[i] = o.fScalar;
    }
    // The record holds four box terms and the objectness before the classes, so a length of 6
    // means 1 class. Class count and element format are taken from output 0 and applied to all
    // three outputs.
    int classes = (int)d.astOutputTensorDescs[0].u32TensorShape[4] - 5;
    int format = (int)d.astOutputTensorDescs[0].eElmFormat;
    // The model size is passed as the image size too, which keeps the boxes in model input pixels;
    // displayBox does the scaling to the display later.
    if (k.multi)
        return k.multi(m->info.threshold, kNmsThreshold, m->outputs[0], m->outputs[1], m->outputs[2], scales[0],
                       scales[1], scales[2], format, *width, *height, *width, *height, classes, layers[0], layers[1],
                       layers[2]);
    return k.one(m->info.threshold, kNmsThreshold, m->outputs[0], m->outputs[1], m->outputs[2], scales[0], scales[1],
                 scales[2], format, *width, *height, *width, *height, layers[0], layers[1], layers[2]);
}

// The INI file is read again for each dump, so the directory can be changed while frames run.
// Without the file or the key nothing is written.
void dump_frame(const MI_SYS_BufInfo_t* frame, int count)
{
    char dir[kDumpDirLen];
    if (getIniKeyString("SET_ENV", "SS_ALGO_I", save_path.c_str(), dir, sizeof dir) == 0)
        save_buffer_to_file(frame->stFrameData.pVirAddr[0], frame->stFrameData.u32BufSize, dir, (unsigned)count);
}

// Runs the model, then decodes and evaluates under the lock, then reports. The steps depend on
// this order: decode reads the output addresses that getModelOutputInfo stored, and getResults
// needs the decoded boxes.
int run_inference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id, const Kind& k)
{
    AlarmManager* m = (AlarmManager*)manager;
    if (getModelOutputInfo(m, frame) != 0) return -1;
    // A local copy of the results lets the callback run after the lock is released, so a slow
    // callback does not hold it. The array ends with this call, so a callback that needs the boxes
    // later must copy them.
    Box_t results[ALARM_MAX_RESULTS];
    int n = 0;
    double alertStart, alertEnd;
    {
        // The guard also releases the lock when decoding or tracking throws; run_entry turns the
        // exception into -1.
        std::lock_guard<std::mutex> g(m->mtx);
        int width, height;
        std::vector<BoxInfo> boxes = decode(m, k, &width, &height);
        // Ends the span begun at tstart, just before the invocation, so "time detect" covers
        // inference and decoding.
        gettimeofday(&tend, nullptr);
        alertStart = now_ns();
        std::vector<Box_t> out = getResults(m, frame, channel, width, height, boxes);
        n = (int)std::min(out.size(), (size_t)ALARM_MAX_RESULTS);
        std::copy(out.begin(), out.begin() + n, results);
        alertEnd = now_ns();
    }
    m->info.alarm_callback(results, n, id);
    double callbackEnd = now_ns();
    if (pf) {
        // The microsecond part may be negative: from 1.9 s to 2.1 s it is 1000 - 800 = 200 ms.
        long ms = (tend.tv_sec - tstart.tv_sec) * 1000 + (tend.tv_usec - tstart.tv_usec) / 1000;
        ALGO_PRINT("time detect : %d ms\n", (int)ms);
        ALGO_PRINT("time alert : %f ms\n", (alertEnd - alertStart) / 1e6);
        ALGO_PRINT("time callback : %f ms\n", (callbackEnd - alertEnd) / 1e6);
    }
    if (save_button) dump_frame(frame, n);
    return 0;
}

/* The entries: the first channel with the id through the kind's step; -1 also when memory ran out. */
int run_entry(void* manager, const MI_SYS_BufInfo_t* frame, int id,
              int (*step)(void*, const MI_SYS_BufInfo_t*, ChannelInfo_t*, int))
{
    if (!manager || !frame) return -1;
    // The pointer is used through the whole frame, so the channel list must not change until the
    // step returns.
    ChannelInfo_t* channel = findChannel((AlarmManager*)manager, id);
    if (!channel) return -1;
    try {
        return step(manager, frame, channel, id);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

// Takes output buffers from the IPU, invokes the model on the frame and stores the output
// addresses in the manager for decode. It answers 0 only after a successful invocation.
int getModelOutputInfo(AlarmManager* m, const MI_SYS_BufInfo_t* frame)
{
    if (!m->channelCreated) return -1;
    MI_IPU_TensorVector_t input, output;
    memset(&input, 0, sizeof input);
    // Everything not set below stays zero, including the plane addresses when the buffer is not of
    // the frame type.
    memset(&output, 0, sizeof output);
    input.u32TensorCount = m->io_desc.u32InputTensorCount;
    if (frame->eBufType == E_MI_SYS_BUFDATA_FRAME) {
        for (int p = 0; p < 2; p++) {
            input.astArrayTensors[0].ptTensorData[p] = frame->stFrameData.pVirAddr[p];
            input.astArrayTensors[0].phyTensorAddr[p] = frame->stFrameData.phyAddr[p];
        }
    }
    // A failure here leaves the channel in place, so the next frame tries again, unlike a failed
    // invocation.
    MI_S32 ret = MI_IPU_GetOutputTensors(m->ipu_chn, &output);
    if (ret != MI_SUCCESS) {
        if (pf) ALGO_PRINT("get output tensor failed,ret:%x\n", (unsigned)ret);
        return -1;
    }
    gettimeofday(&tstart, nullptr);
    ret = MI_IPU_Invoke(m->ipu_chn, &input, &output);
    if (ret != MI_SUCCESS) {
        // The buffers go back before the channel they belong to is released, and the channel goes
        // before its device. The cleared channelCreated then makes the test at the top refuse
        // later frames.
        MI_IPU_PutOutputTensors(m->ipu_chn, &output);
        MI_IPU_PutInputTensors(m->ipu_chn, &input);
        releaseChannel(m);
        releaseDevice(m);
        return -1;
    }
    // The manager has room for three addresses, so further outputs of a model are not stored.
    MI_U32 count = std::min(m->io_desc.u32OutputTensorCount, (MI_U32)ALARM_OUTPUT_SLOTS);
    for (MI_U32 i = 0; i < count; i++) m->outputs[i] = output.astArrayTensors[i].ptTensorData[0];
    // The put has to stay the left operand: it then runs on each frame, while pf only decides
    // about the print.
    if (MI_IPU_PutOutputTensors(m->ipu_chn, &output) != MI_SUCCESS && pf)
        ALGO_PRINT("detect output buffer put failed\n");
    return 0;
}

// Turns detections into tracks and the tracks into alert boxes by the channel's settings. Lines
// take precedence over regions, and a channel with neither gives an empty result.
std::vector<Box_t> getResults(AlarmManager* m, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int width,
                              int height, std::vector<BoxInfo> boxes)
{
    (void)width;
    (void)height;
    std::vector<TrackBBox> dets;
    for (const BoxInfo& b : boxes)
        dets.push_back(TrackBBox{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, b.score, b.label, frame->u64Pts});
    std::vector<Track> tracks;
    // A frame without detections does not reach the tracker, so its active tracks neither end nor
    // get reported in that frame.
    if (!dets.empty() && channel->use_tracker == 1) {
        tracks = channel->tracker.track_iou({dets});
    } else if (!dets.empty() && channel->use_tracker == 0) {
        // Each detection becomes a track of one box. Its earlier box is then the newest one
        // itself, so there is no movement and no direction, entry or exit.
        for (const TrackBBox& d : dets) {
            Track t;
            t.boxes.push_back(d);
            t.max_score = d.score;
            tracks.push_back(t);
        }
    }
    std::vector<Box_t> out;
    if (!channel->lines.empty()) out = crossLineAlert(m, tracks, channel->lines);
    else if (!channel->boxes.empty() && channel->orien_mode == 1)
        out = roiAlertOrien(m, tracks, channel->boxes, frame->u64Pts);
    else if (!channel->boxes.empty() && channel->orien_mode == 0) out = roiAlert(m, tracks, channel->boxes);
    // roiAlert and crossLineAlert leave pts at 0, so the frame's timestamp is set here for all
    // modes.
    for (Box_t& b : out) b.pts = frame->u64Pts;
    return out;
}

int doAlarmInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id)
{
    return run_inference(manager, frame, channel, id, kSmd);
}

int doAlarmPersonInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id)
{
    return run_inference(manager, frame, channel, id, kPerson);
}

int doAlarmFaceInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id)
{
    return run_inference(manager, frame, channel, id, kFace);
}

int doAlarmPFInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id)
{
    return run_inference(manager, frame, channel, id, kPf);
}

// The public entries differ only in the step they hand to run_entry, which in turn picks the Kind.
// The manager's model has to fit the entry, as the layer set and post-process are fixed by it and
// not read from the model.
int doAlarmSMD(void* manager, const MI_SYS_BufInfo_t* frame, int id)
{
    return run_entry(manager, frame, id, doAlarmInference);
}

int doAlarmPerson(void* manager, const MI_SYS_BufInfo_t* frame, int id)
{
    return run_entry(manager, frame, id, doAlarmPersonInference);
}

int doAlarmFace(void* manager, const MI_SYS_BufInfo_t* frame, int id)
{
    return run_entry(manager, frame, id, doAlarmFaceInference);
}

int doAlarmPF(void* manager, const MI_SYS_BufInfo_t* frame, int id)
{
    return run_entry(manager, frame, id, doAlarmPFInference);
}
