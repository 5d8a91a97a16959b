/* Local socket service on a Unix stream socket. One thread ("qz_socket") accepts connections, reads packets
 * and runs the receive callback; sends may come from any thread and are serialised by the service's lock.
 * The socket file is mode 0600 and every accepted peer must run as the service's own user (SO_PEERCRED);
 * others are refused and logged. At most 8 clients; each holds a receive buffer of at most one packet
 * (32 + 4096 bytes). A malformed packet ends its connection. */
#include "qz_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "av_log.h"
#include "av_thread.h"

namespace {

// Hands packets from local clients to one callback and sends packets back to clients chosen by
// type and id. qz_sock_init opens the listener and a wake pipe, then starts sock_service, whose
// poll loop drives accept_client and receive; dispatch then cuts whole packets out of the client's
// buffer. Acknowledgements and qz_sock_send_msg both go through send_packet under g_sock.lock. A
// failed send only marks the client dead, since the service thread alone removes clients while it
// runs. qz_sock_uninit wakes the loop and destroys the thread before it closes the descriptors and
// unlinks the path.
const int kMaxClients = 8;
const int kThreadStack = 256 * 1024;
const int kSendTimeoutSec = 2;

struct Client {
    int fd;
    int id;
    int type = SOCKET_TYPE_NONE;   /* fixed by the client's first packet */
    std::atomic<bool> dead{false}; /* a send failed; the service thread closes it */
    std::vector<unsigned char> in;
};

struct SockService {
    qz_sock_recv_cb callback = nullptr;
    void* context = nullptr;
    int listenFd = -1;
    // Pipe that lets qz_sock_uninit end the poll, which waits without a time-out.
    int wakeFd[2] = {-1, -1};
    char path[sizeof(((struct sockaddr_un*)nullptr)->sun_path)] = {0};
    AvThread thread = {};
    std::atomic<int> running{0};
    std::mutex lock; /* clients, ids, counts, and every write to a client */
    // Held by pointer so that a Client keeps its address when the vector changes; the service
    // thread uses raw pointers to it outside the lock.
    std::vector<std::unique_ptr<Client>> clients;
    // Ids start at 1 because qz_sock_send_msg takes clientId 0 as all clients of the type.
    int nextId = 1;
    int sendCount = 0;
};

SockService g_sock;
std::mutex g_lifeLock; /* init and uninit */

bool write_all(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE. An expired
        // send time-out shows here as -1 with EAGAIN and counts as failure.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= (size_t)n;
    }
    return true;
}

/* Caller holds the lock. */
bool send_packet(Client* c, int condition, const void* data, int length)
{
    if (c->dead) return false;
    packet_header h = {};
    h.clientId = c->id;
    h.condition = condition;
    h.type = c->type;
    h.from = SOCKET_TYPE_CORE;
    h.size = length;
    // One counter serves all clients, so a single client can see gaps in it.
    h.count = ++g_sock.sendCount;
    if (write_all(c->fd, &h, sizeof h) && (length == 0 || write_all(c->fd, data, (size_t)length))) return true;
    log_warn("[Socket]---> client %d does not take its data, dropped", c->id);
    // Part of the packet may already be out, which would leave the peer unable to find the next
    // header, so the connection is given up. The descriptor stays open because the service thread
    // may be polling it; the shutdown makes that poll return.
    c->dead = true;
    shutdown(c->fd, SHUT_RDWR);
    return false;
}

bool peer_is_own_user(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        log_warn("[Socket]---> peer credentials unknown, refused");
        return false;
    }
    if (cred.uid != geteuid()) {
        log_warn("[Socket]---> peer pid %d uid %u refused", (int)cred.pid, (unsigned)cred.uid);
        return false;
    }
    return true;
}

void accept_client(void)
{
    int fd = accept4(g_sock.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!peer_is_own_user(fd)) {
        close(fd);
        return;
    }
    // The limit holds for each send call, not for a whole packet. It matters because the sender
    // keeps the service's lock while it waits.
    struct timeval tv = {kSendTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard<std::mutex> guard(g_sock.lock);
    if ((int)g_sock.clients.size() >= kMaxClients) {
        log_warn("[Socket]---> %d clients already, connection refused", kMaxClients);
        close(fd);
        return;
    }
    std::unique_ptr<Client> c(new Client());
    c->fd = fd;
    c->id = g_sock.nextId++;
    if (g_sock.nextId <= 0) g_sock.nextId = 1;
    g_sock.clients.push_back(std::move(c));
}

/* False when the header breaks the rules (the connection is then closed). */
bool header_valid(int clientType, const packet_header& h)
{
    if (h.type != SOCKET_TYPE_CORE || h.condition != QZ_SOCK_COND_DATA) return false;
    if (h.from <= SOCKET_TYPE_CORE || h.from >= SOCKET_TYPE_CONN_MAX) return false;
    // The first packet may name any client type; later ones must repeat it.
    if (clientType != SOCKET_TYPE_NONE && h.from != clientType) return false;
    // size is signed, so negative values are refused here, before callers convert it to size_t.
    return h.size >= 0 && h.size <= QZ_SOCK_MAX_PAYLOAD;
}

/* Runs the callback for every whole packet in the client's buffer. False when the client must go. */
bool dispatch(Client* c)
{
    const size_t headerSize = sizeof(packet_header);
    while (!c->in.empty()) {
        packet_header h;
        int whole = qz_sock_next_packet(c->in.data(), c->in.size(), c->type, &h);
        if (whole < 0) {
            log_warn("[Socket]---> malformed packet from client %d, closed", c->id);
            return false;
        }
        if (whole == 0) return true;
        size_t total = (size_t)whole;
        if (c->type == SOCKET_TYPE_NONE) {
            // Other threads read type under the lock in qz_sock_send_msg. This thread is its only
            // writer and so reads it without locking.
            std::lock_guard<std::mutex> guard(g_sock.lock);
            c->type = h.from;
        }
        if (h.size > 0) {
            std::vector<unsigned char> data(c->in.begin() + (long)headerSize, c->in.begin() + (long)total);
            // The extra zero byte lets the callback read the payload as a C string; h.size does
            // not count it.
            data.push_back(0);
            c->in.erase(c->in.begin(), c->in.begin() + (long)total);
            // Replaces whatever id the peer wrote, so the callback can answer with this one.
            h.clientId = c->id;
            // Called without the lock, which is not recursive, so the callback may itself call
            // qz_sock_send_msg. The DONE packet follows once it returns.
            if (g_sock.callback) g_sock.callback(g_sock.context, &h, data.data());
            std::lock_guard<std::mutex> guard(g_sock.lock);
            send_packet(c, QZ_SOCK_COND_DONE, nullptr, 0);
        } else {
            // A packet without payload only registers the client's type: no callback, no DONE.
            c->in.erase(c->in.begin(), c->in.begin() + (long)total);
        }
    }
    return true;
}

/* Reads what the client sent; false at end of stream or on error. */
bool receive(Client* c)
{
    unsigned char chunk[4096];
    // Never zero, because dispatch leaves less than one whole packet behind. With 4127 bytes held
    // of a 32 + 4096 byte packet, room is 1. A zero here would make recv return 0, which reads as
    // end of stream.
    size_t room = sizeof(packet_header) + QZ_SOCK_MAX_PAYLOAD - c->in.size();
    if (room > sizeof chunk) room = sizeof chunk;
    ssize_t n = recv(c->fd, chunk, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c->in.insert(c->in.end(), chunk, chunk + n);
    return dispatch(c);
}

void remove_client(Client* c)
{
    std::lock_guard<std::mutex> guard(g_sock.lock);
    for (auto it = g_sock.clients.begin(); it != g_sock.clients.end(); ++it) {
        if (it->get() == c) {
            close(c->fd);
            g_sock.clients.erase(it);
            return;
        }
    }
}

void* sock_service(void* argument)
{
    (void)argument;
    while (g_sock.running) {
        std::vector<struct pollfd> fds;
        std::vector<Client*> owners;
        fds.push_back({g_sock.wakeFd[0], POLLIN, 0});
        fds.push_back({g_sock.listenFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> guard(g_sock.lock);
            for (auto& c : g_sock.clients) {
                fds.push_back({c->fd, POLLIN, 0});
                owners.push_back(c.get());
            }
        }
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[0].revents) break;
        // owners[i] belongs to fds[i + 2], after the wake pipe and the listener. New clients are
        // accepted after this loop and join the next round's lists.
        for (size_t i = 0; i < owners.size(); i++) {
            Client* c = owners[i];
            if (fds[i + 2].revents == 0 && !c->dead) continue;
            if (c->dead || !receive(c)) remove_client(c);
        }
        if (fds[1].revents & POLLIN) accept_client();
    }
    return nullptr;
}

void close_all(void)
{
    std::lock_guard<std::mutex> guard(g_sock.lock);
    for (auto& c : g_sock.clients) close(c->fd);
    g_sock.clients.clear();
    // Also runs after a partly failed init, so unopened descriptors are still -1 here.
    for (int& fd : g_sock.wakeFd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (g_sock.listenFd >= 0) close(g_sock.listenFd);
    g_sock.listenFd = -1;
}

/* Binds a fresh listening socket at path, owner-only. */
int open_listener(const char* path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link at path is refused like any other
    // non-socket. A socket left from an earlier run is removed, as bind fails on an existing name.
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            log_error("[Socket]---> %s exists and is no socket", path);
            return -1;
        }
        unlink(path);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, strlen(path) + 1);
    /* Nobody can connect before listen(), so the mode is right before the first peer arrives. */
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || chmod(path, 0600) != 0 || listen(fd, 8) != 0) {
        log_error("[Socket]---> %s: %s", path, strerror(errno));
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

}  // namespace

int qz_sock_next_packet(const void* data, size_t length, int clientType, packet_header* header)
{
    // Returns 0 while more bytes are needed, -1 for a bad header, else the packet's full length.
    // With size 5, 36 bytes give 0 and 40 bytes give 37, leaving 3 for the next packet. The header
    // is judged before its payload arrives.
    if (!data || !header || length < sizeof(packet_header)) return 0;
    memcpy(header, data, sizeof(packet_header));
    if (!header_valid(clientType, *header)) return -1;
    size_t total = sizeof(packet_header) + (size_t)header->size;
    return length < total ? 0 : (int)total;
}

int qz_sock_init(qz_sock_recv_cb callback, void* context, int ownType, const char* path)
{
    std::lock_guard<std::mutex> life(g_lifeLock);
    if (g_sock.running || ownType != SOCKET_TYPE_CORE || !path || !*path) return -1;
    // The terminator must fit too, since open_listener copies it into sun_path, which has the same
    // size.
    if (strlen(path) >= sizeof g_sock.path) return -1;
    g_sock.listenFd = open_listener(path);
    if (g_sock.listenFd < 0) return -1;
    if (pipe2(g_sock.wakeFd, O_CLOEXEC) != 0) {
        close_all();
        unlink(path);
        return -1;
    }
    snprintf(g_sock.path, sizeof g_sock.path, "%s", path);
    g_sock.callback = callback;
    g_sock.context = context;
    // Set before the thread starts, because its loop ends at once when running is 0.
    g_sock.running = 1;
    if (av_thread_create(&g_sock.thread, kThreadStack, "qz_socket", sock_service, nullptr, 0) != 0) {
        g_sock.running = 0;
        close_all();
        unlink(path);
        return -1;
    }
    return 0;
}

int qz_sock_send_msg(int dstType, int clientId, const void* data, int length, int condition)
{
    if (condition != QZ_SOCK_COND_DATA || length < 0 || length > QZ_SOCK_MAX_PAYLOAD || (length > 0 && !data))
        return -1;
    if (!g_sock.running) return -1;
    std::lock_guard<std::mutex> guard(g_sock.lock);
    int delivered = 0;
    for (auto& c : g_sock.clients) {
        if (c->type != dstType || (clientId != 0 && c->id != clientId)) continue;
        if (send_packet(c.get(), condition, data, length)) delivered++;
    }
    // One delivery is enough for success; no matching client gives -1.
    return delivered > 0 ? 0 : -1;
}

int qz_sock_uninit(void)
{
    std::lock_guard<std::mutex> life(g_lifeLock);
    if (!g_sock.running) return 0;
    // The service thread, for example inside the callback, cannot tear itself down, so the call is
    // refused.
    if (pthread_equal(g_sock.thread.realThread, pthread_self())) return -1;
    g_sock.running = 0;
    char wake = 1;
    // The byte stays in the pipe, so the loop sees it even if it enters poll only later.
    ssize_t ignored = write(g_sock.wakeFd[1], &wake, 1);
    (void)ignored;
    av_thread_destroy(&g_sock.thread);
    close_all();
    unlink(g_sock.path);
    g_sock.path[0] = '\0';
    return 0;
}
