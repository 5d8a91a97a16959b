/* Host media pipeline: control commands (from /sim/media/in/<number>.cmd or mi_sim_command) and injected
 * faults. Every word of a command file is checked; a file with a bad line still runs its other lines and
 * reports the first error in /sim/media/done. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "mi_core.h"

namespace {

// Turns lines of text into changes of the shared Sim state and keeps the queue of faults injected
// into MI calls. sim_run_command splits a line into words and run_words dispatches them, checking
// the words before it takes the lock and answering with a reply text and 0 or -1. Lines arrive by
// two routes: sim_poll_commands drains the numbered files, and mi_sim_command runs one line on its
// caller's thread. Both must be entered without tickLock or lock held, because commands take these
// mutexes and neither is recursive.
const char kInDir[] = MI_SIM_DIR "/in";
const char kDoneFile[] = MI_SIM_DIR "/done";
const char kStateFile[] = MI_SIM_DIR "/state.json";
const size_t kMaxCommandFile = 65536;

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. errno is cleared
// first because strtoll sets it on overflow but does not reset it. Trailing characters fail, and
// *out keeps its old value on failure.
bool parse_ll(const std::string& text, long long lo, long long hi, long long* out)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_fraction(const std::string& text, float* out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // Written as a negated range test so that NaN, which strtod accepts as text, fails too.
    if (*end || !(v >= 0.0 && v <= 1.0)) return false;
    *out = (float)v;
    return true;
}

/* Names appear in JSON and in detector reports: printable, no blank, quote or backslash. */
bool valid_name(const std::string& name, size_t max)
{
    if (name.empty() || name.size() > max) return false;
    // Bytes above 0x7f are refused whether char is signed or not: they compare either below the
    // blank or above '~'.
    for (char c : name)
        if (c <= ' ' || c > '~' || c == '"' || c == '\\') return false;
    return true;
}

// Checking the name when the fault is queued makes a misspelt call an error at once; otherwise it
// would wait in the list without matching.
bool known_call(const std::string& call)
{
    static const char* const kCalls[] = {
        "MI_VENC_GetFd", "MI_VENC_CloseFd", "MI_VENC_Query", "MI_VENC_GetStream", "MI_VENC_ReleaseStream",
        "MI_VENC_GetChnAttr", "MI_VENC_CreateChn", "MI_VENC_DestroyChn", "MI_VENC_StartRecvPic",
        "MI_VENC_StopRecvPic", "MI_VENC_GetJpegParam", "MI_VENC_SetJpegParam",
        "MI_SYS_GetFd", "MI_SYS_CloseFd", "MI_SYS_ChnOutputPortGetBuf", "MI_SYS_ChnOutputPortPutBuf",
        "MI_SYS_SyncPts",
        "MI_VPE_GetPortMode", "MI_VPE_SetPortMode", "MI_VPE_GetPortCrop", "MI_VPE_SetPortCrop",
        "MI_ISP_IQ_GetBrightness", "MI_ISP_IQ_SetBrightness", "MI_ISP_IQ_GetContrast", "MI_ISP_IQ_SetContrast",
        "MI_ISP_IQ_GetSaturation", "MI_ISP_IQ_SetSaturation", "MI_ISP_IQ_GetSharpness", "MI_ISP_IQ_SetSharpness",
        "MI_ISP_IQ_GetNRDeSpike", "MI_ISP_IQ_SetNRDeSpike", "MI_ISP_AE_GetExposureLimit",
        "MI_ISP_AE_SetExposureLimit", "MI_ISP_API_CmdLoadBinFile",
        "MI_RGN_Init", "MI_RGN_DeInit", "MI_RGN_Create", "MI_RGN_Destroy", "MI_RGN_AttachToChn",
        "MI_RGN_DetachFromChn", "MI_RGN_GetCanvasInfo", "MI_RGN_UpdateCanvas"};
    for (const char* c : kCalls)
        if (call == c) return true;
    return false;
}

// Lets a command set its reply and return the failure result in one statement.
int fail(std::string* reply, const char* why)
{
    *reply = why;
    return -1;
}

int run_fault(Sim* s, const std::vector<std::string>& w, std::string* reply)
{
    // The two-word form comes first, since the size check below needs at least three words.
    if (w.size() == 2 && w[1] == "clear") {
        std::lock_guard<std::mutex> g(s->lock);
        s->faults.clear();
        return 0;
    }
    if (w.size() < 3 || w.size() > 5) return fail(reply, "usage: fail CALL CODE [COUNT [CHN]] | fail clear");
    if (!known_call(w[1])) return fail(reply, "unknown call");
    SimFault f;
    f.call = w[1];
    long long v = 0;
    if (w[2] == "nopacks") {
        if (f.call != "MI_VENC_Query") return fail(reply, "nopacks is a fault of MI_VENC_Query");
        // The code stays 0 here: sim_take_fault reports this fault through its noPacks flag and
        // returns 0.
        f.noPacks = true;
    } else if (parse_ll(w[2], INT32_MIN, UINT32_MAX, &v) && v != 0) {
        // Codes may be written signed or as unsigned hexadecimal. 0xa0000001 parses as 2684354561
        // and becomes -1610612735, the same 32 bits. Zero was refused above because it means no
        // fault.
        f.code = (MI_S32)(uint32_t)(int64_t)v;
    } else {
        return fail(reply, "bad code");
    }
    f.count = 1;
    if (w.size() >= 4) {
        if (!parse_ll(w[3], 1, 1000000, &v)) return fail(reply, "bad count");
        f.count = (int)v;
    }
    if (w.size() == 5) {
        if (!parse_ll(w[4], 0, MI_SIM_VPE_PORTS - 1, &v)) return fail(reply, "bad channel");
        f.chn = (int)v;
    }
    std::lock_guard<std::mutex> g(s->lock);
    s->faults.push_back(f);
    return 0;
}

// Switches step mode or runs N ticks by hand. The tick form does not look at stepMode, so it also
// works while the ticker runs freely; tickLock keeps the two from ticking at once.
int run_step(Sim* s, const std::vector<std::string>& w, std::string* reply)
{
    if (w.size() != 2) return fail(reply, "usage: step on|off|N");
    if (w[1] == "on" || w[1] == "off") {
        std::lock_guard<std::mutex> t(s->tickLock);
        std::lock_guard<std::mutex> g(s->lock);
        bool on = w[1] == "on";
        // Must run before stepMode is set, since sim_clock_now answers frozenPts once it is. A
        // repeated "on" leaves the frozen time alone.
        if (on && !s->stepMode) s->frozenPts = sim_clock_now(s);
        // Rebases the running clock on the frozen time, so media time goes on from there without
        // jumping over the pause.
        if (!on && s->stepMode) sim_clock_set(s, s->frozenPts);
        s->stepMode = on;
        s->changed.notify_all();
        return 0;
    }
    long long n;
    if (!parse_ll(w[1], 1, 10000, &n)) return fail(reply, "bad step count");
    // tickLock is taken anew for each tick, and a shutdown ends the loop early. With 200 ms
    // allowed per tick for taking the frames, 10000 steps can wait about 2000 s.
    for (long long i = 0; i < n && !s->stop; i++) {
        std::lock_guard<std::mutex> t(s->tickLock);
        sim_tick(s, 200);
    }
    return 0;
}

// Needs at least one word. The reply is left alone on success, as the caller has already set it to
// "ok".
int run_words(Sim* s, const std::vector<std::string>& w, std::string* reply)
{
    const std::string& cmd = w[0];
    long long v;
    if (cmd == "object") {
        MiSimObject o;
        memset(&o, 0, sizeof o);
        if (w.size() != 7) return fail(reply, "usage: object NAME CX CY W H CONF");
        if (!valid_name(w[1], sizeof o.name - 1)) return fail(reply, "bad object name");
        if (!parse_fraction(w[2], &o.cx) || !parse_fraction(w[3], &o.cy) || !parse_fraction(w[4], &o.w) ||
            !parse_fraction(w[5], &o.h) || !parse_fraction(w[6], &o.conf))
            return fail(reply, "object values are fractions 0..1");
        // The memset above supplies the terminating zero, because valid_name limits the name to
        // one byte less than the field.
        memcpy(o.name, w[1].data(), w[1].size());
        std::lock_guard<std::mutex> g(s->lock);
        if (s->scene.size() >= MI_SIM_MAX_OBJECTS) return fail(reply, "scene full");
        s->scene.push_back(o);
        // Raised under the same lock as the list, so a reader holding lock sees a scene and a
        // version that belong together.
        s->sceneVersion++;
        return 0;
    }
    if (cmd == "scene") {
        if (w.size() != 2 || w[1] != "clear") return fail(reply, "usage: scene clear");
        std::lock_guard<std::mutex> g(s->lock);
        s->scene.clear();
        s->sceneVersion++;
        return 0;
    }
    if (cmd == "fps") {
        // The lower bound of 1 matters: the ticker divides 1000000 by this rate.
        if (w.size() != 2 || !parse_ll(w[1], 1, 120, &v)) return fail(reply, "usage: fps 1..120");
        std::lock_guard<std::mutex> g(s->lock);
        s->sensorFps = (uint32_t)v;
        // Encoder rates follow the sensor rate, replacing those from the pipeline description,
        // also for channels that do not exist.
        for (SimVenc& c : s->venc) c.encFps = (uint32_t)v;
        return 0;
    }
    if (cmd == "daynight") {
        if (w.size() != 2 || (w[1] != "day" && w[1] != "night")) return fail(reply, "usage: daynight day|night");
        std::lock_guard<std::mutex> g(s->lock);
        s->night = w[1] == "night";
        return 0;
    }
    if (cmd == "step") return run_step(s, w, reply);
    if (cmd == "clock") {
        if (w.size() != 2 || !parse_ll(w[1], 0, INT64_MAX, &v)) return fail(reply, "usage: clock PTS");
        std::lock_guard<std::mutex> g(s->lock);
        // Sets the running base and the frozen time together, so the command works in step mode
        // and out of it.
        sim_clock_set(s, (uint64_t)v);
        return 0;
    }
    if (cmd == "divp") {
        long long every, width = 0, height = 0;
        if ((w.size() != 2 && w.size() != 4) || !parse_ll(w[1], 0, 120, &every))
            return fail(reply, "usage: divp EVERY [W H]");
        if (w.size() == 4 && (!parse_ll(w[2], 16, 1920, &width) || !parse_ll(w[3], 16, 1080, &height)))
            return fail(reply, "bad detection picture size");
        std::lock_guard<std::mutex> g(s->lock);
        s->divp.every = (uint32_t)every;
        // Width is still 0 in the two-word form, which keeps the present size; the four-word form
        // cannot give less than 16.
        if (width) {
            s->divp.width = (uint32_t)width;
            s->divp.height = (uint32_t)height;
        }
        return 0;
    }
    if (cmd == "packs") {
        if (w.size() != 2 || !parse_ll(w[1], 1, 3, &v)) return fail(reply, "usage: packs 1..3");
        std::lock_guard<std::mutex> g(s->lock);
        s->packsPerFrame = (int)v;
        return 0;
    }
    if (cmd == "pad") {
        if (w.size() != 2 || !parse_ll(w[1], 0, 8 << 20, &v)) return fail(reply, "usage: pad 0..8388608");
        std::lock_guard<std::mutex> g(s->lock);
        s->pad = (size_t)v;
        return 0;
    }
    if (cmd == "fail") return run_fault(s, w, reply);
    if (cmd == "venc") {
        long long chn;
        if (w.size() != 4 || w[2] != "type" || !parse_ll(w[1], 0, MI_SIM_MAX_VENC - 1, &chn) ||
            !parse_ll(w[3], 0, 9, &v))
            return fail(reply, "usage: venc CHN type N");
        std::lock_guard<std::mutex> g(s->lock);
        // Checked under the lock, after the range check has made chn a valid index.
        if (!s->venc[chn].exists) return fail(reply, "no such encoder channel");
        s->venc[chn].type = (int)v;
        return 0;
    }
    if (cmd == "set") {
        if (w.size() != 3 || !valid_name(w[1], 64) || !parse_ll(w[2], INT64_MIN, INT64_MAX, &v))
            return fail(reply, "usage: set NAME VALUE");
        std::lock_guard<std::mutex> g(s->lock);
        // Any valid name is accepted and a repeated one overwrites its value.
        s->settings[w[1]] = v;
        return 0;
    }
    if (cmd == "dump") {
        if (w.size() != 1) return fail(reply, "usage: dump");
        return sim_dump(s, kStateFile) == 0 ? 0 : fail(reply, "cannot write the state");
    }
    return fail(reply, "unknown command");
}

// Reads a whole file or fails; an oversized file is refused, not cut. With full 4096-byte reads,
// 65536 bytes pass because the next read returns 0, while one more byte leaves n at 1 and the
// result false. A read error leaves n at -1.
bool read_small_file(const char* path, std::string* out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    out->clear();
    while ((n = read(fd, buf, sizeof buf)) > 0 && out->size() < kMaxCommandFile) out->append(buf, (size_t)n);
    close(fd);
    return n == 0;
}

}  // namespace

// A reader of path sees the old text or the complete new one, because rename replaces the name in
// one step. A short write counts as failure and leaves path untouched.
bool sim_write_file_atomic(const char* path, const std::string& text)
{
    std::string tmp = std::string(path) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close stands first so that the descriptor is closed even when the write failed.
    ok = close(fd) == 0 && ok;
    return ok && rename(tmp.c_str(), path) == 0;
}

namespace {

/* Numbers of the waiting command files, in order. */
std::vector<uint64_t> pending_files(void)
{
    std::vector<uint64_t> out;
    DIR* dir = opendir(kInDir);
    if (!dir) return out;
    while (struct dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        size_t len = strlen(name);
        // From "1.cmd" to 20 digits plus the suffix, the length of the largest 64-bit number.
        // Other names are passed over, so a writer can fill a file under another name and rename
        // it when complete.
        if (len < 5 || len > 24 || strcmp(name + len - 4, ".cmd") != 0) continue;
        if (strspn(name, "0123456789") != len - 4) continue;
        out.push_back(strtoull(name, nullptr, 10));
    }
    closedir(dir);
    // Sorted as numbers: 9.cmd runs before 10.cmd, which text order would reverse.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Changes the list without locking, so the caller must hold lock. The oldest matching entry
// answers until its count is used up: code 5 with count 2, then code 7 with count 1, give 5, 5, 7
// and then 0.
MI_S32 sim_take_fault(Sim* s, const char* call, int chn, bool* noPacks)
{
    for (auto it = s->faults.begin(); it != s->faults.end(); ++it) {
        if (it->call != call || (it->chn >= 0 && it->chn != chn)) continue;
        // Copied out first, because erase below invalidates the iterator.
        MI_S32 code = it->code;
        bool none = it->noPacks;
        if (--it->count <= 0) s->faults.erase(it);
        if (none) {
            if (noPacks) *noPacks = true;
            return 0;
        }
        return code;
    }
    return 0;
}

// Blank lines and lines starting with # succeed with "ok". Splitting on white space also drops a
// carriage return at the line's end. reply must not be null.
int sim_run_command(Sim* s, const char* line, std::string* reply)
{
    std::istringstream in(line ? line : "");
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    *reply = "ok";
    if (words.empty() || words[0][0] == '#') return 0;
    return run_words(s, words, reply);
}

// boot calls this inside call_once, so it works on the s it is given and must not reach for
// sim_get, which would wait on itself.
void sim_poll_commands(Sim* s)
{
    for (uint64_t number : pending_files()) {
        char path[96];
        snprintf(path, sizeof path, "%s/%llu.cmd", kInDir, (unsigned long long)number);
        std::string text, status = "ok";
        if (!read_small_file(path, &text)) {
            status = "error: cannot read the command file";
        } else {
            std::istringstream lines(text);
            std::string line, reply;
            while (std::getline(lines, line)) {
                // Later errors do not replace the first one.
                if (sim_run_command(s, line.c_str(), &reply) != 0 && status == "ok") status = "error: " + reply;
            }
        }
        // Removed even when unreadable, or the same file would be tried again at each poll. It
        // goes before the done file is written, so a number reported there has left the queue.
        unlink(path);
        s->lastCommandFile = number;
        char done[160];
        snprintf(done, sizeof done, "%llu %s\n", (unsigned long long)number, status.c_str());
        // Rewritten for each file, so after several waiting files it holds the last one's result,
        // such as "12 error: scene full".
        sim_write_file_atomic(kDoneFile, done);
    }
}

// Boots the pipeline if needed. The reply is cut to size and may be null; the result is returned
// either way.
int mi_sim_command(const char* line, char* reply, int size)
{
    std::string text;
    int rc = sim_run_command(sim_get(), line, &text);
    if (reply && size > 0) snprintf(reply, (size_t)size, "%s", text.c_str());
    return rc;
}

// Goes through the command text to share its range check: 0 or a negative n gives -1.
int mi_sim_step(int n)
{
    char line[32], reply[64];
    snprintf(line, sizeof line, "step %d", n);
    return mi_sim_command(line, reply, sizeof reply);
}
