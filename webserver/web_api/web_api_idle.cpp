/* Web idle timer (see web_api_idle.h) and the rule of what counts as user activity. */
#include "web_api_idle.h"

#include <atomic>

#include "av_log.h"
#include "av_thread.h"
#include "fun_curl.h"
#include "web_api_internal.h"

namespace {

// In seconds. It is both the time-out in force before set-up and the one read_timeout falls back
// to.
const uint32_t kDefaultTimeout = 300;

struct ApiConfigInfo {
    std::atomic<uint8_t> isConfigMode{0};
    // Atomic so that callers can test it before taking idleMutex.
    std::atomic<uint8_t> idleFlag{0};   /* set up */
    uint32_t idleTime = 0;              /* under idleMutex */
    // Atomic because web_set_idle_timeout replaces it without taking idleMutex.
    std::atomic<uint32_t> checkTimeout{kDefaultTimeout};
    AvMutex idleMutex = {PTHREAD_MUTEX_INITIALIZER}; /* lives for the whole run: never destroyed under a caller */
};

ApiConfigInfo g_apiConfig;

/* The time-out setting; a value below one second would power off at once and is taken as the default. */
uint32_t read_timeout(void)
{
    int seconds = web_api_source()->getWebTimeout();
    // Must come before the cast: -1 would turn into 4294967295 seconds.
    if (seconds < 1) {
        log_warn("[API]->web timeout %d refused, using %u", seconds, kDefaultTimeout);
        return kDefaultTimeout;
    }
    return (uint32_t)seconds;
}

bool is_idle_check_pause(void)
{
    if (!g_apiConfig.isConfigMode) return false;
    const WebApiSource* source = web_api_source();
    return source->isTimeoutDisabled() || source->getDownloadStatus() == UG_NOT_READY;
}

// The mutex is not recursive, so code holding an IdleLock must not call web_get_idle_timeout or
// log_idle.
struct IdleLock {
    IdleLock() { MUTEX_LOCK(&g_apiConfig.idleMutex); }
    ~IdleLock() { MUTEX_UNLOCK(&g_apiConfig.idleMutex); }
};

void log_idle(void)
{
    uint32_t idle = web_get_idle_timeout();
    log_warn("[API]->Idle time=%d, Timeout=%d", (int)idle, (int)g_apiConfig.checkTimeout.load());
}

}  // namespace

void web_set_work_mode(uint8_t isConfigMode) { g_apiConfig.isConfigMode = isConfigMode ? 1 : 0; }

void web_init_idle_timeout(void)
{
    IdleLock lock;
    if (g_apiConfig.idleFlag) return;
    g_apiConfig.idleTime = 0;
    g_apiConfig.checkTimeout = read_timeout();
    // Raised last, so a thread that sees the flag without the lock also finds the time-out loaded.
    g_apiConfig.idleFlag = 1;
}

void web_deinit_idle_timeout(void)
{
    IdleLock lock;
    g_apiConfig.idleFlag = 0;
    g_apiConfig.idleTime = 0;
}

void web_clear_idle_timeout(void)
{
    if (!g_apiConfig.idleFlag) return;
    IdleLock lock;
    g_apiConfig.idleTime = 0;
}

void web_update_idle_timeout(void)
{
    if (is_idle_check_pause() || !g_apiConfig.idleFlag) return;
    IdleLock lock;
    // The flag is tested again because a deinit may have run before the lock was taken. The count
    // stops at UINT32_MAX, as wrapping to 0 would look like fresh activity.
    if (g_apiConfig.idleFlag && g_apiConfig.idleTime < UINT32_MAX) g_apiConfig.idleTime++;
}

int web_check_idle_timeout(void)
{
    // Tested first, so a timer that is not set up still gives 0 while paused.
    if (is_idle_check_pause()) return 0;
    if (!g_apiConfig.idleFlag) return 1;
    IdleLock lock;
    if (!g_apiConfig.idleFlag) return 1;
    // With a time-out of 300, a count of 300 gives 0 and 301 gives 1.
    return g_apiConfig.idleTime > g_apiConfig.checkTimeout ? 1 : 0;
}

uint32_t web_get_idle_timeout(void)
{
    IdleLock lock;
    return g_apiConfig.idleTime;
}

void web_set_idle_timeout(void)
{
    // The count keeps running: at 200 idle seconds, a new time-out of 100 is already exceeded.
    g_apiConfig.checkTimeout = read_timeout();
    log_idle();
}

void web_print_idle_timeout(void) { log_idle(); }

int web_api_is_activity(WEB_TRANSPORT_E transport, int result)
{
    if (transport == WEB_TRANSPORT_MQTT) return result != API_FILTER;
    return result != API_WEB_ROOT && result != API_SUCC_WITHOUT_COUNT && result != API_FAIL_WITHOUT_COUNT;
}

void web_api_note_activity(WEB_TRANSPORT_E transport, int result)
{
    if (web_api_is_activity(transport, result)) web_clear_idle_timeout();
}
