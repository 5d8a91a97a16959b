/* Host IPU: reading and checking model files (format in mi_ipu_sim.h) and describing their tensors. Every
 * statement is checked where it is read; a file that breaks a rule is refused whole. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "mi_ipu_core.h"

namespace {

// Turns the text of a model file into an IpuModel and an IpuModel into tensor descriptions.
// Loading reads the whole image into a string, splits it into lines and words, and passes each
// statement to a state machine whose stage fixes the order of statements. The word parsers write
// their result only on success and refuse trailing characters. The model is built in a local copy
// and handed to the caller only after the last statement and the total output size have been
// accepted.
const uint32_t kMaxSide = 4096;
const uint32_t kMaxGrid = 1024;
const uint32_t kMaxTerms = 1029;
const size_t kMaxName = MI_IPU_MAX_NAME_LEN - 1;
const MI_U32 kReadChunk = 4096;

bool parse_u32(const std::string& word, uint32_t min, uint32_t max, uint32_t* out)
{
    // The first character must be a digit because strtoull also takes leading blanks and signs,
    // and would turn "-1" into a huge value instead of failing.
    if (word.empty() || word[0] < '0' || word[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(word.c_str(), &end, 10);
    if (errno || *end || v < min || v > max) return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_float(const std::string& word, float* out)
{
    // strtof converts nothing from an empty word and leaves end on the terminator, which would
    // otherwise pass as 0.
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float v = strtof(word.c_str(), &end);
    // Words such as "inf" and "nan" are valid to strtof, so finiteness is tested separately.
    if (errno || *end || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool valid_name(const std::string& name)
{
    if (name.empty() || name.size() > kMaxName) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

/* "AW,AH" with both in 1..4096. */
bool parse_anchor(const std::string& word, float* aw, float* ah)
{
    // Only the first comma splits; "10,20,30" leaves "20,30" as the height, which parse_u32
    // refuses.
    size_t comma = word.find(',');
    if (comma == std::string::npos) return false;
    uint32_t w, h;
    if (!parse_u32(word.substr(0, comma), 1, kMaxSide, &w) || !parse_u32(word.substr(comma + 1), 1, kMaxSide, &h))
        return false;
    *aw = (float)w;
    *ah = (float)h;
    return true;
}

bool parse_format(const std::string& word, MI_IPU_ELEMENT_FORMAT* out)
{
    if (word == "fp32") *out = MI_IPU_FORMAT_FP32;
    else if (word == "int16") *out = MI_IPU_FORMAT_INT16;
    else if (word == "u8") *out = MI_IPU_FORMAT_U8;
    else return false;
    return true;
}

bool parse_output(const std::vector<std::string>& w, IpuOutput* o)
{
    // Either no anchors or all three: 7 words, or 7 + 3 = 10.
    if (w.size() != 7 && w.size() != 7 + kIpuAnchors) return false;
    // A scale of zero or below is refused because the int16 outputs are written as value / scale.
    if (!parse_format(w[1], &o->format) || !parse_u32(w[2], 1, kMaxGrid, &o->rows) ||
        !parse_u32(w[3], 1, kMaxGrid, &o->cols) || !parse_u32(w[4], 1, kMaxTerms, &o->ch) ||
        !parse_float(w[5], &o->scale) || !(o->scale > 0) || !valid_name(w[6]))
        return false;
    o->name = w[6];
    o->hasAnchors = w.size() > 7;
    for (int a = 0; o->hasAnchors && a < kIpuAnchors; a++)
        if (!parse_anchor(w[7 + a], &o->anchors[2 * a], &o->anchors[2 * a + 1])) return false;
    return true;
}

bool parse_program(const std::vector<std::string>& w, IpuModel* m)
{
    if (w.size() < 2) return false;
    if (w[1] == "zeros") {
        m->program = IPU_PROGRAM_ZEROS;
        return w.size() == 2;
    }
    if (w[1] == "constant") {
        m->program = IPU_PROGRAM_CONSTANT;
        return w.size() == 3 && parse_float(w[2], &m->constant);
    }
    if (w[1] != "blobs") return false;
    m->program = IPU_PROGRAM_BLOBS;
    for (size_t i = 2; i < w.size(); i++) {
        uint32_t v;
        // An option may be repeated, and the last one wins; an unknown or out-of-range one refuses
        // the file.
        if (w[i].compare(0, 5, "luma=") == 0 && parse_u32(w[i].substr(5), 1, 255, &v)) m->lumaMin = (int)v;
        else if (w[i].compare(0, 4, "min=") == 0 && parse_u32(w[i].substr(4), 1, kMaxSide, &v)) m->minSize = (int)v;
        else return false;
    }
    // The outputs are complete here because the program is the last statement. Blobs divides by
    // the anchors and takes ch - 5 classes, so every output needs anchors and at least 6 channels
    // to have one class.
    for (const IpuOutput& o : m->outputs)
        if (!o.hasAnchors || o.ch < 6) return false;
    return true;
}

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

/* The statements in their order: header, buffer size, input, outputs, program. */
enum Stage { STAGE_HEADER, STAGE_VARSIZE, STAGE_INPUT, STAGE_OUTPUTS, STAGE_DONE };

// Needs at least one word, as w[0] is read unchecked; ipu_model_parse skips blank lines. The stage
// may advance before a statement is refused, which does no harm because a refusal ends the parse.
bool parse_statement(const std::vector<std::string>& w, Stage* stage, IpuModel* m)
{
    switch (*stage) {
    case STAGE_HEADER:
        *stage = STAGE_VARSIZE;
        return w.size() == 2 && w[0] == "ipu-model" && w[1] == "1";
    case STAGE_VARSIZE:
        *stage = STAGE_INPUT;
        return w.size() == 2 && w[0] == "variable-buffer-size" && parse_u32(w[1], 0, UINT32_MAX, &m->varSize);
    case STAGE_INPUT:
        *stage = STAGE_OUTPUTS;
        return w.size() == 4 && w[0] == "input" && w[1] == "nv12" &&
               parse_u32(w[2], 2, kMaxSide, &m->inHeight) && parse_u32(w[3], 2, kMaxSide, &m->inWidth) &&
               m->inHeight % 2 == 0 && m->inWidth % 2 == 0;
    case STAGE_OUTPUTS:
        // The stage stays here for each further output; the first other word must be the program.
        if (w[0] == "output") {
            IpuOutput o;
            if (m->outputs.size() >= MI_IPU_MAX_OUTPUT_TENSORS || !parse_output(w, &o)) return false;
            m->outputs.push_back(o);
            return true;
        }
        *stage = STAGE_DONE;
        return w[0] == "program" && !m->outputs.empty() && parse_program(w, m);
    case STAGE_DONE:
        return false;
    }
    return false;
}

}  // namespace

size_t ipu_element_size(MI_IPU_ELEMENT_FORMAT format)
{
    switch (format) {
    case MI_IPU_FORMAT_FP32: return 4;
    case MI_IPU_FORMAT_INT16: return 2;
    default: return 1;
    }
}

size_t IpuOutput::bytes() const { return elements() * ipu_element_size(format); }

MI_S32 ipu_image_read(MI_IPU_SerializedReadFunc readFunc, const char* path, size_t maxBytes, std::string* out)
{
    out->clear();
    if (!path) return MI_ERR_NULL_PTR;
    if (readFunc) {
        char chunk[kReadChunk];
        for (;;) {
            // The bytes gathered so far are the offset of the next chunk.
            MI_S32 n = readFunc(chunk, (MI_U32)out->size(), kReadChunk, (char*)path);
            // A count above the chunk size would make the append read past the buffer.
            if (n < 0 || n > (MI_S32)kReadChunk) return MI_ERR_UNEXIST;
            out->append(chunk, (size_t)n);
            if (out->size() > maxBytes) return MI_ERR_ILLEGAL_PARAM;
            // A short chunk marks the end, so readFunc must fill every chunk but the last. An
            // image of exactly 8192 bytes takes a third call that returns 0.
            if (n < (MI_S32)kReadChunk) return MI_SUCCESS;
        }
    }
    FILE* f = fopen(path, "rb");
    if (!f) return MI_ERR_UNEXIST;
    char chunk[kReadChunk];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->append(chunk, n);
        if (out->size() > maxBytes) break;
    }
    // The error flag must be fetched while the stream is still open.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return MI_ERR_UNEXIST;
    return out->size() > maxBytes ? MI_ERR_ILLEGAL_PARAM : MI_SUCCESS;
}

MI_S32 ipu_model_parse(const std::string& text, IpuModel* model)
{
    IpuModel m;
    Stage stage = STAGE_HEADER;
    // An embedded NUL would end a word early for strtoull and strtof, hiding whatever follows it
    // from their trailing-character checks.
    if (text.size() > kIpuModelMaxBytes || memchr(text.data(), '\0', text.size())) return MI_ERR_ILLEGAL_PARAM;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words_of(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (!parse_statement(w, &stage, &m)) return MI_ERR_ILLEGAL_PARAM;
    }
    if (stage != STAGE_DONE) return MI_ERR_ILLEGAL_PARAM;
    size_t total = 0;
    // Sizes count padded records: an fp32 output of 80 x 80 cells and 85 channels takes 3 * 6400 *
    // 88 * 4 = 6758400 bytes.
    for (const IpuOutput& o : m.outputs) total += o.bytes();
    if (total > kIpuOutputsMaxBytes) return MI_ERR_ILLEGAL_PARAM;
    *model = m;
    return MI_SUCCESS;
}

MI_S32 ipu_model_load(MI_IPU_SerializedReadFunc readFunc, const char* path, IpuModel* model)
{
    std::string text;
    MI_S32 ret = ipu_image_read(readFunc, path, kIpuModelMaxBytes, &text);
    if (ret != MI_SUCCESS) return ret;
    return ipu_model_parse(text, model);
}

void ipu_model_describe(const IpuModel& model, MI_IPU_SubNet_InputOutputDesc_t* desc)
{
    memset(desc, 0, sizeof *desc);
    desc->u32InputTensorCount = 1;
    MI_IPU_TensorDesc_t& in = desc->astInputTensorDescs[0];
    in.u32TensorDim = 4;
    in.eElmFormat = MI_IPU_FORMAT_NV12;
    in.u32TensorShape[0] = 1;
    in.u32TensorShape[1] = model.inHeight;
    in.u32TensorShape[2] = model.inWidth;
    in.u32TensorShape[3] = 3;
    in.fScalar = 1.0f;
    snprintf(in.name, sizeof in.name, "%s", "images");
    desc->u32OutputTensorCount = (MI_U32)model.outputs.size();
    for (size_t i = 0; i < model.outputs.size(); i++) {
        const IpuOutput& o = model.outputs[i];
        MI_IPU_TensorDesc_t& d = desc->astOutputTensorDescs[i];
        d.u32TensorDim = 5;
        d.eElmFormat = o.format;
        d.u32TensorShape[0] = 1;
        d.u32TensorShape[1] = kIpuAnchors;
        d.u32TensorShape[2] = o.rows;
        d.u32TensorShape[3] = o.cols;
        // This is the unpadded channel count. A reader stepping through the data must use
        // record(): 88 elements apart for 85 channels.
        d.u32TensorShape[4] = o.ch;
        d.fScalar = o.scale;
        snprintf(d.name, sizeof d.name, "%s", o.name.c_str());
    }
}
