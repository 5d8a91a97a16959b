/* Replies that do not come from the request handler at once: answers of worker threads through socket
 * pairs, and files of the static folder in chunks.
 *
 * A worker's answer is read on the loop until the worker closes its end, at most kMaxPipeAnswer bytes; a
 * file is read 64 KiB at a time as the previous chunk has gone out, so neither is held whole. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "av_log.h"
#include "web_server_internal.h"
#include "web_url.h"

struct WebPipe : std::enable_shared_from_this<WebPipe> {
    explicit WebPipe(asio::io_context& io) : sock(io) {}
    asio::local::stream_protocol::socket sock;
    std::weak_ptr<WebConn> conn;
    std::string answer;
    char buf[2048];
};

namespace {

/* A worker's answer is one reply record (4,096 bytes and its closing NUL) or a short text. */
const size_t kMaxPipeAnswer = 8192;
const size_t kFileChunk = 65536;

struct MimeType {
    const char* extension;
    const char* type;
};

const MimeType g_mimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"gz", "application/gzip"},
};

/* Ends the pipe: its answer becomes the connection's reply. */
void pipe_deliver(const std::shared_ptr<WebPipe>& p, bool tooLong)
{
    boost::system::error_code ignored;
    p->sock.close(ignored);
    std::shared_ptr<WebConn> c = p->conn.lock();
    p->conn.reset();
    if (!c || c->state != ConnState::PIPE || c->pipe != p) return;
    c->pipe.reset();
    c->state = ConnState::HANDLE;
    if (tooLong || p->answer == "Error") {
        if (tooLong) log_warn("[Web]---> worker answer above %zu bytes refused", kMaxPipeAnswer);
        web_conn_reply_page(c.get(), 500);
        return;
    }
    if (p->answer.empty()) {
        /* The worker gave up without an answer (a newer request of its kind took its place). */
        conn_close(c.get());
        return;
    }
    size_t len = strnlen(p->answer.data(), p->answer.size());
    std::string reply;
    web_http_text(200, p->answer.data(), len, &reply);
    web_conn_reply(c.get(), reply.data(), reply.size());
}

void pipe_read(const std::shared_ptr<WebPipe>& p)
{
    p->sock.async_read_some(asio::buffer(p->buf), [p](const boost::system::error_code& ec, size_t n) {
        if (ec == asio::error::operation_aborted || !p->sock.is_open()) return;
        if (!ec) {
            if (p->answer.size() + n > kMaxPipeAnswer) {
                pipe_deliver(p, true);
                return;
            }
            p->answer.append(p->buf, n);
            pipe_read(p);
            return;
        }
        pipe_deliver(p, false); /* end of the answer (or a broken pair, read as the end) */
    });
}

const char* mime_type(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    const char* ext = path.c_str() + dot + 1;
    for (const MimeType& m : g_mimeTypes) {
        if (strcasecmp(ext, m.extension) == 0) return m.type;
    }
    return "application/octet-stream";
}

/* The file of a request path below the root: 0 with the real path, 400 for a path that is not acceptable
 * (undecodable, a ".." segment), 404 when there is no such file inside the root. */
int resolve_static(const std::string& root, const WebRequest* req, std::string* file)
{
    if (root.empty()) return 404;
    std::string decoded;
    if (req->path.len == 0 || req->path.ptr[0] != '/' || web_url_decode(req->path.ptr, req->path.len, 0, &decoded) != 0)
        return 400;
    std::string rel;
    size_t pos = 0;
    while (pos <= decoded.size()) {
        size_t end = decoded.find('/', pos);
        if (end == std::string::npos) end = decoded.size();
        std::string segment = decoded.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") return 400;
        rel += "/" + segment;
    }
    std::string joined = root + rel;
    struct stat st;
    if (stat(joined.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) joined += "/index.html";
    /* The real path must stay inside the root: a link may not lead out of it. */
    char* real = realpath(joined.c_str(), nullptr);
    if (!real) return 404;
    std::string resolved(real);
    free(real);
    if (resolved.compare(0, root.size(), root) != 0 || resolved.size() <= root.size() || resolved[root.size()] != '/')
        return 404;
    *file = resolved;
    return 0;
}

/* While a connection waits for its worker, a client that closes is noticed (and its wait ended); bytes of
 * a next request are left where they are for after the reply. */
void watch_waiting_client(const std::shared_ptr<WebConn>& c)
{
    c->socket.async_wait(tcp::socket::wait_read, [c](const boost::system::error_code& ec) {
        if (c->state != ConnState::PIPE) return;
        if (ec) {
            conn_close(c.get());
            return;
        }
        char probe;
        ssize_t n = recv(c->socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            conn_close(c.get());
        else if (n < 0)
            watch_waiting_client(c);
    });
}

}  // namespace

void pipe_close(WebPipe* p)
{
    boost::system::error_code ignored;
    p->sock.close(ignored);
    p->conn.reset();
}

int web_conn_mkpipe(WebConn* c)
{
    if (!c || c->state != ConnState::HANDLE) return -1;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        log_error("[Web]---> socketpair failed(%d)", errno);
        return -1;
    }
    auto p = std::make_shared<WebPipe>(c->server->io);
    boost::system::error_code ec;
    p->sock.assign(asio::local::stream_protocol(), fds[0], ec);
    if (ec) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    std::shared_ptr<WebConn> self = c->shared_from_this();
    p->conn = self;
    c->pipe = p;
    c->state = ConnState::PIPE;
    c->deadline = WebClock::time_point::max(); /* a long job takes the time it takes */
    pipe_read(p);
    watch_waiting_client(self);
    return fds[1];
}

int web_pipe_send(int fd, const void* data, size_t len)
{
    if (fd < 0 || (len > 0 && !data)) return -1;
    const char* p = (const char*)data;
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

int web_conn_serve_static(WebConn* c, const WebRequest* req)
{
    if (!c || !req || c->state != ConnState::HANDLE) return -1;
    std::string file;
    int status = resolve_static(c->server->staticRoot, req, &file);
    if (status != 0) return web_conn_reply_page(c, status);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return web_conn_reply_page(c, 404);
    }
    char head[256];
    snprintf(head, sizeof(head), "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %llu\r\n\r\n", mime_type(file),
             (unsigned long long)st.st_size);
    c->fileFd = fd;
    c->fileLeft = (uint64_t)st.st_size;
    c->fileBody = !(req->method.len == 4 && strncasecmp(req->method.ptr, "HEAD", 4) == 0);
    c->state = ConnState::STATIC;
    c->out.push_back(std::make_shared<const std::string>(head));
    conn_flush(c->shared_from_this());
    return 0;
}

bool static_next_chunk(const std::shared_ptr<WebConn>& c)
{
    if (c->fileFd < 0) return false;
    if (!c->fileBody || c->fileLeft == 0) {
        close(c->fileFd);
        c->fileFd = -1;
        return false;
    }
    size_t want = c->fileLeft < kFileChunk ? (size_t)c->fileLeft : kFileChunk;
    auto chunk = std::make_shared<std::string>(want, '\0');
    ssize_t n;
    do {
        n = read(c->fileFd, &(*chunk)[0], want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        /* The file shrank or cannot be read: the promised length cannot be kept. */
        log_warn("[Web]---> static file cut short");
        conn_close(c.get());
        return false;
    }
    chunk->resize((size_t)n);
    c->fileLeft -= (uint64_t)n;
    c->out.push_back(std::move(chunk));
    conn_flush(c);
    return true;
}
