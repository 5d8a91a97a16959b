/* Inside the web server: the loop, the connection records and their state machine. Boost.Beast parses the
 * requests, Boost.Asio carries the sockets; everything runs on the loop's thread. */
#pragma once

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using WebClock = std::chrono::steady_clock;

enum class ConnState {
    READ_HEAD,   /* waiting for a request header */
    READ_BODY,   /* reading a request body whole */
    READ_UPLOAD, /* streaming an upload body */
    HANDLE,      /* the request handler has the request */
    REPLY,       /* writing a reply */
    PIPE,        /* waiting for a worker's answer */
    STATIC,      /* writing a file */
    STREAM,      /* a stream: parts until the client closes */
    LINGER,      /* final reply written: dropping the client's rest before closing */
    CLOSED,
};

struct WebPipe;

struct WebConn : std::enable_shared_from_this<WebConn> {
    WebConn(WebServer* s, tcp::socket sock, unsigned long n, uint16_t port);

    WebServer* server;
    tcp::socket socket;
    unsigned long id;
    uint16_t localPort;
    ConnState state = ConnState::READ_HEAD;
    WebClock::time_point deadline = WebClock::time_point::max();

    beast::flat_buffer buffer;
    std::unique_ptr<http::request_parser<http::empty_body>> head;
    std::unique_ptr<http::request_parser<http::string_body>> whole;
    std::unique_ptr<http::request_parser<http::buffer_body>> upload;
    std::vector<WebHeader> headers; /* the view's fields, pointing into the parser's message */
    WebRequest view{};
    bool keepAlive = false;
    bool replyDone = false;
    int uploadAnswer = 0; /* 0: the handler takes the body; else the page to answer at its end */
    std::vector<char> uploadChunk;

    std::deque<std::shared_ptr<const std::string>> out; /* bytes queued to be written, in order */
    bool writing = false;
    std::shared_ptr<const std::string> nextPart; /* stream: the newest part waiting behind the one written */
    uint64_t dropped = 0;
    char discard[512];

    int fileFd = -1;
    uint64_t fileLeft = 0;
    bool fileBody = true; /* false for HEAD: the header only */

    std::shared_ptr<WebPipe> pipe;
};

struct WebListener {
    std::unique_ptr<tcp::acceptor> acceptor;
    bool waiting = false; /* an accept is under way */
};

struct WebServer {
    explicit WebServer(const WebServerConfig& c);

    WebServerConfig config;
    std::string staticRoot; /* the folder's real path */
    asio::io_context io;
    asio::steady_timer timer;
    WebClock::time_point nextTick;
    std::vector<std::unique_ptr<WebListener>> listeners;
    std::vector<uint16_t> ports;
    std::list<std::shared_ptr<WebConn>> conns; /* in accept order; closed ones are removed at the next tick */
    unsigned long lastId = 0;
    const std::atomic<uint8_t>* running = nullptr;
    bool stopping = false;
};

/* web_server_conn.cpp */
void conn_start(const std::shared_ptr<WebConn>& c);
void conn_close(WebConn* c);
/* Starts the writes of what is queued, when none runs. */
void conn_flush(const std::shared_ptr<WebConn>& c);
/* Reads and drops what the client sends while the connection stays in that state; closes at its end. */
void conn_drain(const std::shared_ptr<WebConn>& c, ConnState state);
/* Writes the fixed page, then closes (the request cannot be read on). */
void conn_fail(const std::shared_ptr<WebConn>& c, int status);
WebClock::time_point conn_after(uint32_t ms);

/* web_server_stream.cpp */
void pipe_close(WebPipe* p);
/* The next chunk of a file being served; false at its end (or on a read error, which closes). */
bool static_next_chunk(const std::shared_ptr<WebConn>& c);
