/* The "WebServer" thread of configuration mode: the HTTP server on ports 80 and 81, every complete request
 * handed to the API router, the router's result turned into the reply, the static web pages, the requests
 * answered later by the MCU, and the MJPEG timer. Everything here runs on that one thread.
 *
 * Uploads are streamed by the server to the upload stream piece by piece, whatever their size, and always
 * need the API's credentials. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "av_log.h"
#include "fun_log.h"
#include "md_config.h"
#include "msg_server.h"
#include "web_api.h"
#include "web_api_idle.h"
#include "web_api_upload.h"

namespace {

const char kWebRoot[] = "/usr/customer/www/";
const uint16_t kWebPorts[] = {80, 81};

int is_upload(const WebRequest* head, void*) { return web_upload_match(head); }

/* Upload bodies go to the upload stream piece by piece; a piece it refuses drops the upload, and the end of
 * that body is answered with the 500 page. */
int handle_upload(WebConn* c, const WebRequest* head, WEB_UPLOAD_E event, const char* data, size_t len, void*)
{
    unsigned long id = web_conn_id(c);
    switch (event) {
    case WEB_UPLOAD_BEGIN:
        return web_upload_begin(id, head, web_upload_declared_length(head));
    case WEB_UPLOAD_DATA:
        web_upload_chunk(id, data, len);
        break;
    case WEB_UPLOAD_END: {
        std::string reply;
        web_upload_end(id, &reply);
        web_conn_reply(c, reply.data(), reply.size());
        break;
    }
    case WEB_UPLOAD_ABORT:
        web_upload_abort(id);
        break;
    }
    return 0;
}

/* A download or export whose whole reply is built at once. */
void reply_bytes(WebConn* c, const std::string& reply) { web_conn_reply(c, reply.data(), reply.size()); }

/* A request whose answer comes from the MCU: the record is queued with its socket before the MCU is asked,
 * so that an early answer always finds it. */
void start_mcu_request(WebConn* c, int req, int type)
{
    int sock = web_conn_mkpipe(c);
    if (sock < 0) {
        web_conn_reply_page(c, 500);
        return;
    }
    insert_cgi_queue(req, sock, nullptr, 0);
    send_msg_logged(type, nullptr, 0);
}

void reply_ok(WebConn* c)
{
    WebRespData ok;
    response_ok(&ok);
    web_conn_reply_resp(c, 200, &ok);
}

/* The reply for the results that msg_cb does not handle itself. */
void handle_api_error_resp(WebConn* c, int errorCode, const WebRespData* respData)
{
    switch (errorCode) {
    case API_SERVER_ERROR:
        web_conn_reply_page(c, 500);
        break;
    case API_REQ_OK:
        reply_ok(c);
        break;
    case API_BAD_REQUEST:
        if (respData->dataLen > 0)
            web_conn_reply_resp(c, 400, respData);
        else
            web_conn_reply_page(c, 400);
        break;
    case API_UNAUTHORIZED:
    case API_FORBIDDEN:
    case API_NOT_FOUND:
        web_conn_reply_page(c, errorCode);
        break;
    case API_FAILURE:
        /* A handler that failed: its text when it wrote one, else the server error (never "not found"). */
        if (respData->dataLen > 0)
            web_conn_reply_resp(c, 200, respData);
        else
            web_conn_reply_page(c, 500);
        break;
    case API_SD_FORMAT:
    case API_SYNC_GPS:
    case API_SYNC_AUTO_TIME:
    case API_SD_REMOVE:
    case API_CHECK_UPGRADE:
    case API_UPGRADE_ONLINE:
    case API_DFOTA_CELLULAR:
        /* Long jobs are not run by this server. */
        web_conn_reply_page(c, 500);
        break;
    case API_SD_SEARCH:
    case API_SD_EXPORT:
        break; /* answered through msg_cgi_callback */
    case API_TEST_PUSH:
        reply_ok(c);
        break;
    default:
        web_conn_reply_page(c, 404);
        break;
    }
}

/* Answers and follow-ups that the router's handlers hand over with the connection (server thread). */
void msg_cgi_callback(void* connect, int req, const void* data, int dataLen)
{
    WebConn* c = (WebConn*)connect;
    if (dataLen < 0) dataLen = 0;
    switch (req) {
    case API_SD_EXPORT: {
        char head[128];
        snprintf(head, sizeof(head), "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n\r\n",
                 (unsigned)dataLen);
        web_conn_send(c, head, strlen(head));
        web_conn_send(c, data, (size_t)dataLen);
        web_conn_done(c);
        break;
    }
    case API_SD_SEARCH: {
        std::string reply;
        size_t len = data ? strnlen((const char*)data, (size_t)dataLen) : 0;
        web_http_text(200, (const char*)data, len, &reply);
        web_conn_reply(c, reply.data(), reply.size());
        break;
    }
    case API_SYNC_GPS:
        break;
    default:
        /* A settings record the MCU confirms: kept until its answer or time-out. The HTTP reply itself
         * comes from the router, so the record answers no one. */
        insert_cgi_queue(req, -1, data, dataLen);
        break;
    }
}

void msg_cb(WebConn* c, const WebRequest* hm, void*)
{
    WebRespData resp;
    resp.data[0] = '\0';
    resp.dataLen = 0;
    int result = handle_mg_request(c, hm, &resp, msg_cgi_callback);
    switch (result) {
    case API_SUCCESS:
    case API_SUCC_WITHOUT_COUNT:
        web_conn_reply_resp(c, 200, &resp);
        break;
    case API_WEB_ROOT:
        web_conn_serve_static(c, hm);
        break;
    case API_SNAPSHOT:
        handle_snapshot(c);
        break;
    case API_MJPEG_STREAM:
        handle_mjpeg_req(c);
        break;
    case API_DEV_STATUS:
        start_mcu_request(c, API_DEV_STATUS, TF_REQ_BATTERY);
        break;
    case API_IR_VALUE:
        start_mcu_request(c, API_IR_VALUE, TF_REQ_LIGHT_ADC);
        break;
    case API_DOWNLOAD_CFG: {
        std::string reply;
        handle_download(&reply);
        reply_bytes(c, reply);
        break;
    }
    case API_LOG_EXPORT: {
        std::string reply;
        handle_log_export(hm->body.ptr, hm->body.len, &reply);
        reply_bytes(c, reply);
        break;
    }
    default:
        handle_api_error_resp(c, result, &resp);
        break;
    }
    /* Static files do not keep the camera awake. */
    web_api_note_activity(WEB_TRANSPORT_HTTP, result);
}

}  // namespace

void* thread_web_server(void*)
{
    MdConfigInfo& cfg = g_configInfo;
    log_info("[Config]---> {thread_web_server} start ");
    /* From here on a client that goes away is a closed connection, never the end of the run. */
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    WebServerConfig server;
    memset(&server, 0, sizeof(server));
    server.address = "0.0.0.0";
    server.ports[0] = kWebPorts[0];
    server.ports[1] = kWebPorts[1];
    server.portCount = 2;
    server.staticRoot = kWebRoot;
    web_server_default_limits(&server.limits);
    server.onRequest = msg_cb;
    server.isUpload = is_upload;
    server.onUpload = handle_upload;
    server.onTimer = mjpeg_cb;
    if (web_server_run(&server, &cfg.mgRunning) != 0)
        LOG_REPORT(MAIN_EX, SUB_OP_CONFIG, "Web server cannot listen");
    cfg.mgRunning = 0;
    log_info("[Config]---> {thread_web_server} exit ");
    return nullptr;
}
