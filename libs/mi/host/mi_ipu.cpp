/* Host IPU: one device, channels that run a model file's program, output buffers of exactly the model's
 * size (no slack, so a read past one is a fault the sanitizers see), and the test surface of
 * mi_ipu_sim.h: state, call log, injected faults, a hook into every invocation.
 *
 * An invocation reads the input planes through their physical addresses (mi_phys.h) and refuses one that
 * is unmapped, differs from the virtual address given beside it, or holds less than the model's input. Each
 * channel has its output depth of buffer sets; a set taken must be handed back before the next is taken
 * once all are out. Destroying a channel frees its buffers. One lock guards everything. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>

#include "mi_ipu_core.h"
#include "mi_ipu_sim.h"
#include "mi_phys.h"

namespace {

// Imitates an inference device in memory and records how it is used. Under the one lock, an entry
// point first asks take_fault for an injected error, then tests arguments and state until the
// first failure, and ends in logged, so refused calls appear in the log too. The normal order is
// create device, create channel, take an output set, invoke, hand the set back, destroy channel,
// destroy device. Ipu owns the channels and a channel owns its output buffers; callers borrow
// plain pointers to them.
const size_t kFirmwareMaxBytes = 64u * 1024 * 1024;

/* One set of output buffers; malloc'd one by one at their exact sizes. */
struct OutputSet {
    // One buffer per model output, in the model's order. They are separate heap blocks, so their
    // addresses hold when the channel is moved into the map.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    bool out = false; /* taken and not handed back */
};

struct Channel {
    IpuModel model;
    MI_IPUChnAttr_t attr;
    std::vector<OutputSet> sets;
    // The set to hand out next; sets are used in a ring.
    size_t nextSet = 0;
};

struct Fault {
    std::string call;
    // Matching calls left until the fault fires; 1 means the next one.
    int countdown;
    MI_S32 code;
};

struct Ipu {
    std::mutex lock;
    bool device = false;
    // Counts only while device is true; destroying the device leaves the last accepted values
    // here.
    MI_IPU_DevAttr_t devAttr;
    std::string firmware;
    std::map<MI_IPU_CHN, Channel> channels;
    // Not reused after a channel is destroyed, so an old number gives MI_ERR_UNEXIST until
    // mi_ipu_sim_reset starts again at 0.
    MI_IPU_CHN nextChn = 0;
    unsigned long long invokes = 0, deviceDestroys = 0, channelDestroys = 0;
    std::vector<std::string> log;
    std::vector<Fault> faults;
    MiIpuSimInvokeHook hook = nullptr;
    void* hookCtx = nullptr;
};

// Made at the first call and not deleted, so calls during process exit still find it.
Ipu* ipu()
{
    static Ipu* s = new Ipu();
    return s;
}

/* Counts the call against the pending faults; the code of one that fires now, else 0. Caller holds lock. */
MI_S32 take_fault(Ipu* s, const char* call)
{
    for (size_t i = 0; i < s->faults.size(); i++) {
        Fault& f = s->faults[i];
        // The countdown drops only when the name matches. A fault that fires ends the scan, so
        // later entries do not count that call: two faults queued with nth 1 and nth 2 fire on
        // calls 1 and 3.
        if (f.call != call || --f.countdown > 0) continue;
        // Copied first, as f refers to the element that erase removes.
        MI_S32 code = f.code;
        s->faults.erase(s->faults.begin() + (long)i);
        return code;
    }
    return 0;
}

/* Logs the call with its result and answers the result. Caller holds lock. */
MI_S32 logged(Ipu* s, MI_S32 ret, const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The failure code is added outside the fixed buffer, so a long path that fills the 512 bytes
    // cannot cut it off.
    std::string text = line;
    if (ret != MI_SUCCESS) {
        char tail[32];
        snprintf(tail, sizeof tail, " failed 0x%x", (unsigned)ret);
        text += tail;
    }
    s->log.push_back(text);
    return ret;
}

// Passing null to %s is undefined, and refused calls with null paths are logged too.
const char* text_or_null(const char* p) { return p ? p : "(null)"; }

// Caller holds lock. The channel is built aside and registered last, so a failure leaves no
// channel behind and uses up no number.
MI_S32 create_channel(Ipu* s, MI_IPU_CHN* chn, const MI_IPUChnAttr_t* attr, MI_IPU_SerializedReadFunc readFunc,
                      const char* path)
{
    if (!s->device) return MI_ERR_NOT_PERM;
    Channel c;
    MI_S32 ret = ipu_model_load(readFunc, path, &c.model);
    if (ret != MI_SUCCESS) return ret;
    // The device's variable buffer is fixed when it is created, so a model that needs more is
    // refused here.
    if (c.model.varSize > s->devAttr.u32MaxVariableBufSize) return MI_ERR_NOT_PERM;
    // A depth of 0 would leave GetOutputTensors without a set to index and make its modulo divide
    // by zero.
    if (attr->u32OutputBufDepth == 0 || attr->u32SubNetId != 0) return MI_ERR_ILLEGAL_PARAM;
    c.attr = *attr;
    c.sets.resize(attr->u32OutputBufDepth);
    for (OutputSet& set : c.sets)
        for (const IpuOutput& o : c.model.outputs) set.buffers.emplace_back(new uint8_t[o.bytes()]());
    MI_IPU_CHN id = s->nextChn++;
    s->channels.emplace(id, std::move(c));
    *chn = id;
    return MI_SUCCESS;
}

/* The input planes of an invocation, through their physical addresses. */
MI_S32 input_planes(const Channel& c, const MI_IPU_TensorVector_t* in, const uint8_t** luma, const uint8_t** chroma)
{
    // Only the first tensor is read, with luma as its plane 0 and chroma as its plane 1.
    if (in->u32TensorCount < 1 || in->u32TensorCount > MI_IPU_MAX_TENSORS) return MI_ERR_ILLEGAL_PARAM;
    const MI_IPU_Tensor_t& t = in->astArrayTensors[0];
    if (!t.ptTensorData[0] || !t.ptTensorData[1]) return MI_ERR_NULL_PTR;
    // Bytes of an NV12 picture: at 640 x 352, 225280 for luma and half of that, 112640, for
    // chroma.
    size_t need[2] = {(size_t)c.model.inWidth * c.model.inHeight, (size_t)c.model.inWidth * c.model.inHeight / 2};
    const uint8_t* planes[2];
    for (int p = 0; p < 2; p++) {
        void* vir = nullptr;
        size_t avail = 0;
        if (!sim_phys_lookup(t.phyTensorAddr[p], &vir, &avail)) return MI_ERR_ILLEGAL_PARAM;
        // Comparing both addresses catches a physical address paired with the wrong buffer, which
        // reading through one of them alone would hide.
        if (vir != t.ptTensorData[p] || avail < need[p]) return MI_ERR_ILLEGAL_PARAM;
        planes[p] = (const uint8_t*)vir;
    }
    *luma = planes[0];
    *chroma = planes[1];
    return MI_SUCCESS;
}

/* The channel's set that the vector names (its first buffer), or null. */
OutputSet* set_of(Channel& c, const MI_IPU_TensorVector_t* v)
{
    // The tensor count and first pointer decide; the vector's other pointers are not compared. A
    // model without outputs matches nothing.
    for (OutputSet& set : c.sets)
        if (!set.buffers.empty() && v->u32TensorCount == set.buffers.size() &&
            v->astArrayTensors[0].ptTensorData[0] == set.buffers[0].get())
            return &set;
    return nullptr;
}

MI_S32 invoke(Ipu* s, MI_IPU_CHN chn, Channel& c, const MI_IPU_TensorVector_t* in, MI_IPU_TensorVector_t* out)
{
    const uint8_t *luma, *chroma;
    MI_S32 ret = input_planes(c, in, &luma, &chroma);
    if (ret != MI_SUCCESS) return ret;
    OutputSet* set = set_of(c, out);
    // The set must be taken at this moment, so a vector kept after its hand-back is refused.
    if (!set || !set->out) return MI_ERR_ILLEGAL_PARAM;
    std::vector<void*> outputs;
    // Results go to the channel's own buffers, not through the caller's vector, so altered later
    // pointers have no effect.
    for (auto& b : set->buffers) outputs.push_back(b.get());
    ipu_program_run(c.model, luma, chroma, outputs.data());
    s->invokes++;
    if (s->hook) {
        MI_IPU_SubNet_InputOutputDesc_t desc;
        ipu_model_describe(c.model, &desc);
        // Runs after the outputs are written, so the hook can inspect or change them before the
        // caller does. The lock is still held: a hook that calls any function of this interface
        // that locks would deadlock.
        s->hook(chn, &desc, out, s->hookCtx);
    }
    return MI_SUCCESS;
}

/* A call on an existing channel: the injected fault, the argument, the lookup, then fn, all logged. */
template <typename Fn>
MI_S32 channel_call(const char* call, MI_IPU_CHN chn, const void* arg, Fn fn)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    // An injected fault outranks a null argument, which outranks an unknown channel. The fault is
    // counted even if the call would have failed anyway.
    MI_S32 ret = take_fault(s, call);
    auto it = s->channels.find(chn);
    if (ret == MI_SUCCESS && !arg) ret = MI_ERR_NULL_PTR;
    if (ret == MI_SUCCESS && it == s->channels.end()) ret = MI_ERR_UNEXIST;
    // The iterator is followed only here, after the lookup is known to have succeeded.
    if (ret == MI_SUCCESS) ret = fn(s, it->second);
    return logged(s, ret, "%s chn=%u", call, chn);
}

}  // namespace

// One device at a time; a second gives MI_ERR_BUSY. The firmware must be readable within the size
// limit, but its bytes are dropped on return and just the path is kept. State changes only after
// all checks pass.
MI_S32 MI_IPU_CreateDevice(MI_IPU_DevAttr_t* attr, MI_IPU_SerializedReadFunc readFunc, char* firmwarePath,
                           MI_U32 firmwareSize)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 ret = take_fault(s, "MI_IPU_CreateDevice");
    std::string image;
    if (ret == MI_SUCCESS && (!attr || !firmwarePath)) ret = MI_ERR_NULL_PTR;
    if (ret == MI_SUCCESS && s->device) ret = MI_ERR_BUSY;
    if (ret == MI_SUCCESS) ret = ipu_image_read(readFunc, firmwarePath, kFirmwareMaxBytes, &image);
    if (ret == MI_SUCCESS) {
        s->device = true;
        s->devAttr = *attr;
        s->firmware = firmwarePath;
    }
    // Without attributes there are no fields to print.
    if (!attr) return logged(s, ret, "MI_IPU_CreateDevice fw=%s", text_or_null(firmwarePath));
    return logged(s, ret, "MI_IPU_CreateDevice max=%u yuvW=%u yuvH=%u xrgbW=%u fw=%s", attr->u32MaxVariableBufSize,
                  attr->u32YUV420_W_Pitch_Alignment, attr->u32YUV420_H_Pitch_Alignment,
                  attr->u32XRGB_W_Pitch_Alignment, text_or_null(firmwarePath));
}

MI_S32 MI_IPU_DestroyDevice(void)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 ret = take_fault(s, "MI_IPU_DestroyDevice");
    if (ret == MI_SUCCESS && !s->device) ret = MI_ERR_UNEXIST;
    // Channels must be destroyed first; the device does not take them down with it.
    if (ret == MI_SUCCESS && !s->channels.empty()) ret = MI_ERR_BUSY;
    if (ret == MI_SUCCESS) {
        s->device = false;
        s->deviceDestroys++;
    }
    return logged(s, ret, "MI_IPU_DestroyDevice");
}

// Needs no device, so a caller can learn the variable buffer size before choosing
// u32MaxVariableBufSize for MI_IPU_CreateDevice. The loaded model is discarded.
MI_S32 MI_IPU_GetOfflineModeStaticInfo(MI_IPU_SerializedReadFunc readFunc, char* modelPath,
                                       MI_IPU_OfflineModelStaticInfo_t* info)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 ret = take_fault(s, "MI_IPU_GetOfflineModeStaticInfo");
    IpuModel model;
    if (ret == MI_SUCCESS && !info) ret = MI_ERR_NULL_PTR;
    if (ret == MI_SUCCESS) ret = ipu_model_load(readFunc, modelPath, &model);
    if (ret == MI_SUCCESS) info->u32VariableBufferSize = model.varSize;
    return logged(s, ret, "MI_IPU_GetOfflineModeStaticInfo model=%s", text_or_null(modelPath));
}

MI_S32 MI_IPU_CreateCHN(MI_IPU_CHN* chn, MI_IPUChnAttr_t* attr, MI_IPU_SerializedReadFunc readFunc, char* modelPath)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 ret = take_fault(s, "MI_IPU_CreateCHN");
    if (ret == MI_SUCCESS && (!chn || !attr)) ret = MI_ERR_NULL_PTR;
    if (ret == MI_SUCCESS) ret = create_channel(s, chn, attr, readFunc, modelPath);
    if (!attr) return logged(s, ret, "MI_IPU_CreateCHN model=%s", text_or_null(modelPath));
    return logged(s, ret, "MI_IPU_CreateCHN chn=%d subnet=%u out=%u in=%u model=%s",
                  ret == MI_SUCCESS ? (int)*chn : -1, attr->u32SubNetId, attr->u32OutputBufDepth,
                  attr->u32InputBufDepth, text_or_null(modelPath));
}

MI_S32 MI_IPU_DestroyCHN(MI_IPU_CHN chn)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 ret = take_fault(s, "MI_IPU_DestroyCHN");
    // erase answers 0 for an unknown channel. Sets still taken are freed as well, which ends the
    // life of pointers from MI_IPU_GetOutputTensors.
    if (ret == MI_SUCCESS && !s->channels.erase(chn)) ret = MI_ERR_UNEXIST;
    if (ret == MI_SUCCESS) s->channelDestroys++;
    return logged(s, ret, "MI_IPU_DestroyCHN chn=%u", chn);
}

MI_S32 MI_IPU_GetInOutTensorDesc(MI_IPU_CHN chn, MI_IPU_SubNet_InputOutputDesc_t* desc)
{
    return channel_call("MI_IPU_GetInOutTensorDesc", chn, desc, [&](Ipu*, Channel& c) {
        ipu_model_describe(c.model, desc);
        return MI_SUCCESS;
    });
}

MI_S32 MI_IPU_GetOutputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* output)
{
    return channel_call("MI_IPU_GetOutputTensors", chn, output, [&](Ipu*, Channel& c) {
        OutputSet& set = c.sets[c.nextSet];
        // Only the next set in the ring is tried. With depth 2 and both taken, handing back the
        // second alone still gives MI_ERR_BUF_EMPTY; the first must return.
        if (set.out) return MI_ERR_BUF_EMPTY;
        set.out = true;
        c.nextSet = (c.nextSet + 1) % c.sets.size();
        // Leaves the physical addresses of the outputs at 0; only virtual ones are filled in.
        memset(output, 0, sizeof *output);
        output->u32TensorCount = (MI_U32)set.buffers.size();
        for (size_t i = 0; i < set.buffers.size() && i < MI_IPU_MAX_TENSORS; i++)
            output->astArrayTensors[i].ptTensorData[0] = set.buffers[i].get();
        return MI_SUCCESS;
    });
}

MI_S32 MI_IPU_PutOutputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* output)
{
    return channel_call("MI_IPU_PutOutputTensors", chn, output, [&](Ipu*, Channel& c) {
        OutputSet* set = set_of(c, output);
        // A set handed back twice, or one from another channel, is refused.
        if (!set || !set->out) return MI_ERR_ILLEGAL_PARAM;
        set->out = false;
        return MI_SUCCESS;
    });
}

MI_S32 MI_IPU_PutInputTensors(MI_IPU_CHN chn, MI_IPU_TensorVector_t* input)
{
    // The input planes stay the caller's, so nothing is released; the call is checked and logged
    // like the others.
    return channel_call("MI_IPU_PutInputTensors", chn, input, [](Ipu*, Channel&) { return MI_SUCCESS; });
}

MI_S32 MI_IPU_Invoke(MI_IPU_CHN chn, MI_IPU_TensorVector_t* input, MI_IPU_TensorVector_t* output)
{
    // channel_call tests one pointer, so a missing input or output is passed on as null to give
    // MI_ERR_NULL_PTR.
    return channel_call("MI_IPU_Invoke", chn, input && output ? input : nullptr,
                        [&](Ipu* s, Channel& c) { return invoke(s, chn, c, input, output); });
}

// Returns to the state before the first call for channels, counters, log, faults and hook. Buffers
// are freed, so output pointers from before must not be used.
void mi_ipu_sim_reset(void)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    s->channels.clear();
    s->nextChn = 0;
    s->device = false;
    s->firmware.clear();
    s->invokes = s->deviceDestroys = s->channelDestroys = 0;
    s->log.clear();
    s->faults.clear();
    s->hook = nullptr;
    s->hookCtx = nullptr;
}

void mi_ipu_sim_get_state(MiIpuSimState* state)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    // Clearing first gives outstanding its zero to count up from.
    memset(state, 0, sizeof *state);
    state->device = s->device;
    state->devAttr = s->devAttr;
    snprintf(state->firmware, sizeof state->firmware, "%s", s->firmware.c_str());
    state->channels = (int)s->channels.size();
    for (const auto& c : s->channels)
        for (const OutputSet& set : c.second.sets) state->outstanding += set.out ? 1 : 0;
    state->invokes = s->invokes;
    state->deviceDestroys = s->deviceDestroys;
    state->channelDestroys = s->channelDestroys;
}

std::vector<std::string> mi_ipu_sim_log(void)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    // Returns a copy, so the caller can read it while other threads go on logging.
    return s->log;
}

void mi_ipu_sim_clear_log(void)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    s->log.clear();
}

void mi_ipu_sim_fail(const char* call, int nth, MI_S32 code)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    // Unusable requests are ignored without a report. MI_SUCCESS cannot be injected, since
    // take_fault uses it for no fault.
    if (!call || nth < 1 || code == MI_SUCCESS) return;
    s->faults.push_back({call, nth, code});
}

void mi_ipu_sim_set_invoke_hook(MiIpuSimInvokeHook hook, void* ctx)
{
    Ipu* s = ipu();
    std::lock_guard<std::mutex> g(s->lock);
    // Set together under the lock, so an invocation cannot see one hook with another's context. As
    // hooks run under the same lock, the old one has finished when this returns and its context
    // may go.
    s->hook = hook;
    s->hookCtx = ctx;
}
