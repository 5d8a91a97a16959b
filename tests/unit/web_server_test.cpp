/* The web server over loopback sockets, byte for byte: static files and their refusals, keep-alive and
 * pipelined requests, the bounds on headers and bodies, the deadlines that close slow and idle clients
 * while others are served, worker answers through socket pairs, streams with a client that never reads,
 * uploads in pieces, and the connection limit. The limits are shortened so that the deadlines show within
 * a fraction of a second. SIGPIPE keeps its default action here: a write that raised it would end the test
 * program. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web_server.h"
#include "web_url.h"

namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// WebStr carries a length and need not end in a NUL, so the bytes are copied by count. A null
// pointer has to come with length 0, since the empty text put in its place has no bytes to read.
std::string str(WebStr s) { return std::string(s.ptr ? s.ptr : "", s.len); }

/* What a test's server does; every member runs on the server's thread. */
struct Handlers {
    // The default serves files, so the static tests need no handler of their own.
    std::function<void(WebConn*, const WebRequest*)> request = [](WebConn* c, const WebRequest* req) {
        web_conn_serve_static(c, req);
    };
    // Gets the upload event with its piece of data. Returning 0 from the begin event takes the
    // upload; another value is the status that refuses it. Left empty, on_upload refuses with 500.
    std::function<int(WebConn*, const WebRequest*, WEB_UPLOAD_E, const char*, size_t)> upload;
    std::function<void(WebServer*)> timer;
    // Carries the port from the server's thread to the constructor of Server. A promise gives its
    // future out once and can be set once, so a Handlers object serves a single Server.
    std::promise<uint16_t> ready;
};

void on_request(WebConn* c, const WebRequest* req, void* ud) { ((Handlers*)ud)->request(c, req); }
// rfind with position 0 can match only at the start, so this is a prefix test: "/up/file" is an
// upload and "/a/up" is not.
int is_upload(const WebRequest* head, void*) { return str(head->path).rfind("/up", 0) == 0; }
int on_upload(WebConn* c, const WebRequest* head, WEB_UPLOAD_E e, const char* data, size_t len, void* ud)
{
    Handlers* h = (Handlers*)ud;
    return h->upload ? h->upload(c, head, e, data, len) : 500;
}
void on_timer(WebServer* s, void* ud)
{
    Handlers* h = (Handlers*)ud;
    // Most tests set no timer, and calling an empty std::function would throw on the server's
    // thread.
    if (h->timer) h->timer(s);
}
void on_ready(WebServer* s, void* ud) { ((Handlers*)ud)->ready.set_value(web_server_port(s, 0)); }

/* A server on a free loopback port, run on its own thread for the length of a test. */
class Server {
public:
    // Keeps the pointer h as user data for its callbacks, so the Handlers must outlive the Server.
    // The tests declare them in that order, along with whatever the handlers capture by reference.
    explicit Server(Handlers* h, const std::string& root = "", std::function<void(WebServerLimits*)> tune = nullptr)
        : root_(root)
    {
        // Leaves each setting not named below at zero, the port number among them. Port 0 makes
        // the system pick a free one, which is why the real number has to come back through
        // onReady.
        memset(&config_, 0, sizeof(config_));
        config_.address = "127.0.0.1";
        config_.portCount = 1;
        // Points into the member root_ and not into the argument, which may be a temporary that is
        // gone once the constructor returns.
        config_.staticRoot = root_.empty() ? nullptr : root_.c_str();
        web_server_default_limits(&config_.limits);
        config_.limits.headerTimeoutMs = 400;
        config_.limits.bodyTimeoutMs = 400;
        config_.limits.ioTimeoutMs = 1000;
        config_.limits.lingerMs = 200;
        config_.limits.tickMs = 20;
        // Runs after the short defaults above, so a test changes just the limits it cares about
        // and keeps the others.
        if (tune) tune(&config_.limits);
        config_.userData = h;
        config_.onRequest = on_request;
        config_.isUpload = is_upload;
        config_.onUpload = on_upload;
        config_.onTimer = on_timer;
        config_.onReady = on_ready;
        std::future<uint16_t> port = h->ready.get_future();
        // The thread works on members of this object through this, so a Server must stay where it
        // was built. It is started in the body, when the members declared after thread_ have their
        // first values already.
        thread_ = std::thread([this] { result_ = web_server_run(&config_, &running_); });
        // Blocks until the server reports its port, so a client may connect as soon as the
        // constructor is done.
        port_ = port.get();
    }
    ~Server()
    {
        // The flag asks the run to end and the join waits for it. The order matters: the thread
        // still reads config_ and root_, and destroying a thread that was not joined ends the
        // program.
        running_ = 0;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    int result() const { return result_; }

private:
    std::string root_;
    WebServerConfig config_;
    std::atomic<uint8_t> running_{1};
    std::thread thread_;
    int result_ = 0;
    uint16_t port_ = 0;
};

/* A raw client socket with deadlines. */
class Client {
public:
    explicit Client(uint16_t port, int rcvbuf = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Has to come before connect, because the window scaling is settled during the handshake.
        // A small buffer soon makes the server's writes block when this client does not read.
        if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, (sockaddr*)&a, sizeof(a)) == 0;
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    void send_all(const std::string& data)
    {
        size_t off = 0;
        while (off < data.size()) {
            // The server may close while a request is still being sent, as with the refused long
            // ones. MSG_NOSIGNAL turns this into an error return, where SIGPIPE would end the test
            // program.
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            // Gives up silently. The caller notices a request that was cut short by the reply it
            // gets or misses.
            if (n <= 0) return;
            off += (size_t)n;
        }
    }
    /* Reads until the text holds `want` bytes, the peer closes, or the time is over. */
    std::string read_some(size_t want, int timeoutMs = 2000)
    {
        auto deadline = Clock::now() + Ms(timeoutMs);
        // Bytes left over from an earlier read count first, so the socket is not touched when buf_
        // already holds enough.
        while (buf_.size() < want && !closed_) {
            int left = (int)std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char tmp[65536];
            ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
            // An orderly end and an error such as a reset both count as closed. Bytes received
            // before that stay in buf_ and can still be read.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buf_.append(tmp, (size_t)n);
        }
        std::string out = buf_.substr(0, std::min(want, buf_.size()));
        buf_.erase(0, out.size());
        return out;
    }
    /* One whole reply (header and Content-Length body), or what came before the close or the time-out. */
    std::string reply(int timeoutMs = 2000)
    {
        auto deadline = Clock::now() + Ms(timeoutMs);
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos && !closed_ && Clock::now() < deadline) fill(deadline);
        // The header never became complete. Handing out what there is lets the caller show it, and
        // an empty text means that nothing came at all.
        if (end == std::string::npos) return take(buf_.size());
        size_t len = 0;
        size_t at = buf_.find("Content-Length: ");
        // The position must lie before the blank line; otherwise a reply without the field would
        // pick up the length of the pipelined reply behind it. With no length the reply ends at
        // its blank line.
        if (at != std::string::npos && at < end) len = strtoul(buf_.c_str() + at + 16, nullptr, 10);
        while (buf_.size() < end + 4 + len && !closed_ && Clock::now() < deadline) fill(deadline);
        // 4 is the size of the blank line. Bytes beyond this reply stay in buf_, so the next call
        // returns the next pipelined reply. A HEAD reply cannot be read this way, because its
        // length announces a body that never follows.
        return take(std::min(buf_.size(), end + 4 + len));
    }
    /* True when the peer closed within the time (what it sent meanwhile is dropped). */
    bool closed_within(int timeoutMs)
    {
        // No amount of data can satisfy this size, so the read ends only at the close or at the
        // deadline.
        read_some(SIZE_MAX, timeoutMs);
        return closed_;
    }
    int fd() const { return fd_; }

private:
    // Waits once and receives once. The callers loop around it and test the clock, the close and
    // the buffer themselves, so returning with nothing new is fine.
    void fill(Clock::time_point deadline)
    {
        int left = (int)std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return;
        char tmp[65536];
        ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
        if (n <= 0)
            closed_ = true;
        else
            buf_.append(tmp, (size_t)n);
    }
    std::string take(size_t n)
    {
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    std::string buf_;
};

/* A reply short enough for a failure message. */
std::string shown(const std::string& s) { return s.size() <= 300 ? s : s.substr(0, 300) + "...(" + std::to_string(s.size()) + " bytes)"; }

// The extra arguments are pasted in as they stand, so a caller passes them with their own <<, as
// in << k.name. shown() keeps a mismatch of 300000 bytes out of the message.
#define EXPECT_BYTES(got, want, ...) EXPECT_TRUE((got) == (want)) << "got " << shown(got) << "\nwant " << shown(want) << " " __VA_ARGS__

// Built by the same function that the server library offers for its pages, so the tests fix which
// page comes and leave its wording free.
std::string page(int status)
{
    std::string p;
    web_http_page(status, &p);
    return p;
}

std::string text_reply(const std::string& text)
{
    std::string r;
    web_http_text(200, text.data(), text.size(), &r);
    return r;
}

// Sends one field, Host, so the echo shows #1. extra takes complete lines, each with its own line
// end, because the blank line that ends the header follows directly.
std::string get(const std::string& path, const std::string& extra = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: camera\r\n" + extra + "\r\n";
}

/* A static folder under the build's scratch space, with a file outside it that a link points to. */
class StaticRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the six X in place.
        char tmpl[] = "/tmp/web_server_test.XXXXXX";
        base_ = mkdtemp(tmpl);
        root_ = base_ + "/www";
        mkdir(root_.c_str(), 0755);
        mkdir((root_ + "/img").c_str(), 0755);
        write(root_ + "/index.html", "<p>home</p>");
        write(root_ + "/style.css", "p{}");
        // The length is given because these are raw bytes and not text. The upper-case ending
        // checks that the content type is found without regard to case.
        write(root_ + "/img/dot.PNG", std::string("\x89PNG", 4));
        write(root_ + "/data.bin", "raw");
        write(root_ + "/space name.txt", "spaced");
        write(base_ + "/secret.txt", "secret");
        // The link sits inside the folder but its target does not, so a check of the path text
        // alone would let it through. The test expects 404 for it.
        symlink((base_ + "/secret.txt").c_str(), (root_ + "/link.txt").c_str());
        std::string big(300000, 'x');
        // Puts a letter at each 997th byte: 'a' at 0, 'j' at 997, 's' at 1994. In a text of
        // nothing but x, a lost or repeated block that kept the length would go unseen.
        for (size_t i = 0; i < big.size(); i += 997) big[i] = (char)('a' + i % 26);
        big_ = big;
        write(root_ + "/big.js", big);
    }
    void TearDown() override { std::system(("rm -rf " + base_).c_str()); }
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before a server reads it.
    static void write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
    std::string base_, root_, big_;
};

struct StaticCase {
    const char* path;
    const char* expect; /* whole reply, or "page:N" for the fixed page */
};

TEST_F(StaticRoot, ServesFilesWithTheirTypesAndRefusesPathsOutsideTheFolder)
{
    Handlers h;
    Server s(&h, root_);
    // Escapes are decoded before the path is judged: "/img%2f..%2f..%2fsecret.txt" becomes
    // "/img/../../secret.txt" and is refused like the plain form. Empty and "." parts are skipped,
    // ".." and bad escapes give 400, and a folder without an index file or a link leading outside
    // gives 404.
    const StaticCase cases[] = {
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\n\r\n<p>home</p>"},
        {"/index.html?x=1", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\n\r\n<p>home</p>"},
        {"/style.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 3\r\n\r\np{}"},
        {"/img/dot.PNG", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\n\x89PNG"},
        {"/img/", "page:404"},
        {"/data.bin", "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 3\r\n\r\nraw"},
        {"/space%20name.txt", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n\r\nspaced"},
        {"//img//./dot.PNG", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\n\x89PNG"},
        {"/missing.html", "page:404"},
        {"/../secret.txt", "page:400"},
        {"/img/../../secret.txt", "page:400"},
        {"/%2e%2e/secret.txt", "page:400"},
        {"/img%2f..%2f..%2fsecret.txt", "page:400"},
        {"/bad%zz", "page:400"},
        {"/nul%00.txt", "page:400"},
        {"/link.txt", "page:404"},
    };
    // One connection carries all the cases, so a refused path must leave it usable for the next
    // request, a 400 included.
    Client c(s.port());
    ASSERT_TRUE(c.ok());
    for (const StaticCase& k : cases) {
        c.send_all(get(k.path));
        // "page:404" is cut after its five leading characters and gives 404. Any other text is the
        // reply itself.
        std::string want = strncmp(k.expect, "page:", 5) == 0 ? page(atoi(k.expect + 5)) : std::string(k.expect);
        std::string got = c.reply();
        EXPECT_BYTES(got, want, << k.path);
        // A 400 that was not expected comes from a request the server could not parse, after which
        // it closes. The remaining cases would then fail for that reason alone.
        if (got != want && got.rfind("HTTP/1.1 400", 0) == 0) break; /* the connection was closed */
    }
}

TEST_F(StaticRoot, HeadGivesTheHeaderOnlyAndALargeFileComesWhole)
{
    Handlers h;
    Server s(&h, root_);
    Client c(s.port());
    // Both requests go out in one piece. If the HEAD reply carried any body, those bytes would
    // stand in front of the second reply and spoil it.
    c.send_all("HEAD /big.js HTTP/1.1\r\nHost: x\r\n\r\n" + get("/big.js"));
    // Reads exactly the length of the expected header. reply() would trust the Content-Length and
    // wait for 300000 bytes that do not belong to this answer.
    std::string head = c.read_some(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
                                               "Content-Length: 300000\r\n\r\n").size());
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 300000\r\n\r\n");
    std::string whole = c.reply(5000);
    // Must stop the test, because the subtraction below would wrap for a shorter text and substr
    // would throw.
    ASSERT_GT(whole.size(), big_.size());
    EXPECT_EQ(whole.substr(whole.size() - big_.size()), big_);
}

TEST_F(StaticRoot, AClientThatLeavesDuringAReplyIsJustAClosedConnection)
{
    Handlers h;
    Server s(&h, root_, [](WebServerLimits* l) { l->ioTimeoutMs = 5000; });
    for (int i = 0; i < 5; i++) {
        // Three replies make about 900000 bytes against a receive buffer of 4096, so the server
        // still has most of them to send when the client goes.
        Client gone(s.port(), 4096);
        gone.send_all(get("/big.js") + get("/big.js") + get("/big.js"));
        // Makes sure that the reply has begun. The client is destroyed at the end of the pass,
        // with data unread, and the server's next writes meet a connection that is gone.
        gone.read_some(100);
    }
    Client next(s.port());
    next.send_all(get("/style.css"));
    EXPECT_EQ(next.reply(), "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 3\r\n\r\np{}");
}

/* ---- Requests, bounds and deadlines ---------------------------------------------------------------------- */

/* Echoes the request as method, path, query, the header count and the body. */
Handlers echo_handlers()
{
    Handlers h;
    h.request = [](WebConn* c, const WebRequest* r) {
        // In the form "POST /a ?x=1 #2 [hello]". The question mark is part of the format, so it
        // appears for an empty query as well.
        std::string text = str(r->method) + " " + str(r->path) + " ?" + str(r->query) + " #" +
                           std::to_string(r->headerCount) + " [" + str(r->body) + "]";
        std::string reply = text_reply(text);
        web_conn_reply(c, reply.data(), reply.size());
    };
    return h;
}

TEST(WebServer, AnswersPipelinedRequestsInOrderOnOneConnection)
{
    Handlers h = echo_handlers();
    Server s(&h);
    Client c(s.port());
    // One send holds three requests whose ends are found in three ways: by a length, by the
    // closing chunk and by the blank line. A mistake of one byte in the first would garble the
    // ones after it.
    c.send_all("POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
               "GET /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
               "GET /c HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.reply(), text_reply("POST /a ?x=1 #2 [hello]"));
    EXPECT_EQ(c.reply(), text_reply("GET /b ? #2 [abc]"));
    EXPECT_EQ(c.reply(), text_reply("GET /c ? #0 []"));
    EXPECT_TRUE(c.closed_within(1000)) << "an HTTP/1.0 request without keep-alive ends the connection";
}

struct BoundCase {
    const char* name;
    std::string request;
};

TEST(WebServer, RefusesOverLongHeadersTooManyFieldsAndOverLongBodies)
{
    Handlers h = echo_handlers();
    Server s(&h);
    std::string many;
    // One field more than the 64 accepted below, so the two tests together fix the limit from both
    // sides.
    for (int i = 0; i < 65; i++) many += "X-" + std::to_string(i) + ": v\r\n";
    const BoundCase cases[] = {
        {"header over 8 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
        {"65 fields", "GET / HTTP/1.1\r\n" + many + "\r\n"},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(WEB_API_MAX_BODY + 1) +
                                    "\r\n\r\n" + std::string(WEB_API_MAX_BODY + 1, 'b')},
        {"no HTTP", "HELLO\r\n\r\n"},
    };
    for (const BoundCase& k : cases) {
        // Each case needs a new connection, because the server closes it after such a refusal.
        Client c(s.port());
        c.send_all(k.request);
        // Some cases are still sending when they are refused. Closing a socket with unread input
        // makes TCP send a reset, which can destroy the page on its way, so this also checks that
        // the refusal reaches the client.
        EXPECT_BYTES(c.reply(), page(400), << k.name);
        EXPECT_TRUE(c.closed_within(1000)) << k.name;
    }
    std::string enough;
    for (int i = 0; i < 64; i++) enough += "X-" + std::to_string(i) + ": v\r\n";
    Client fine(s.port());
    // A POST with neither a length nor chunks has an empty body and is answered at once.
    fine.send_all("POST / HTTP/1.1\r\n" + enough + "\r\n");
    EXPECT_BYTES(fine.reply(), text_reply("POST / ? #64 []"));
}

TEST(WebServer, ClosesSlowAndIdleClientsWhileServingOthers)
{
    Handlers h = echo_handlers();
    Server s(&h);
    Client loris(s.port());
    Client idle(s.port());
    idle.send_all(get("/first"));
    EXPECT_EQ(idle.reply(), text_reply("GET /first ? #1 []"));
    auto start = Clock::now();
    // From its first line this client never sends the blank line that would end its header, so
    // nothing but a deadline can get rid of it.
    loris.send_all("GET / HTTP/1.1\r\n");
    for (int i = 0; i < 4; i++) {
        loris.send_all("X-Drip: " + std::to_string(i) + "\r\n");
        Client other(s.port());
        other.send_all(get("/other"));
        // The short limit is the point: a server that waited on the slow client would not answer
        // within 500 ms.
        EXPECT_EQ(other.reply(500), text_reply("GET /other ? #1 []")) << "served while the slow client drips";
        std::this_thread::sleep_for(Ms(60));
    }
    EXPECT_TRUE(loris.closed_within(1500));
    // This client fell silent before the slow one sent its first line, so it should be gone by now
    // and gets just 100 ms more.
    EXPECT_TRUE(idle.closed_within(100));
    EXPECT_LT(Clock::now() - start, Ms(1500));
}

TEST(WebServer, RefusesConnectionsBeyondTheLimit)
{
    Handlers h = echo_handlers();
    Server s(&h, "", [](WebServerLimits* l) {
        l->maxConns = 2;
        // Raised from 400 ms so that neither of the first two connections is closed for being
        // idle, which would free a place for the third.
        l->headerTimeoutMs = 5000;
    });
    Client a(s.port()), b(s.port());
    a.send_all(get("/a"));
    // Waiting for the answer proves that the server has accepted this connection. A successful
    // connect alone shows only that the system has queued it.
    EXPECT_EQ(a.reply(), text_reply("GET /a ? #1 []"));
    b.send_all(get("/b"));
    EXPECT_EQ(b.reply(), text_reply("GET /b ? #1 []"));
    Client third(s.port());
    third.send_all(get("/c"));
    // The system may complete the connect on its own, so the refusal shows as a close and not as a
    // failed connect.
    EXPECT_TRUE(third.closed_within(1000));
    a.send_all(get("/a2"));
    EXPECT_EQ(a.reply(), text_reply("GET /a2 ? #1 []")) << "the others go on";
}

TEST(WebServer, ARequestLeftWithoutAReplyClosesItsConnection)
{
    Handlers h;
    // Neither answers nor starts a pipe or a stream. The client should see a close instead of
    // waiting for a reply that cannot come.
    h.request = [](WebConn*, const WebRequest*) {};
    Server s(&h);
    Client c(s.port());
    c.send_all(get("/"));
    EXPECT_TRUE(c.closed_within(1000));
}

/* ---- Worker answers --------------------------------------------------------------------------------------- */

struct PipeCase {
    const char* name;
    std::string answer; /* written by the worker, then it closes */
    std::string reply;  /* "" : the connection closes without one */
};

TEST(WebServer, JoinsWorkerAnswersBackIntoTheirConnection)
{
    // Guards socks, which the server's thread fills and the test's thread empties.
    std::mutex lock;
    std::vector<int> socks;
    Handlers h;
    h.request = [&](WebConn* c, const WebRequest*) {
        // Returns the worker's end of the pair. From then on the worker owns it: it writes the
        // answer and closes it.
        int fd = web_conn_mkpipe(c);
        std::lock_guard<std::mutex> g(lock);
        socks.push_back(fd);
    };
    Server s(&h);
    // Seven characters and the NUL, with the length given because the constructor would otherwise
    // stop at the NUL. The expected reply has seven bytes, so the NUL must not reach the client.
    std::string nul("{\"a\":1}\0", 8);
    // The text "Error" and an answer of 9000 bytes both turn into the 500 page, while a worker
    // that closes without writing gives a close and no page.
    const PipeCase cases[] = {
        {"text with its NUL", nul, text_reply("{\"a\":1}")},
        {"text without NUL", "{\"updateState\":101}", text_reply("{\"updateState\":101}")},
        {"Error", "Error", page(500)},
        {"too long", std::string(9000, 'z'), page(500)},
        {"nothing", "", ""},
    };
    for (const PipeCase& k : cases) {
        Client c(s.port());
        c.send_all(get("/job"));
        int fd = -1;
        // Waits up to one second, 200 times 5 ms, for the handler to hand over the socket.
        for (int i = 0; i < 200 && fd < 0; i++) {
            {
                // The inner block releases the lock before the sleep. Held during it, the lock
                // would stall the server's thread in its handler.
                std::lock_guard<std::mutex> g(lock);
                if (!socks.empty()) {
                    fd = socks.back();
                    socks.clear();
                }
            }
            if (fd < 0) std::this_thread::sleep_for(Ms(5));
        }
        ASSERT_GE(fd, 0) << k.name;
        std::thread worker([&] {
            // Leaves the connection waiting for a while with no answer, which must not be taken
            // for a request left without a reply.
            std::this_thread::sleep_for(Ms(50));
            // An answer of 9000 bytes goes out in nine writes, so the server has to collect pieces
            // until the close that marks the end.
            for (size_t off = 0; off < k.answer.size(); off += 1000)
                web_pipe_send(fd, k.answer.data() + off, std::min<size_t>(1000, k.answer.size() - off));
            close(fd);
        });
        std::string got = c.reply();
        // The thread refers to k and fd of this pass, so it must be done before they go out of
        // scope.
        worker.join();
        EXPECT_BYTES(got, k.reply, << k.name);
        if (k.reply.empty()) {
            EXPECT_TRUE(c.closed_within(500)) << k.name;
        }
    }
}

TEST(WebServer, AWorkerWhoseClientLeftWritesIntoNothing)
{
    std::promise<int> sock;
    Handlers h;
    h.request = [&](WebConn* c, const WebRequest*) { sock.set_value(web_conn_mkpipe(c)); };
    Server s(&h);
    std::future<int> f = sock.get_future();
    {
        Client c(s.port());
        c.send_all(get("/job"));
        // Confirms that the pair exists before the block ends and the client closes. Otherwise the
        // request might never be handled and f.get() would wait for good.
        ASSERT_EQ(f.wait_for(Ms(2000)), std::future_status::ready);
    }
    int fd = f.get();
    // Gives the server time to notice the close and to drop its own end of the pair.
    std::this_thread::sleep_for(Ms(100));
    EXPECT_EQ(web_pipe_send(fd, "late", 5), -1) << "no SIGPIPE, just a failed write";
    // The failed write does not close the worker's end, which still belongs to the worker.
    close(fd);
}

/* ---- Streams ---------------------------------------------------------------------------------------------- */

TEST(WebServer, StreamsPartsToEveryViewerAndDropsForOneThatDoesNotRead)
{
    const size_t kPart = 262144;
    // Written on the server's thread and read by the test while the server runs, hence atomic.
    std::atomic<size_t> maxBacklog{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<int> passes{0};
    Handlers h;
    h.request = [](WebConn* c, const WebRequest*) { web_conn_start_stream(c, "HEAD\r\n", 6); };
    h.timer = [&](WebServer* s) {
        // One block is shared by all the viewers of a pass, and the shared pointer keeps it alive
        // as long as a connection still has it queued.
        auto part = std::make_shared<const std::string>(kPart, (char)('A' + passes++ % 26));
        // The callback captures nothing and gets a single void pointer, so what it needs travels
        // in this struct. The struct lives on the stack, which suffices because the walk ends
        // before the timer returns.
        struct Walk {
            std::shared_ptr<const std::string> part;
            std::atomic<size_t>* maxBacklog;
            std::atomic<uint64_t>* dropped;
        } walk{part, &maxBacklog, &dropped};
        web_server_for_each_stream(
            s,
            [](WebConn* c, void* arg) {
                Walk* w = (Walk*)arg;
                web_conn_stream_part(c, w->part);
                size_t b = web_conn_stream_backlog(c);
                // A load followed by a store is enough here, since the timer on the server's
                // thread is the only writer.
                if (b > *w->maxBacklog) *w->maxBacklog = b;
                if (web_conn_stream_dropped(c) > *w->dropped) *w->dropped = web_conn_stream_dropped(c);
                return 0;
            },
            &walk);
    };
    // Long enough that the viewer that does not read stays connected and loses parts, instead of
    // being closed for its blocked writes.
    Server s(&h, "", [](WebServerLimits* l) { l->ioTimeoutMs = 10000; });
    Client slow(s.port(), 4096);
    slow.send_all(get("/mjpeg"));
    Client a(s.port()), b(s.port());
    a.send_all(get("/mjpeg"));
    b.send_all(get("/mjpeg"));
    // Takes the stream's header off first, so that the counts below cover parts alone.
    EXPECT_EQ(a.read_some(6), "HEAD\r\n");
    EXPECT_EQ(b.read_some(6), "HEAD\r\n");
    int start = passes;
    // 30 parts are 7864320 bytes. Only the amount is compared, because b is not read while a is
    // and may miss parts meanwhile.
    std::string ra = a.read_some(kPart * 30, 5000);
    std::string rb = b.read_some(kPart * 30, 5000);
    EXPECT_EQ(ra.size(), kPart * 30) << "the fast viewers get their parts while the slow one blocks";
    EXPECT_EQ(rb.size(), kPart * 30);
    EXPECT_GE(passes - start, 30);
    EXPECT_GT(dropped.load(), 0u) << "the viewer that does not read loses parts";
    // At most 2 * 262144 + 6 = 524294 bytes. The 6 are the stream's header, which may still be
    // waiting in front of the parts.
    EXPECT_LE(maxBacklog.load(), 2 * kPart + 6) << "and holds no more than two";
}

/* ---- Uploads ---------------------------------------------------------------------------------------------- */

TEST(WebServer, StreamsUploadBodiesInPiecesAndAnswersRefusedOnesAfterTheBody)
{
    // Guards events and total, which the handler changes on the server's thread.
    std::mutex lock;
    std::vector<std::string> events;
    size_t total = 0;
    Handlers h;
    h.upload = [&](WebConn* c, const WebRequest* head, WEB_UPLOAD_E e, const char*, size_t len) {
        std::lock_guard<std::mutex> g(lock);
        if (e == WEB_UPLOAD_BEGIN) {
            events.push_back("begin " + str(head->path));
            total = 0;
            // The refused upload adds only its begin to the list of events: neither an end nor an
            // abort is reported for it, as the expected list shows.
            return str(head->path) == "/up/refused" ? 401 : 0;
        }
        if (e == WEB_UPLOAD_DATA) {
            total += len;
            // Adds an event only when a piece is larger than 16384 bytes, so one such piece makes
            // the comparison at the end fail.
            if (len > 16384) events.push_back("piece too large");
        }
        if (e == WEB_UPLOAD_END) {
            // The end event has to give the answer itself, as a request handler does. The number
            // of bytes received is sent back.
            events.push_back("end " + std::to_string(total));
            std::string r = text_reply(std::to_string(total));
            web_conn_reply(c, r.data(), r.size());
        }
        if (e == WEB_UPLOAD_ABORT) events.push_back("abort " + std::to_string(total));
        return 0;
    };
    h.request = echo_handlers().request;
    Server s(&h);
    const size_t kBody = 1000000;
    {
        Client c(s.port());
        c.send_all("POST /up/file HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) +
                   "\r\nExpect: 100-continue\r\n\r\n");
        // 25 is the length of this interim answer. It must come before any byte of the body is
        // sent, since a client that asks for it holds the body back.
        EXPECT_EQ(c.read_some(25), "HTTP/1.1 100 Continue\r\n\r\n");
        c.send_all(std::string(kBody, 'u'));
        EXPECT_EQ(c.reply(), text_reply(std::to_string(kBody)));
        c.send_all("POST /up/refused HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
        // The refusal is known at the header, but the chunked body is still read to its end.
        // Otherwise its bytes would be taken for the start of the next request.
        EXPECT_EQ(c.reply(), page(401));
        c.send_all(get("/after"));
        EXPECT_EQ(c.reply(), text_reply("GET /after ? #1 []")) << "the connection goes on after an upload";
    }
    {
        Client c(s.port());
        c.send_all("POST /up/cut HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'c'));
        // Lets the server read the 5000 bytes before the client is destroyed, so that the abort
        // reports exactly that many.
        std::this_thread::sleep_for(Ms(100));
    }
    std::this_thread::sleep_for(Ms(200));
    // Declared after the server, so the lock is released before the server is destroyed. Held
    // during the join, it could block a handler that the join waits for.
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> want = {"begin /up/file", "end 1000000", "begin /up/refused", "begin /up/cut",
                                     "abort 5000"};
    EXPECT_EQ(events, want);
}

/* ---- Query texts ------------------------------------------------------------------------------------------ */

TEST(WebUrl, DecodesEscapesAndFindsQueryVariables)
{
    std::string out;
    // The third argument decides about '+': with 0 it stays, as in a path, and with 1 it becomes a
    // space, as in a query.
    EXPECT_EQ(web_url_decode("a%20b%2Fc+d", 11, 0, &out), 0);
    EXPECT_EQ(out, "a b/c+d");
    EXPECT_EQ(web_url_decode("a+b", 3, 1, &out), 0);
    EXPECT_EQ(out, "a b");
    // Escapes that are cut short, that are not hexadecimal or that stand for a NUL make the whole
    // text fail, even when good characters come first.
    for (const char* bad : {"%", "%4", "%zz", "%00", "ab%g1"}) EXPECT_EQ(web_url_decode(bad, strlen(bad), 0, &out), -1) << bad;

    const char* q = "day=2024-01-02&name=a%26b&empty=&flag&day=later";
    char v[16];
    // The result is the length of the decoded value. day occurs twice in the text and the first
    // one counts.
    EXPECT_EQ(web_http_get_var(q, strlen(q), "day", v, sizeof(v)), 10);
    EXPECT_STREQ(v, "2024-01-02");
    // The text is split at '&' before it is decoded, so the escaped one stays inside the value:
    // "a%26b" gives the three characters "a&b".
    EXPECT_EQ(web_http_get_var(q, strlen(q), "name", v, sizeof(v)), 3);
    EXPECT_STREQ(v, "a&b");
    EXPECT_EQ(web_http_get_var(q, strlen(q), "empty", v, sizeof(v)), 0);
    // A name without '=' counts as present with an empty value, which differs from the -1 for a
    // missing name.
    EXPECT_EQ(web_http_get_var(q, strlen(q), "flag", v, sizeof(v)), 0);
    EXPECT_EQ(web_http_get_var(q, strlen(q), "none", v, sizeof(v)), -1);
    // "da" begins the name "day" but is not equal to it, so the full name has to match.
    EXPECT_EQ(web_http_get_var(q, strlen(q), "da", v, sizeof(v)), -1);
    // The ten characters and their NUL need 11 bytes. A buffer of 5 gives -2, a different result
    // from the -1 for a missing name.
    EXPECT_EQ(web_http_get_var(q, strlen(q), "day", v, 5), -2) << "does not fit";
}

}  // namespace
