/* The live view of the web UI: one stamped JPEG of the preview stream ("/live/snapshot") and the MJPEG
 * stream of the snapshot stream ("/live/mjpeg"), fed by the server's 100 ms timer. Both run on the web
 * server thread and take the newest cached frame of the image pipeline, referenced only while it is copied.
 *
 * One frame is fetched per pass however many viewers there are, and its part is built once and shared by
 * all of them; a viewer that cannot take the parts as fast as they come keeps only the newest one waiting
 * (the server drops the older), so a slow viewer neither holds memory nor holds up the others. */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "fun_iav.h"
#include "fun_log.h"
#include "fun_osd.h"
#include "fun_sys.h"
#include "md_config.h"

namespace {

const char kMjpegHeader[] =
    "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nContent-Type: multipart/x-mixed-replace; "
    "boundary=--foo\r\n\r\n";

/* One pass of the MJPEG timer over the viewers. */
struct MjpegPass {
    bool fetched;
    std::shared_ptr<const std::string> part;
};

std::shared_ptr<const std::string> mjpeg_part(const FrameInfor* frame)
{
    char head[96];
    int n = snprintf(head, sizeof(head), "--foo\r\nContent-Type: image/jpeg\r\nContent-Length: %lu\r\n\r\n",
                     (unsigned long)frame->size);
    auto part = std::make_shared<std::string>();
    part->reserve((size_t)n + frame->size + 2);
    part->append(head, (size_t)n);
    part->append((const char*)frame->data, frame->size);
    part->append("\r\n");
    return part;
}

int feed_viewer(WebConn* c, void* arg)
{
    if (fun_sys_is_capture_update()) return 1; /* the encoders are being changed: no part this pass */
    MjpegPass* pass = (MjpegPass*)arg;
    if (!pass->fetched) {
        pass->fetched = true;
        FrameInfor* frame = fun_iav_get_last_frame(ST_SNAPSHOT);
        if (frame && frame->data && frame->size > 0) pass->part = mjpeg_part(frame);
        fun_iav_release_frame(frame);
    }
    if (pass->part) web_conn_stream_part(c, pass->part);
    return 0;
}

}  // namespace

void handle_snapshot(WebConn* c)
{
    FrameInfor* frame = fun_iav_get_last_frame(ST_PREVIEW);
    if (!frame || !frame->data || frame->size == 0) {
        LOG_REPORT(MAIN_WN, SUB_OP_CONFIG, "Snapshot fail");
        web_conn_reply_page(c, 500);
        fun_iav_release_frame(frame);
        return;
    }
    OSD_IMGET_T stamped;
    memset(&stamped, 0, sizeof(stamped));
    const unsigned char* jpeg = frame->data;
    unsigned long size = frame->size;
    if (fun_osd_convert_image(frame->data, frame->size, (unsigned int)(frame->timestamp / 1000000), &stamped) == 0 &&
        stamped.outSize != 0) {
        jpeg = stamped.outBuff;
        size = stamped.outSize;
    }
    char head[160];
    snprintf(head, sizeof(head),
             "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %lu\r\nCache-Control: no-cache\r\n\r\n",
             size);
    web_conn_send(c, head, strlen(head));
    web_conn_send(c, jpeg, size);
    web_conn_done(c);
    fun_osd_free_image(&stamped);
    fun_iav_release_frame(frame);
}

void handle_mjpeg_req(WebConn* c) { web_conn_start_stream(c, kMjpegHeader, sizeof(kMjpegHeader) - 1); }

void mjpeg_cb(WebServer* mgr, void*)
{
    MjpegPass pass{false, nullptr};
    web_server_for_each_stream(mgr, feed_viewer, &pass);
}
