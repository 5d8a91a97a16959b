/* The AT port: a serial line (USB modem interface) at 115200 baud, 8 data bits, no parity, one stop bit,
 * raw, modem control lines ignored. Non-blocking: the reader polls it, writers wait for room. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "ril_engine.h"

namespace ril {

int port_open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcflush(fd, TCIOFLUSH);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            int err = errno;
            ::close(fd);
            return -err;
        }
    }
    return fd;
}

int port_write(int fd, const char* data, size_t length, int timeoutMs)
{
    uint64_t deadline = monotonic_ms() + (uint64_t)timeoutMs;
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return -1;
        uint64_t now = monotonic_ms();
        if (now >= deadline) return -1;
        struct pollfd p = {fd, POLLOUT, 0};
        int r = poll(&p, 1, (int)(deadline - now));
        if (r < 0 && errno != EINTR) return -1;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    }
    return 0;
}

}  // namespace ril
