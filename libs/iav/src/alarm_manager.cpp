/* Detection engine: the manager's life cycle. startAlarm brings the model up on the IPU: settings and
 * callbacks, the model's buffer size, the device (through the caller's callback), the channel and the tensor
 * descriptions, which must describe a model the decoders can read (an NV12 input of non-zero size and at
 * least three outputs sharing one record size of at least 6 terms, three anchors each). Whatever step fails
 * releases what the steps before it made. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "sstar_alarm_priv.h"

namespace {

// Creates and destroys a detection manager and holds its settings and the two flags, deviceCreated
// and channelCreated, that tell what there is to release. A caller gets a handle from initManager,
// passes it to startAlarm, which runs initAlarm and IPUCreateDevice itself, then reads the model's
// input size through getInputAttr and ends with deInitManager. Release runs against the order of
// creation, channel before device. The debug settings taken from the environment are globals, so
// the managers of one process share them.
const char kDefaultFirmware[] = "/config/dla/ipu_firmware.bin";
const char* const kDebugVars[] = {"SS_ALGO", "SS_ALGO_A", "SS_ALGO_S"};
const MI_U32 kYuvWidthAlign = 16;
const MI_U32 kYuvHeightAlign = 2;
const MI_U32 kXrgbWidthAlign = 16;
// The decoders read rec[0] to rec[5] even for one class: four box terms, the objectness and one
// class term.
const MI_U32 kMinRecordTerms = 6;
const MI_U32 kAnchorsPerCell = 3;

/* At most 127 characters of src, which may lack a terminator within its 128 bytes. */
void copy_path(char* dst, const char* src)
{
    size_t n = strnlen(src, ALARM_PATH_LEN - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

int env_int(const char* name)
{
    const char* v = getenv(name);
    return v ? atoi(v) : 0;
}

bool usable_model(const MI_IPU_SubNet_InputOutputDesc_t& d)
{
    // The counts are tested before a descriptor is read, so the loop below touches only outputs
    // the model has.
    if (d.u32InputTensorCount < 1 || d.u32OutputTensorCount < ALARM_OUTPUT_SLOTS) return false;
    const MI_IPU_TensorDesc_t& in = d.astInputTensorDescs[0];
    if (in.u32TensorShape[1] == 0 || in.u32TensorShape[2] == 0) return false;
    // Output 0 sets the record size the others must match. The shape reads anchors, rows, columns,
    // terms, the same nesting that decode_core walks.
    MI_U32 terms = d.astOutputTensorDescs[0].u32TensorShape[4];
    for (int i = 0; i < ALARM_OUTPUT_SLOTS; i++) {
        const MI_U32* shape = d.astOutputTensorDescs[i].u32TensorShape;
        if (shape[1] != kAnchorsPerCell || shape[2] == 0 || shape[3] == 0 || shape[4] != terms) return false;
    }
    return terms >= kMinRecordTerms;
}

}  // namespace

// The flag makes a second call skip the destroy; the output slots are cleared whether or not a
// channel existed.
void releaseChannel(AlarmManager* m)
{
    if (m->channelCreated) MI_IPU_DestroyCHN(m->ipu_chn);
    m->channelCreated = false;
    for (const void*& slot : m->outputs) slot = nullptr;
}

void releaseDevice(AlarmManager* m)
{
    if (m->deviceCreated && m->info.destory_device_callback) m->info.destory_device_callback();
    m->deviceCreated = false;
}

int pf = 0;
int save_button = 0;
std::string save_path;
struct timeval tstart, tend;
int debug = 0;

int initManager(void** manager)
{
    if (!manager) return -1;
    AlarmManager* m = new (std::nothrow) AlarmManager();
    if (!m) return -1;
    *manager = m;
    return 0;
}

// A null manager counts as success. The caller's copy of the handle dangles afterwards and must
// not be used again.
int deInitManager(void* manager)
{
    AlarmManager* m = (AlarmManager*)manager;
    if (!m) return 0;
    releaseChannel(m);
    releaseDevice(m);
    delete m;
    return 0;
}

int initAlarm(void* manager, AlarmInfo_t* info)
{
    AlarmManager* m = (AlarmManager*)manager;
    if (!m || !info) {
        printf("[%s %d] param invaild\n", "initAlarm", 856);
        return -1;
    }
    // The old settings are wiped before info is read, so info must not point at m->info.
    memset(&m->info, 0, sizeof m->info);
    if (!info->alarm_callback || !info->create_device_callback || !info->destory_device_callback) {
        printf("please set callback function\n");
        return -1;
    }
    m->info.alarm_callback = info->alarm_callback;
    m->info.create_device_callback = info->create_device_callback;
    m->info.destory_device_callback = info->destory_device_callback;
    if (info->ipu_firmware_path[0] == '\0') {
        printf("use default ipu_firmware.bin\n");
        copy_path(m->info.ipu_firmware_path, kDefaultFirmware);
    } else {
        copy_path(m->info.ipu_firmware_path, info->ipu_firmware_path);
    }
    if (info->Model[0] == '\0') {
        printf("model path invalid\n");
        return -1;
    }
    copy_path(m->info.Model, info->Model);
    m->info.threshold = info->threshold;
    m->info.disp_size = info->disp_size;
    for (const char* name : kDebugVars) {
        // Unset names become "0" and existing values stay, so with SS_ALGO_S unset save_path ends
        // up as "0", not empty.
        if (!getenv(name) && setenv(name, "0", 0) != 0) {
            printf("setenv error!!\n");
            return -1;
        }
    }
    pf = env_int("SS_ALGO");
    save_button = env_int("SS_ALGO_A");
    const char* path = getenv("SS_ALGO_S");
    save_path = path ? path : "";
    return 0;
}

int IPUCreateDevice(void* manager, char* firmwarePath, unsigned int maxVariableBufSize)
{
    AlarmManager* m = (AlarmManager*)manager;
    if (!m || !m->info.create_device_callback) return -1;
    MI_IPU_DevAttr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.u32MaxVariableBufSize = maxVariableBufSize;
    attr.u32YUV420_W_Pitch_Alignment = kYuvWidthAlign;
    attr.u32YUV420_H_Pitch_Alignment = kYuvHeightAlign;
    attr.u32XRGB_W_Pitch_Alignment = kXrgbWidthAlign;
    return m->info.create_device_callback(&attr, firmwarePath);
}

int startAlarm(void* manager, AlarmInfo_t* info)
{
    AlarmManager* m = (AlarmManager*)manager;
    // Tested before initAlarm, which would wipe the destroy callback that releaseDevice still
    // needs for the running device.
    if (m && (m->channelCreated || m->deviceCreated)) {
        printf("alarm already started\n");
        return -1;
    }
    // Cleared first, so that after a failed start getInputAttr gives zeros and not the last
    // model's size. A null manager is turned away by initAlarm.
    if (m) {
        m->ipu_chn = 0;
        memset(&m->io_desc, 0, sizeof m->io_desc);
    }
    if (initAlarm(manager, info) != 0) {
        printf("initial failed!\n");
        return -1;
    }
    MI_IPU_OfflineModelStaticInfo_t staticInfo;
    memset(&staticInfo, 0, sizeof staticInfo);
    // Has to come before the device, whose attributes take the buffer size found here.
    if (MI_IPU_GetOfflineModeStaticInfo(nullptr, m->info.Model, &staticInfo) != MI_SUCCESS) {
        printf("get model variable buffer size failed!\n");
        return -1;
    }
    if (IPUCreateDevice(m, m->info.ipu_firmware_path, staticInfo.u32VariableBufferSize) != 0) {
        fprintf(stderr, "create ipu device failed!\n");
        return -1;
    }
    // Set only after success, so that a device that was not created is not destroyed.
    m->deviceCreated = true;
    MI_IPUChnAttr_t chnAttr;
    memset(&chnAttr, 0, sizeof chnAttr);
    chnAttr.u32SubNetId = 0;
    chnAttr.u32OutputBufDepth = 1;
    chnAttr.u32InputBufDepth = 0;
    if (MI_IPU_CreateCHN(&m->ipu_chn, &chnAttr, nullptr, m->info.Model) != MI_SUCCESS) {
        releaseDevice(m);
        fprintf(stderr, "create detect ipu channel failed!\n");
        return -1;
    }
    m->channelCreated = true;
    if (MI_IPU_GetInOutTensorDesc(m->ipu_chn, &m->io_desc) != MI_SUCCESS || !usable_model(m->io_desc)) {
        releaseChannel(m);
        releaseDevice(m);
        memset(&m->io_desc, 0, sizeof m->io_desc);
        fprintf(stderr, "get model tensor description failed!\n");
        return -1;
    }
    return 0;
}

// Gives all zeros for a null manager or without a successful start; after one, usable_model has
// made sure that width and height are not zero.
InputAttr_t getInputAttr(void* manager)
{
    InputAttr_t attr;
    memset(&attr, 0, sizeof attr);
    AlarmManager* m = (AlarmManager*)manager;
    if (!m) return attr;
    const MI_IPU_TensorDesc_t& in = m->io_desc.astInputTensorDescs[0];
    attr.width = in.u32TensorShape[2];
    attr.height = in.u32TensorShape[1];
    attr.format = in.eElmFormat;
    return attr;
}
