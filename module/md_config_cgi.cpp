/* Requests that wait on the MCU: the device status (battery reading) and the light sensor, and records of
 * image and capture settings that the MCU confirms. A request waits in a short queue with the worker end of
 * its connection's socket pair; the MCU's answer (receiver thread) completes the oldest of its kind, and the
 * checker thread answers one that waited long enough with its time-out reply. Answers are bytes written to
 * the socket: no connection is touched outside the web server thread.
 *
 * The queue holds at most CGI_QUEUE_MAX records under cgiMutex; a request of a kind already waiting
 * replaces the older one, whose socket is closed without an answer. Waiting time is measured on the
 * monotonic clock, so that setting the time neither answers a request at once nor keeps it forever. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "TF_Config.h"
#include "av_log.h"
#include "av_time.h"
#include "fun_cli.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "md_config.h"
#include "web_api.h"

namespace {

struct CgiHandler {
    int req;
    /* The answer to the MCU's payload (or the request's own data); leaves the reply empty for none. */
    void (*handle)(WebRespData* resp, const void* data, int dataLen);
    /* The answer when the MCU stayed silent; null: none. */
    void (*handleTimeout)(WebRespData* resp);
};

void now_text(char* out, int size) { av_time_to_string_date(av_get_systime_ms() / 1000, out, size); }

void cgi_light_adc_resp(WebRespData* resp, const void* data, int dataLen)
{
    if (dataLen != (int)sizeof(ReqLightAdc)) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Ad data error:%d -> %d", dataLen, (int)sizeof(ReqLightAdc));
        return;
    }
    ReqLightAdc light;
    memcpy(&light, data, sizeof(light));
    translate_ir_light_info(resp, light.adc);
}

void cgi_light_adc_resp_timeout(WebRespData* resp) { translate_ir_light_info(resp, 0); }

void cgi_device_status_resp(WebRespData* resp, const void* data, int dataLen)
{
    if (dataLen != (int)sizeof(ReqBattery)) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Battery data error:%d -> %d", dataLen, (int)sizeof(ReqBattery));
        return;
    }
    ReqBattery battery;
    memcpy(&battery, data, sizeof(battery));
    StatusInfo status;
    memset(&status, 0, sizeof(status));
    fun_ini_get_status(&status);
    status.batteryLevel = battery.soc;
    status.batteryHealth = battery.health;
    status.powerSupply = battery.powerSupply;
    now_text(status.uptime, (int)sizeof(status.uptime));
    fun_ini_set_status(&status);
    translate_status_info(resp, status);
}

void cgi_device_status_resp_timeout(WebRespData* resp)
{
    StatusInfo status;
    memset(&status, 0, sizeof(status));
    fun_ini_get_status(&status);
    now_text(status.uptime, (int)sizeof(status.uptime)); /* shown, not stored */
    translate_status_info(resp, status);
}

void cgi_set_image(WebRespData*, const void* data, int dataLen)
{
    if (dataLen != (int)sizeof(ImageInfo)) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Image data error:%d -> %d", dataLen, (int)sizeof(ImageInfo));
        return;
    }
    ImageInfo image;
    memcpy(&image, data, sizeof(image));
    fun_ini_set_image(&image);
}

void cgi_set_capture(WebRespData*, const void*, int dataLen)
{
    if (dataLen != (int)sizeof(CaptureInfo)) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Capture data error:%d -> %d", dataLen, (int)sizeof(CaptureInfo));
        return;
    }
    log_info("API_SET_CAPTURE end");
}

const CgiHandler g_cgiHandler[] = {
    {API_IR_VALUE, cgi_light_adc_resp, cgi_light_adc_resp_timeout},
    {API_DEV_STATUS, cgi_device_status_resp, cgi_device_status_resp_timeout},
    {API_SET_IMAGE, cgi_set_image, nullptr},
    {API_SET_CAPTURE, cgi_set_capture, nullptr},
};

CgiQueueData* entry_of(AvDList* node) { return AV_DLIST_ENTRY(node, CgiQueueData, queue); }

/* Unlinks and frees a record; closing its socket ends its connection's wait. */
void free_cgi(CgiQueueData* d)
{
    av_dlist_del(&d->queue);
    if (d->sock > 0) close(d->sock);
    free(d->param);
    delete d;
}

/* Answers a record: with the payload, or with its time-out reply when timedOut. */
void resp_web_cgi(const CgiQueueData* d, const void* data, int dataLen, bool timedOut)
{
    const CgiHandler* row = nullptr;
    for (const CgiHandler& h : g_cgiHandler) {
        if (h.req == d->req) row = &h;
    }
    if (!row) return;
    WebRespData resp;
    resp.data[0] = '\0';
    resp.dataLen = 0;
    if (!timedOut)
        row->handle(&resp, data, dataLen);
    else if (row->handleTimeout)
        row->handleTimeout(&resp);
    if (resp.dataLen >= 1 && d->sock > 0 && web_pipe_send(d->sock, resp.data, (size_t)resp.dataLen) != 0)
        log_warn("[Config]---> CGI(%d) answer not delivered", d->req);
}

}  // namespace

int insert_cgi_queue(int req, int sock, const void* param, int len)
{
    CgiQueueData* d = new (std::nothrow) CgiQueueData{};
    if (!d) {
        if (sock > 0) close(sock);
        return -1;
    }
    uint64_t now = av_get_monotonic_ms();
    d->sock = sock;
    d->req = req;
    d->timeMs = now;
    d->time = (int)(now / 1000);
    if (len >= 1 && param) {
        d->param = (uint8_t*)malloc((size_t)len);
        if (d->param) {
            memcpy(d->param, param, (size_t)len);
            d->len = len;
        }
    }
    av_dlist_init(&d->queue);

    CgiLock lock;
    AvDList* pos;
    AvDList* tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &g_configInfo.cgiQueue)
    {
        CgiQueueData* q = entry_of(pos);
        if (q->req != req) continue;
        LOG_REPORT(MAIN_DE, SUB_OP_CONFIG, "CGI repeat(%d)", req);
        free_cgi(q);
    }
    while (av_dlist_count(&g_configInfo.cgiQueue) >= CGI_QUEUE_MAX) free_cgi(entry_of(g_configInfo.cgiQueue.next));
    av_dlist_add_tail(&g_configInfo.cgiQueue, &d->queue);
    return 0;
}

int handle_one_cgi(int req, const void* data, int dataLen)
{
    if (!g_configInfo.mgRunning) return -1;
    CgiLock lock;
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &g_configInfo.cgiQueue)
    {
        CgiQueueData* d = entry_of(pos);
        if (d->req != req) continue;
        if (d->param)
            resp_web_cgi(d, d->param, d->len, false);
        else
            resp_web_cgi(d, data, dataLen, false);
        free_cgi(d);
        return 0;
    }
    return -1;
}

void check_cgi_timeout(void)
{
    uint64_t now = av_get_monotonic_ms();
    AvDList* pos;
    AvDList* tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &g_configInfo.cgiQueue)
    {
        CgiQueueData* d = entry_of(pos);
        if (now - d->timeMs < CGI_TIMEOUT_MS) continue;
        resp_web_cgi(d, nullptr, 0, true);
        free_cgi(d);
    }
}

void clear_cgi_queue(void)
{
    CgiLock lock;
    while (!av_dlist_empty(&g_configInfo.cgiQueue)) free_cgi(entry_of(g_configInfo.cgiQueue.next));
}

void show_cgi_queue(void)
{
    fun_cli_printf("[debug]---> show cgi = %d\n", (int)(av_get_monotonic_ms() / 1000));
    CgiLock lock;
    int n = 0;
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &g_configInfo.cgiQueue)
    {
        const CgiQueueData* d = entry_of(pos);
        fun_cli_printf("[debug]------> CGI(%d) = %d, %d\n", ++n, d->req, d->time);
    }
}
