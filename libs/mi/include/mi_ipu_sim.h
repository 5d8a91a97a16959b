/* The host IPU: its model files, and what tests see of it (state, call log, injected faults, a hook into
 * every invocation, NV12 frames registered at physical addresses).
 *
 * Model file: text, at most 64 KiB, one statement a line; blank lines and lines starting with '#' are
 * skipped. In this order:
 *
 *   ipu-model 1
 *   variable-buffer-size BYTES          what a channel of the model needs of the device's variable buffer
 *   input nv12 HEIGHT WIDTH             one input, shape [1, HEIGHT, WIDTH, 3]; both even, 2..4096
 *   output FORMAT ROWS COLS CH SCALE NAME [AW,AH AW,AH AW,AH]
 *                                       1 to 8 outputs, shape [1, 3, ROWS, COLS, CH]: three anchors per cell,
 *                                       CH terms per record (4 box terms, objectness, CH - 5 classes), each
 *                                       record padded to a multiple of 8 elements; FORMAT fp32, int16 (the
 *                                       value is the integer times SCALE) or u8; ROWS, COLS 1..1024; CH
 *                                       1..1029; NAME up to 63 of [A-Za-z0-9_.-]; the anchor pairs (model
 *                                       pixels) are what the model was trained with
 *   program zeros                       every output element 0
 *   program constant VALUE              every output element VALUE
 *   program blobs [luma=N] [min=N]      a detector of bright rectangles (below)
 *
 * The outputs of one channel hold at most 64 MiB. A file breaking any rule is refused as garbled.
 *
 * The blobs program finds the 4-connected areas of luma at least N (default 160) whose bounding box is at
 * least min (default 4) pixels wide and high. Each becomes one record in the cell of its centre, at the
 * anchor (of any output) nearest to its size that can express it: box terms that decode to its bounding box,
 * objectness +4, +4 for its class and -8 for the others; every other record is -8 throughout. The class is
 * the chroma byte (U) under the centre times (CH - 5), divided by 256. It needs anchors on every output
 * and CH of at least 6. */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "mi_ipu.h"
#include "mi_sys.h"

typedef struct {
    int device;                   /* a device exists */
    MI_IPU_DevAttr_t devAttr;     /* of the device that exists, or the last one */
    char firmware[128];           /* its firmware path */
    int channels;                 /* channels alive */
    int outstanding;              /* output vectors taken and not handed back */
    unsigned long long invokes;   /* invocations that ran */
    unsigned long long deviceDestroys;
    unsigned long long channelDestroys;
} MiIpuSimState;

/* Destroys every channel and the device, forgets the log, the faults and the hook. */
void mi_ipu_sim_reset(void);
void mi_ipu_sim_get_state(MiIpuSimState* state);

/* One line per call, oldest first: the call's name and arguments ("MI_IPU_CreateCHN chn=0 subnet=0 out=1
 * in=0 model=/misc/m.img"), with " failed 0x%x" when it answered an error. */
std::vector<std::string> mi_ipu_sim_log(void);
void mi_ipu_sim_clear_log(void);

/* The nth call (1: the next) of the named call ("MI_IPU_Invoke") from now answers code instead of running. */
void mi_ipu_sim_fail(const char* call, int nth, MI_S32 code);

/* Called inside every invocation after the model's program has filled the outputs; it may rewrite them but
 * must not call the IPU. Null: none. */
typedef void (*MiIpuSimInvokeHook)(MI_IPU_CHN chn, const MI_IPU_SubNet_InputOutputDesc_t* desc,
                                   MI_IPU_TensorVector_t* output, void* ctx);
void mi_ipu_sim_set_invoke_hook(MiIpuSimInvokeHook hook, void* ctx);

/* A rectangle of an NV12 test frame: luma inside it, chroma (U and V) under it. */
typedef struct {
    MI_U32 x, y, w, h;
    MI_U8 luma;
    MI_U8 chroma;
} MiIpuSimRect;

/* An NV12 frame (luma plane, then the interleaved chroma plane, contiguous; background luma 16, chroma
 * 128) with the rectangles painted in order, clipped to the frame, its buffer mapped at a physical address.
 * width and height even, at least 2. 0, or -1 without memory. */
int mi_ipu_sim_frame_new(MI_U32 width, MI_U32 height, const MiIpuSimRect* rects, int count, MI_U64 pts,
                         MI_SYS_BufInfo_t* frame);
/* Unmaps and frees a frame of mi_ipu_sim_frame_new; the record is zeroed. */
void mi_ipu_sim_frame_free(MI_SYS_BufInfo_t* frame);
