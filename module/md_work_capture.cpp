/* The capture threads of the work module.
 *
 * "CaptureHandler" (every 100 ms): a status request by file (/tmp/status), the radar's no-target time-out
 * (DiscardAfterTimeMs) and the free-memory watch.
 * "FrameCache" (every 100 ms, at once after a picture): takes the detection pictures out of the alarm cache,
 * drops those taken after the radar lost its target or while the MCU's trigger schedule is off, hands the
 * others to the "Trigger" task, blinks the green LED at most every 2 s and runs the post-capture series.
 * Once the MCU has asked for power-off, no new detection job is queued: pictures are dropped and a series
 * ends, so that the queue can empty and the run end.
 *
 * Both are started by capture_init and stopped by destory_work_thread, from the receiver or the unload. */
#include <stdio.h>
#include <unistd.h>

#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_time.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_io.h"
#include "fun_log.h"
#include "md_work.h"
#include "msg_server.h"

namespace {

const unsigned int kPassMs = 100;
const AV_U64 kLedGapMs = 2000;
const char kStatusFile[] = "/tmp/status";
const int kMemLowKiB = 30720;
const int kMemCriticalKiB = 10240;
const unsigned int kMemCheckEvery = 30;
const unsigned int kMemReportEvery = 10;

MemWatchState g_memWatch;
/* Set while the radar pad gives no usable level, so that the fault is told once per episode. */
std::atomic<bool> g_radarUnreadable{false};

void sys_free_mem_handle(void)
{
    int freeKiB = 0;
    if (work_mem_watch_pass(&g_memWatch, [] { return mem_get_size(MEM_TYPE_FREE); }, av_free_system_caches,
                            &freeKiB)) {
        LOG_REPORT(MAIN_OP, SUB_ALL, "[count:%u]Memory is low, free_size = %d KB", g_memWatch.write_count, freeKiB);
    }
}

void* thread_capture_handler(void* argument)
{
    (void)argument;
    MdWorkConfig& w = g_workConfig;
    w.DiscardAfterTimeMs = 0;
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Object detection start");
    int noTarget = 0;
    while (w.captureThreadRuinning) {
        if (access(kStatusFile, F_OK) == 0) {
            delivery_task("Status", MEM_CALLOC(sizeof(ReqMcuInfo)));
            av_system("rm -rf /tmp/status");
        }
        if (radar_has_target()) {
            noTarget = 0;
            if (w.DiscardAfterTimeMs != 0) {
                w.DiscardAfterTimeMs = 0;
                log_debug("radar has new target");
            }
        } else if (noTarget < 0x7fffffff) {
            noTarget++;
        }
        if (w.DiscardAfterTimeMs == 0 && noTarget > 10 * fun_ini_get_detect_timeout()) {
            w.DiscardAfterTimeMs = av_get_systime_ms();
            log_debug("radar has no target");
            task_idle_check(); /* the sleep decision need not wait for the next regular idle call */
        }
        sys_free_mem_handle();
        av_wake_sleep(&w.captureWake, kPassMs);
    }
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Object detection end");
    return nullptr;
}

/* A detection picture: dropped, or handed to "Trigger" with the LED blink and the series restart. */
void take_picture(FrameCacheState* st, AlarmCache* picture, AV_U64 nowTime)
{
    MdWorkConfig& w = g_workConfig;
    AV_U64 cacheTime = picture->timeUsec / 1000;
    if (w.shutdownFlag || work_picture_is_dropped(cacheTime, w.DiscardAfterTimeMs, w.bTriggerEnable)) {
        fun_iav_alarm_cache_free(picture);
        return;
    }
    if (fun_ini_is_capture_indicator() && work_led_blink_due(st, nowTime)) {
        send_msg_logged(TF_REQ_GREEN_LED_BLINK, nullptr, 0);
    }
    delivery_task("Trigger", picture); /* the task owns it now */
    if (fun_ini_is_post_capture_enable()) work_post_capture_restart(st, w.pcStartTime, nowTime, cacheTime);
}

void take_series_snapshot(void)
{
    FrameInfor* frame = fun_iav_get_last_frame(ST_SNAPSHOT);
    if (frame && frame->data && frame->size > 0) {
        delivery_task("Capture", frame); /* the task owns it now */
    } else {
        log_error("[POST_CAPTURE]---> Get last frame fail");
        fun_iav_release_frame(frame);
    }
}

void* thread_check_cache(void* argument)
{
    (void)argument;
    MdWorkConfig& w = g_workConfig;
    FrameCacheState st = {0, 0, 0, 0};
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Capture start");
    w.pcStartTime = 0;
    while (w.bCacheThreadRun) {
        if (!fun_ini_get_radar_enable() || fun_get_iav_status()) {
            av_wake_sleep(&w.captureWake, kPassMs);
            continue;
        }
        AlarmCache* picture = fun_iav_alarm_pop_cache();
        AV_U64 nowTime = av_get_systime_ms();
        if (picture) take_picture(&st, picture, nowTime);
        if (w.shutdownFlag) {
            st.postRemain = 0;
            w.pcStartTime = 0;
        } else if (work_post_capture_due(&st, w.pcStartTime, nowTime, fun_ini_get_post_capture_num(),
                                         fun_ini_get_post_capture_interval())) {
            take_series_snapshot();
            work_post_capture_taken(&st, w.pcStartTime, nowTime);
        }
        if (!picture) av_wake_sleep(&w.captureWake, kPassMs);
    }
    LOG_REPORT(MAIN_DE, SUB_OP_WORK, "Capture end");
    printf("thread_check_cache exit\n");
    fflush(stdout);
    return nullptr;
}

}  // namespace

int work_radar_level(int level)
{
    if (level == 0 || level == 1) return level;
    return -1;
}

int radar_has_target(void)
{
    int level = fun_io_gpio_read(GPIO_RADAR_DETECT);
    int target = work_radar_level(level);
    if (target < 0) {
        /* Taking a dead radar input for a target would keep the camera awake until the MCU gives up. */
        if (!g_radarUnreadable.exchange(true))
            log_warn("[Work]---> radar pad gives no level (%d), taken as no target", level);
        return 0;
    }
    g_radarUnreadable = false;
    return target;
}

int work_picture_is_dropped(AV_U64 cacheTimeMs, AV_U64 discardAfterMs, AV_BOOL triggerEnable)
{
    if (discardAfterMs != 0 && cacheTimeMs > discardAfterMs) return 1;
    return triggerEnable ? 0 : 1;
}

int work_led_blink_due(FrameCacheState* st, AV_U64 nowTime)
{
    if (nowTime - st->lastLedTime <= kLedGapMs) return 0;
    st->lastLedTime = nowTime;
    return 1;
}

void work_post_capture_restart(FrameCacheState* st, std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime,
                               AV_U64 cacheTime)
{
    log_debug("pcStartTime: %llu, curTime: %llu, cacheTime: %llu", (unsigned long long)pcStartTime.load(),
              (unsigned long long)nowTime, (unsigned long long)cacheTime);
    pcStartTime = cacheTime;
    if (st->postRemain > 0) {
        st->postRemain = 0;
        log_debug("[POST_CAPTURE]---> Post capture break, radar has new target");
    }
}

int work_post_capture_due(FrameCacheState* st, const std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime, int num,
                          int intervalSec)
{
    AV_U64 start = pcStartTime;
    if (start != 0 && st->postRemain == 0) {
        st->postInterval = intervalSec * 1000;
        if (nowTime - start > (AV_U64)st->postInterval) {
            st->lastPostTime = 0;
            st->postRemain = num;
            log_debug("[POST_CAPTURE]---> Post capture start, num: %d, interval: %d", num, intervalSec);
        }
    }
    return st->postRemain > 0 && nowTime - st->lastPostTime > (AV_U64)st->postInterval ? 1 : 0;
}

void work_post_capture_taken(FrameCacheState* st, std::atomic<AV_U64>& pcStartTime, AV_U64 nowTime)
{
    st->lastPostTime = nowTime;
    st->postRemain--;
    log_debug("[POST_CAPTURE]---> Post capture remain: %d", st->postRemain);
    if (st->postRemain == 0) {
        pcStartTime = 0;
        log_debug("[POST_CAPTURE]---> Post capture end");
    }
}

int work_mem_watch_pass(MemWatchState* st, int (*readFreeKiB)(void), void (*dropCaches)(void), int* freeKiB)
{
    int due = 0;
    if (st->drop_now == 0 && st->count % kMemCheckEvery != 0) {
        st->count++;
        return 0;
    }
    int freeSize = readFreeKiB();
    if (freeSize >= 0 && freeSize < kMemLowKiB) {
        st->drop_now = 0;
        dropCaches();
        freeSize = readFreeKiB();
        if (freeSize >= 0 && freeSize < kMemCriticalKiB) {
            st->drop_now = 1;
            if (st->write_count++ % kMemReportEvery == 0) {
                due = 1;
                if (freeKiB) *freeKiB = freeSize;
            }
        }
    }
    st->count++;
    return due;
}

int capture_init(void)
{
    MdWorkConfig& w = g_workConfig;
    if (w.captureInitFlag.exchange(1)) return 0;
    if (av_wake_fd(&w.captureWake) < 0) av_wake_init(&w.captureWake);
    av_wake_clear(&w.captureWake);
    w.bCacheThreadRun = AV_TRUE;
    if (av_thread_create(&w.cacheThread, 0, "FrameCache", thread_check_cache, nullptr, 1) != 0) {
        w.bCacheThreadRun = AV_FALSE;
        log_error("[Work]---> Failed to create FrameCache thread");
    }
    /* The loop flag is raised before the thread exists, so a stop that comes at once is not lost. */
    w.captureThreadRuinning = 1;
    int ret = av_thread_create(&w.captureThread, 0, "CaptureHandler", thread_capture_handler, nullptr, 0);
    if (ret != 0) {
        w.captureThreadRuinning = 0;
        LOG_REPORT(MAIN_EX, SUB_OP_WORK, "Failed to create CaptureHandler thread");
    }
    return ret;
}

void destory_work_thread(void)
{
    MdWorkConfig& w = g_workConfig;
    /* Both loop flags are cleared before the wake-up, so neither thread starts another pass. */
    bool capture = w.captureThreadRuinning.exchange(0);
    bool cache = w.bCacheThreadRun.exchange(AV_FALSE);
    av_wake_raise(&w.captureWake);
    if (capture) {
        if (av_thread_destroy(&w.captureThread) != 0)
            LOG_REPORT(MAIN_EX, SUB_OP_WORK, "Failed to destroy CaptureHandler thread");
    }
    if (cache) av_thread_destroy(&w.cacheThread);
    w.captureInitFlag = 0;
}
