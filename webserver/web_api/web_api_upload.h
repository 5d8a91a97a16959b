/* Uploads and downloads of configuration mode: the upload stream that the web server feeds with the body of
 * an upload request as it arrives, and the replies of the configuration download and the event-log export.
 *
 * Upload paths and their targets:
 *   "/upload/image"  the firmware image, /tmp/KXImage; header and downgrade verdict at the end, then the burn
 *                    at shutdown is armed (the image pipeline stays paused) or the file is deleted
 *   "/upload/ca", "/upload/cert", "/upload/key"  the MQTT client's TLS files in /config
 *   "/upload/cfg"    a configuration document, /tmp/cfg.json, imported at once
 *
 * The server, on its own thread, for each request whose path is an upload path:
 *   web_upload_begin(id, request, declared length) once the header is read, then for each piece of the body
 *   web_upload_chunk(id, bytes), then web_upload_end(id, reply) when the body is complete and writes the
 *   reply; web_upload_abort(id) when the connection goes before that. begin and chunk answer 0 to go on, or
 *   the status of the fixed page (401, 404, 500) with which the upload is refused: nothing more of it is
 *   written, the rest of the body is not wanted, and the page is the answer (end then gives it too).
 * The body goes to its file piece by piece (nothing of it is kept but the image's first FW_HEADER_WINDOW
 * bytes); a body larger than its target takes (or than the free space of the target's file system) is
 * refused before it is written. Every upload needs the web user's HTTP Basic credentials. One upload at a
 * time: another connection is refused while one runs.
 *
 * Not thread-safe: every call on the web server thread. Replies are whole HTTP replies whose Content-Length
 * counts every byte after the header. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "web_api.h"

/* Largest bodies of the targets: a firmware image, a TLS file, a configuration document. */
#define WEB_UPLOAD_IMAGE_MAX (64u * 1024u * 1024u)
#define WEB_UPLOAD_FILE_MAX (1024u * 1024u)
#define WEB_UPLOAD_CFG_MAX 1048575u
/* Room left free on the target's file system after the largest body. */
#define WEB_UPLOAD_DISK_RESERVE (1024u * 1024u)

#define WEB_UPLOAD_IMAGE_FILE "/tmp/KXImage"
#define WEB_UPLOAD_CFG_FILE "/tmp/cfg.json"

/* 1 when the request's body goes to the upload stream (an upload path), whatever its size. */
int web_upload_match(const WebRequest* req);
/* The declared length of a request's body: its Content-Length; -1 for a body of unknown length (chunked);
 * 0 without either. */
int64_t web_upload_declared_length(const WebRequest* req);
/* The header of an upload request. connId: the server's id of the connection (not 0). 0 or a page status;
 * an upload without a body is refused (400) once the credentials are checked. */
int web_upload_begin(uint64_t connId, const WebRequest* req, int64_t declaredLength);
/* One piece of the body, in order. 0 or a page status (the upload is dropped). Pieces of a connection that
 * owns no upload are not written (a page status). */
int web_upload_chunk(uint64_t connId, const void* data, size_t len);
/* The body is complete: the whole reply into reply (the 500 page for a connection that owns no upload). 0,
 * or -1 for a null reply. */
int web_upload_end(uint64_t connId, std::string* reply);
/* The connection went before the end: nothing of the upload is kept (no /tmp/KXImage, no partial TLS file)
 * and a paused image pipeline resumes. Nothing for a connection that owns no upload. */
void web_upload_abort(uint64_t connId);
/* The connection that owns the running upload, 0 when none. */
uint64_t web_upload_owner(void);

/* The downgrade limit on the image's first bytes: 0 when the image may be installed, -1 when the limit
 * refuses it (no build time, or a build date before the running firmware's); reports why. */
int check_demotion_limit(const uint8_t* head, size_t len);
/* Imports a configuration file (at most WEB_UPLOAD_CFG_MAX bytes): the import's result, or -1 when it
 * cannot be read or is empty or larger; why, for a refused document, into reason (size bytes). */
int handle_cfg_import(const char* cfgFile, char* reason = nullptr, int size = 0);
/* The configuration download: the document as the attachment "config_<MAC without colons>.json", or the
 * 500 page when it cannot be exported. 0, or -1 for a null reply. */
int handle_download(std::string* reply);
/* The event-log export of the time window of the request body (may be empty): the CSV text, or the 500
 * page. 0, or -1 for a null reply. */
int handle_log_export(const char* body, size_t bodyLen, std::string* reply);
