/* Console log lines. One write per line, safe from any thread (not from a signal handler). */
#pragma once

enum { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

/* ANSI sequences used by paired report lines. */
#define LOG_COLOR_CYAN "\x1b[36m"
#define LOG_COLOR_RESET "\x1b[0m"

void log_log(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define log_trace(...) log_log(LOG_TRACE, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_log(LOG_DEBUG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define log_info(...) log_log(LOG_INFO, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_log(LOG_WARN, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define log_error(...) log_log(LOG_ERROR, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_log(LOG_FATAL, __FILE__, __func__, __LINE__, __VA_ARGS__)

/* A console line printed only the first time this place is reached. */
#define log_once(level, ...)                                                   \
    do {                                                                       \
        static int av_log_once_said_ = 0;                                      \
        if (!__atomic_exchange_n(&av_log_once_said_, 1, __ATOMIC_RELAXED))     \
            log_log((level), __FILE__, __func__, __LINE__, __VA_ARGS__);       \
    } while (0)
