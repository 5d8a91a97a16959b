/* The layer's log lines and callbacks. */
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "ril_engine.h"

namespace {
std::atomic<RilLogCallback> g_logCallback{nullptr};
std::atomic<RilResponseCallback> g_responseCallback{nullptr};
}  // namespace

namespace ril {

void ril_log(int level, const char* format, ...)
{
    // Loaded once, so a callback that another thread clears after the test cannot become a null
    // call.
    RilLogCallback cb = g_logCallback.load();
    if (!cb) return;
    // Longer lines are cut to 1023 characters. The text lives on this stack, so the callback must
    // copy what it wants to keep.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cb(level, text);
}

RilResponseCallback response_callback() { return g_responseCallback.load(); }

uint64_t monotonic_ms()
{
    struct timespec ts;
    // This clock does not jump when the time of day is set, so deadlines hold.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

}  // namespace ril

extern "C" void ril_registerLogCallback(RilLogCallback callback) { g_logCallback = callback; }
extern "C" void ril_registerResponseCallback(RilResponseCallback callback) { g_responseCallback = callback; }
