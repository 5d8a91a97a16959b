/* Image pipeline: attaches to the two JPEG encoder channels of the preloaded media pipeline (described by
 * /misc/PreloadSetting.txt) and keeps the newest frames of each in its cache (fun_iav_cache.cpp), filled by
 * the stream thread "iav_stream"; pause and resume around firmware transfers; the media clock. Detection
 * lives in fun_iav_alarm.cpp. Memory: the snapshot cache holds up to 181 frames (42 MiB), the preview cache
 * 4 frames (3 MiB), each from the tracked allocator. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_time.h"
#include "fun_debug.h"
#include "fun_iav_priv.h"
#include "fun_iav_settings.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "mi_venc.h"

// Shared by the stream thread, the public calls and the detection code. Static storage starts it
// zeroed, so bInit is false until fun_iav_init has run.
IavInfo g_stIavInfo;

namespace {

const char kDescription[] = "/misc/PreloadSetting.txt";
const char kFactoryDescription[] = "/usr/customer/config/PreloadSetting.txt";
const int kStreamStack = 262144;
// Without a wake descriptor this is also the longest an idle stream thread takes to notice that it
// should stop.
const int kSelectWaitMs = 100;
const int kPauseSleepMs = 100;
const int kLastFrameTries = 3;
const int kLastFrameWaitMs = 50;

struct StreamDefaults {
    AV_U32 maxFrameNum;
    AV_U32 maxCacheSize;
    AV_U32 inputPort;
    AV_U32 vencChn;
};
// The sizes are bytes: 44040192 is 42 x 1024 x 1024, and 3145728 is 3 x 1024 x 1024. The port and
// channel are starting values that read_geometry overwrites from the description.
const StreamDefaults kStreamDefaults[ST_NUM] = {
    {180, 44040192, 0, 0}, /* ST_SNAPSHOT */
    {3, 3145728, 1, 1},    /* ST_PREVIEW */
};

// Builds the key from a format with one %d: "config:r_Video%dWidth" and 1 give
// "config:r_Video1Width". The default is passed on for the lookup to fall back on.
int read_key(const char* fmt, AV_U32 number, int def)
{
    char key[64];
    snprintf(key, sizeof key, fmt, (int)number);
    return qz_ini_getint(g_stIavInfo.config, key, def);
}

// Puts the state back to its defaults before the description is read. The memset wipes the whole
// StreamInfo except seq, so this must run before iav_cache_setup and never while the stream thread
// is alive.
void reset_state(void)
{
    IavInfo* s = &g_stIavInfo;
    s->streamCnt = ST_NUM;
    s->satuStregth = 50;
    s->maxShutter = 15;
    s->maxGain = 25;
    s->colorMode = DNM_DAY;
    memset(&s->alarmAttr, 0, sizeof s->alarmAttr);
    s->alarmAttr.threshold = 0.5;
    s->frameTaskRun = false;
    s->alarmTaskRun = false;
    s->divpFd = -1;
    memset(&s->stChnOutputPort, 0, sizeof s->stChnOutputPort);
    s->alarmManager = nullptr;
    s->config = nullptr;
    s->bDlaMode = true;
    s->bPause = false;
    s->intervalMs = 0;
    s->lastCapPts = 0;
    for (int i = 0; i < ST_NUM; i++) {
        StreamInfo* st = &s->streamInfo[i];
        AV_U64 seq = st->seq; /* frame numbers run on */
        memset((void*)st, 0, sizeof *st);
        st->seq = seq;
        st->width = 1920;
        st->height = 1080;
        st->srcFps = st->desFps = 30;
        st->inputPort = kStreamDefaults[i].inputPort;
        st->vencChn = kStreamDefaults[i].vencChn;
        st->frameType = FT_JPG;
    }
}

/* Opens the description and checks that it names two streams; restores the factory copy otherwise. */
void open_description(void)
{
    IavInfo* s = &g_stIavInfo;
    s->config = qz_ini_open(kDescription);
    // The default of 1 makes a missing key count as a wrong stream number, which brings the
    // factory copy back.
    int count = qz_ini_getint(s->config, "config:r_VideoNum", 1);
    if (count == 2) return;
    log_error("\x1b[36mstream num error, reset to default\x1b[0m");
    fun_log_record(MAIN_EX, SUB_ALL, "stream num error, reset to default");
    qz_ini_close(s->config);
    char line[160];
    snprintf(line, sizeof line, "cp -f %s /misc/PreloadSetting.txt", kFactoryDescription);
    av_system(line);
    // Opened again after the copy, because the earlier handle belongs to the rejected description.
    s->config = qz_ini_open(kDescription);
    count = qz_ini_getint(s->config, "config:r_VideoNum", 1);
    // A factory copy with another count is only reported: streamCnt keeps the ST_NUM set by
    // reset_state.
    if (count != 2) log_error("factory description names %d streams, running the two streams", count);
}

// The channel is looked up by stream id, but the other per-video keys by the channel found. If
// r_Video1VencChn is 0, stream 1 takes its size from r_Video0Width and r_Video0Height.
void read_geometry(StreamInfo* st, StreamId id)
{
    AV_U32 chn = (AV_U32)read_key("config:r_Video%dVencChn", id, (int)id);
    st->vencChn = chn;
    int format = read_key("config:r_Video%dFormat", chn, FT_JPG);
    // The range is checked before the cast, so frameType never holds a value outside the known
    // types.
    if (format < FT_H264 || format > FT_YUV) {
        log_warn("stream %d: frame type %d unknown, JPEG used", (int)id, format);
        format = FT_JPG;
    }
    st->frameType = (FrameType)format;
    st->width = (AV_U32)read_key("config:r_Video%dWidth", chn, 1920);
    st->height = (AV_U32)read_key("config:r_Video%dHeight", chn, 1080);
    st->desFps = (AV_U32)read_key("config:r_Video%dEncFrameRate", chn, 30);
    st->srcFps = (AV_U32)qz_ini_getint(g_stIavInfo.config, "config:r_SensorFrameRate", 30);
    st->inputChn = (AV_U32)read_key("config:r_Video%dInputChn", chn, 0);
    st->inputPort = (AV_U32)read_key("config:r_Video%dInputPort", chn, (int)chn);
}

// Callbacks run on the stream thread with the listener lock held, so a slow one delays the next
// frames and blocks adding or removing listeners. The frame is not in the cache yet and may be
// freed right after, so a callback must copy what it wants to keep.
void notify_listeners(FrameInfor* frame)
{
    IavInfo* s = &g_stIavInfo;
    MUTEX_LOCK(&s->listenerMutex);
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &s->listenerList)
    {
        ListenerNode* l = AV_DLIST_ENTRY(pos, ListenerNode, node);
        l->cb(frame, l->priv);
    }
    MUTEX_UNLOCK(&s->listenerMutex);
}

/* One ready channel: takes its frame into the cache (or skips it). False when the pass should end. */
bool take_frame(StreamInfo* st, bool skip, int* skipCnt)
{
    MI_VENC_CHN chn = (MI_VENC_CHN)st->vencChn;
    MI_VENC_ChnStat_t stat;
    memset(&stat, 0, sizeof stat);
    MI_S32 ret = MI_VENC_Query(chn, &stat);
    if (ret != MI_SUCCESS || stat.u32CurPacks == 0) {
        log_error("MI_VENC_Query chn[%d] failed with %#x! ", chn, ret);
        // A query that worked but found no packs lets the pass go on to the next channel; a failed
        // query ends the pass.
        return ret == MI_SUCCESS;
    }
    MI_VENC_Pack_t* packs = (MI_VENC_Pack_t*)MEM_CALLOC(sizeof(MI_VENC_Pack_t) * stat.u32CurPacks);
    if (!packs) {
        log_error("malloc stream pack failed! ");
        return false;
    }
    MI_VENC_Stream_t stream;
    memset(&stream, 0, sizeof stream);
    stream.pstPack = packs;
    stream.u32PackCount = stat.u32CurPacks;
    ret = MI_VENC_GetStream(chn, &stream, 1);
    if (ret != MI_SUCCESS) {
        MEM_FREE(packs);
        log_error("MI_VENC_GetStream failed with %#x! ", ret);
        return false;
    }
    // A skipped frame is still fetched and released, otherwise it would go on occupying the
    // encoder's output.
    if (skip) {
        (*skipCnt)++;
        log_info("---->skip snapshot cnt:%d", *skipCnt);
    } else {
        FrameNode* node = iav_frame_from_stream(st, &stream);
        if (node) {
            notify_listeners(&node->frameInfo);
            // A push that succeeds hands the node to the cache. When it is refused, for example
            // during a pause, the node still belongs to this function and is freed here.
            if (iav_cache_push(st, node, &g_stIavInfo.bPause) != 0) iav_frame_node_free(node);
        } else {
            log_error("get frame from stream failed");
        }
    }
    // The packs point into encoder memory, so the release has to wait until iav_frame_from_stream
    // has copied them.
    ret = MI_VENC_ReleaseStream(chn, &stream);
    if (ret != MI_SUCCESS) log_error("MI_VENC_ReleaseStream failed with %#x! ", ret);
    MEM_FREE(packs);
    return true;
}

// Body of "iav_stream": opens one descriptor per channel, then waits on them together with the
// wake descriptor until frameTaskRun is cleared. It closes what it opened on the way out.
void* stream_task(void* arg)
{
    (void)arg;
    IavInfo* s = &g_stIavInfo;
    if (s->streamCnt >= 3) {
        log_error("stream count %d is too large", (int)s->streamCnt);
        return nullptr;
    }
    int fds[ST_NUM];
    int opened = 0;
    for (; opened < (int)s->streamCnt; opened++) {
        MI_VENC_CHN chn = (MI_VENC_CHN)s->streamInfo[opened].vencChn;
        fds[opened] = MI_VENC_GetFd(chn);
        if (fds[opened] < 0) {
            log_error("MI_VENC_GetFd[%d] failed with %#x! ", chn, fds[opened]);
            // Clearing the flag skips the loop below and goes straight to the cleanup. `opened`
            // then counts just the descriptors that did open, so the failed one is not closed.
            s->frameTaskRun = false;
            break;
        }
    }
    // Local to the thread, so after every restart the first ready snapshot goes the skip way
    // again. A failed take does not use up the skip.
    bool snapshotSkipped = false;
    int skipCnt = 0;
    int wakeFd = av_wake_fd(&s->frameWake);
    while (s->frameTaskRun) {
        // While paused the encoders are not read at all; the sleep ends early when the wake is
        // raised, so a stop need not wait it out.
        if (s->bPause) {
            av_wake_sleep(&s->frameWake, kPauseSleepMs);
            continue;
        }
        // select overwrites the set, and on Linux the timeout too, so both are built anew on each
        // pass.
        fd_set readable;
        FD_ZERO(&readable);
        int maxFd = -1;
        for (int i = 0; i < opened; i++) {
            FD_SET(fds[i], &readable);
            if (fds[i] > maxFd) maxFd = fds[i];
        }
        // Having the wake descriptor in the set lets iav_stream_stop end the wait at once instead
        // of after the timeout.
        if (wakeFd >= 0) {
            FD_SET(wakeFd, &readable);
            if (wakeFd > maxFd) maxFd = wakeFd;
        }
        struct timeval tv = {0, kSelectWaitMs * 1000};
        int n = select(maxFd + 1, &readable, nullptr, nullptr, &tv);
        if (n < 0 && errno == EINTR) continue; /* a signal is no failure of the wait */
        if (n < 0) {
            log_error("VENC select failed!");
            break;
        }
        if (n == 0 || (wakeFd >= 0 && FD_ISSET(wakeFd, &readable))) continue; /* woken: the loop looks at the flag */
        for (int i = 0; i < opened && s->frameTaskRun; i++) {
            if (!FD_ISSET(fds[i], &readable)) continue;
            bool skip = i == ST_SNAPSHOT && !snapshotSkipped;
            // Leaves the pass over the channels, not the thread: the outer loop waits again and
            // retries.
            if (!take_frame(&s->streamInfo[i], skip, &skipCnt)) break;
            if (skip) snapshotSkipped = true;
        }
    }
    for (int i = 0; i < opened; i++) MI_VENC_CloseFd((MI_VENC_CHN)s->streamInfo[i].vencChn);
    log_info("iav_stream exit");
    return nullptr;
}

}  // namespace

/* The frame's packs copied one after the other into a new node; null when malformed or out of memory. */
FrameNode* iav_frame_from_stream(StreamInfo* st, const MI_VENC_Stream_t* stream)
{
    // Summed in 64 bits so that the total cannot wrap before it is compared with UINT32_MAX.
    AV_U64 size = 0;
    for (MI_U32 i = 0; i < stream->u32PackCount; i++) {
        const MI_VENC_Pack_t& p = stream->pstPack[i];
        // An offset beyond the length would make the unsigned difference huge. A pack of length
        // 1000 with offset 64 contributes 936 bytes.
        if (!p.pu8Addr || p.u32Len < p.u32Offset) return nullptr;
        size += p.u32Len - p.u32Offset;
    }
    if (stream->u32PackCount == 0 || size == 0 || size > UINT32_MAX) return nullptr;
    // The time of the first pack stands for the whole frame.
    FrameNode* node = iav_frame_node_new(st, (AV_U32)size, stream->pstPack[0].u64PTS);
    if (!node) return nullptr;
    AV_U8* out = node->frameInfo.data;
    for (MI_U32 i = 0; i < stream->u32PackCount; i++) {
        const MI_VENC_Pack_t& p = stream->pstPack[i];
        memcpy(out, p.pu8Addr + p.u32Offset, p.u32Len - p.u32Offset);
        out += p.u32Len - p.u32Offset;
    }
    return node;
}

// A repeated call returns 0 and changes nothing. No thread is started here; that is left to
// fun_iav_start.
int fun_iav_init(void)
{
    if (g_stIavInfo.bInit) return 0;
    IavInfo* s = &g_stIavInfo;
    reset_state();
    // The wakes are created only if they have no descriptor yet.
    if (av_wake_fd(&s->frameWake) < 0) av_wake_init(&s->frameWake);
    if (av_wake_fd(&s->alarmWake) < 0) av_wake_init(&s->alarmWake);
    MUTEX_INIT(&s->attrMutex);
    open_description();
    int mode = qz_ini_getint(s->config, "config:r_DayNightMode", DNM_DAY);
    if (mode != DNM_DAY && mode != DNM_NIGHT) {
        log_warn("day/night mode %d unknown, day used", mode);
        mode = DNM_DAY;
    }
    s->colorMode = (DayNightMode)mode;
    s->bDlaMode = true;
    s->lastCapPts = 0;
    for (int i = 0; i < ST_NUM; i++) {
        StreamInfo* st = &s->streamInfo[i];
        iav_cache_setup(st, (StreamId)i, kStreamDefaults[i].maxFrameNum, kStreamDefaults[i].maxCacheSize);
        read_geometry(st, (StreamId)i);
    }
    const StreamInfo& preview = s->streamInfo[ST_PREVIEW];
    // The overlay takes its size and port from the preview stream, so it has to follow the loop
    // that reads the geometry.
    osd_init(&s->osd, preview.width, (AV_S32)preview.height, preview.inputPort);
    MUTEX_INIT(&s->listenerMutex);
    av_dlist_init(&s->listenerList);
    alarm_cache_setup();
    // Set once the caches and the listener list exist, because the public calls test this flag
    // before they touch them.
    s->bInit = true;
    set_alarm_attr_from_cfg();
    fun_cli_register(g_iavAlarmCli, g_iavAlarmCliCount);
    fun_cli_register(g_iavStreamCli, g_iavStreamCliCount);
    return 0;
}

// May be called again: it makes sure the stream thread runs, and an open divpFd shows that
// detection was started already. If the descriptor cannot be had it returns -1 with the stream
// thread left running, and a later call tries again. It also ends a pause.
int fun_iav_start(void)
{
    IavInfo* s = &g_stIavInfo;
    if (!g_stIavInfo.bInit) return -1;
    s->bPause = false;
    iav_stream_start();
    if (s->divpFd >= 0) return 0;
    s->stChnOutputPort.eModId = E_MI_MODULE_ID_DIVP;
    s->stChnOutputPort.u32DevId = 0;
    s->stChnOutputPort.u32ChnId = 0;
    s->stChnOutputPort.u32PortId = 0;
    MI_S32 fd = -1;
    MI_S32 ret = MI_SYS_GetFd(&s->stChnOutputPort, &fd);
    if (ret != MI_SUCCESS) {
        log_error("exec function failed 0x%x", ret);
        return -1;
    }
    s->divpFd = fd;
    alarm_start();
    return 0;
}

// Detection is stopped before its descriptor is closed, and -1 tells the next fun_iav_start to
// open a new one.
int fun_iav_stop(void)
{
    IavInfo* s = &g_stIavInfo;
    alarm_stop();
    iav_stream_stop();
    if (s->divpFd >= 0) {
        MI_SYS_CloseFd(s->divpFd);
        s->divpFd = -1;
    }
    return 0;
}

// Tells whether there was a thread to stop, so a caller can decide whether to start it again.
bool iav_stream_stop(void)
{
    IavInfo* s = &g_stIavInfo;
    /* A thread that ended on its own (its encoder could not be opened) counts as started. */
    bool running = s->frameTaskRun || s->frameTask.started;
    // Lowered before the wake is raised, so the woken thread finds the flag already cleared.
    s->frameTaskRun = false;
    av_wake_raise(&s->frameWake);
    av_thread_destroy(&s->frameTask);
    return running;
}

void iav_stream_start(void)
{
    IavInfo* s = &g_stIavInfo;
    if (s->frameTaskRun) return;
    av_thread_destroy(&s->frameTask); /* a thread that ended on its own */
    // A wake left over from the last stop would make every select return at once and take the
    // "woken" branch, and no frame would be read.
    av_wake_clear(&s->frameWake);
    // Set before the thread exists, because stream_task leaves its loop as soon as it finds the
    // flag down. It is taken back if the creation fails.
    s->frameTaskRun = true;
    if (av_thread_create(&s->frameTask, kStreamStack, "iav_stream", stream_task, nullptr, 0) != 0) {
        s->frameTaskRun = false;
        log_error("iav_stream could not be started");
    }
}

// Takes things down in dependency order: the threads first, then the flag that admits public
// calls, then the caches, listeners and locks. A frame still held by a caller can no longer be
// released afterwards, as fun_iav_release_frame does nothing once bInit is false.
int fun_iav_deinit(void)
{
    IavInfo* s = &g_stIavInfo;
    if (!g_stIavInfo.bInit) return 0;
    fun_iav_stop();
    fun_cli_unregister(g_iavAlarmCli, g_iavAlarmCliCount);
    fun_cli_unregister(g_iavStreamCli, g_iavStreamCliCount);
    s->bInit = false;
    for (int i = 0; i < ST_NUM; i++) iav_cache_teardown(&s->streamInfo[i]);
    alarm_cache_teardown();
    osd_deinit(&s->osd);
    MUTEX_LOCK(&s->listenerMutex);
    AvDList *pos, *tmp;
    // The safe form of the loop has the next entry in hand before the current one is freed.
    // Listeners do not survive a deinit and must be added again.
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &s->listenerList)
    {
        av_dlist_del(pos);
        MEM_FREE(AV_DLIST_ENTRY(pos, ListenerNode, node));
    }
    MUTEX_UNLOCK(&s->listenerMutex);
    MUTEX_DESTROY(&s->listenerMutex);
    MUTEX_DESTROY(&s->attrMutex);
    qz_ini_close(s->config);
    s->config = nullptr;
    av_wake_destroy(&s->frameWake);
    av_wake_destroy(&s->alarmWake);
    // With a reset marker present, the factory description replaces the current one, so the next
    // init reads factory settings.
    if (access(SYS_RESET_FLAG_FILE, F_OK) == 0) {
        char line[160];
        snprintf(line, sizeof line, "cp -f %s /misc/PreloadSetting.txt", kFactoryDescription);
        av_system(line);
    }
    return 0;
}

// Also works before init, where it just sets the flag; a later fun_iav_init or fun_iav_start
// clears it again.
int fun_iav_pause(void)
{
    IavInfo* s = &g_stIavInfo;
    s->bPause = true;
    log_info("===fun_iav_pause===");
    if (g_stIavInfo.bInit) {
        /* The flag is set first: a frame or picture racing with the pause is emptied here or refused. */
        for (int i = 0; i < ST_NUM; i++) iav_cache_clear(&s->streamInfo[i]);
        alarm_clear_cache();
    }
    return 0;
}

// Raises no wake: the stream thread notices at the end of its sleep, after about 100 ms at most.
int fun_iav_resume(void)
{
    g_stIavInfo.bPause = false;
    log_info("===fun_iav_resume===");
    return 0;
}

int fun_get_iav_status(void) { return g_stIavInfo.bPause ? 1 : 0; }

// Tries three times with 50 ms between, so an empty cache costs the caller about 100 ms before
// null comes back. A frame obtained here goes back through fun_iav_release_frame.
FrameInfor* fun_iav_get_last_frame(StreamId id)
{
    if (!g_stIavInfo.bInit || id < 0 || id >= ST_NUM) return nullptr;
    for (int attempt = 1; attempt <= kLastFrameTries; attempt++) {
        FrameInfor* f = iav_cache_take_newest(&g_stIavInfo.streamInfo[id]);
        if (f || attempt == kLastFrameTries) return f;
        av_msleep(kLastFrameWaitMs);
    }
    return nullptr;
}

// The id inside the frame selects the cache, so callers must leave that field unchanged.
void fun_iav_release_frame(FrameInfor* frame)
{
    if (!frame || !g_stIavInfo.bInit || frame->id < 0 || frame->id >= ST_NUM) return;
    iav_cache_release(&g_stIavInfo.streamInfo[frame->id], frame);
}

FrameInfor* fun_iav_get_first_frame(StreamId id)
{
    if (!g_stIavInfo.bInit || id < 0 || id >= ST_NUM) return nullptr;
    return iav_cache_take_oldest(&g_stIavInfo.streamInfo[id]);
}

// Steps through the cache by number: after frame 7 it asks for what follows 7. The old frame is
// released on the way and must not be used again; if the arguments are refused, it stays with the
// caller.
FrameInfor* fun_iav_get_next_frame(StreamId id, FrameInfor* frame)
{
    if (!frame || !g_stIavInfo.bInit || id < 0 || id >= ST_NUM) return nullptr;
    // Read before the release, after which the frame may no longer exist.
    AV_U32 seq = frame->seq;
    fun_iav_release_frame(frame);
    return iav_cache_take_after(&g_stIavInfo.streamInfo[id], seq);
}

// A null objName is passed on as an empty text.
FrameInfor* fun_iav_get_frame_by_pts(StreamId id, AV_U64 pts, char* objName)
{
    if (!g_stIavInfo.bInit || id < 0 || id >= ST_NUM) return nullptr;
    return iav_cache_take_by_time(&g_stIavInfo.streamInfo[id], pts, objName ? objName : "");
}

// New listeners go to the tail and are called in the order they were added. Duplicates are not
// looked for, so a callback added twice is called twice per frame.
int fun_iav_add_listener(LISTENER_CB cb, void* priv)
{
    if (!cb || !g_stIavInfo.bInit) return -1;
    ListenerNode* l = (ListenerNode*)MEM_CALLOC(sizeof(ListenerNode));
    if (!l) return -1;
    l->cb = cb;
    l->priv = priv;
    MUTEX_LOCK(&g_stIavInfo.listenerMutex);
    av_dlist_add_tail(&g_stIavInfo.listenerList, &l->node);
    MUTEX_UNLOCK(&g_stIavInfo.listenerMutex);
    return 0;
}

// Matches on the callback alone and removes every entry that has it, whatever its priv. The result
// is 0 even if none was found.
int fun_iav_del_listener(LISTENER_CB cb)
{
    if (!cb || !g_stIavInfo.bInit) return -1;
    MUTEX_LOCK(&g_stIavInfo.listenerMutex);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &g_stIavInfo.listenerList)
    {
        ListenerNode* l = AV_DLIST_ENTRY(pos, ListenerNode, node);
        if (l->cb != cb) continue;
        av_dlist_del(pos);
        MEM_FREE(l);
    }
    MUTEX_UNLOCK(&g_stIavInfo.listenerMutex);
    return 0;
}

// lastCapPts changes only when the media clock accepted the value; after a failure it keeps the
// previous one.
void fun_iav_sync_pts(AV_U64 pts)
{
    if (MI_SYS_SyncPts(pts) == MI_SUCCESS)
        g_stIavInfo.lastCapPts = pts;
    else
        log_error("MI_SYS_SyncPts failed\n");
}
