/* Wall clock, sleeps and time texts. The wall clock is the host's clock plus an offset that the layer keeps
 * in /sim/clock; setting the time changes only the offset. */
#pragma once

#include <stdint.h>

typedef struct {
    uint64_t sec;
    uint64_t usec;
} AvTimespec;

int av_get_time(AvTimespec* ts);
int av_set_systime(const AvTimespec* ts); /* 0 on success */
uint64_t av_get_systime_ms(void);
/* Milliseconds of a clock that never jumps (for intervals). */
uint64_t av_get_monotonic_ms(void);
/* A zone-file path or a POSIX TZ text such as "UTC-8"; the label's sign is passed on unchanged. */
int av_set_timezone(const char* text);

/* Non-zero when the seconds are no plausible wall-clock time. */
int av_time_is_invalid(uint64_t seconds);
/* Non-zero when a GPS time may be used. */
int av_time_check_gps_timestamp(uint64_t seconds);

/* "YYYYMMDDhhmmss" local time into a 16-byte buffer; read back by av_time_from_string_local (0 on bad text). */
int av_time_to_string_local(uint64_t seconds, char* buffer);
uint64_t av_time_from_string_local(const char* text);
/* "YYYY-MM-DD hh:mm:ss" local time into a buffer of at least 20 bytes. */
int av_time_to_string_date(uint64_t seconds, char* buffer, int size);
uint64_t av_time_from_string_date(const char* text);
/* "YYYYMMDD" local day into a buffer of at least 9 bytes. */
int av_time_to_string_day(uint64_t seconds, char* buffer, int size);

void av_sleep(unsigned int seconds);
void av_msleep(unsigned int milliseconds);
