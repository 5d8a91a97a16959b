/* GPIO service of the host board. The pads the camera uses are simulated:
 *  - an input pad's level is the file /sim/gpio/<pad> ("0" or "1"; absent reads 0; "fail" or anything else
 *    makes the read fail), which a test or a person writes;
 *  - every value driven on a pad is appended to /sim/gpio.log as one line "<monotonic ms> <pad> <value>", so
 *    the time of each edge can be read back (CLOCK_MONOTONIC, the clock of Python's time.monotonic()).
 * Direction, driven level and edge setting live in memory under one lock; safe from any thread. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "av_log.h"
#include "av_time.h"
#include "gpio_service.h"
#include "hdf_host.h"

namespace {

const char kPadDir[] = "/sim/gpio";
const char kRecordFile[] = "/sim/gpio.log";

struct Pad {
    int number;
    int dir;   /* GPIO_DIR_IN after reset */
    int value; /* driven level */
    int edge;
};

Pad g_pads[] = {
    {4, GPIO_DIR_IN, 0, GPIO_EDGE_NONE}, /* modem power */
    {6, GPIO_DIR_IN, 0, GPIO_EDGE_NONE}, /* MCU reset line */
    {9, GPIO_DIR_IN, 0, GPIO_EDGE_NONE}, /* radar target output */
};

std::mutex g_padLock;

Pad* find_pad(int number)
{
    for (Pad& pad : g_pads)
        if (pad.number == number) return &pad;
    return nullptr;
}

/* The level in the pad's file: 0 or 1, -1 when the file holds anything else or cannot be read. */
int read_level(int number)
{
    char path[64];
    snprintf(path, sizeof path, "%s/%d", kPadDir, number);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    char text[16];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) return -1;
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) n--;
    if (n != 1 || (text[0] != '0' && text[0] != '1')) return -1;
    return text[0] - '0';
}

int append_record(int number, int value)
{
    char line[64];
    int len = snprintf(line, sizeof line, "%llu %d %d\n", (unsigned long long)av_get_monotonic_ms(), number, value);
    int fd = open(kRecordFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_error("gpio record %s: %s", kRecordFile, strerror(errno));
        return -1;
    }
    ssize_t n;
    do {
        n = write(fd, line, (size_t)len);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == len ? 0 : -1;
}

int gpio_set_dir(int number, int dir)
{
    if (!hdf_is_running() || (dir != GPIO_DIR_IN && dir != GPIO_DIR_OUT)) return -1;
    std::lock_guard<std::mutex> lock(g_padLock);
    Pad* pad = find_pad(number);
    if (!pad) return -1;
    pad->dir = dir;
    return 0;
}

int gpio_set_value(int number, int value)
{
    if (!hdf_is_running()) return -1;
    std::lock_guard<std::mutex> lock(g_padLock);
    Pad* pad = find_pad(number);
    if (!pad || pad->dir != GPIO_DIR_OUT) return -1;
    pad->value = value ? 1 : 0;
    return append_record(number, pad->value);
}

int gpio_get_value(int number, int* value)
{
    if (!hdf_is_running() || !value) return -1;
    std::lock_guard<std::mutex> lock(g_padLock);
    Pad* pad = find_pad(number);
    if (!pad) return -1;
    int level = pad->dir == GPIO_DIR_OUT ? pad->value : read_level(number);
    if (level < 0) return -1;
    *value = level;
    return 0;
}

int gpio_set_edge(int number, int edge)
{
    if (!hdf_is_running() || edge < GPIO_EDGE_NONE || edge > GPIO_EDGE_BOTH) return -1;
    std::lock_guard<std::mutex> lock(g_padLock);
    Pad* pad = find_pad(number);
    if (!pad) return -1;
    pad->edge = edge;
    return 0;
}

}  // namespace

const IGpioDriverService g_hdfGpioService = {gpio_set_dir, gpio_set_value, gpio_get_value, gpio_set_edge};
