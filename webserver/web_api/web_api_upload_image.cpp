/* Firmware image upload: the image pipeline is paused and the MCU told for the whole transfer, the body is
 * appended to /tmp/KXImage as it comes, and the image's first bytes are judged (magic line, downgrade
 * limit) once FW_HEADER_WINDOW of them have arrived, or at the end of a shorter body. A good image arms the
 * burn at shutdown (the pipeline stays paused); any other ending leaves no /tmp/KXImage and resumes the
 * pipeline. Memory: the image's first FW_HEADER_WINDOW bytes; the rest goes straight to the file. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "av_codec.h"
#include "av_file.h"
#include "av_log.h"
#include "av_mem.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "msg_server.h"
#include "web_api_idle.h"
#include "web_api_upload_internal.h"

namespace {

/* Free memory (KiB) below which an upgrade is reported as risky. */
#define UPGRADE_LOW_MEMORY_KB 35840
#define DEMOTION_LIMIT_CODE -3
#define DEMOTION_LIMIT_TEXT "There are downgrade restrictions"

/* The pipeline was paused by this upload and is to be resumed unless the burn is armed. */
bool g_pipelinePaused = false;

void resume_pipeline(void)
{
    if (!g_pipelinePaused) return;
    g_pipelinePaused = false;
    fun_iav_resume();
}

/* Closes and deletes the image; the page cache it filled is dropped. */
void discard_image(void)
{
    upload_close_file();
    if (unlink(WEB_UPLOAD_IMAGE_FILE) == 0) log_info("[remove]---> %s ", WEB_UPLOAD_IMAGE_FILE);
    mem_drop_caches();
}

/* The header check on the leading bytes kept: a missing magic line fails the upload, a refused downgrade
 * marks it; either way nothing more is written and a reset asked for with the upgrade is withdrawn. */
void judge_header(void)
{
    UploadInfo& u = g_uploadInfo;
    u.judged = 1;
    int verdict = fun_firmware_check_header(u.head, u.headLen, 0, nullptr, 0);
    if (verdict != FW_HEADER_OK) {
        LOG_REPORT(MAIN_WN, SUB_API_UPGRADE, "Check head error");
        u.uploadCheckFlag = 1;
    } else if (check_demotion_limit(u.head, u.headLen) != 0) {
        u.demotionCheckFlag = 1;
    }
    if (u.uploadCheckFlag || u.demotionCheckFlag) {
        fun_sys_upgrade_reset(0);
        discard_image();
    }
}

}  // namespace

int check_demotion_limit(const uint8_t* head, size_t len)
{
    if (!fun_ini_is_demotion_limit()) return 0;
    char buildTime[FW_BUILD_TIME_MAX + 1];
    int verdict = fun_firmware_check_header(head, len, 1, buildTime, sizeof buildTime);
    if (verdict == FW_HEADER_NO_BUILD_TIME) {
        log_error("[Config]-> BuildTime is NULL!");
        return -1;
    }
    if (verdict == FW_HEADER_DOWNGRADE) {
        char shown[FW_BUILD_TIME_MAX + 1];
        av_printable_copy(shown, sizeof shown, buildTime, sizeof buildTime);
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Upgrade limit:%s -> %s", FW_RUNNING_BUILD_DATE, shown);
        return -1;
    }
    return 0;
}

int upload_image_begin(void)
{
    UploadInfo& u = g_uploadInfo;
    LOG_REPORT(MAIN_OP, SUB_OP_SYS, "Start Upgrade, first free mem");
    web_clear_idle_timeout();
    fun_iav_pause();
    g_pipelinePaused = true;
    u.uploadCheckFlag = 0;
    u.demotionCheckFlag = 0;
    unlink(WEB_UPLOAD_IMAGE_FILE);
    mem_drop_caches();
    int freeKb = mem_get_size(MEM_TYPE_FREE);
    log_info("[config]---> Memory free(%d)", freeKb);
    if (freeKb < UPGRADE_LOW_MEMORY_KB) LOG_REPORT(MAIN_WN, SUB_API_UPGRADE, "Memory is too low(%d)", freeKb);
    u.writePath = WEB_UPLOAD_IMAGE_FILE;
    u.uploadFd = open(WEB_UPLOAD_IMAGE_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (u.uploadFd >= 0) {
        LOG_REPORT(MAIN_OP, SUB_API_UPGRADE, "Start");
    } else {
        u.uploadCheckFlag = 1;
        LOG_REPORT(MAIN_WN, SUB_API_UPGRADE, "Open %s fail", WEB_UPLOAD_IMAGE_FILE);
        fun_sys_upgrade_reset(0);
    }
    send_msg_logged(TF_REQ_UPGRADE_READY, nullptr, 0);
    return 0;
}

int upload_image_chunk(const void* data, size_t len)
{
    UploadInfo& u = g_uploadInfo;
    if (!u.judged) {
        size_t take = sizeof(u.head) - u.headLen < len ? sizeof(u.head) - u.headLen : len;
        memcpy(u.head + u.headLen, data, take);
        u.headLen += take;
        if (u.headLen >= sizeof(u.head))
            judge_header();
        else
            log_trace("because of read too small, return wait next");
    }
    if (u.uploadFd >= 0 && !av_write_all(u.uploadFd, data, len)) {
        LOG_REPORT(MAIN_WN, SUB_API_UPGRADE, "Write %s fail(%d)", WEB_UPLOAD_IMAGE_FILE, errno);
        return API_SERVER_ERROR;
    }
    log_trace("hm->chunk.len=%zu, g_configInfo.uploadSize=%lu", len, u.uploadSize + (unsigned long)len);
    return 0;
}

void upload_image_end(std::string* reply)
{
    UploadInfo& u = g_uploadInfo;
    if (!u.judged) judge_header();
    LOG_REPORT(MAIN_OP, SUB_OP_SYS, "[Conf]---> Upgrade, Upload over");
    upload_close_file();
    if (u.uploadCheckFlag) {
        web_http_page(500, reply);
    } else if (u.demotionCheckFlag) {
        char text[96];
        snprintf(text, sizeof text, "{\"code\":%d,\"result\":\"%s\"}", DEMOTION_LIMIT_CODE, DEMOTION_LIMIT_TEXT);
        web_http_text(200, text, strlen(text), reply);
    } else {
        upload_reply_ok(reply);
        /* The pipeline stays paused until the burn at shutdown. */
        g_pipelinePaused = false;
        fun_sys_upgrade_ready();
        return;
    }
    discard_image();
    resume_pipeline();
}

void upload_image_abort(void)
{
    discard_image();
    resume_pipeline();
}
