/* The HTTP server of configuration mode: one event loop on the calling thread (the "WebServer" thread) that
 * owns every connection, listens on the configured ports, hands each complete request to its owner's
 * request handler, streams upload bodies piece by piece, serves static files, joins the answers of worker
 * threads back through socket pairs read on the loop, and runs a repeating timer (100 ms). Replies are
 * written as the raw bytes the caller gives; nothing is added to them.
 *
 * Everything here runs on the loop's thread: a WebConn is valid only during the callback that hands it over
 * (the request handler, the upload handler, a walk of the streams), and must not be kept. Worker threads
 * never touch a connection; they write their answer into the socket that web_conn_mkpipe handed out, with
 * web_pipe_send, and close it.
 *
 * Bounds: at most maxConns connections (further ones are closed at once), a request header of at most
 * maxHeaderBytes with at most maxHeaders fields, a request body of at most maxBody (uploads: maxUploadBody,
 * never held in memory). A connection that does not complete its request header within headerTimeoutMs
 * (idle keep-alive connections included), its body within bodyTimeoutMs, or makes no progress reading an
 * upload or writing a reply within ioTimeoutMs is closed. A stream connection holds at most two parts: the
 * one being written and the newest waiting one; a part that finds a newer one waiting replaces it.
 *
 * Writes never raise SIGPIPE (the sockets send with MSG_NOSIGNAL): a client that goes away is a closed
 * connection. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "web_api.h"

struct WebServer;
struct WebConn;

typedef enum {
    WEB_UPLOAD_BEGIN = 0, /* the header has arrived; no data yet */
    WEB_UPLOAD_DATA = 1,  /* one piece of the body */
    WEB_UPLOAD_END = 2,   /* the whole body has arrived; the handler replies now */
    WEB_UPLOAD_ABORT = 3, /* the connection closed before the end; no reply is possible */
} WEB_UPLOAD_E;

typedef struct {
    size_t maxConns;
    size_t maxHeaderBytes; /* request line and header fields together */
    size_t maxHeaders;
    size_t maxBody;         /* request bodies handed to the request handler whole */
    uint64_t maxUploadBody; /* streamed upload bodies */
    uint32_t headerTimeoutMs;
    uint32_t bodyTimeoutMs;
    uint32_t ioTimeoutMs;
    uint32_t lingerMs; /* after a final reply: how long the rest of the client's bytes is read and dropped */
    uint32_t tickMs;   /* period of the timer */
} WebServerLimits;

typedef struct {
    const char* address; /* IPv4 address to listen on, e.g. "0.0.0.0" */
    uint16_t ports[2];   /* 0: any free port (see web_server_port) */
    int portCount;
    const char* staticRoot; /* folder of the static files */
    WebServerLimits limits;
    void* userData; /* handed to every callback */
    /* One complete request. The handler replies (web_conn_reply, web_conn_send + web_conn_done), defers the
     * reply to a worker (web_conn_mkpipe), serves a static file or starts a stream; a request left without
     * any of these is answered by closing the connection. */
    void (*onRequest)(WebConn* c, const WebRequest* req, void* userData);
    /* Non-zero when the request's body is to be streamed to onUpload (called with the header only). */
    int (*isUpload)(const WebRequest* head, void* userData);
    /* One event of an upload. At WEB_UPLOAD_BEGIN the handler answers 0 to take the body, or the status of
     * the fixed page (401, 500, ...) with which the server answers once the body has been read and dropped.
     * At WEB_UPLOAD_END it replies as to a request. The return value of the other events is not used. */
    int (*onUpload)(WebConn* c, const WebRequest* head, WEB_UPLOAD_E event, const char* data, size_t len,
                    void* userData);
    /* Every tickMs, on the loop. */
    void (*onTimer)(WebServer* server, void* userData);
    /* Once, after the listeners are open and before the first connection is taken. */
    void (*onReady)(WebServer* server, void* userData);
} WebServerConfig;

/* The limits of the camera's server. */
void web_server_default_limits(WebServerLimits* limits);

/* Runs the server on the calling thread until *running is 0 (looked at every tick), then closes every
 * connection and returns 0. -1 when a listener cannot be opened (nothing runs then). */
int web_server_run(const WebServerConfig* config, const std::atomic<uint8_t>* running);
/* The port of listener index (useful when 0 was asked for); 0 for an index that does not exist. */
uint16_t web_server_port(const WebServer* server, int index);
/* Calls fn for every stream connection in the order they were accepted, until fn answers non-zero. */
void web_server_for_each_stream(WebServer* server, int (*fn)(WebConn* c, void* arg), void* arg);
/* The number of open connections. */
size_t web_server_conn_count(const WebServer* server);

/* ---- One connection (loop thread only) ------------------------------------------------------------------ */

/* A number that no other connection of the run has had (never 0). */
unsigned long web_conn_id(const WebConn* c);
/* The local port the request arrived on. */
uint16_t web_conn_local_port(const WebConn* c);
/* Queues bytes of the reply to the current request (copied). 0, or -1 when the request takes no reply. */
int web_conn_send(WebConn* c, const void* data, size_t len);
/* The reply to the current request is complete: once written, the next request is read (or the connection
 * closed when the client asked for that). */
int web_conn_done(WebConn* c);
/* web_conn_send and web_conn_done. */
int web_conn_reply(WebConn* c, const void* data, size_t len);
/* The fixed page of the status as the whole reply (web_http_page). */
int web_conn_reply_page(WebConn* c, int status);
/* The text reply of a reply record with the status (web_http_resp). */
int web_conn_reply_resp(WebConn* c, int status, const WebRespData* resp);
/* The reply comes from a worker: a connected socket pair is made and its worker end returned (the caller
 * owns it and closes it after writing one answer). Once the worker has closed it, the answer becomes the
 * reply: exactly "Error" gives the 500 page, any other text (up to its first NUL) the text reply with
 * status 200, nothing at all closes the connection. -1 when no pair can be made or no request waits. */
int web_conn_mkpipe(WebConn* c);
/* Serves the request as a file below the static folder: the path is decoded and must stay inside the
 * folder ("..": the 400 page), a folder gives its index.html, a missing file the 404 page. */
int web_conn_serve_static(WebConn* c, const WebRequest* req);
/* Turns the connection into a stream: the header is sent once, then whatever web_conn_stream_part queues,
 * until the client closes. */
int web_conn_start_stream(WebConn* c, const void* header, size_t len);
/* Queues one part on a stream (shared, not copied). A part still waiting behind the one being written is
 * replaced (dropped). 0, or -1 when the connection is no stream. */
int web_conn_stream_part(WebConn* c, const std::shared_ptr<const std::string>& part);
/* Bytes of the parts a stream connection holds (being written and waiting). */
size_t web_conn_stream_backlog(const WebConn* c);
/* Parts a stream dropped for a newer one so far. */
uint64_t web_conn_stream_dropped(const WebConn* c);

/* ---- Worker side (any thread) ---------------------------------------------------------------------------- */

/* Writes a whole answer into a worker socket without blocking and without SIGPIPE. 0, or -1 when it did not
 * go out whole (the connection has gone, or the answer does not fit). */
int web_pipe_send(int fd, const void* data, size_t len);
