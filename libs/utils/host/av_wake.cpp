/* Wake-ups on Linux event descriptors (non-blocking, counter kept above 0 while raised). Sleeps follow the
 * monotonic clock: poll's time-out is not moved by a change of the wall clock. */
#include "av_wake.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "av_time.h"

int av_wake_init(AvWake* wake)
{
    if (!wake) return -1;
    wake->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wake->fd >= 0 ? 0 : -1;
}

void av_wake_destroy(AvWake* wake)
{
    if (!wake || wake->fd < 0) return;
    close(wake->fd);
    wake->fd = -1;
}

void av_wake_raise(AvWake* wake)
{
    if (!wake || wake->fd < 0) return;
    uint64_t one = 1;
    /* A full counter (never reached in practice) is still raised. */
    ssize_t n = write(wake->fd, &one, sizeof one);
    (void)n;
}

void av_wake_clear(AvWake* wake)
{
    if (!wake || wake->fd < 0) return;
    uint64_t value;
    ssize_t n = read(wake->fd, &value, sizeof value);
    (void)n;
}

int av_wake_sleep(AvWake* wake, unsigned int milliseconds)
{
    int fd = wake ? wake->fd : -1;
    uint64_t deadline = av_get_monotonic_ms() + milliseconds;
    for (;;) {
        uint64_t now = av_get_monotonic_ms();
        int left = now >= deadline ? 0 : (int)(deadline - now);
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, fd >= 0 ? 1 : 0, left);
        if (n > 0) return 1;
        if (n == 0 || errno != EINTR) {
            if (n < 0) av_msleep((unsigned int)left); /* never a busy loop */
            return 0;
        }
    }
}

int av_wake_fd(const AvWake* wake) { return wake ? wake->fd : -1; }
