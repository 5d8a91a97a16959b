/* Shared state of the host media pipeline. One lock (g_sim->lock) guards everything below except the
 * per-channel scene pictures, which only the tick (under tickLock) touches. Ticks are serialised by
 * tickLock, taken before lock. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mi_isp.h"
#include "mi_jpeg.h"
#include "mi_rgn.h"
#include "mi_sim.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "mi_vpe.h"

const size_t kSimPackHeader = 16;  /* bytes before a pack's data: u32Offset of every pack */
const size_t kSimVencDepth = 8;    /* frames an encoder channel keeps */
const size_t kSimDivpDepth = 3;    /* pictures the detection port keeps */
const size_t kSimDivpOutstanding = 3;

struct SimFrame {
    std::vector<std::vector<uint8_t>> packs; /* each: kSimPackHeader bytes, then the data */
    uint64_t pts = 0;
    uint32_t seq = 0;
};

const int kSimDefaultQuality = 70;

struct SimVenc {
    bool exists = false;
    bool receiving = false; /* between StartRecvPic and StopRecvPic */
    int type = E_MI_VENC_MODTYPE_JPEGE; /* the type it reports */
    int width = 1920;
    int height = 1080;
    int quality = kSimDefaultQuality;
    uint32_t created = 0;
    uint32_t encFps = 30;
    int inputChn = 0;
    int inputPort = 0;
    int evfd = -1;  /* semaphore eventfd: one count per frame in the ring */
    int userFd = -1; /* the caller's descriptor (a duplicate of evfd) */
    std::deque<SimFrame> ring;
    bool taken = false; /* the ring's front frame is taken */
    uint64_t produced = 0, dropped = 0, released = 0;
    uint32_t seq = 0;
    uint32_t rateAcc = 0; /* decimation from the sensor rate to the encoder rate */
};

struct SimDivpBuf {
    std::vector<uint8_t> data; /* NV12: luma plane, then chroma plane */
    uint64_t pts = 0;
    uint32_t width = 0, height = 0;
    MI_PHY phy = 0; /* mapped while handed out */
};

struct SimDivp {
    int evfd = -1;
    std::set<int> userFds;
    std::deque<SimDivpBuf> ring;
    std::map<uint64_t, SimDivpBuf> out; /* by handle */
    uint64_t nextHandle = 1;
    uint64_t produced = 0, dropped = 0;
    uint32_t every = 3;
    uint32_t width = 640;
    uint32_t height = 360;
};

/* An output port of scaler channel 0. */
struct SimVpePort {
    MI_VPE_PortMode_t mode{};
    MI_SYS_WindowRect_t crop{}; /* all 0: the whole sensor picture */
};

struct SimIsp {
    MI_ISP_IQ_BrightnessAttr_t brightness{};
    MI_ISP_IQ_ContrastAttr_t contrast{};
    MI_ISP_IQ_SaturationAttr_t saturation{};
    MI_ISP_IQ_SharpnessAttr_t sharpness{};
    MI_ISP_IQ_NRDeSpikeAttr_t nrDeSpike{};
    MI_ISP_AE_ExposureLimit_t exposure{};
    std::string binPath;
    uint32_t binKey = 0;
    uint32_t binLoads = 0;
    bool irCutRemoved = false;
};

struct SimAttach {
    int port = 0; /* VPE device 0, channel 0 */
    MI_RGN_ChnPortParam_t param{};
};

struct SimRegion {
    MI_RGN_Attr_t attr{};
    int stride = 0;
    std::unique_ptr<uint8_t[]> canvas; /* the caller's drawing buffer, stride x height */
    std::shared_ptr<const SimCanvas> shown; /* as of the last UpdateCanvas */
    uint64_t updates = 0;
    std::vector<SimAttach> attached;
};

struct SimRgn {
    bool init = false;
    MI_RGN_PaletteTable_t palette{};
    std::map<MI_RGN_HANDLE, SimRegion> regions;
};

struct SimFault {
    std::string call;
    MI_S32 code = 0;
    int count = 0;
    int chn = -1; /* -1: any */
    bool noPacks = false;
};

struct Sim {
    std::mutex lock;
    std::condition_variable changed; /* a frame or picture was handed back, a descriptor closed */
    std::mutex tickLock;
    std::thread ticker;
    std::atomic<bool> stop{false};

    uint32_t sensorFps = 30;
    bool stepMode = false;
    bool night = false;
    int packsPerFrame = 2;
    size_t pad = 0;
    std::vector<MiSimObject> scene;
    uint64_t sceneVersion = 1;

    SimVenc venc[MI_SIM_MAX_VENC];
    SimVpePort vpe[MI_SIM_VPE_PORTS];
    SimIsp isp;
    SimRgn rgn;
    SimDivp divp;
    uint64_t ticks = 0;

    /* Media clock: base + (monotonic now - monoAtBase) µs; frozen at frozenPts in step mode. */
    uint64_t clockBase = 0;
    uint64_t monoAtBase = 0;
    uint64_t frozenPts = 0;

    std::vector<SimFault> faults;
    std::map<std::string, long long> settings;
    std::vector<std::pair<std::string, MiSimDumpFn>> dumps;
    uint64_t lastCommandFile = 0;
};

/* The processor's factory settings (mi_isp.cpp); caller holds lock or owns s. */
void sim_isp_defaults(Sim* s);
/* Loads a tuning file (path as given); 0 or the SDK's code. checkKey false: the start-up scripts' own load. */
MI_S32 sim_isp_load_tuning(Sim* s, const char* path, uint32_t key, bool checkKey);
/* The picture an encoder channel makes now: size, quality, crop window, look and regions. Caller holds lock. */
SimPicture sim_picture_of(Sim* s, int chn);
/* Dump sections (mi_state.cpp helpers). Caller holds lock. */
std::string sim_json_isp(Sim* s);
std::string sim_json_rgn(Sim* s);
std::string sim_json_vpe(Sim* s);

/* The pipeline, booted on first use. */
Sim* sim_get(void);
uint64_t sim_mono_us(void);
/* Caller holds lock. */
uint64_t sim_clock_now(Sim* s);
void sim_clock_set(Sim* s, uint64_t pts);
/* The code of an injected fault for this call (0: none); *noPacks set for a "nopacks" fault. */
MI_S32 sim_take_fault(Sim* s, const char* call, int chn, bool* noPacks);
/* One sensor tick; waits up to waitMs for the frames to be taken. Caller holds tickLock, not lock. */
void sim_tick(Sim* s, int waitMs);
/* Takes the pending command files (ticker thread). */
void sim_poll_commands(Sim* s);
int sim_run_command(Sim* s, const char* line, std::string* reply);
void sim_get_state(Sim* s, MiSimState* state);
/* Writes text to path through a temporary file and a rename. */
bool sim_write_file_atomic(const char* path, const std::string& text);
int sim_dump(Sim* s, const char* path);
/* Reads one count from a semaphore eventfd / adds one. */
void sim_fd_take(int fd);
void sim_fd_give(int fd);
