/* Host media pipeline: the image signal processor (channel 0). Settings are kept as given and dumped; the
 * manual brightness, contrast and saturation and the tuning file's day or night mode show in the pictures
 * (sim_picture_of). Tuning files are the small text files described in mi_sim.h. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "mi_core.h"

namespace {

// Holds the image settings of channel 0 in the shared simulator state and reports them as a record
// or as JSON. The public getters and setters go through two templates that lock the state, run the
// common checks in enter and copy a whole record; setters also run a validity check first. Tuning
// files take another path: the text is read, parsed into a temporary and checked against the key
// before the state changes. The functions that receive a Sim pointer take no lock themselves, so
// their callers must provide the locking.
const size_t kMaxTuningFile = 4096;

/* Looks up the call's injected fault and checks the channel and record. */
MI_S32 enter(Sim* s, const char* call, MI_U32 chn, const void* record)
{
    // The fault comes first, so an injected error is returned even when the arguments are bad. A
    // null record is reported before a wrong channel.
    MI_S32 fault = sim_take_fault(s, call, (int)chn, nullptr);
    if (fault) return fault;
    if (!record) return MI_ERR_NULL_PTR;
    return chn == 0 ? MI_SUCCESS : MI_ERR_ILLEGAL_PARAM;
}

bool op_ok(MI_ISP_OP_TYPE_e op) { return op == SS_OP_TYP_AUTO || op == SS_OP_TYP_MANUAL; }

bool level_ok(const MI_ISP_IQ_LevelAttr_t* a)
{
    // Both the manual level and the whole automatic table must be in range, whichever mode is
    // selected, since the record is stored complete.
    if (!op_ok(a->enOpType) || a->stManual.u32Lev > 100) return false;
    for (const MI_ISP_IQ_LevelParam_t& p : a->stAuto)
        if (p.u32Lev > 100) return false;
    return true;
}

bool exposure_ok(const MI_ISP_AE_ExposureLimit_t* l)
{
    // Each minimum may equal its maximum, which pins that setting to a single value.
    return l->u32MinShutterUS >= 1 && l->u32MinShutterUS <= l->u32MaxShutterUS && l->u32MinFNx10 <= l->u32MaxFNx10 &&
           l->u32MinSensorGain >= 1024 && l->u32MinSensorGain <= l->u32MaxSensorGain && l->u32MinISPGain >= 1024 &&
           l->u32MinISPGain <= l->u32MaxISPGain;
}

// The member pointer selects which record of SimIsp is copied, so one body serves all the getters.
// On failure the caller's record is left untouched.
template <typename T>
MI_S32 get_record(const char* call, MI_U32 chn, T* out, T SimIsp::*field)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 rc = enter(s, call, chn, out);
    if (rc == MI_SUCCESS) *out = s->isp.*field;
    return rc;
}

// Replaces the whole record, so a caller that wants to change one field must get the current
// record, edit it and set it back. A refused record leaves the stored one as it was.
template <typename T>
MI_S32 set_record(const char* call, MI_U32 chn, const T* in, T SimIsp::*field, bool (*valid)(const T*))
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    MI_S32 rc = enter(s, call, chn, in);
    if (rc != MI_SUCCESS) return rc;
    // Must follow enter, which rules out a null record; the validity functions dereference it
    // without a check.
    if (!valid(in)) return MI_ERR_ILLEGAL_PARAM;
    s->isp.*field = *in;
    return MI_SUCCESS;
}

bool saturation_ok(const MI_ISP_IQ_SaturationAttr_t* a)
{
    if (!op_ok(a->enOpType) || a->stManual.u8SatAllStr > 127) return false;
    for (const MI_ISP_IQ_SaturationParam_t& p : a->stAuto)
        if (p.u8SatAllStr > 127) return false;
    return true;
}

// Only the mode is checked; the table values are stored as given.
bool sharpness_ok(const MI_ISP_IQ_SharpnessAttr_t* a) { return op_ok(a->enOpType); }

bool nr_ok(const MI_ISP_IQ_NRDeSpikeAttr_t* a)
{
    if (!op_ok(a->enOpType) || a->stManual.u8BlendRatio > 15) return false;
    for (const MI_ISP_IQ_NRDeSpikeParam_t& p : a->stAuto)
        if (p.u8BlendRatio > 15) return false;
    return true;
}

bool read_text(const char* path, std::string* out)
{
    // O_NONBLOCK keeps the open from hanging, with the simulator's lock held, when the path names
    // a FIFO without a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n;
    out->clear();
    while ((n = read(fd, buf, sizeof buf)) > 0 && out->size() <= kMaxTuningFile) out->append(buf, (size_t)n);
    close(fd);
    // Both tests are needed. A 5000-byte file is read to its end, leaving n at 0, and only the
    // size refuses it; a read error leaves n negative while the size may be fine.
    return n == 0 && out->size() <= kMaxTuningFile;
}

// Collects the parsed values, so that a file refused halfway has changed nothing in the simulator.
struct Tuning {
    bool night = false;
    bool irCutRemoved = false;
    // Wider than the 32-bit key, so that a value too large can be seen and refused instead of
    // being cut down.
    unsigned long long key = 0;
};

bool parse_tuning(const std::string& text, Tuning* t)
{
    std::istringstream in(text);
    std::string word, value;
    // The text is a run of word and value pairs split at any white space; line breaks carry no
    // meaning. The first pair must be "QZIQ 1".
    if (!(in >> word >> value) || word != "QZIQ" || value != "1") return false;
    bool haveKey = false, haveMode = false;
    // Unknown words are skipped together with their value, and a repeated word overrides the
    // earlier one. A last word without a value ends the loop unnoticed.
    while (in >> word >> value) {
        if (word == "key") {
            char* end = nullptr;
            // Base 0 accepts hexadecimal and octal as well: "0x10" is 16 and "010" is 8. On
            // overflow strtoull returns its largest value, which the range check below refuses.
            t->key = strtoull(value.c_str(), &end, 0);
            if (*end || t->key > 0xFFFFFFFFULL) return false;
            haveKey = true;
        } else if (word == "mode") {
            if (value != "day" && value != "night") return false;
            t->night = value == "night";
            haveMode = true;
        } else if (word == "ircut") {
            if (value != "in" && value != "removed") return false;
            t->irCutRemoved = value == "removed";
        }
    }
    // The key and the mode are required; without "ircut" the filter counts as in place.
    return haveKey && haveMode;
}

// Ends with a comma, so the caller must add another member after it.
void json_level(std::string* j, const char* name, const MI_ISP_IQ_LevelAttr_t& a)
{
    char buf[128];
    snprintf(buf, sizeof buf, "\"%s\":{\"enable\":%d,\"op\":%d,\"level\":%u},", name, a.bEnable, (int)a.enOpType,
             a.stManual.u32Lev);
    *j += buf;
}

}  // namespace

void sim_isp_defaults(Sim* s)
{
    SimIsp& isp = s->isp;
    // Also clears what is not set below, including the tuning path, key and load count. The night
    // flag lies in Sim itself and is not touched here.
    isp = SimIsp();
    for (MI_ISP_IQ_LevelAttr_t* a : {&isp.brightness, &isp.contrast}) {
        a->bEnable = 1;
        a->enOpType = SS_OP_TYP_AUTO;
        a->stManual.u32Lev = 50;
        for (MI_ISP_IQ_LevelParam_t& p : a->stAuto) p.u32Lev = 50;
    }
    isp.saturation.bEnable = 1;
    isp.saturation.enOpType = SS_OP_TYP_AUTO;
    // Runs one step past the automatic table, and the extra pass gives the manual record the same
    // values.
    for (int i = 0; i <= MI_ISP_AUTO_NUM; i++) {
        MI_ISP_IQ_SaturationParam_t& p = i < MI_ISP_AUTO_NUM ? isp.saturation.stAuto[i] : isp.saturation.stManual;
        p.u8SatAllStr = 50;
        // Both curves become 64, 80, 96, 112, 128.
        for (int k = 0; k < 5; k++) p.u8SatByYLut[k] = p.u8SatBySLut[k] = (MI_U8)(64 + 16 * k);
        p.u8SatCoring = 4;
    }
    /* Factory tables differ in every entry, so that a scaled table shows what it was scaled from. */
    isp.sharpness.bEnable = 1;
    isp.sharpness.enOpType = SS_OP_TYP_AUTO;
    for (int i = 0; i < MI_ISP_AUTO_NUM; i++) {
        MI_ISP_IQ_SharpnessParam_t& p = isp.sharpness.stAuto[i];
        for (int k = 0; k < 6; k++) {
            p.u8SclLUT[k] = (MI_U8)(60 + 5 * i + k);
            p.u8CorLUT[k] = (MI_U8)(4 * k);
        }
        p.u8OverShootGain = (MI_U8)(32 + i);
        p.u8UnderShootGain = (MI_U8)(48 + i);
    }
    // Copied from the first automatic entry, so this must come after the loop that fills the
    // table.
    isp.sharpness.stManual = isp.sharpness.stAuto[0];
    isp.nrDeSpike.bEnable = 1;
    isp.nrDeSpike.enOpType = SS_OP_TYP_AUTO;
    for (int i = 0; i < MI_ISP_AUTO_NUM; i++) {
        MI_ISP_IQ_NRDeSpikeParam_t& p = isp.nrDeSpike.stAuto[i];
        // The remainder keeps the ratio in 0..15, the range nr_ok accepts, so the default record
        // can be read and set back unchanged.
        p.u8BlendRatio = (MI_U8)(i % 16);
        p.u8StrengthCenterNeighbor = (MI_U8)(8 + i);
        p.u8StrengthMeanStd = (MI_U8)(16 + i);
        p.u8StrengthCornerCross = (MI_U8)(24 + i);
    }
    isp.nrDeSpike.stManual = isp.nrDeSpike.stAuto[0];
    isp.exposure = MI_ISP_AE_ExposureLimit_t{100, 33333, 18, 18, 1024, 1024, 65536, 1024};
}

// Errors keep their order: unreadable or oversized file, then garbled text, then wrong key.
// Nothing is stored until all three checks pass, so a failed load keeps the previous tuning. The
// brightness, contrast and other records are not changed by a load.
MI_S32 sim_isp_load_tuning(Sim* s, const char* path, uint32_t key, bool checkKey)
{
    std::string text;
    if (!read_text(path, &text)) return MI_ERR_UNEXIST;
    Tuning t;
    if (!parse_tuning(text, &t)) return MI_ERR_ILLEGAL_PARAM;
    // Without checkKey any key is accepted, and the one from the file is recorded below.
    if (checkKey && t.key != key) return MI_ERR_NOT_PERM;
    s->night = t.night;
    s->isp.irCutRemoved = t.irCutRemoved;
    s->isp.binPath = path;
    s->isp.binKey = (uint32_t)t.key;
    s->isp.binLoads++;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_IQ_GetBrightness(MI_U32 chn, MI_ISP_IQ_BrightnessAttr_t* attr)
{
    // The string is the call name handed to the fault lookup, so it must stay in step with the
    // function's own name.
    return get_record("MI_ISP_IQ_GetBrightness", chn, attr, &SimIsp::brightness);
}

MI_S32 MI_ISP_IQ_SetBrightness(MI_U32 chn, MI_ISP_IQ_BrightnessAttr_t* attr)
{
    return set_record("MI_ISP_IQ_SetBrightness", chn, attr, &SimIsp::brightness, level_ok);
}

MI_S32 MI_ISP_IQ_GetContrast(MI_U32 chn, MI_ISP_IQ_ContrastAttr_t* attr)
{
    return get_record("MI_ISP_IQ_GetContrast", chn, attr, &SimIsp::contrast);
}

MI_S32 MI_ISP_IQ_SetContrast(MI_U32 chn, MI_ISP_IQ_ContrastAttr_t* attr)
{
    return set_record("MI_ISP_IQ_SetContrast", chn, attr, &SimIsp::contrast, level_ok);
}

MI_S32 MI_ISP_IQ_GetSaturation(MI_U32 chn, MI_ISP_IQ_SaturationAttr_t* attr)
{
    return get_record("MI_ISP_IQ_GetSaturation", chn, attr, &SimIsp::saturation);
}

MI_S32 MI_ISP_IQ_SetSaturation(MI_U32 chn, MI_ISP_IQ_SaturationAttr_t* attr)
{
    return set_record("MI_ISP_IQ_SetSaturation", chn, attr, &SimIsp::saturation, saturation_ok);
}

MI_S32 MI_ISP_IQ_GetSharpness(MI_U32 chn, MI_ISP_IQ_SharpnessAttr_t* attr)
{
    return get_record("MI_ISP_IQ_GetSharpness", chn, attr, &SimIsp::sharpness);
}

MI_S32 MI_ISP_IQ_SetSharpness(MI_U32 chn, MI_ISP_IQ_SharpnessAttr_t* attr)
{
    return set_record("MI_ISP_IQ_SetSharpness", chn, attr, &SimIsp::sharpness, sharpness_ok);
}

MI_S32 MI_ISP_IQ_GetNRDeSpike(MI_U32 chn, MI_ISP_IQ_NRDeSpikeAttr_t* attr)
{
    return get_record("MI_ISP_IQ_GetNRDeSpike", chn, attr, &SimIsp::nrDeSpike);
}

MI_S32 MI_ISP_IQ_SetNRDeSpike(MI_U32 chn, MI_ISP_IQ_NRDeSpikeAttr_t* attr)
{
    return set_record("MI_ISP_IQ_SetNRDeSpike", chn, attr, &SimIsp::nrDeSpike, nr_ok);
}

MI_S32 MI_ISP_AE_GetExposureLimit(MI_U32 chn, MI_ISP_AE_ExposureLimit_t* limit)
{
    return get_record("MI_ISP_AE_GetExposureLimit", chn, limit, &SimIsp::exposure);
}

MI_S32 MI_ISP_AE_SetExposureLimit(MI_U32 chn, MI_ISP_AE_ExposureLimit_t* limit)
{
    return set_record("MI_ISP_AE_SetExposureLimit", chn, limit, &SimIsp::exposure, exposure_ok);
}

MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 chn, char* path, MI_U32 key)
{
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    // Passing the path as the record gives it the null check, which is needed before it is opened
    // and copied into a string.
    MI_S32 rc = enter(s, "MI_ISP_API_CmdLoadBinFile", chn, path);
    return rc == MI_SUCCESS ? sim_isp_load_tuning(s, path, key, true) : rc;
}

// Takes one consistent snapshot under the lock. Unlike the MI calls it consults no injected fault,
// so looking at the state does not use one up.
int mi_sim_get_isp(MiSimIspState* state)
{
    if (!state) return -1;
    Sim* s = sim_get();
    std::lock_guard<std::mutex> g(s->lock);
    memset(state, 0, sizeof *state);
    state->brightness = s->isp.brightness;
    state->contrast = s->isp.contrast;
    state->saturation = s->isp.saturation;
    state->sharpness = s->isp.sharpness;
    state->nrDeSpike = s->isp.nrDeSpike;
    state->exposure = s->isp.exposure;
    // A path longer than the field is cut short but still terminated.
    snprintf(state->binPath, sizeof state->binPath, "%s", s->isp.binPath.c_str());
    state->binKey = s->isp.binKey;
    state->binLoads = s->isp.binLoads;
    state->night = s->night;
    state->irCutRemoved = s->isp.irCutRemoved;
    return 0;
}

// Builds the object piece by piece in a small buffer, and each piece closes what the one before it
// opened, so their order matters. Of the sharpness and noise records only some fields appear.
std::string sim_json_isp(Sim* s)
{
    const SimIsp& isp = s->isp;
    std::string j = "{";
    json_level(&j, "brightness", isp.brightness);
    json_level(&j, "contrast", isp.contrast);
    char buf[512];
    snprintf(buf, sizeof buf, "\"saturation\":{\"enable\":%d,\"op\":%d,\"level\":%u},", isp.saturation.bEnable,
             (int)isp.saturation.enOpType, isp.saturation.stManual.u8SatAllStr);
    j += buf;
    snprintf(buf, sizeof buf, "\"sharpness\":{\"enable\":%d,\"op\":%d,\"lut\":[", isp.sharpness.bEnable,
             (int)isp.sharpness.enOpType);
    j += buf;
    for (int i = 0; i < MI_ISP_AUTO_NUM; i++) {
        const MI_U8* l = isp.sharpness.stAuto[i].u8SclLUT;
        // The comma goes before every row but the first, which leaves none after the last.
        snprintf(buf, sizeof buf, "%s[%u,%u,%u,%u,%u,%u]", i ? "," : "", l[0], l[1], l[2], l[3], l[4], l[5]);
        j += buf;
    }
    snprintf(buf, sizeof buf, "]},\"nr_despike\":{\"enable\":%d,\"op\":%d,\"blend\":[", isp.nrDeSpike.bEnable,
             (int)isp.nrDeSpike.enOpType);
    j += buf;
    for (int i = 0; i < MI_ISP_AUTO_NUM; i++) {
        snprintf(buf, sizeof buf, "%s%u", i ? "," : "", isp.nrDeSpike.stAuto[i].u8BlendRatio);
        j += buf;
    }
    const MI_ISP_AE_ExposureLimit_t& e = isp.exposure;
    snprintf(buf, sizeof buf,
             "]},\"exposure\":{\"min_shutter_us\":%u,\"max_shutter_us\":%u,\"min_fn_x10\":%u,\"max_fn_x10\":%u,"
             "\"min_sensor_gain\":%u,\"max_sensor_gain\":%u,\"min_isp_gain\":%u,\"max_isp_gain\":%u},",
             e.u32MinShutterUS, e.u32MaxShutterUS, e.u32MinFNx10, e.u32MaxFNx10, e.u32MinSensorGain,
             e.u32MaxSensorGain, e.u32MinISPGain, e.u32MaxISPGain);
    j += buf;
    std::string path;
    // Drops quotes, backslashes, control characters and everything outside ASCII, so the path
    // needs no JSON escaping: a"b is shown as ab.
    for (char c : isp.binPath)
        if (c >= ' ' && c <= '~' && c != '"' && c != '\\') path += c;
    snprintf(buf, sizeof buf, "\"tuning\":{\"path\":\"%s\",\"key\":%u,\"loads\":%u},\"night\":%s,\"ir_cut\":\"%s\"}",
             path.c_str(), isp.binKey, isp.binLoads, s->night ? "true" : "false",
             isp.irCutRemoved ? "removed" : "in");
    j += buf;
    return j;
}
