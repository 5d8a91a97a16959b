/* The host's media pipeline: controls for tests and people, and the layout of the detection picture that
 * the host detector reads.
 *
 * The pipeline boots at the first MI call from /misc/PreloadSetting.txt, as the device's start-up scripts
 * would: one JPEG encoder channel per stream of the description and the scaled detection port (DIVP 0/0/0).
 * A sensor tick at the configured frame rate gives every consumer of that instant the same timestamp.
 *
 * Control from outside the process: command files /sim/media/in/<number>.cmd (one command a line), taken
 * in number order at every tick (every 50 ms in step mode) and deleted; after each file, /sim/media/done holds
 * "<number> ok" or "<number> error: <reason>". The command words are those of mi_sim_command:
 *
 *   object NAME CX CY W H CONF   add a scene object (centre, size as fractions 0..1, confidence 0..1)
 *   scene clear                  remove every scene object
 *   fps N                        sensor and encoder frame rate (1..120)
 *   daynight day|night           colour or grey pictures
 *   step on|off                  step mode: no ticks but the ones asked for, media clock frozen between them
 *   step N                       N ticks now (1..10000); each waits (up to 200 ms) until the frames are taken
 *   clock PTS                    media clock set to PTS microseconds (as MI_SYS_SyncPts, without a caller)
 *   divp EVERY [W H]             detection picture every EVERY-th tick (0: none), its size
 *   packs N                      packs per encoded frame (1..3)
 *   pad BYTES                    filler comment bytes added to every JPEG (0..8 MiB), for large frames
 *   fail CALL CODE [COUNT [CHN]] the next COUNT calls of CALL (e.g. MI_VENC_GetStream) answer CODE (hex or
 *                                decimal); CODE "nopacks" makes MI_VENC_Query report 0 packs; CHN is the
 *                                encoder channel, or the scaler port of the MI_VPE calls
 *   fail clear                   drop every pending fault
 *   set NAME VALUE               integer setting for another host layer (e.g. dla.delay_ms)
 *   venc CHN type N              the type the encoder channel reports (2 H.264, 3 H.265, 4 JPEG, other);
 *                                its frames stay JPEG pictures
 *   dump                         write the state to /sim/media/state.json
 *
 * What the settings do to the pictures: the scaler port's crop window selects the part of the scene and the
 * encoder's size is the picture's size; the JPEG quality factor sets the encoder's quantisation (and so the
 * frame size); the processor's brightness moves the luma, its contrast stretches it around mid-grey, its
 * saturation scales the colour (0: grey); a night tuning file (/misc/isp_api_night0.bin) gives grey pictures
 * and takes the IR-cut filter out; regions shown on a port are drawn into that port's pictures. Sharpness,
 * noise reduction and the exposure limits are kept and dumped only.
 *
 * Tuning files are text: a line "QZIQ 1", then "key N" (the key the file was made with), "mode day|night"
 * and "ircut in|removed".
 */
#pragma once

#include "mi_common.h"
#include "mi_isp.h"
#include "mi_rgn.h"
#include "mi_sys.h"

#define MI_SIM_DIR "/sim/media"
#define MI_SIM_MAX_OBJECTS 8
#define MI_SIM_MAX_VENC 2
#define MI_SIM_VPE_PORTS 4 /* output ports of scaler channel 0 */
#define MI_SIM_MAX_REGIONS 4

typedef struct {
    char name[48];
    float cx, cy, w, h; /* fractions of the picture */
    float conf;
} MiSimObject;

/* The detection picture is NV12: width x height luma bytes (background 64, scene objects 192), then the
 * chroma plane (128 throughout). This header overwrites the first bytes of its luma plane. */
typedef struct {
    char magic[4]; /* "SIMD" */
    MI_U32 count;  /* objects in use */
    MI_U64 pts;
    MI_U32 width;
    MI_U32 height;
    MiSimObject objects[MI_SIM_MAX_OBJECTS];
} MiSimDivpHeader;

typedef struct {
    MI_S32 chn;       /* -1: no such channel */
    MI_U32 width;
    MI_U32 height;
    MI_U32 fps;
    MI_U64 produced;  /* frames put into the ring */
    MI_U64 dropped;   /* frames pushed out of a full ring */
    MI_U64 released;  /* frames handed back */
    MI_U32 queued;    /* frames in the ring */
    MI_U32 taken;     /* frames taken and not handed back (0 or 1) */
    int fdOpen;
    MI_U32 type;      /* MI_VENC_ModType_e it reports */
    int receiving;    /* between StartRecvPic and StopRecvPic */
    MI_U32 quality;   /* JPEG quality factor */
    MI_U32 created;   /* CreateChn calls that succeeded */
    MI_U32 inputPort; /* scaler port that feeds it */
} MiSimVencState;

typedef struct {
    MI_U32 width; /* output size */
    MI_U32 height;
    MI_SYS_WindowRect_t crop;
} MiSimVpeState;

typedef struct {
    MI_ISP_IQ_BrightnessAttr_t brightness;
    MI_ISP_IQ_ContrastAttr_t contrast;
    MI_ISP_IQ_SaturationAttr_t saturation;
    MI_ISP_IQ_SharpnessAttr_t sharpness;
    MI_ISP_IQ_NRDeSpikeAttr_t nrDeSpike;
    MI_ISP_AE_ExposureLimit_t exposure;
    char binPath[128]; /* last tuning file loaded ("" none) */
    MI_U32 binKey;
    MI_U32 binLoads;
    int night;        /* grey pictures */
    int irCutRemoved; /* IR-cut filter out of the light path */
} MiSimIspState;

typedef struct {
    int exists;
    MI_RGN_HANDLE handle;
    MI_U32 format; /* MI_RGN_PixelFormat_e */
    MI_U32 width, height, stride;
    int attachedPort; /* scaler output port (channel 0), -1 when attached nowhere */
    int show;
    MI_U32 x, y, layer;
    MI_U64 updates;      /* UpdateCanvas calls */
    MI_U32 shownPixels;  /* pixels of the shown canvas that are not transparent */
} MiSimRegionState;

typedef struct {
    int init;
    MI_RGN_PaletteElement_t palette[16];
    MI_U32 count;
    MiSimRegionState region[MI_SIM_MAX_REGIONS];
} MiSimRgnState;

typedef struct {
    MI_U64 ticks;
    MI_U64 pts;       /* media clock now */
    int stepMode;
    int night;
    MI_U32 sensorFps;
    MiSimVencState venc[MI_SIM_MAX_VENC];
    MI_U64 divpProduced;
    MI_U64 divpDropped;
    MI_U32 divpQueued;
    MI_U32 divpTaken; /* pictures taken and not put back */
    int divpFdOpen;
    MiSimVpeState vpe[MI_SIM_VPE_PORTS];
} MiSimState;

/* Runs one command line (the words above); 0 with "ok" in reply, or -1 with the reason. */
int mi_sim_command(const char* line, char* reply, int size);
/* n sensor ticks now, as "step N". */
int mi_sim_step(int n);
int mi_sim_get_state(MiSimState* state);
int mi_sim_get_isp(MiSimIspState* state);
int mi_sim_get_rgn(MiSimRgnState* state);
/* Writes the state dump (JSON) to path; 0 on success. */
int mi_sim_dump(const char* path);

/* Integer setting stored by "set NAME VALUE"; def when unset. */
long long mi_sim_setting(const char* name, long long def);
/* Lowers a positive setting by one; non-zero when it was positive (a one-shot fault counter). */
int mi_sim_setting_take(const char* name);
/* Adds "name": <value> to the state dump; fn writes a JSON value into buf and answers its length. */
typedef int (*MiSimDumpFn)(char* buf, int size);
void mi_sim_add_dump(const char* name, MiSimDumpFn fn);

/* Stops the sensor tick for good (also done at process exit). */
void mi_sim_shutdown(void);
