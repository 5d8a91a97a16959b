/* The upload stream (see web_api_upload.h): which paths are uploads, the checks before a body is taken
 * (credentials, one upload at a time, the size against the target and its file system), the counting of
 * the body and the hand-over to the steps of the target's kind. */
#include <errno.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "av_log.h"
#include "fun_log.h"
#include "web_api_internal.h"
#include "web_api_upload_internal.h"

// An upload runs through web_upload_begin, web_upload_chunk and web_upload_end, which share this
// one record; uploadFlag and uploadConnectId decide which connection may go on. The begin call
// finds the table row for the request path and stores it as target, and later calls reach the
// image or file steps only through that row's function pointers. When a piece fails or
// web_upload_abort is called, the row's abort step runs before upload_clear, since it still needs
// the open descriptor and writePath.
UploadInfo g_uploadInfo = {0, -1, 0, 0, 0, 0, nullptr, std::string(), 0, {0}, 0, 0};

namespace {

// The order must follow the begin, chunk, end and abort members of UploadTarget, as the table
// fills them by position.
#define IMAGE_STEPS upload_image_begin, upload_image_chunk, upload_image_end, upload_image_abort
#define FILE_STEPS upload_file_begin, upload_file_chunk, upload_file_end, upload_file_abort

const UploadTarget g_uploadTargets[] = {
    {"/upload/image", WEB_UPLOAD_IMAGE_FILE, WEB_UPLOAD_IMAGE_MAX, IMAGE_STEPS},
    {"/upload/ca", "/config/ca.pem", WEB_UPLOAD_FILE_MAX, FILE_STEPS},
    {"/upload/cert", "/config/cert.pem", WEB_UPLOAD_FILE_MAX, FILE_STEPS},
    {"/upload/key", "/config/key.pem", WEB_UPLOAD_FILE_MAX, FILE_STEPS},
    {"/upload/cfg", WEB_UPLOAD_CFG_FILE, WEB_UPLOAD_CFG_MAX, FILE_STEPS},
};

const UploadTarget* find_target(WebStr path)
{
    for (const UploadTarget& t : g_uploadTargets) {
        if (web_str_equal(path, t.uri, 0)) return &t;
    }
    return nullptr;
}

/* The free bytes of the file system that holds path, less the reserve; 0 when it cannot be read. */
uint64_t free_room(const char* path)
{
    // The directory is asked about, not the file, because the file need not exist yet:
    // "/config/ca.pem" gives "/config", and a file directly under the root gives "/".
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) return 0;
    uint64_t room = (uint64_t)vfs.f_bavail * (uint64_t)vfs.f_frsize;
    // Compared before subtracting, because the unsigned difference would wrap to a huge value when
    // less than the reserve is free.
    return room > WEB_UPLOAD_DISK_RESERVE ? room - WEB_UPLOAD_DISK_RESERVE : 0;
}

bool owns(uint64_t connId) { return g_uploadInfo.uploadFlag && connId != 0 && g_uploadInfo.uploadConnectId == connId; }

}  // namespace

// Setting the descriptor to -1 makes repeated calls harmless; the end steps close the file and
// upload_clear then calls this again.
void upload_close_file(void)
{
    if (g_uploadInfo.uploadFd >= 0) close(g_uploadInfo.uploadFd);
    g_uploadInfo.uploadFd = -1;
}

// The two image verdict flags are not reset here; upload_image_begin does that.
void upload_clear(void)
{
    upload_close_file();
    g_uploadInfo.uploadFlag = 0;
    g_uploadInfo.uploadSize = 0;
    g_uploadInfo.uploadConnectId = 0;
    g_uploadInfo.target = nullptr;
    g_uploadInfo.writePath.clear();
    g_uploadInfo.limit = 0;
    g_uploadInfo.headLen = 0;
    g_uploadInfo.judged = 0;
}

void upload_reply_ok(std::string* reply)
{
    WebRespData ok;
    memset(&ok, 0, sizeof(ok));
    response_ok(&ok);
    web_http_resp(200, &ok, reply);
}

int web_upload_match(const WebRequest* req) { return req && find_target(req->path) ? 1 : 0; }

int64_t web_upload_declared_length(const WebRequest* req)
{
    const WebStr* length = req ? web_request_header(req, "Content-Length") : nullptr;
    if (!length) return req && web_request_header(req, "Transfer-Encoding") ? -1 : 0;
    // Eighteen digits at most, so the largest value, 999999999999999999, still fits int64_t and
    // the loop below cannot overflow.
    if (length->len == 0 || length->len > 18) return -1;
    int64_t value = 0;
    for (size_t i = 0; i < length->len; i++) {
        char c = length->ptr[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

uint64_t web_upload_owner(void) { return g_uploadInfo.uploadFlag ? g_uploadInfo.uploadConnectId : 0; }

int web_upload_begin(uint64_t connId, const WebRequest* req, int64_t declaredLength)
{
    const UploadTarget* target = req ? find_target(req->path) : nullptr;
    if (!target || connId == 0) return API_NOT_FOUND;
    if (check_auth(req) != 0) return API_UNAUTHORIZED;
    if (declaredLength == 0) return API_BAD_REQUEST;
    if (g_uploadInfo.uploadFlag) {
        log_warn("[config]---> upload %s refused: another upload runs", target->uri);
        return API_SERVER_ERROR;
    }
    uint64_t room = free_room(target->path);
    uint64_t limit = target->maxSize < room ? target->maxSize : room;
    // A negative length means no usable size was declared; the body is then held to the limit
    // piece by piece in web_upload_chunk.
    if (declaredLength > 0 && (uint64_t)declaredLength > limit) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Upload %s refused: %lld bytes, room for %llu", target->path,
                   (long long)declaredLength, (unsigned long long)limit);
        return API_SERVER_ERROR;
    }
    // headLen and judged must start from zero here, since the begin steps do not reset them.
    upload_clear();
    g_uploadInfo.target = target;
    g_uploadInfo.uploadConnectId = connId;
    g_uploadInfo.limit = limit;
    // uploadFlag is still 0 during this call, so a failed begin is undone by upload_clear alone,
    // without the abort step.
    int status = target->begin();
    if (status != 0) {
        upload_clear();
        return status;
    }
    g_uploadInfo.uploadFlag = 1;
    g_uploadInfo.uploadSize = 0;
    return 0;
}

int web_upload_chunk(uint64_t connId, const void* data, size_t len)
{
    if (!owns(connId)) return API_SERVER_ERROR;
    if (len == 0) return 0;
    // uploadSize does not yet include this piece: with a limit of 100 and 90 received, 10 more
    // bytes pass and 11 are refused.
    if (!data || g_uploadInfo.uploadSize + (uint64_t)len > g_uploadInfo.limit) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Upload %s refused: more than %llu bytes", g_uploadInfo.target->path,
                   (unsigned long long)g_uploadInfo.limit);
        web_upload_abort(connId);
        return API_SERVER_ERROR;
    }
    int status = g_uploadInfo.target->chunk(data, len);
    if (status != 0) {
        web_upload_abort(connId);
        return status;
    }
    g_uploadInfo.uploadSize += (unsigned long)len;
    return 0;
}

int web_upload_end(uint64_t connId, std::string* reply)
{
    if (!reply) return -1;
    reply->clear();
    if (!owns(connId)) {
        web_http_page(500, reply);
        return 0;
    }
    g_uploadInfo.target->end(reply);
    upload_clear();
    return 0;
}

// A call from a connection that does not own the upload does nothing, so one closing connection
// cannot end another's upload.
void web_upload_abort(uint64_t connId)
{
    if (!owns(connId)) return;
    g_uploadInfo.target->abort();
    upload_clear();
}
