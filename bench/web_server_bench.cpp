// The configuration-mode web server over loopback: requests per second of an authenticated API GET and of a
// 100 KB static file, the file also served by Debian's nginx from the same folder in the same run (one
// process each, the ratio printed), and the MJPEG stream's frames per second and server CPU per viewer for
// 1, 4 and 16 viewers.
//
//     build/<dir>/bench/web_server_bench [seconds per figure, default 2]
//
// The server runs in this process on its own thread with the router; the API paths are authenticated
// against a fixed user instead of the store. The clients are threads with one keep-alive connection each.
// Figures of a sanitizer build are much lower than those of a release build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web_api_internal.h"
#include "web_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const int kClients = 4;
const size_t kFileSize = 100 * 1024;
const size_t kFrameSize = 40 * 1024; /* a full-size frame of the simulated snapshot stream */

/* ---- The server under test ---------------------------------------------------------------------------- */

int bench_user(UserInfo* info)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->name, sizeof(info->name), "admin");
    snprintf(info->password, sizeof(info->password), "admin123");
    return 0;
}
int bench_sys(SysInfo* info)
{
    memset(info, 0, sizeof(*info));
    return 0;
}
const char* bench_mac(void) { return "000000000000"; }
int bench_timeout(void) { return 300; }
int bench_zero(void) { return 0; }
uint64_t bench_now(void)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}
const WebApiSource kSource = {bench_user, bench_sys, bench_mac, bench_timeout, bench_zero, bench_zero, bench_now};

struct Bench {
    std::shared_ptr<const std::string> part; /* the MJPEG part of every pass, or null */
    std::promise<uint16_t> ready;
};

/* As the camera's server answers: the router's result as its reply. */
void on_request(WebConn* c, const WebRequest* req, void*)
{
    WebRespData resp;
    resp.data[0] = '\0';
    resp.dataLen = 0;
    int result = handle_mg_request(c, req, &resp, nullptr);
    if (result == API_WEB_ROOT) {
        web_conn_serve_static(c, req);
    } else if (result == API_MJPEG_STREAM) {
        static const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=--foo\r\n\r\n";
        web_conn_start_stream(c, head, sizeof(head) - 1);
    } else if (result == API_SUCCESS) {
        web_conn_reply_resp(c, 200, &resp);
    } else if (web_conn_reply_page(c, result) != 0) {
        web_conn_reply_page(c, 404);
    }
}

void on_timer(WebServer* s, void* ud)
{
    Bench* b = (Bench*)ud;
    if (!b->part) return;
    web_server_for_each_stream(
        s,
        [](WebConn* c, void* arg) {
            web_conn_stream_part(c, ((Bench*)arg)->part);
            return 0;
        },
        b);
}

void on_ready(WebServer* s, void* ud) { ((Bench*)ud)->ready.set_value(web_server_port(s, 0)); }

class Server {
public:
    Server(Bench* b, const std::string& root) : root_(root)
    {
        memset(&config_, 0, sizeof(config_));
        config_.address = "127.0.0.1";
        config_.portCount = 1;
        config_.staticRoot = root_.c_str();
        web_server_default_limits(&config_.limits);
        config_.limits.maxConns = 64;
        config_.userData = b;
        config_.onRequest = on_request;
        config_.onTimer = on_timer;
        config_.onReady = on_ready;
        std::future<uint16_t> port = b->ready.get_future();
        thread_ = std::thread([this] { web_server_run(&config_, &running_); });
        port_ = port.get();
    }
    ~Server()
    {
        running_ = 0;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    /* CPU seconds the server's thread has used. */
    double cpu()
    {
        clockid_t id;
        timespec ts;
        if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
        return (double)ts.tv_sec + ts.tv_nsec / 1e9;
    }

private:
    std::string root_;
    WebServerConfig config_;
    std::atomic<uint8_t> running_{1};
    std::thread thread_;
    uint16_t port_ = 0;
};

/* ---- nginx from the same folder ----------------------------------------------------------------------- */

class Nginx {
public:
    Nginx(const std::string& scratch, const std::string& root)
    {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(probe, (sockaddr*)&a, sizeof(a));
        getsockname(probe, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        close(probe);
        std::string conf = scratch + "/nginx.conf";
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << scratch
                            << "/nginx.pid;\nerror_log " << scratch << "/nginx-error.log;\n"
                            << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
                            << "  default_type application/octet-stream;\n  keepalive_requests 1000000;\n"
                            << "  client_body_temp_path " << scratch << "/nginx-body;\n"
                            << "  proxy_temp_path " << scratch << "/nginx-proxy;\n"
                            << "  fastcgi_temp_path " << scratch << "/nginx-fastcgi;\n"
                            << "  uwsgi_temp_path " << scratch << "/nginx-uwsgi;\n"
                            << "  scgi_temp_path " << scratch << "/nginx-scgi;\n"
                            << "  server { listen 127.0.0.1:" << port_ << "; root " << root << "; }\n}\n";
        std::string errLog = scratch + "/nginx-error.log";
        const char* argv[] = {"nginx", "-p", scratch.c_str(), "-e", errLog.c_str(), "-c", conf.c_str(), nullptr};
        const char* paths[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
        for (const char* p : paths) {
            if (access(p, X_OK) == 0 && posix_spawn(&pid_, p, nullptr, nullptr, (char* const*)argv, environ) == 0)
                break;
            pid_ = -1;
        }
        for (int i = 0; pid_ > 0 && i < 100 && !listening(); i++) usleep(20000);
    }
    ~Nginx()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGQUIT);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && listening(); }
    uint16_t port() const { return port_; }

private:
    bool listening() const
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
        close(s);
        return ok;
    }
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

/* ---- Clients ------------------------------------------------------------------------------------------ */

int connect_to(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

/* One reply of a keep-alive connection, read whole; false when the connection failed. */
bool read_reply(int s, std::string* buf)
{
    size_t end;
    while ((end = buf->find("\r\n\r\n")) == std::string::npos) {
        char tmp[65536];
        ssize_t n = recv(s, tmp, sizeof(tmp), 0);
        if (n <= 0) return false;
        buf->append(tmp, (size_t)n);
    }
    size_t at = buf->find("Content-Length: ");
    if (at == std::string::npos || at > end) return false;
    size_t total = end + 4 + strtoul(buf->c_str() + at + 16, nullptr, 10);
    while (buf->size() < total) {
        char tmp[65536];
        ssize_t n = recv(s, tmp, sizeof(tmp), 0);
        if (n <= 0) return false;
        buf->append(tmp, (size_t)n);
    }
    buf->erase(0, total);
    return true;
}

/* Requests per second of kClients closed-loop keep-alive clients. */
double requests_per_second(uint16_t port, const std::string& request, double seconds)
{
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++) {
        clients.emplace_back([&] {
            int s = connect_to(port);
            std::string buf;
            while (s >= 0 && !stop) {
                if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) break;
                if (!read_reply(s, &buf)) break;
                done++;
            }
            if (s >= 0) close(s);
        });
    }
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long n = done;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : clients) t.join();
    return n / elapsed;
}

/* Counts whole parts of an MJPEG stream (their boundary lines). */
struct Viewer {
    int sock = -1;
    std::atomic<long> parts{0};
    std::string tail;
};

void mjpeg_figures(Server& server, Bench& bench, int viewers, double seconds)
{
    std::string frame(kFrameSize, '\0');
    for (size_t i = 0; i < frame.size(); i++) frame[i] = (char)(i * 131);
    char head[96];
    snprintf(head, sizeof(head), "--foo\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n", frame.size());
    bench.part = std::make_shared<const std::string>(head + frame + "\r\n");

    std::vector<Viewer> v((size_t)viewers);
    std::string request = "GET /live/mjpeg HTTP/1.1\r\nAuthorization: Basic YWRtaW46YWRtaW4xMjM=\r\n\r\n";
    for (auto& x : v) {
        x.sock = connect_to(server.port());
        send(x.sock, request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<pollfd> fds;
        for (auto& x : v) fds.push_back(pollfd{x.sock, POLLIN, 0});
        while (!stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                char tmp[65536];
                ssize_t n = recv(v[i].sock, tmp, sizeof(tmp), 0);
                if (n <= 0) continue;
                std::string& t = v[i].tail;
                t.append(tmp, (size_t)n);
                size_t pos;
                while ((pos = t.find("--foo\r\n")) != std::string::npos) {
                    v[i].parts++;
                    t.erase(0, pos + 7);
                }
                if (t.size() > 16) t.erase(0, t.size() - 16);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); /* the streams have started */
    for (auto& x : v) x.parts = 0;
    double cpu0 = server.cpu();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = server.cpu() - cpu0;
    long parts = 0;
    for (auto& x : v) parts += x.parts;
    stop = true;
    reader.join();
    for (auto& x : v) close(x.sock);
    bench.part.reset();
    printf("  %2d viewer%s: %5.1f frames/s per viewer, server CPU %5.2f %% per viewer (%.2f %% in all)\n", viewers,
           viewers == 1 ? " " : "s", parts / elapsed / viewers, 100.0 * cpu / elapsed / viewers,
           100.0 * cpu / elapsed);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    if (seconds <= 0) seconds = 2.0;
    std::string scratch = std::string(QZ_BENCH_SCRATCH) + "/web_server_bench.d";
    std::string root = scratch + "/www";
    mkdir(scratch.c_str(), 0755);
    mkdir(root.c_str(), 0755);
    std::string file(kFileSize, '\0');
    for (size_t i = 0; i < file.size(); i++) file[i] = (char)(i * 7 + 3);
    std::ofstream(root + "/file.bin", std::ios::binary) << file;
    std::ofstream(root + "/small.txt") << "ok\n";
    web_api_set_source(&kSource);

    Bench bench;
    Server server(&bench, root);
    Nginx nginx(scratch, root);
    printf("web server over loopback, %d keep-alive clients, %.1f s per figure\n", kClients, seconds);

    std::string api = "GET /api/global HTTP/1.1\r\nHost: b\r\nAuthorization: Basic YWRtaW46YWRtaW4xMjM=\r\n\r\n";
    std::string small = "GET /small.txt HTTP/1.1\r\nHost: b\r\n\r\n";
    std::string big = "GET /file.bin HTTP/1.1\r\nHost: b\r\n\r\n";
    double apiRate = requests_per_second(server.port(), api, seconds);
    double bigRate = requests_per_second(server.port(), big, seconds);
    printf("  authenticated GET /api/global: %9.0f requests/s\n", apiRate);
    printf("  static 100 KB file:            %9.0f requests/s (%.1f MB/s)\n", bigRate, bigRate * kFileSize / 1e6);
    if (nginx.running()) {
        double nginxSmall = requests_per_second(nginx.port(), small, seconds);
        double nginxBig = requests_per_second(nginx.port(), big, seconds);
        printf("  nginx, 3-byte file:            %9.0f requests/s (authenticated GET / nginx small file: %.2f)\n",
               nginxSmall, nginxSmall > 0 ? apiRate / nginxSmall : 0.0);
        printf("  nginx, same 100 KB file:       %9.0f requests/s (ratio web server / nginx: %.2f)\n", nginxBig,
               nginxBig > 0 ? bigRate / nginxBig : 0.0);
    } else {
        printf("  nginx did not start (is it installed?): no ratio\n");
    }
    printf("MJPEG, %zu KB parts every 100 ms:\n", kFrameSize / 1024);
    for (int viewers : {1, 4, 16}) mjpeg_figures(server, bench, viewers, seconds);
    web_api_set_source(nullptr);
    return 0;
}
