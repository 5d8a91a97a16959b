/* Detection engine, inside: the manager behind the opaque pointer, its alert channels, the per-frame
 * steps, the alert geometry and the process-wide debug switches.
 *
 * The manager knows what it holds: channelCreated and deviceCreated are set when the IPU channel and the
 * device (through the caller's callback) exist and cleared when they are released, so tear-down releases
 * only what exists and never calls a callback that was not given. */
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sstar_alarm_api.h"
#include "sstar_alarm_post.h"
#include "sstar_alarm_track.h"

#define ALARM_OUTPUT_SLOTS 3
#define ALARM_NONE 0xFFFFFFFFu

struct ChannelInfo_t {
    std::vector<Box_t> boxes;  /* regions of interest */
    std::vector<Line_t> lines; /* crossing lines; a channel with lines is evaluated by line crossing */
    IOUTracker tracker;
    int use_tracker = 0;
    int orien_mode = 0;
};

struct AlarmManager {
    MI_IPU_CHN ipu_chn = 0;
    MI_IPU_SubNet_InputOutputDesc_t io_desc{};
    AlarmInfo_t info{};
    const void* outputs[ALARM_OUTPUT_SLOTS] = {nullptr, nullptr, nullptr};
    std::mutex mtx; /* decoding, tracking and alerts of a frame */
    std::vector<std::pair<int, ChannelInfo_t>> channels;
    bool channelCreated = false;
    bool deviceCreated = false;
};

/* Process-wide debug state, set from the environment by initAlarm. */
extern int pf;          /* "SS_ALGO": timing and error prints */
extern int save_button; /* "SS_ALGO_A": frame dumps */
extern std::string save_path; /* "SS_ALGO_S": INI file naming the dump directory */
extern struct timeval tstart, tend;
extern int debug; /* number of the next dump file */

/* The prefix of the inference step's debug prints. */
#define ALGO_PRINT(fmt, ...) printf("[ALGO ] [%-4d] [%10s] " fmt, __LINE__, __func__, ##__VA_ARGS__)

/* Release the IPU channel (and forget the output addresses) or the device when they exist. */
void releaseChannel(AlarmManager* m);
void releaseDevice(AlarmManager* m);

/* The first channel with the id, or null. */
ChannelInfo_t* findChannel(AlarmManager* m, int id);

/* Per frame. */
int getModelOutputInfo(AlarmManager* m, const MI_SYS_BufInfo_t* frame);
std::vector<Box_t> getResults(AlarmManager* m, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int width,
                              int height, std::vector<BoxInfo> boxes);
int doAlarmInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id);
int doAlarmPersonInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id);
int doAlarmFaceInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id);
int doAlarmPFInference(void* manager, const MI_SYS_BufInfo_t* frame, ChannelInfo_t* channel, int id);

/* Alerts: the model input size (W x H) and the display size (DW x DH) they convert between. */
struct AlertGeometry {
    MI_U32 W, H, DW, DH;
};
AlertGeometry alertGeometry(void* manager);
/* A track box in display pixels (x, y, width, height and cls set; the rest 0). */
Box_t displayBox(const TrackBBox& t, const AlertGeometry& g);

std::vector<Box_t> roiAlert(void* manager, std::vector<Track>& tracks, std::vector<Box_t> regions);
std::vector<Box_t> roiAlertOrien(void* manager, std::vector<Track>& tracks, std::vector<Box_t> regions, uint64_t pts);
std::vector<Box_t> crossLineAlert(void* manager, std::vector<Track>& tracks, std::vector<Line_t> lines);
std::vector<Box_t> roiAlert(const AlertGeometry& g, std::vector<Track>& tracks, const std::vector<Box_t>& regions);
std::vector<Box_t> roiAlertOrien(const AlertGeometry& g, std::vector<Track>& tracks,
                                 const std::vector<Box_t>& regions, uint64_t pts);
std::vector<Box_t> crossLineAlert(const AlertGeometry& g, std::vector<Track>& tracks, const std::vector<Line_t>& lines);
double Cal_y(double k, double b, double x);
double Cal_x(double k, double b, double y);
