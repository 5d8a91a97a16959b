/* Downloads of configuration mode: the configuration document as an attachment and the event log as CSV
 * text. Each reply is framed whole: its Content-Length counts every byte after the header. Costs: one
 * buffer of 1 MiB for the document, the log's text for the export; both freed before returning. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "av_log.h"
#include "av_mem.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "web_api_upload.h"

namespace {

#define EXPORT_BUFFER_SIZE 1048576
#define FILE_NAME_SIZE 64

/* "config_<MAC without colons>.json", from the letters and digits of the MAC text only: the name goes into
 * a header line. */
std::string download_name(void)
{
    std::string mac;
    const char* brief = fun_ini_get_device_mac_brief();
    for (const char* p = brief ? brief : ""; *p; p++) {
        if (isalnum((unsigned char)*p)) mac.push_back(*p);
    }
    char name[FILE_NAME_SIZE];
    snprintf(name, sizeof name, "config_%s.json", mac.c_str());
    return name;
}

}  // namespace

int handle_download(std::string* reply)
{
    if (!reply) return -1;
    char* buf = (char*)MEM_ALLOC(EXPORT_BUFFER_SIZE);
    int length = buf ? fun_ini_export_cfg(buf, EXPORT_BUFFER_SIZE, 0) : -1;
    if (length <= 0) {
        if (buf) MEM_FREE(buf);
        web_http_page(500, reply);
        return 0;
    }
    char head[256];
    snprintf(head, sizeof head,
             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %u\r\n"
             "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n",
             (unsigned)length, download_name().c_str());
    reply->assign(head);
    reply->append(buf, (size_t)length);
    MEM_FREE(buf);
    return 0;
}

int handle_log_export(const char* body, size_t bodyLen, std::string* reply)
{
    if (!reply) return -1;
    LogSearch search;
    memset(&search, 0, sizeof(search));
    if (body && bodyLen > 0) {
        std::string text(body, bodyLen);
        translate_log_search_info(&search, text.c_str());
    }
    int length = 0;
    char* text = fun_log_export(search, &length);
    if (!text || length < 1) {
        if (text) MEM_FREE(text);
        web_http_page(500, reply);
        return 0;
    }
    web_http_text(200, text, (size_t)length, reply);
    MEM_FREE(text);
    return 0;
}
