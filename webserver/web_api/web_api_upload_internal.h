/* Inside the upload stream: the one upload's state and the steps of each kind of target. Not for the
 * server; it uses web_api_upload.h. Everything runs on the web server thread. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fun_firmware.h"
#include "web_api_upload.h"

/* The leading bytes an image is judged on: its header lines lie within them. */
#define UPLOAD_HEAD_WINDOW FW_HEADER_WINDOW

/* The one upload in progress. */
struct UploadInfo {
    uint8_t uploadFlag;         /* an upload is in progress */
    int uploadFd;               /* the open target file, or -1 */
    unsigned long uploadSize;   /* bytes received so far */
    uint64_t uploadConnectId;   /* the connection that owns the upload; 0 when none */
    uint8_t uploadCheckFlag;    /* the image failed: not opened, header wrong or too short, not written */
    uint8_t demotionCheckFlag;  /* the image is refused by the downgrade limit */
    const struct UploadTarget* target;
    std::string writePath;      /* the file being written (a file target's is beside its place) */
    uint64_t limit;             /* largest body taken */
    uint8_t head[UPLOAD_HEAD_WINDOW];
    size_t headLen;             /* image: leading bytes kept for the header check */
    uint8_t judged;             /* image: the header check ran */
};

extern UploadInfo g_uploadInfo;

/* The steps of a kind of target: begin and chunk answer 0 to go on or the status of the page that refuses
 * the upload (chunk is given every piece; the stream counts them); end fills the whole reply; abort cleans
 * up after a refusal or a connection that went. */
struct UploadTarget {
    const char* uri;
    const char* path;     /* where the file ends up */
    uint64_t maxSize;
    int (*begin)(void);
    int (*chunk)(const void* data, size_t len);
    void (*end)(std::string* reply);
    void (*abort)(void);
};

int upload_image_begin(void);
int upload_image_chunk(const void* data, size_t len);
void upload_image_end(std::string* reply);
void upload_image_abort(void);

int upload_file_begin(void);
int upload_file_chunk(const void* data, size_t len);
void upload_file_end(std::string* reply);
void upload_file_abort(void);

/* Closes the open target file, if any. */
void upload_close_file(void);
/* Back to no upload (the file closed first). */
void upload_clear(void);
/* The OK reply. */
void upload_reply_ok(std::string* reply);
