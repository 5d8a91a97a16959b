/* A raw client of the local socket service for tests, speaking the wire format of sockdata.h. */
#pragma once

#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sockdata.h"

namespace socket_peer {

const int kPayloadSize = INT_MIN; /* header size = the payload's length */

struct Packet {
    packet_header header;
    std::string payload;
};

/* A raw client speaking the wire format. */
class Peer {
public:
    explicit Peer(const char* path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
        connected_ = connect(fd_, (struct sockaddr*)&addr, sizeof addr) == 0;
    }
    ~Peer() { close(fd_); }
    bool connected() const { return connected_; }

    bool send_raw(const void* data, size_t length)
    {
        return send(fd_, data, length, MSG_NOSIGNAL) == (ssize_t)length;
    }
    bool send_packet(const std::string& payload, int from = SOCKET_TYPE_CLI, int type = SOCKET_TYPE_CORE,
                     int condition = QZ_SOCK_COND_DATA, int size = kPayloadSize)
    {
        packet_header h = {};
        h.condition = condition;
        h.type = type;
        h.from = from;
        h.size = size == kPayloadSize ? (int)payload.size() : size;
        return send_raw(&h, sizeof h) && send_raw(payload.data(), payload.size());
    }
    /* The next packet; false on end of stream or after the deadline. */
    bool read_packet(Packet* p, int timeoutMs = 5000)
    {
        if (!read_exact(&p->header, sizeof p->header, timeoutMs)) return false;
        if (p->header.size < 0 || p->header.size > QZ_SOCK_MAX_PAYLOAD) return false;
        p->payload.assign((size_t)p->header.size, '\0');
        return p->header.size == 0 || read_exact(&p->payload[0], p->payload.size(), timeoutMs);
    }
    /* Data packets up to the end-of-request mark. */
    bool read_answer(std::vector<Packet>* data, Packet* done = nullptr)
    {
        Packet p;
        while (read_packet(&p)) {
            if (p.header.condition == QZ_SOCK_COND_DONE) {
                if (done) *done = p;
                return true;
            }
            data->push_back(p);
        }
        return false;
    }
    /* True when the service closed the connection within the deadline. */
    bool closed_by_service(int timeoutMs = 5000)
    {
        struct pollfd pfd = {fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }

private:
    bool read_exact(void* out, size_t length, int timeoutMs)
    {
        char* p = static_cast<char*>(out);
        while (length > 0) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) <= 0) return false;
            ssize_t n = recv(fd_, p, length, 0);
            if (n <= 0) return false;
            p += n;
            length -= (size_t)n;
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace socket_peer
