/* Image pipeline, detection: the thread "iav_alarm" hands every scaled picture of the detection port to the
 * detector library; its callback takes, for an object inside a region and once the capture interval has
 * passed, the snapshot frame of the detection's time into the alarm cache, which the work cycle empties.
 * The alarm cache takes a picture while it holds at most 100 pictures and 14 MiB (so up to 101 pictures,
 * and one picture over the byte cap); a full cache drops new pictures with "alarm cache overflow". */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>

#include "av_log.h"
#include "av_mem.h"
#include "av_time.h"
#include "dla.h"
#include "fun_debug.h"
#include "fun_iav_priv.h"
#include "fun_ini.h"
#include "md_boot.h"

namespace {

// Runs object detection on a thread of its own and turns hits into copied snapshot pictures.
// alarm_start launches alarm_task, which waits for the MCU, copies the settings once, picks a
// DetectorOps table and feeds it pictures until alarm_stop. The library's hits arrive in
// detect_callback, which searches the snapshot stream's cache; a match goes through
// alarm_cache_insert, and the consumer pops and later frees it. The shared state sits in
// g_stIavInfo, where alarmCacheMutex guards the picture list with its counters and attrMutex the
// settings. alarm_cache_setup has to come before the first use of the picture list.
const int kAlarmStack = 524288;
const int kWaitStepMs = 100;
const float kThresholdMin = 0.3f;
const float kThresholdMax = 0.9f;

/* One way of running detection on the pictures of the detection port. */
struct DetectorOps {
    // alarm_task calls setup once, detect for each picture after the first, and teardown with the
    // same attribute copy; a setup that answers non-zero gets no teardown.
    int (*setup)(const AlarmAttr* attr);
    void (*detect)(const MI_SYS_BufInfo_t* buffer);
    void (*teardown)(const AlarmAttr* attr);
};

int library_setup(const AlarmAttr* attr)
{
    // The callback and the clamped threshold are registered first, then the regions are
    // configured.
    dla_init(detect_callback, alarm_clamp_threshold(attr->threshold));
    RoiInfo roi[2];
    memset(roi, 0, sizeof roi);
    for (int i = 0; i < 2; i++) {
        const AlarmRoi& r = attr->roi[i];
        roi[i].id = r.id;
        roi[i].isUsed = r.enable != 0;
        // Corners are copied by name because the two structures are separate types; the bottom
        // corners must not be swapped.
        roi[i].quadRect.left_top = {r.rect.leftTop.x, r.rect.leftTop.y};
        roi[i].quadRect.right_top = {r.rect.rightTop.x, r.rect.rightTop.y};
        roi[i].quadRect.left_bottom = {r.rect.leftBottom.x, r.rect.leftBottom.y};
        roi[i].quadRect.right_bottom = {r.rect.rightBottom.x, r.rect.rightBottom.y};
    }
    dla_roi_config(roi);
    return 0;
}

void library_detect(const MI_SYS_BufInfo_t* buffer)
{
    // The picture's own timestamp goes along, so that a hit can be matched with the snapshot frame
    // of the same moment.
    if (dla_detect(buffer->stFrameData.pVirAddr[0], buffer->stFrameData.u32BufSize, buffer->u64Pts) != 0)
        log_error("dla_detect failed");
}

void library_teardown(const AlarmAttr* attr)
{
    (void)attr;
    dla_uninit();
}

const DetectorOps kLibraryOps = {library_setup, library_detect, library_teardown};
const DetectorOps kEngineOps = {alarm_engine_setup, alarm_engine_detect, alarm_engine_teardown};

class AlarmLock {
public:
    AlarmLock() { MUTEX_LOCK(&g_stIavInfo.alarmCacheMutex); }
    ~AlarmLock() { MUTEX_UNLOCK(&g_stIavInfo.alarmCacheMutex); }
    AlarmLock(const AlarmLock&) = delete;
    AlarmLock& operator=(const AlarmLock&) = delete;
};

void free_entry(AlarmCache* entry)
{
    MEM_FREE(entry->data);
    MEM_FREE(entry);
}

void copy_attr(AlarmAttr* out)
{
    // The copy lets the detection thread work without holding attrMutex, so a later change reaches
    // it only through a restart.
    MUTEX_LOCK(&g_stIavInfo.attrMutex);
    *out = g_stIavInfo.alarmAttr;
    MUTEX_UNLOCK(&g_stIavInfo.attrMutex);
}

void* alarm_task(void* arg)
{
    (void)arg;
    IavInfo* s = &g_stIavInfo;
    /* Detection starts the moment the MCU's answer sets the state, and a stop ends the wait at once. */
    while (s->alarmTaskRun && !mcu_wait_selfcheck_success(&s->alarmWake, kWaitStepMs)) {
    }
    if (!s->alarmTaskRun) {
        log_info("iav_alarm exit");
        return nullptr;
    }
    AlarmAttr attr;
    copy_attr(&attr);
    // The choice is made once per thread start; changing bDlaMode while the thread runs does not
    // switch the detector.
    const DetectorOps* ops = s->bDlaMode ? &kLibraryOps : &kEngineOps;
    if (ops->setup(&attr) != 0) {
        log_info("iav_alarm exit");
        return nullptr;
    }
    int skipCnt = 0;
    int wakeFd = av_wake_fd(&s->alarmWake);
    while (s->alarmTaskRun) {
        if (s->bPause) {
            av_wake_sleep(&s->alarmWake, kWaitStepMs);
            continue;
        }
        // The set and the timeout are rebuilt on every pass because select may overwrite both.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s->divpFd, &readable);
        int maxFd = s->divpFd;
        if (wakeFd >= 0) {
            FD_SET(wakeFd, &readable);
            if (wakeFd > maxFd) maxFd = wakeFd;
        }
        // tv_usec must stay below one million: 100 ms gives 100000.
        struct timeval tv = {0, kWaitStepMs * 1000};
        int n = select(maxFd + 1, &readable, nullptr, nullptr, &tv);
        if (n < 0 && errno == EINTR) continue; /* a signal is no failure of the wait */
        if (n < 0) {
            log_error("select failed");
            break;
        }
        if (n == 0 || (wakeFd >= 0 && FD_ISSET(wakeFd, &readable))) continue; /* woken: the loop looks at the flag */
        if (!FD_ISSET(s->divpFd, &readable)) continue;
        MI_SYS_BufInfo_t buffer;
        memset(&buffer, 0, sizeof buffer);
        MI_SYS_BUF_HANDLE handle = 0;
        MI_S32 ret = MI_SYS_ChnOutputPortGetBuf(&s->stChnOutputPort, &buffer, &handle);
        if (ret != MI_SUCCESS) {
            log_error("get divp buffer fail,ret:%x", ret);
            continue;
        }
        // The first picture after a thread start is fetched and given back without detection;
        // skipCnt then stays 1.
        if (skipCnt == 0) {
            skipCnt++;
            log_info("-------------->skip frame Cnt:%d", skipCnt);
        } else {
            ops->detect(&buffer);
        }
        // Each buffer fetched successfully is returned here, the skipped one included, otherwise
        // the port would run out of buffers.
        MI_SYS_ChnOutputPortPutBuf(handle);
    }
    ops->teardown(&attr);
    log_info("iav_alarm exit");
    return nullptr;
}

void alarm_debug_cmd(const char* argument)
{
    // A null argument becomes an empty string, which matches neither word and prints the usage.
    const char* arg = argument ? argument : "";
    if (strcasecmp(arg, "off") == 0) {
        dla_debug_enable(0);
    } else if (strcasecmp(arg, "on") == 0) {
        dla_debug_enable(1);
    } else {
        fun_cli_printf("invalid debug param\n");
        fun_cli_printf("usage: iav alarm debug [off|on]\n");
    }
}

}  // namespace

const cli_info g_iavAlarmCli[] = {
    {"iav", "alarm debug", alarm_debug_cmd},
};
const int g_iavAlarmCliCount = (int)AV_ARRAY_SIZE(g_iavAlarmCli);

float alarm_clamp_threshold(double threshold)
{
    // Limits the setting to 0.3..0.9: 0 becomes 0.3 and 0.95 becomes 0.9, while 0.5 passes
    // unchanged.
    float t = (float)threshold;
    if (t < kThresholdMin) return kThresholdMin;
    if (t > kThresholdMax) return kThresholdMax;
    return t;
}

void alarm_cache_setup(void)
{
    IavInfo* s = &g_stIavInfo;
    MUTEX_INIT(&s->alarmCacheMutex);
    av_dlist_init(&s->alarmCacheList);
    s->alarmCacheFrameNum = 0;
    s->alarmCacheSize = 0;
    s->MaxAlarmCacheSize = IAV_ALARM_CACHE_MAX_SIZE;
}

void alarm_cache_teardown(void)
{
    // Clearing locks the mutex, so it has to come before the mutex is destroyed.
    alarm_clear_cache();
    MUTEX_DESTROY(&g_stIavInfo.alarmCacheMutex);
}

// Stores a private copy of the picture, so the source frame may be freed afterwards. The answer is
// 0 even when the picture is dropped for a full cache, a size of 0, null data or lack of memory.
int alarm_cache_insert(const AV_U8* data, AV_U32 size, AV_U32 width, AV_U32 height, AV_U32 seq, AV_U64 timeUsec,
                       const char* objName)
{
    IavInfo* s = &g_stIavInfo;
    AlarmLock lock;
    if (s->alarmCacheFrameNum > IAV_ALARM_CACHE_MAX_NUM || s->alarmCacheSize > s->MaxAlarmCacheSize) {
        log_warn("alarm cache overflow");
        return 0;
    }
    AlarmCache* entry = (AlarmCache*)MEM_CALLOC(sizeof(AlarmCache));
    AV_U8* copy = size ? (AV_U8*)MEM_ALLOC(size) : nullptr;
    if (!entry || !copy || !data) {
        MEM_FREE(entry);
        MEM_FREE(copy);
        return 0;
    }
    memcpy(copy, data, size);
    entry->data = copy;
    entry->size = size;
    entry->width = width;
    entry->height = height;
    entry->seq = seq;
    entry->timeUsec = timeUsec;
    // Names longer than 31 characters are cut, leaving room for the terminator.
    snprintf(entry->objName, sizeof entry->objName, "%s", objName ? objName : "");
    av_dlist_add_tail(&s->alarmCacheList, &entry->node);
    s->alarmCacheFrameNum++;
    s->alarmCacheSize += size;
    return 0;
}

void alarm_clear_cache(void)
{
    IavInfo* s = &g_stIavInfo;
    AlarmLock lock;
    AvDList *pos, *tmp;
    // The safe form of the loop is needed because each entry is freed inside it. Pictures already
    // popped are not on the list and stay counted until their owner frees them.
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &s->alarmCacheList)
    {
        AlarmCache* entry = AV_DLIST_ENTRY(pos, AlarmCache, node);
        av_dlist_del(pos);
        s->alarmCacheFrameNum--;
        s->alarmCacheSize -= entry->size;
        free_entry(entry);
    }
}

AlarmCache* fun_iav_alarm_pop_cache(void)
{
    IavInfo* s = &g_stIavInfo;
    if (!s->bInit) return nullptr;
    AlarmLock lock;
    if (av_dlist_empty(&s->alarmCacheList)) return nullptr;
    AlarmCache* entry = AV_DLIST_ENTRY(s->alarmCacheList.next, AlarmCache, node);
    // Ownership passes to the caller, but the counters stay as they are, so pictures still being
    // processed keep using up the caps.
    av_dlist_del(&entry->node);
    return entry;
}

void fun_iav_alarm_cache_free(AlarmCache* cache)
{
    if (!cache) return;
    // Once bInit is clear the mutex may be gone, so the counters are left alone and only the
    // memory is released.
    if (cache->data && g_stIavInfo.bInit) {
        AlarmLock lock;
        g_stIavInfo.alarmCacheFrameNum--;
        g_stIavInfo.alarmCacheSize -= cache->size;
    }
    free_entry(cache);
}

void detect_callback(int roi_id, char* obj_name, unsigned long long pts)
{
    IavInfo* s = &g_stIavInfo;
    if (!s->bInit) return;
    const char* name = obj_name ? obj_name : "";
    // The cast widens before multiplying; in 32 bits, intervals above 4294967 ms would wrap. With
    // lastCapPts 10000000 and an interval of 5000 ms, pts must exceed 15000000; exactly that value
    // is still too early.
    if (roi_id != -1 && s->lastCapPts + (AV_U64)s->intervalMs * 1000 < pts) {
        log_debug("find obj[%s] in ROI[%d] at pts[%llu]", name, roi_id, pts);
        // lastCapPts moves only when a frame was found, so after a miss the next detection may try
        // again at once.
        if (iav_cache_take_by_time(&s->streamInfo[ST_SNAPSHOT], pts, name)) s->lastCapPts = pts;
        return;
    }
    // Without a capture, snapshot frames too old for this detection are dropped, which keeps the
    // stream's cache short.
    iav_cache_clear_before(&s->streamInfo[ST_SNAPSHOT], pts);
}

void alarm_start(void)
{
    IavInfo* s = &g_stIavInfo;
    if (s->alarmTaskRun) return;
    s->intervalMs = fun_iav_get_alarm_interval();
    // A wake left over from the last stop would make the new thread skip its detection port on
    // every pass.
    av_wake_clear(&s->alarmWake);
    // Set before the thread exists, because alarm_task tests the flag first and would otherwise
    // exit at once.
    s->alarmTaskRun = true;
    if (av_thread_create(&s->alarmTask, kAlarmStack, "iav_alarm", alarm_task, nullptr, 0) != 0) {
        s->alarmTaskRun = false;
        log_error("iav_alarm could not be started");
    }
}

void alarm_stop(void)
{
    // The flag falls before the wake is raised, so the woken thread sees it and leaves its loop.
    g_stIavInfo.alarmTaskRun = false;
    av_wake_raise(&g_stIavInfo.alarmWake);
    av_thread_destroy(&g_stIavInfo.alarmTask);
}

void set_alarm_attr_from_cfg(void)
{
    AlarmRoiInfo cfg;
    memset(&cfg, 0, sizeof cfg);
    fun_ini_get_alarm_roi(&cfg);
    AlarmAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.threshold = cfg.threshold;
    attr.mode = (AalarmMode)cfg.mode;
    for (int i = 0; i < 2; i++) {
        const Region_T& r = cfg.region[i];
        AlarmRoi& out = attr.roi[i];
        out.id = (AV_U8)r.id;
        out.enable = r.enable ? AV_TRUE : AV_FALSE;
        out.rect.leftTop = {r.point[0].x, r.point[0].y};
        out.rect.rightTop = {r.point[1].x, r.point[1].y};
        // The configured points run clockwise from the left top, so point 2 is the right bottom
        // corner and point 3 the left bottom one.
        out.rect.rightBottom = {r.point[2].x, r.point[2].y};
        out.rect.leftBottom = {r.point[3].x, r.point[3].y};
    }
    attr.line = {cfg.lineX1, cfg.lineY1, cfg.lineX2, cfg.lineY2};
    fun_iav_set_alarm_attr(&attr);
}

int fun_iav_set_alarm_attr(AlarmAttr* attr)
{
    IavInfo* s = &g_stIavInfo;
    // A null pointer or a call before initialisation also answers 0, with nothing stored.
    if (!attr || !s->bInit) return 0;
    MUTEX_LOCK(&s->attrMutex);
    s->alarmAttr = *attr;
    MUTEX_UNLOCK(&s->attrMutex);
    log_info("alarm mode[%d] threshold[%f]", (int)attr->mode, attr->threshold);
    log_info("alarm line: x1=%d, y1=%d, x2=%d, y2=%d\n", (int)attr->line.x1, (int)attr->line.y1, (int)attr->line.x2,
             (int)attr->line.y2);
    // The restart happens after attrMutex is released, since alarm_task locks the same mutex in
    // copy_attr. A stopped detection stays stopped and picks up the settings at its next start.
    if (s->alarmTaskRun) {
        alarm_stop();
        alarm_start();
    }
    return 0;
}

int fun_iav_set_alarm_interval(AV_U32 intervalMs)
{
    // An unchanged value avoids a write to the settings. A new one needs no restart, because
    // detect_callback reads intervalMs at each hit.
    if (intervalMs == g_stIavInfo.intervalMs) return 0;
    g_stIavInfo.intervalMs = intervalMs;
    fun_ini_set_capture_interval_ms((int)intervalMs);
    return 0;
}

AV_U32 fun_iav_get_alarm_interval(void)
{
    int ms = fun_ini_get_capture_interval_ms();
    // A negative setting counts as no interval; cast directly, -1 would become 4294967295 ms and
    // block captures for weeks.
    return ms < 0 ? 0 : (AV_U32)ms;
}
