/* File uploads: the MQTT client's TLS files and the configuration document. A body is written beside its
 * place ("<path>.part") and renamed over it only once complete, so that a broken-off or empty upload leaves
 * the old file as it was. The TLS files raise the MQTT client's flag; the document is imported at once and
 * then removed (it may carry secrets). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "av_file.h"
#include "av_log.h"
#include "av_mem.h"
#include "fun_log.h"
#include "web_api_idle.h"
#include "web_api_upload_internal.h"

namespace {

bool is_cfg_target(void) { return strcasecmp(g_uploadInfo.target->path, WEB_UPLOAD_CFG_FILE) == 0; }

/* The configuration document's verdict: OK, or status 400 with why when the document was refused. */
void import_reply(const char* path, std::string* reply)
{
    char reason[256] = "";
    int result = handle_cfg_import(path, reason, sizeof reason);
    unlink(path);
    if (result == 0) {
        upload_reply_ok(reply);
    } else if (result == INI_IMPORT_REFUSED) {
        WebRespData refused;
        memset(&refused, 0, sizeof(refused));
        translate_fail_by_msg(&refused, reason);
        web_http_resp(400, &refused, reply);
    } else {
        web_http_page(400, reply);
    }
}

}  // namespace

int upload_file_begin(void)
{
    UploadInfo& u = g_uploadInfo;
    const char* path = u.target->path;
    web_clear_idle_timeout();
    LOG_REPORT(MAIN_OP, SUB_OP_CONFIG, "Upload %s start", path);
    u.writePath = std::string(path) + ".part";
    unlink(u.writePath.c_str());
    u.uploadFd = open(u.writePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (u.uploadFd < 0) {
        log_error("[config]---> open %s failed(%d)", u.writePath.c_str(), errno);
        return API_SERVER_ERROR;
    }
    return 0;
}

int upload_file_chunk(const void* data, size_t len)
{
    if (av_write_all(g_uploadInfo.uploadFd, data, len)) return 0;
    LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Write %s fail(%d)", g_uploadInfo.writePath.c_str(), errno);
    return API_SERVER_ERROR;
}

void upload_file_end(std::string* reply)
{
    UploadInfo& u = g_uploadInfo;
    const char* path = u.target->path;
    upload_close_file();
    if (u.uploadSize == 0) {
        unlink(u.writePath.c_str());
        web_http_page(400, reply);
        return;
    }
    if (!av_commit_file(u.writePath.c_str(), path)) {
        log_error("[config]---> store %s failed(%d)", path, errno);
        web_http_page(500, reply);
        return;
    }
    if (is_cfg_target()) {
        import_reply(path, reply);
    } else {
        g_uploadCaFlag = 1;
        upload_reply_ok(reply);
    }
}

void upload_file_abort(void)
{
    upload_close_file();
    if (!g_uploadInfo.writePath.empty()) unlink(g_uploadInfo.writePath.c_str());
}

int handle_cfg_import(const char* cfgFile, char* reason, int size)
{
    if (reason && size > 0) reason[0] = '\0';
    char label[32];
    convert_sub_desc(SUB_API_IMPORT_CFG, label, sizeof label);
    log_info("[%s] ", label);
    fun_log_record(MAIN_OP, SUB_API_IMPORT_CFG, "%s", label);
    if (!cfgFile) return -1;
    int fd = open(cfgFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    /* One byte more than a document may have, and the terminator. */
    char* text = (char*)MEM_CALLOC(WEB_UPLOAD_CFG_MAX + 2);
    size_t got = 0;
    while (text && got < WEB_UPLOAD_CFG_MAX + 1) {
        ssize_t n = read(fd, text + got, WEB_UPLOAD_CFG_MAX + 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    int result = -1;
    if (text && got > 0 && got <= WEB_UPLOAD_CFG_MAX) result = fun_ini_import_cfg_report(text, reason, size);
    if (text) {
        explicit_bzero(text, got);
        MEM_FREE(text);
    }
    return result;
}
