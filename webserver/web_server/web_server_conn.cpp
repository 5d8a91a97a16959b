/* One connection of the web server: read a request header (bounded in bytes, fields and time), then either
 * its body whole (bounded) for the request handler or its upload body piece by piece for the upload
 * handler; write the reply the handler queues; then the next request on the same connection, or a close
 * that first drops what the client still sends so that the final reply is not lost to a reset.
 *
 * A connection keeps itself alive through the handlers of its pending operations; the server's list holds
 * it until the next tick after it closed. */
#include <strings.h>
#include <limits>
#include <unistd.h>

#include "av_log.h"
#include "web_server_internal.h"

namespace {

// Drives one connection through its states: conn_start reads a header, on_head picks the
// whole-body path (on_body, dispatch) or the upload path (start_upload, then upload_read and
// on_upload_read in turn, then upload_end), and both finish in after_handler. Replies are queued
// in the connection's out queue; conn_flush writes one piece at a time, and on_write uses the
// state to decide what follows an empty queue. request_finished then goes back to conn_start or on
// to conn_linger. Completion handlers test the state first, because the connection may have closed
// or moved on while the operation was pending.
const size_t kReadRoom = 16384;  /* buffer room beyond the header for a body arriving with it */
const size_t kUploadChunk = 16384;
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

WebStr str_of(beast::string_view v) { return WebStr{v.data(), v.size()}; }

/* Fills the request view from a parsed message; false when it carries more fields than allowed. */
template <class Message> bool fill_view(WebConn* c, const Message& msg, WebStr body)
{
    // The view's strings point into msg, so msg must outlive their use and the view must be filled
    // again whenever the parser changes. With a limit of 2, the third field returns false and the
    // view is not assigned.
    c->headers.clear();
    for (const auto& field : msg) {
        if (c->headers.size() >= c->server->config.limits.maxHeaders) return false;
        c->headers.push_back(WebHeader{str_of(field.name_string()), str_of(field.value())});
    }
    beast::string_view target = msg.target();
    // "/a?b=1" gives q = 2, path "/a" and query "b=1". Without a '?', substr takes the whole
    // target and the query stays at its default. Neither part is percent-decoded here.
    size_t q = target.find('?');
    WebRequest& v = c->view;
    v = WebRequest{};
    v.transport = WEB_TRANSPORT_HTTP;
    v.method = str_of(msg.method_string());
    v.path = str_of(target.substr(0, q));
    if (q != beast::string_view::npos) v.query = str_of(target.substr(q + 1));
    // Taken only after the loop, since push_back may move the array.
    v.headers = c->headers.data();
    v.headerCount = c->headers.size();
    v.body = body;
    return true;
}

bool is_closed_by_peer(const boost::system::error_code& ec)
{
    // A header read ending in one of these is closed without an error page. operation_aborted is
    // among them because cancelling or closing the socket on this side also ends a pending read.
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe;
}

void request_finished(const std::shared_ptr<WebConn>& c);

void conn_linger(const std::shared_ptr<WebConn>& c)
{
    c->state = ConnState::LINGER;
    c->deadline = conn_after(c->server->config.limits.lingerMs);
    boost::system::error_code ignored;
    // Shutting down only the sending side tells the client the reply is over while its remaining
    // bytes can still be read. The drain ends by itself only when a read fails or reaches the end,
    // hence the deadline set before it.
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn_drain(c, ConnState::LINGER);
}

void request_finished(const std::shared_ptr<WebConn>& c)
{
    // A stopping server starts no further request, even on a connection that could be kept alive.
    if (c->keepAlive && !c->server->stopping)
        conn_start(c);
    else
        conn_linger(c);
}

void on_write(const std::shared_ptr<WebConn>& c, const boost::system::error_code& ec)
{
    // Cleared before anything else, as conn_flush starts nothing while it is set.
    c->writing = false;
    if (c->state == ConnState::CLOSED) return;
    if (ec) {
        conn_close(c.get());
        return;
    }
    // A piece leaves the queue only once it is written in full, so the front is the one under way
    // and web_conn_stream_backlog still counts it.
    c->out.pop_front();
    if (!c->out.empty()) {
        conn_flush(c);
        return;
    }
    switch (c->state) {
    case ConnState::REPLY:
        // Without replyDone the handler's side may still add bytes, so the connection just stays
        // in REPLY.
        if (c->replyDone) request_finished(c);
        break;
    case ConnState::STATIC:
        // false means either the end of the file or a read error that has already closed the
        // connection; the second test keeps a closed connection from starting another request.
        if (!static_next_chunk(c) && c->state == ConnState::STATIC) request_finished(c);
        break;
    case ConnState::STREAM:
        if (c->nextPart) {
            c->out.push_back(std::move(c->nextPart));
            c->nextPart.reset();
            conn_flush(c);
        } else {
            // An idle stream may wait for its next part without limit; conn_flush sets a deadline
            // again when there is something to write.
            c->deadline = WebClock::time_point::max();
        }
        break;
    default:
        break;
    }
}

/* After a handler had the request: a request left without a reply ends the connection; a reply the handler
 * began but did not mark complete is taken as complete, and the connection closes after it. */
void after_handler(const std::shared_ptr<WebConn>& c)
{
    // PIPE, STATIC and STREAM match neither branch: their replies carry on after the handler has
    // returned.
    if (c->state == ConnState::HANDLE) {
        log_warn("[Web]---> request without a reply: connection %lu closed", c->id);
        conn_close(c.get());
    } else if (c->state == ConnState::REPLY && !c->replyDone) {
        // Must come before web_conn_done, which may run request_finished at once and reads this
        // flag there.
        c->keepAlive = false;
        web_conn_done(c.get());
    }
}

void dispatch(const std::shared_ptr<WebConn>& c)
{
    c->state = ConnState::HANDLE;
    c->deadline = WebClock::time_point::max();
    c->server->config.onRequest(c.get(), &c->view, c->server->config.userData);
    after_handler(c);
}

void send_continue(const std::shared_ptr<WebConn>& c, const WebRequest* view)
{
    // 12 is the length of "100-continue"; the length is compared first because the value is a
    // pointer and a length, taken from the middle of the message.
    const WebStr* expect = web_request_header(view, "Expect");
    if (!expect || expect->len != 12 || strncasecmp(expect->ptr, "100-continue", 12) != 0) return;
    // Goes through the same queue as the reply, so a reply queued before this is written still
    // follows it in order.
    c->out.push_back(std::make_shared<const std::string>(kContinue));
    conn_flush(c);
}

void on_body(const std::shared_ptr<WebConn>& c, const boost::system::error_code& ec)
{
    if (c->state != ConnState::READ_BODY) return;
    if (ec) {
        // Reached by a body that declared no length, such as a chunked one, which the check in
        // on_head cannot measure in advance.
        if (ec == http::error::body_limit)
            conn_fail(c, 400);
        else
            conn_close(c.get());
        return;
    }
    const auto& msg = c->whole->get();
    // Filled again because the body exists only now and the view has to point to it.
    fill_view(c.get(), msg, WebStr{msg.body().data(), msg.body().size()});
    dispatch(c);
}

/* ---- Uploads: the body in pieces, never whole ---------------------------------------------------------- */

void upload_end(const std::shared_ptr<WebConn>& c)
{
    WebServerConfig& cfg = c->server->config;
    // HANDLE is what can_reply accepts; in READ_UPLOAD both the END handler's reply and the
    // refusal page would be turned down. It also means that a close from here on sends no
    // WEB_UPLOAD_ABORT.
    c->state = ConnState::HANDLE;
    c->deadline = WebClock::time_point::max();
    if (c->uploadAnswer == 0)
        cfg.onUpload(c.get(), &c->view, WEB_UPLOAD_END, nullptr, 0, cfg.userData);
    else
        web_conn_reply_page(c.get(), c->uploadAnswer);
    after_handler(c);
}

void upload_read(const std::shared_ptr<WebConn>& c);

void on_upload_read(const std::shared_ptr<WebConn>& c, boost::system::error_code ec)
{
    if (c->state != ConnState::READ_UPLOAD) return;
    // need_buffer only says that the chunk is full, which is the normal result for a body larger
    // than one chunk.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
        if (ec == http::error::body_limit) {
            WebServerConfig& cfg = c->server->config;
            // The handler is told here because conn_fail moves to REPLY, where conn_close no
            // longer reports an abort. In the other error branch conn_close reports it itself, so
            // the handler hears of it once.
            if (c->uploadAnswer == 0) cfg.onUpload(c.get(), &c->view, WEB_UPLOAD_ABORT, nullptr, 0, cfg.userData);
            c->uploadAnswer = -1;
            conn_fail(c, 400);
        } else {
            conn_close(c.get());
        }
        return;
    }
    auto& body = c->upload->get().body();
    // The parser lowers body.size by what it stored, leaving the unused room: 6384 left of 16384
    // means 10000 bytes arrived.
    size_t got = c->uploadChunk.size() - body.size;
    // After a refusal the pieces are still read but dropped, so that the answer can follow the
    // whole body.
    if (got > 0 && c->uploadAnswer == 0) {
        WebServerConfig& cfg = c->server->config;
        cfg.onUpload(c.get(), &c->view, WEB_UPLOAD_DATA, c->uploadChunk.data(), got, cfg.userData);
        if (c->state != ConnState::READ_UPLOAD) return;
    }
    // Renewed after each piece, so the limit applies to a pause and not to the whole upload.
    c->deadline = conn_after(c->server->config.limits.ioTimeoutMs);
    upload_read(c);
}

void upload_read(const std::shared_ptr<WebConn>& c)
{
    // Tested before reading, so an upload with an empty body goes straight to its end.
    if (c->upload->is_done()) {
        upload_end(c);
        return;
    }
    auto& body = c->upload->get().body();
    // Set anew for each read, since the parser moves the pointer and shrinks the size as it stores
    // bytes.
    body.data = c->uploadChunk.data();
    body.size = c->uploadChunk.size();
    body.more = true;
    http::async_read_some(c->socket, c->buffer, *c->upload,
                          [c](const boost::system::error_code& ec, size_t) { on_upload_read(c, ec); });
}

void start_upload(const std::shared_ptr<WebConn>& c)
{
    WebServerConfig& cfg = c->server->config;
    // The new parser takes over the parsed header, and body bytes that came with it are still in
    // c->buffer. The view pointed into the old parser, so it is filled again below.
    c->upload = std::make_unique<http::request_parser<http::buffer_body>>(std::move(*c->head));
    c->head.reset();
    c->upload->body_limit(cfg.limits.maxUploadBody);
    fill_view(c.get(), c->upload->get(), WebStr{nullptr, 0});
    c->state = ConnState::READ_UPLOAD;
    c->deadline = conn_after(cfg.limits.ioTimeoutMs);
    // The state is already READ_UPLOAD when the handler is asked. A 0 accepts the body; another
    // value is the status of the page sent after it, 500 when there is no upload handler.
    c->uploadAnswer = cfg.onUpload ? cfg.onUpload(c.get(), &c->view, WEB_UPLOAD_BEGIN, nullptr, 0, cfg.userData) : 500;
    if (c->state != ConnState::READ_UPLOAD) return;
    c->uploadChunk.resize(kUploadChunk);
    // Sent even when the upload was refused, because the body is read to its end either way.
    send_continue(c, &c->view);
    upload_read(c);
}

void on_head(const std::shared_ptr<WebConn>& c, const boost::system::error_code& ec)
{
    if (c->state != ConnState::READ_HEAD) return;
    if (ec) {
        if (is_closed_by_peer(ec))
            conn_close(c.get());
        else
            conn_fail(c, 400); /* too long, or not HTTP */
        return;
    }
    const WebServerConfig& cfg = c->server->config;
    if (!fill_view(c.get(), c->head->get(), WebStr{nullptr, 0})) {
        log_warn("[Web]---> request with more than %zu header fields refused", cfg.limits.maxHeaders);
        conn_fail(c, 400);
        return;
    }
    // Read now, as head is moved into another parser below.
    c->keepAlive = c->head->get().keep_alive();
    bool upload = cfg.isUpload && cfg.isUpload(&c->view, cfg.userData);
    /* A declared length above the limit is refused before any of the body is read. */
    boost::optional<std::uint64_t> length = c->head->content_length();
    // A length equal to the limit passes. A body without a declared length passes too and is held
    // to body_limit while it is read.
    if (length && *length > (upload ? cfg.limits.maxUploadBody : (uint64_t)cfg.limits.maxBody)) {
        log_warn("[Web]---> request body of %llu bytes refused", (unsigned long long)*length);
        conn_fail(c, 400);
        return;
    }
    if (upload) {
        start_upload(c);
        return;
    }
    c->whole = std::make_unique<http::request_parser<http::string_body>>(std::move(*c->head));
    c->head.reset();
    c->whole->body_limit(cfg.limits.maxBody);
    c->state = ConnState::READ_BODY;
    // One deadline covers the whole body here, unlike an upload, where each piece renews it.
    c->deadline = conn_after(cfg.limits.bodyTimeoutMs);
    // A request without a body is complete already, so on_body is called directly; it needs the
    // READ_BODY state set above.
    if (c->whole->is_done()) {
        on_body(c, {});
        return;
    }
    fill_view(c.get(), c->whole->get(), WebStr{nullptr, 0});
    send_continue(c, &c->view);
    http::async_read(c->socket, c->buffer, *c->whole,
                     [c](const boost::system::error_code& e, size_t) { on_body(c, e); });
}

bool can_reply(const WebConn* c)
{
    return c && (c->state == ConnState::HANDLE || (c->state == ConnState::REPLY && !c->replyDone));
}

}  // namespace

// The buffer's size is a hard cap: with maxHeaderBytes at 8192 it holds at most 24576 bytes. The
// server is kept as a plain pointer and must outlive the connection.
WebConn::WebConn(WebServer* s, tcp::socket sock, unsigned long n, uint16_t port)
    : server(s), socket(std::move(sock)), id(n), localPort(port), buffer(s->config.limits.maxHeaderBytes + kReadRoom)
{
}

void conn_drain(const std::shared_ptr<WebConn>& c, ConnState state)
{
    c->socket.async_read_some(asio::buffer(c->discard), [c, state](const boost::system::error_code& ec, size_t) {
        // The loop stops by itself once the connection leaves the state it was started for.
        if (c->state != state) return;
        if (ec)
            conn_close(c.get());
        else
            conn_drain(c, state);
    });
}

WebClock::time_point conn_after(uint32_t ms) { return WebClock::now() + std::chrono::milliseconds(ms); }

void conn_start(const std::shared_ptr<WebConn>& c)
{
    const WebServerLimits& limits = c->server->config.limits;
    c->state = ConnState::READ_HEAD;
    c->deadline = conn_after(limits.headerTimeoutMs);
    // Frees the messages the last view pointed into, so no handler may use that view afterwards.
    // c->buffer is deliberately left alone: it may already hold the start of the next request.
    c->whole.reset();
    c->upload.reset();
    c->headers.clear();
    c->view = WebRequest{};
    c->replyDone = false;
    c->uploadAnswer = 0;
    c->head = std::make_unique<http::request_parser<http::empty_body>>();
    c->head->header_limit((std::uint32_t)limits.maxHeaderBytes);
    /* The length a request may declare is checked once its kind is known (on_head). */
    c->head->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(c->socket, c->buffer, *c->head,
                            [c](const boost::system::error_code& ec, size_t) { on_head(c, ec); });
}

void conn_flush(const std::shared_ptr<WebConn>& c)
{
    // Only one write runs at a time, as overlapping async_write calls could mix their bytes;
    // on_write calls again for the rest.
    if (c->writing || c->out.empty() || c->state == ConnState::CLOSED) return;
    c->writing = true;
    // In the reading states the deadline stays as it is, so sending "100 Continue" does not extend
    // the time for the body.
    if (c->state == ConnState::REPLY || c->state == ConnState::STATIC || c->state == ConnState::STREAM)
        c->deadline = conn_after(c->server->config.limits.ioTimeoutMs);
    // The handler holds its own reference, since asio does not copy the bytes and they must last
    // until the write ends.
    std::shared_ptr<const std::string> piece = c->out.front();
    asio::async_write(c->socket, asio::buffer(*piece),
                      [c, piece](const boost::system::error_code& ec, size_t) { on_write(c, ec); });
}

void conn_fail(const std::shared_ptr<WebConn>& c, int status)
{
    std::string page;
    web_http_page(status, &page);
    c->keepAlive = false;
    // Sets the reply state directly because web_conn_send refuses in the reading states. With
    // keepAlive off and replyDone set, on_write goes on to linger once the page is out.
    c->state = ConnState::REPLY;
    c->replyDone = true;
    c->out.push_back(std::make_shared<const std::string>(std::move(page)));
    conn_flush(c);
}

void conn_close(WebConn* c)
{
    if (c->state == ConnState::CLOSED) return;
    // Noted before the state changes. CLOSED is then set ahead of the callback, so a reply or a
    // second close from inside it has no effect.
    bool uploading = c->state == ConnState::READ_UPLOAD && c->uploadAnswer == 0;
    c->state = ConnState::CLOSED;
    c->deadline = WebClock::time_point::max();
    WebServerConfig& cfg = c->server->config;
    if (uploading && cfg.onUpload) cfg.onUpload(c, &c->view, WEB_UPLOAD_ABORT, nullptr, 0, cfg.userData);
    boost::system::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    // Pending socket operations now complete with an error; their handlers see CLOSED, return, and
    // release their references to the connection.
    c->socket.close(ignored);
    if (c->pipe) {
        pipe_close(c->pipe.get());
        c->pipe.reset();
    }
    if (c->fileFd >= 0) {
        close(c->fileFd);
        c->fileFd = -1;
    }
    c->nextPart.reset();
}

/* ---- The handlers' side ---------------------------------------------------------------------------------- */

unsigned long web_conn_id(const WebConn* c) { return c ? c->id : 0; }

uint16_t web_conn_local_port(const WebConn* c) { return c ? c->localPort : 0; }

int web_conn_send(WebConn* c, const void* data, size_t len)
{
    if (!can_reply(c) || (len > 0 && !data)) return -1;
    c->state = ConnState::REPLY;
    // The bytes are copied, so the caller may free them on return. May be called repeatedly until
    // web_conn_done; with len 0 it only enters REPLY.
    if (len > 0) c->out.push_back(std::make_shared<const std::string>((const char*)data, len));
    conn_flush(c->shared_from_this());
    return 0;
}

int web_conn_done(WebConn* c)
{
    if (!c || c->state != ConnState::REPLY || c->replyDone) return -1;
    c->replyDone = true;
    // With a write still running, on_write finishes the request. With nothing queued no completion
    // will come, so it is finished here, and the request view may be reset before this returns.
    if (!c->writing && c->out.empty()) request_finished(c->shared_from_this());
    return 0;
}

int web_conn_reply(WebConn* c, const void* data, size_t len)
{
    if (web_conn_send(c, data, len) != 0) return -1;
    return web_conn_done(c);
}

int web_conn_reply_page(WebConn* c, int status)
{
    std::string page;
    // An error here queues nothing and leaves the state alone, so the handler can still send
    // another reply.
    if (web_http_page(status, &page) != 0) return -1;
    return web_conn_reply(c, page.data(), page.size());
}

int web_conn_reply_resp(WebConn* c, int status, const WebRespData* resp)
{
    std::string text;
    if (web_http_resp(status, resp, &text) != 0) return -1;
    return web_conn_reply(c, text.data(), text.size());
}

int web_conn_start_stream(WebConn* c, const void* header, size_t len)
{
    if (!can_reply(c) || !header || len == 0) return -1;
    c->state = ConnState::STREAM;
    // A stream ends only by closing, so the connection cannot carry another request.
    c->keepAlive = false;
    c->out.push_back(std::make_shared<const std::string>((const char*)header, len));
    std::shared_ptr<WebConn> self = c->shared_from_this();
    conn_flush(self);
    conn_drain(self, ConnState::STREAM); /* to notice the client's close */
    return 0;
}

int web_conn_stream_part(WebConn* c, const std::shared_ptr<const std::string>& part)
{
    if (!c || c->state != ConnState::STREAM || !part) return -1;
    // At most one part waits behind the queue, and a newer one replaces it. While A is being
    // written, B waits; when C comes it takes B's place and dropped rises by 1. A slow client thus
    // loses parts instead of using up memory.
    if (!c->writing && c->out.empty()) {
        c->out.push_back(part);
        conn_flush(c->shared_from_this());
        return 0;
    }
    if (c->nextPart) c->dropped++;
    c->nextPart = part;
    return 0;
}

size_t web_conn_stream_backlog(const WebConn* c)
{
    if (!c) return 0;
    // The piece being written counts in full until it is done: 1000 bytes under way and 500
    // waiting give 1500.
    size_t n = c->nextPart ? c->nextPart->size() : 0;
    for (const auto& piece : c->out) n += piece->size();
    return n;
}

uint64_t web_conn_stream_dropped(const WebConn* c) { return c ? c->dropped : 0; }
