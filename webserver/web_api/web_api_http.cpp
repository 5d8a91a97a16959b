/* The HTTP router: every complete request of the configuration-mode web server comes here. The path is
 * matched against the steps below in order (case-sensitive; a pattern ending in "#" matches any rest); a
 * step either answers with a fixed result or leads into the table of its family of paths. Steps marked auth
 * need HTTP Basic credentials first. A path no step takes is a static file of the web UI. */
#include <string.h>

#include <string>

#include "av_log.h"
#include "fun_log.h"
#include "web_api_internal.h"

namespace {

struct HttpStep {
    const char* pattern;
    uint8_t auth;
    void (*family)(const WebRequest* req, WebRoute* route); /* the family's table, or null */
    WEB_ROUTE_E kind;                                       /* without a family */
    int result;
    const char* file;
};

const HttpStep g_httpSteps[] = {
    {"/api/status/device", 1, nullptr, WEB_ROUTE_RESULT, API_DEV_STATUS, nullptr},
    {"/api/#", 1, web_resp_entry_match, WEB_ROUTE_RESULT, 0, nullptr},
    {"/login/#", 0, web_public_entry_match, WEB_ROUTE_RESULT, 0, nullptr},
    {"/storage/#", 1, web_storage_entry_match, WEB_ROUTE_RESULT, 0, nullptr},
    {"/live/snapshot", 1, nullptr, WEB_ROUTE_RESULT, API_SNAPSHOT, nullptr},
    {"/live/mjpeg", 1, nullptr, WEB_ROUTE_RESULT, API_MJPEG_STREAM, nullptr},
    {"/live/ir", 1, nullptr, WEB_ROUTE_RESULT, API_IR_VALUE, nullptr},
    {"/live/status", 1, nullptr, WEB_ROUTE_RESULT, API_DEV_STATUS, nullptr},
    /* The image arrives in chunks and is taken by the upload stream before the whole message gets here. */
    {"/upload/image", 1, nullptr, WEB_ROUTE_RESULT, API_BAD_REQUEST, nullptr},
    {"/upload/ca", 1, nullptr, WEB_ROUTE_UPLOAD, 0, "/config/ca.pem"},
    {"/upload/cert", 1, nullptr, WEB_ROUTE_UPLOAD, 0, "/config/cert.pem"},
    {"/upload/key", 1, nullptr, WEB_ROUTE_UPLOAD, 0, "/config/key.pem"},
    {"/download/cfg", 1, nullptr, WEB_ROUTE_EXPORT_CFG, API_DOWNLOAD_CFG, nullptr},
};

bool uri_match(const char* pattern, WebStr path)
{
    size_t len = strlen(pattern);
    if (len > 0 && pattern[len - 1] == '#') {
        len--;
        return path.len >= len && (len == 0 || (path.ptr && memcmp(path.ptr, pattern, len) == 0));
    }
    return web_str_equal(path, pattern, 0);
}

/* A request text as a NUL-terminated copy for the handlers; false when it is longer than they take. */
bool copy_text(WebStr text, std::string* out)
{
    if (text.len > WEB_API_MAX_BODY) return false;
    if (text.ptr) out->assign(text.ptr, text.len);
    return true;
}

}  // namespace

void web_api_match_http(const WebRequest* req, WebRoute* route)
{
    memset(route, 0, sizeof(*route));
    route->kind = WEB_ROUTE_RESULT;
    route->result = API_WEB_ROOT;
    for (const HttpStep& step : g_httpSteps) {
        if (!uri_match(step.pattern, req->path)) continue;
        route->auth = step.auth;
        if (step.family) {
            step.family(req, route);
        } else {
            route->kind = step.kind;
            route->result = step.result;
            route->file = step.file;
        }
        return;
    }
}

int web_api_http_result(int result, WebRespData* resp)
{
    if (result != API_NO_SUPPORT) return result;
    resp->data[0] = '\0';
    resp->dataLen = 0;
    return API_BAD_REQUEST;
}

void web_api_record_export_cfg(void) { fun_log_record(MAIN_OP, SUB_API_EXPORT_CFG, "%s", ""); }

int handle_mg_request(void* connection, const WebRequest* hm, WebRespData* resp, MsgCallback callback)
{
    if (!hm || !resp) return API_FAILURE;
    WebRoute route;
    web_api_match_http(hm, &route);
    if (route.auth && check_auth(hm) != 0) return API_UNAUTHORIZED;

    std::string text;
    switch (route.kind) {
    case WEB_ROUTE_GET:
        if (!copy_text(hm->body, &text)) return API_BAD_REQUEST;
        return web_api_http_result(route.getHandler(resp, text.c_str(), connection), resp);
    case WEB_ROUTE_SET:
        if (!copy_text(hm->body, &text)) return API_BAD_REQUEST;
        return web_api_http_result(
            route.setHandler(resp, text.c_str(), connection, route.isCgi ? callback : nullptr), resp);
    case WEB_ROUTE_PUBLIC:
        if (!copy_text(hm->body, &text)) return API_BAD_REQUEST;
        return web_api_http_result(route.publicHandler(resp, text.c_str()), resp);
    case WEB_ROUTE_STORAGE:
        if (!copy_text(hm->query, &text)) return API_BAD_REQUEST;
        return web_api_http_result(route.storageHandler(text.c_str(), (int)text.size(), connection, callback), resp);
    case WEB_ROUTE_UPLOAD:
        return save_file(route.file, hm, resp);
    case WEB_ROUTE_EXPORT_CFG:
        web_api_record_export_cfg();
        return API_DOWNLOAD_CFG;
    default:
        return route.result;
    }
}
