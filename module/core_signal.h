/* The process's signal handling: every handled signal sets the shutdown flag and is reported once (the
 * report is made by the main loop, outside the handler); a fault ends the process at once with a backtrace
 * on standard error and exit status 1, without the orderly path.
 *
 * A fault is SIGSEGV, however it came, and SIGILL, SIGBUS or SIGFPE raised by the kernel for a faulting
 * instruction: returning from the handler would run that instruction again for ever. The same three sent by
 * another process (kill, sigqueue, tgkill) take the orderly path. The handler runs on the thread's signal
 * stack, so a stack overflow is reported too. */
#pragma once

#include <signal.h>

/* Installs the handler for SIGINT, SIGTERM, SIGPIPE, SIGUSR2, SIGSEGV, SIGBUS, SIGILL, SIGSTKFLT, SIGFPE and
 * SIGABRT, and gives the calling thread a signal stack. */
void set_core_signal(void);
/* Reports the signals seen since the last call ("signal_handler: %d"); called by the main loop. */
void core_signal_report(void);
/* 1 when the signal with this si_code is a fault that ends the process. */
int core_signal_is_fault(int signal, int code);
