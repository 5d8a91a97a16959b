/* A wake-up for a thread that waits: its owner raises it to ask the thread to look at its state now (a stop,
 * new work, an answer) instead of at the end of its sleep. Raised, it stays raised until cleared, so a raise
 * that comes just before the sleep is not lost. It is an event descriptor, so a loop that waits in select or
 * poll puts av_wake_fd() beside its own descriptors. Raising is async-signal-safe.
 *
 * Without a descriptor (before av_wake_init, after av_wake_destroy, or when none could be had) the sleeps
 * are plain sleeps of the full time and raising does nothing. */
#pragma once

typedef struct {
    int fd; /* -1 when none */
} AvWake;

#define AV_WAKE_NONE {-1}

/* 0, or -1 when no descriptor could be had (the wake-up then works as a plain sleep). */
int av_wake_init(AvWake* wake);
void av_wake_destroy(AvWake* wake);
void av_wake_raise(AvWake* wake);
void av_wake_clear(AvWake* wake);
/* Sleeps up to milliseconds: 1 when the wake-up is (or becomes) raised, 0 after the full time. It is not
 * cleared. */
int av_wake_sleep(AvWake* wake, unsigned int milliseconds);
/* The descriptor to poll for reading (readable while raised), -1 when none. */
int av_wake_fd(const AvWake* wake);
