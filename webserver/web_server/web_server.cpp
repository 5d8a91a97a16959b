/* The web server's loop: the listeners, the repeating timer that also enforces every connection's deadline,
 * and the walk over the streams. One io_context, run by the calling thread alone. */
#include <limits.h>
#include <stdlib.h>

#include "av_log.h"
#include "web_server_internal.h"

namespace {

// web_server_run opens the listeners, starts one accept on each and arms the timer, then stays in
// io.run while handlers keep re-arming themselves. Accepted connections are kept in s->conns, and
// a closed one stays there until on_tick erases it, which is why counts and walks look at the
// state. Stopping also goes through the tick: it sees the running flag at 0 and calls stop_all,
// after which io.run runs out of work and returns.
const size_t kMaxConns = 32;
const size_t kMaxHeaderBytes = 8192;
const size_t kMaxHeaders = 64;
const uint64_t kMaxUploadBody = 64ULL * 1024 * 1024;
const uint32_t kHeaderTimeoutMs = 5000;
const uint32_t kBodyTimeoutMs = 10000;
const uint32_t kIoTimeoutMs = 30000;
const uint32_t kLingerMs = 2000;
const uint32_t kTickMs = 100;

void accept_next(WebServer* s, WebListener* listener);

void on_accept(WebServer* s, WebListener* listener, const boost::system::error_code& ec, tcp::socket sock)
{
    // Cleared before any return, so that after an error on_tick sees the listener idle and starts
    // a new accept.
    listener->waiting = false;
    if (s->stopping) return;
    if (ec) {
        /* Out of descriptors or the like: the next tick tries again, rather than spin here. */
        if (ec != asio::error::operation_aborted) log_warn("[Web]---> accept failed: %s", ec.message().c_str());
        return;
    }
    // Closed connections may still be in the list until the next tick, so only the others count
    // towards the limit.
    size_t open = 0;
    for (const auto& c : s->conns) open += c->state != ConnState::CLOSED;
    if (open >= s->config.limits.maxConns) {
        log_warn("[Web]---> too many connections (%zu): one refused", open);
        boost::system::error_code ignored;
        sock.close(ignored);
    } else {
        boost::system::error_code portEc;
        // Read before the socket is moved into the connection; if the lookup fails, the port is 0
        // and the connection is still taken.
        uint16_t port = sock.local_endpoint(portEc).port();
        sock.set_option(tcp::no_delay(true), portEc);
        auto c = std::make_shared<WebConn>(s, std::move(sock), ++s->lastId, port);
        s->conns.push_back(c);
        conn_start(c);
    }
    accept_next(s, listener);
}

// The handler keeps raw pointers, so the server and the listener must outlive it. Each WebListener
// is held by its own unique_ptr, so its address stays put when the vector grows.
void accept_next(WebServer* s, WebListener* listener)
{
    listener->waiting = true;
    listener->acceptor->async_accept([s, listener](const boost::system::error_code& ec, tcp::socket sock) {
        on_accept(s, listener, ec, std::move(sock));
    });
}

void stop_all(WebServer* s)
{
    // Set first, so that accept and tick handlers still to run return without starting new work.
    // The listeners stay allocated because on_accept still writes to their waiting field.
    s->stopping = true;
    boost::system::error_code ignored;
    for (auto& l : s->listeners) l->acceptor->close(ignored);
    for (auto& c : s->conns) conn_close(c.get());
    s->conns.clear();
    s->timer.cancel();
}

void on_tick(WebServer* s, const boost::system::error_code& ec)
{
    if (ec || s->stopping) return;
    // With a null running pointer this check is skipped and the server has no flag to stop it.
    if (s->running && !s->running->load()) {
        stop_all(s);
        return;
    }
    WebClock::time_point now = WebClock::now();
    for (auto it = s->conns.begin(); it != s->conns.end();) {
        WebConn* c = it->get();
        // An overdue connection is closed first and its state tested again afterwards, so it can
        // be erased in the same pass.
        if (c->state != ConnState::CLOSED && now >= c->deadline) conn_close(c);
        if (c->state == ConnState::CLOSED)
            it = s->conns.erase(it);
        else
            ++it;
    }
    if (s->config.onTimer) s->config.onTimer(s, s->config.userData);
    for (auto& l : s->listeners) {
        if (!l->waiting) accept_next(s, l.get());
    }
    // Counting from the previous due time keeps late ticks from adding up. With tickMs 100 and a
    // tick due at 1000, running at 1030 gives 1100; running at 1250 would give 1100, already past,
    // so the next is set to 1350 and the missed ticks are dropped.
    s->nextTick += std::chrono::milliseconds(s->config.limits.tickMs);
    if (s->nextTick < now) s->nextTick = now + std::chrono::milliseconds(s->config.limits.tickMs);
    s->timer.expires_at(s->nextTick);
    s->timer.async_wait([s](const boost::system::error_code& e) { on_tick(s, e); });
}

bool open_listener(WebServer* s, const asio::ip::address& address, uint16_t port)
{
    boost::system::error_code ec;
    auto a = std::make_unique<tcp::acceptor>(s->io);
    tcp::endpoint endpoint(address, port);
    // Each step runs only if the ones before it succeeded, so ec holds the first failure. The
    // address reuse option has to be set before bind to have effect.
    a->open(endpoint.protocol(), ec);
    if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a->bind(endpoint, ec);
    if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        log_error("[Web]---> cannot listen on port %u: %s", (unsigned)port, ec.message().c_str());
        return false;
    }
    // Read back from the socket, because port 0 lets the system choose one.
    s->ports.push_back(a->local_endpoint(ec).port());
    auto l = std::make_unique<WebListener>();
    l->acceptor = std::move(a);
    s->listeners.push_back(std::move(l));
    return true;
}

}  // namespace

WebServer::WebServer(const WebServerConfig& c) : config(c), timer(io) {}

void web_server_default_limits(WebServerLimits* limits)
{
    if (!limits) return;
    limits->maxConns = kMaxConns;
    limits->maxHeaderBytes = kMaxHeaderBytes;
    limits->maxHeaders = kMaxHeaders;
    limits->maxBody = WEB_API_MAX_BODY;
    limits->maxUploadBody = kMaxUploadBody;
    limits->headerTimeoutMs = kHeaderTimeoutMs;
    limits->bodyTimeoutMs = kBodyTimeoutMs;
    limits->ioTimeoutMs = kIoTimeoutMs;
    limits->lingerMs = kLingerMs;
    limits->tickMs = kTickMs;
}

int web_server_run(const WebServerConfig* config, const std::atomic<uint8_t>* running)
{
    if (!config || !config->onRequest || config->portCount < 1 || config->portCount > 2) return -1;
    WebServer server(*config);
    WebServer* s = &server;
    s->running = running;
    // A period of 0 would make the timer expire at once every time and keep the loop spinning.
    if (s->config.limits.tickMs == 0) s->config.limits.tickMs = kTickMs;
    if (config->staticRoot) {
        char* real = realpath(config->staticRoot, nullptr);
        // The resolved absolute path is kept; a missing folder leaves it empty and the server
        // still starts.
        s->staticRoot = real ? real : "";
        free(real);
        if (!real) log_warn("[Web]---> static folder %s is missing", config->staticRoot);
    }

    boost::system::error_code ec;
    asio::ip::address address = asio::ip::make_address(config->address ? config->address : "0.0.0.0", ec);
    if (ec) {
        log_error("[Web]---> bad listen address %s", config->address);
        return -1;
    }
    for (int i = 0; i < config->portCount; i++) {
        // No accept has been started yet, so returning here just destroys the server, which closes
        // a listener already opened.
        if (!open_listener(s, address, config->ports[i])) return -1;
    }
    for (auto& l : s->listeners) accept_next(s, l.get());
    s->nextTick = WebClock::now() + std::chrono::milliseconds(s->config.limits.tickMs);
    s->timer.expires_at(s->nextTick);
    s->timer.async_wait([s](const boost::system::error_code& e) { on_tick(s, e); });
    if (config->onReady) config->onReady(s, config->userData);

    s->io.run();
    // Covers a return of io.run that did not come through on_tick's stop.
    if (!s->stopping) stop_all(s);
    /* Handlers still queued (aborted operations) run here and find everything closed. */
    s->io.restart();
    // A context that ran out of work needs the restart before it runs handlers again. poll does
    // not wait for new events, and it must finish while the local server exists, because the
    // handlers point to it.
    s->io.poll();
    return 0;
}

uint16_t web_server_port(const WebServer* server, int index)
{
    if (!server || index < 0 || (size_t)index >= server->ports.size()) return 0;
    return server->ports[(size_t)index];
}

// The walk is over s->conns itself, so fn must not add or erase entries.
void web_server_for_each_stream(WebServer* server, int (*fn)(WebConn* c, void* arg), void* arg)
{
    if (!server || !fn) return;
    for (auto& c : server->conns) {
        if (c->state != ConnState::STREAM) continue;
        if (fn(c.get(), arg)) return;
    }
}

size_t web_server_conn_count(const WebServer* server)
{
    if (!server) return 0;
    size_t n = 0;
    for (const auto& c : server->conns) n += c->state != ConnState::CLOSED;
    return n;
}
