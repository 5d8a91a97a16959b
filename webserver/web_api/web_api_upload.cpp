/* The TLS files of the MQTT connection, uploaded whole (CA, certificate, key). A file is written beside its
 * place and renamed over it once complete, so that an interrupted write never leaves half a key behind. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "av_file.h"
#include "av_log.h"
#include "web_api_internal.h"

std::atomic<uint8_t> g_uploadCaFlag{0};

namespace {

bool write_whole_file(const char* path, const char* data, size_t length)
{
    std::string temporary = std::string(path) + ".part";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_error("[API]---> open %s failed(%d)", temporary.c_str(), errno);
        return false;
    }
    bool ok = av_write_all(fd, data, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path) != 0) ok = false;
    if (!ok) {
        log_error("[API]---> write %s failed(%d)", path, errno);
        unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace

int save_file(const char* path, const WebRequest* hm, WebRespData* reply)
{
    log_debug("[API]---> upload %s ", path);
    if (!hm || !hm->body.ptr || hm->body.len == 0) return API_BAD_REQUEST;
    if (!write_whole_file(path, hm->body.ptr, hm->body.len)) return API_BAD_REQUEST;
    response_ok(reply);
    g_uploadCaFlag = 1;
    return API_SUCCESS;
}
