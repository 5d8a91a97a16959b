/* Wall clock, time zone, time texts and sleeps. The wall clock is the host's real-time clock plus an offset
 * in microseconds. The offset is kept in /sim/clock (decimal text, one line): read once at first use and
 * rewritten (temporary file, then rename) by av_set_systime. The host's clock is never set. */
#include "av_file.h"
#include "av_time.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "av_base.h"
#include "av_log.h"

// Readers of the wall clock add a cached offset to the host's time, while the setter computes a
// new offset and stores it before the cache changes, both under g_clockLock. Epoch seconds become
// text through one formatter, and parsed fields become seconds through one converter; both hold
// g_tzLock around the C library call so that a zone change cannot fall in the middle. Intervals
// and sleeps use neither the offset nor the locks, so setting the time does not move them.
static const char CLOCK_FILE[] = "/sim/clock";
static const char CLOCK_TEMP_TEMPLATE[] = "/sim/clock.XXXXXX";

static const uint64_t VALID_FROM = 1672531200ULL; /* 2023-01-01 00:00:00 UTC */
static const uint64_t VALID_UNTIL = 4102444800ULL; /* 2100-01-01 00:00:00 UTC, excluded */
static const int64_t USEC_PER_SEC = 1000000;
// INT64_MAX / 1000000 is 9223372036854, so the limit is 9223372036853: that many seconds plus
// 999999 microseconds still fits an int64_t.
static const uint64_t MAX_SECONDS = (uint64_t)(INT64_MAX / USEC_PER_SEC) - 1;

struct ClockState {
    bool loaded;
    int64_t offsetUsec;
};

static pthread_mutex_t g_clockLock = PTHREAD_MUTEX_INITIALIZER;
static ClockState g_clock = {false, 0};
/* TZ is changed and read by the layer under this lock. */
static pthread_mutex_t g_tzLock = PTHREAD_MUTEX_INITIALIZER;

static int64_t real_usec(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * USEC_PER_SEC + ts.tv_nsec / 1000;
}

/* Parses "<signed decimal>" with optional surrounding blanks; false when anything else is there. */
static bool parse_offset(const char* text, int64_t* offset)
{
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
    if (*end) return false;
    *offset = value;
    return true;
}

/* Caller holds g_clockLock. */
static void load_offset(void)
{
    if (g_clock.loaded) return;
    // Set before the read, so a missing or malformed file is tried once and the offset then stays
    // 0.
    g_clock.loaded = true;
    g_clock.offsetUsec = 0;
    std::string text;
    if (!av_read_file(CLOCK_FILE, &text) || text.empty()) return;
    int64_t offset;
    if (text.size() < 64 && parse_offset(text.c_str(), &offset))
        g_clock.offsetUsec = offset;
    else
        log_log(LOG_WARN, __FILE__, __func__, __LINE__, "%s holds no offset, using the host clock", CLOCK_FILE);
}

static int store_offset(int64_t offset)
{
    // The longest int64_t takes 20 characters with its sign; newline and NUL make 22.
    char text[32];
    int length = snprintf(text, sizeof text, "%lld\n", (long long)offset);
    char temp[sizeof CLOCK_TEMP_TEMPLATE];
    // mkostemp writes the chosen name over the X characters, so it needs a writable copy.
    memcpy(temp, CLOCK_TEMP_TEMPLATE, sizeof temp);
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot store the clock: %s", strerror(errno));
        return AV_FAILURE;
    }
    // mkostemp creates the file for its owner only, hence the fchmod. The fsync comes before the
    // rename so that CLOCK_FILE does not name data still unwritten.
    bool ok = fchmod(fd, 0644) == 0 && av_write_all(fd, text, (size_t)length) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (close(fd) == 0) && ok;
    if (ok && rename(temp, CLOCK_FILE) == 0) return AV_SUCCESS;
    log_log(LOG_ERROR, __FILE__, __func__, __LINE__, "cannot store the clock: %s", strerror(errno));
    unlink(temp);
    return AV_FAILURE;
}

int av_get_time(AvTimespec* ts)
{
    if (!ts) return AV_ERR_INVALID_PARAM;
    pthread_mutex_lock(&g_clockLock);
    load_offset();
    int64_t offset = g_clock.offsetUsec;
    pthread_mutex_unlock(&g_clockLock);
    int64_t now = real_usec() + offset;
    // A negative offset can reach back before 1970; without the clamp the unsigned casts would
    // give a huge time.
    if (now < 0) now = 0;
    ts->sec = (uint64_t)(now / USEC_PER_SEC);
    ts->usec = (uint64_t)(now % USEC_PER_SEC);
    return AV_SUCCESS;
}

int av_set_systime(const AvTimespec* ts)
{
    if (!ts || ts->sec > MAX_SECONDS || ts->usec >= (uint64_t)USEC_PER_SEC) return AV_ERR_INVALID_PARAM;
    int64_t wanted = (int64_t)ts->sec * USEC_PER_SEC + (int64_t)ts->usec;
    pthread_mutex_lock(&g_clockLock);
    // Marks the cache as loaded, so a later reader does not load over the offset set here.
    load_offset();
    // With the host at 1699999000 s and 1700000000 s wanted, the offset is 1000000000
    // microseconds.
    int64_t offset = wanted - real_usec();
    int rc = store_offset(offset);
    // The cache follows only a successful store, so after a failure the clock runs on with its old
    // offset.
    if (rc == AV_SUCCESS) g_clock.offsetUsec = offset;
    pthread_mutex_unlock(&g_clockLock);
    return rc;
}

uint64_t av_get_systime_ms(void)
{
    AvTimespec ts;
    av_get_time(&ts);
    // Part milliseconds are dropped: 1700000000 s and 250999 us give 1700000000250.
    return ts.sec * 1000 + ts.usec / 1000;
}

uint64_t av_get_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

int av_set_timezone(const char* text)
{
    if (!text || !*text) return AV_FAILURE;
    std::string value;
    try {
        // A leading colon marks a zone file in TZ. Other text is passed as it is, and in POSIX
        // form "UTC-8" means eight hours ahead of UTC.
        value = text[0] == '/' ? std::string(":") + text : std::string(text);
    } catch (...) {
        return AV_FAILURE;
    }
    pthread_mutex_lock(&g_tzLock);
    int rc = setenv("TZ", value.c_str(), 1);
    // localtime_r need not look at TZ again by itself, so the new zone is applied here, still
    // under the lock.
    if (rc == 0) tzset();
    pthread_mutex_unlock(&g_tzLock);
    return rc == 0 ? AV_SUCCESS : AV_FAILURE;
}

int av_time_is_invalid(uint64_t seconds)
{
    // The range is half open: 1672531200 is accepted, 4102444800 is not.
    return seconds < VALID_FROM || seconds >= VALID_UNTIL;
}

int av_time_check_gps_timestamp(uint64_t seconds)
{
    return !av_time_is_invalid(seconds);
}

/* Local broken-down time with a four-digit year; false otherwise. */
static bool local_tm(uint64_t seconds, struct tm* out)
{
    if (seconds > MAX_SECONDS) return false;
    time_t t = (time_t)seconds;
    pthread_mutex_lock(&g_tzLock);
    bool ok = localtime_r(&t, out) != nullptr;
    pthread_mutex_unlock(&g_tzLock);
    // The year limit keeps %Y within four characters, on which the callers' minimum sizes depend.
    return ok && out->tm_year + 1900 >= 0 && out->tm_year + 1900 <= 9999;
}

static int format_local(uint64_t seconds, const char* format, char* buffer, int size, int minSize)
{
    if (!buffer || size < minSize) return AV_ERR_INVALID_PARAM;
    struct tm tm;
    if (!local_tm(seconds, &tm) || strftime(buffer, (size_t)size, format, &tm) == 0) {
        // strftime leaves the buffer undefined when the text does not fit, so callers get an empty
        // string. A parameter error leaves the buffer untouched.
        buffer[0] = '\0';
        return AV_FAILURE;
    }
    return AV_SUCCESS;
}

int av_time_to_string_local(uint64_t seconds, char* buffer)
{
    return format_local(seconds, "%Y%m%d%H%M%S", buffer, 16, 15);
}

int av_time_to_string_date(uint64_t seconds, char* buffer, int size)
{
    return format_local(seconds, "%Y-%m-%d %H:%M:%S", buffer, size, 20);
}

int av_time_to_string_day(uint64_t seconds, char* buffer, int size)
{
    return format_local(seconds, "%Y%m%d", buffer, size, 9);
}

/* Reads `width` decimal digits; false on anything else. */
static bool read_digits(const char* text, int width, int* value)
{
    int v = 0;
    for (int i = 0; i < width; i++) {
        // A NUL is no digit either, so a short text ends the scan at its terminator.
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

static int days_in_month(int year, int month)
{
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 2100 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

/* Local fields to seconds; 0 when a field is out of range or the time cannot be had. */
static uint64_t local_seconds(int year, int month, int day, int hour, int minute, int second)
{
    // The month is checked before days_in_month uses it as an index. mktime would otherwise
    // normalise bad fields, turning 30 February into a day in March.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return 0;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime decide from the zone rules whether daylight saving applies.
    tm.tm_isdst = -1;
    pthread_mutex_lock(&g_tzLock);
    time_t t = mktime(&tm);
    pthread_mutex_unlock(&g_tzLock);
    // mktime's -1 and times up to the epoch itself all become 0, the failure value.
    return t <= 0 ? 0 : (uint64_t)t;
}

uint64_t av_time_from_string_local(const char* text)
{
    /* Only the first 14 characters count: file names carry more digits after the stamp. */
    int year, month, day, hour, minute, second;
    // The reads run left to right and stop at the first failure, so later offsets are not touched
    // in a short text.
    if (!text || !read_digits(text, 4, &year) || !read_digits(text + 4, 2, &month) ||
        !read_digits(text + 6, 2, &day) || !read_digits(text + 8, 2, &hour) || !read_digits(text + 10, 2, &minute) ||
        !read_digits(text + 12, 2, &second))
        return 0;
    return local_seconds(year, month, day, hour, minute, second);
}

uint64_t av_time_from_string_date(const char* text)
{
    int year, month, day, hour, minute, second;
    // The length is tested first, which makes the fixed positions after it valid to read.
    if (!text || strlen(text) != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || !read_digits(text, 4, &year) || !read_digits(text + 5, 2, &month) ||
        !read_digits(text + 8, 2, &day) || !read_digits(text + 11, 2, &hour) ||
        !read_digits(text + 14, 2, &minute) || !read_digits(text + 17, 2, &second))
        return 0;
    return local_seconds(year, month, day, hour, minute, second);
}

// A signal handler can interrupt nanosleep; the unslept rest is then requested again, so the full
// time passes. Any other error ends the sleep.
static void sleep_for(struct timespec request)
{
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void av_sleep(unsigned int seconds)
{
    struct timespec ts = {(time_t)seconds, 0};
    sleep_for(ts);
}

void av_msleep(unsigned int milliseconds)
{
    // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
    struct timespec ts = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    sleep_for(ts);
}
