/* Image pipeline. Not attached yet: no frames flow. The pause flag is read by other threads without a lock. */
#include "fun_iav.h"

#include <stdio.h>

#include <atomic>

namespace {
std::atomic<int> g_bPause{0};
}

int fun_iav_init(void) { return 0; }
int fun_iav_deinit(void) { return 0; }
int fun_iav_start(void) { return 0; }
int fun_iav_stop(void) { return 0; }

int fun_iav_pause(void)
{
    g_bPause = 1;
    printf("===fun_iav_pause===\n");
    fflush(stdout);
    return 0;
}

int fun_iav_resume(void)
{
    g_bPause = 0;
    printf("===fun_iav_resume===\n");
    fflush(stdout);
    return 0;
}

int fun_get_iav_status(void) { return g_bPause.load(); }
