/* The JSON API's routers: any sequence of requests, HTTP or MQTT, with any method, path, query, headers and
 * body, gives a known result and a reply that fits its record and frames into HTTP bytes whose
 * Content-Length counts exactly the body. The neighbours are fakes (user "admin", password "secret", MAC
 * A1B2C3D4E5F6) and the clock moves seven minutes per request, so that lock and unlock are reached.
 *
 * Input: requests separated by a line "====". A request is a line with the method ("MQTT" for a message of
 * that channel), a line with the path and its query after '?', header lines "Name: value", an empty line,
 * then the body (over MQTT: the message). Uploads are not run: they would write to /config. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "web_api.h"
#include "web_api_internal.h"

namespace {

uint64_t g_now = 1000;

int get_user(UserInfo* info)
{
    memset(info, 0, sizeof(*info));
    strcpy(info->name, "admin");
    strcpy(info->password, "secret");
    return 0;
}
int get_sys(SysInfo* info)
{
    memset(info, 0, sizeof(*info));
    strcpy(info->company, "Pelorwatch");
    strcpy(info->cellCode, "NA");
    return 0;
}
const char* get_mac(void) { return "A1B2C3D4E5F6"; }
int get_web_timeout(void) { return 300; }
int no(void) { return 0; }
uint64_t now_ms(void) { return g_now; }

const WebApiSource g_source = {get_user, get_sys, get_mac, get_web_timeout, no, no, now_ms};

void on_answer(void*, int, const void* data, int dataLen)
{
    volatile uint8_t sum = 0;
    for (int i = 0; i < dataLen; i++) sum = sum + ((const uint8_t*)data)[i];
}

void check_reply(const WebRespData& resp)
{
    if (resp.dataLen < 0 || resp.dataLen > WEB_RESP_DATA_SIZE) abort();
    if (resp.dataLen > 0 && strnlen(resp.data, sizeof(resp.data)) != (size_t)resp.dataLen - 1) abort();
    std::string bytes;
    if (web_http_resp(200, &resp, &bytes) != 0) abort();
    size_t head = bytes.find("\r\n\r\n");
    size_t at = bytes.find("Content-Length: ");
    if (head == std::string::npos || at == std::string::npos) abort();
    if (strtoul(bytes.c_str() + at + 16, nullptr, 10) != bytes.size() - head - 4) abort();
}

bool next_line(const std::string& text, size_t* pos, std::string* line)
{
    if (*pos > text.size()) return false;
    size_t end = text.find('\n', *pos);
    if (end == std::string::npos) end = text.size();
    *line = text.substr(*pos, end - *pos);
    *pos = end + 1;
    return true;
}

void run_one(const std::string& text)
{
    size_t pos = 0;
    std::string method, target, line;
    next_line(text, &pos, &method);
    next_line(text, &pos, &target);
    std::vector<std::pair<std::string, std::string>> headers;
    while (headers.size() < 16 && next_line(text, &pos, &line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = line.find_first_not_of(' ', colon + 1);
        headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    const std::string body = pos < text.size() ? text.substr(pos) : "";
    size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    if (path.compare(0, 8, "/upload/") == 0) return;

    std::vector<WebHeader> views;
    for (const auto& h : headers) views.push_back({{h.first.data(), h.first.size()}, {h.second.data(), h.second.size()}});
    WebRequest req{};
    req.transport = method == "MQTT" ? WEB_TRANSPORT_MQTT : WEB_TRANSPORT_HTTP;
    req.method = {method.data(), method.size()};
    req.path = {path.data(), path.size()};
    req.query = {query.data(), query.size()};
    req.headers = views.data();
    req.headerCount = views.size();
    req.body = {body.data(), body.size()};

    WebRespData resp{};
    char name[64];
    memset(name, 'x', sizeof(name));
    int result = web_api_handle(nullptr, &req, name, &resp, on_answer);
    check_reply(resp);
    if (req.transport == WEB_TRANSPORT_MQTT) {
        if (strnlen(name, sizeof(name)) >= sizeof(name)) abort();
        if (result == API_FILTER && (resp.dataLen != 0 || name[0])) abort();
    } else if (result == API_UNAUTHORIZED && resp.dataLen != 0) {
        abort();
    }
    if (web_auth_tries_left() > WEB_AUTH_TRIES) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    /* Console lines would drown the fuzzer's own output. */
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    web_api_set_source(&g_source);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2 * WEB_API_MAX_BODY) return 0;
    web_auth_lock_reset();
    const std::string input((const char*)data, size);
    const std::string separator = "\n====\n";
    size_t start = 0;
    for (int n = 0; n < 8 && start <= input.size(); n++) {
        size_t end = input.find(separator, start);
        if (end == std::string::npos) end = input.size();
        g_now += 7 * 60000;
        run_one(input.substr(start, end - start));
        start = end + separator.size();
    }
    return 0;
}
