/* The bytes of the web server's replies: the text reply and the fixed error pages. Each reply's
 * Content-Length counts every byte sent after the header, the closing "\n" included, so that a kept-alive
 * connection never sees a stray byte before the next reply. */
#include <stdio.h>
#include <string.h>

#include "web_api.h"

namespace {

struct HttpStatus {
    int status;
    const char* reason;
    const char* page; /* null: no fixed page */
};

const HttpStatus g_httpStatuses[] = {
    {200, "OK", nullptr},
    {400, "Bad Request",
     "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has issued a "
     "malformed or illegal request.\n</BODY></HTML>\n"},
    {401, "Unauthorized",
     "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD>\n<BODY><H1>401 Unauthorized</H1>\nYour client does not "
     "have permission to get URL from this server.\n</BODY></HTML>\n"},
    {403, "Forbidden",
     "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY><H1>403 Forbidden</H1>\nYour client does not have "
     "permission to get this URL from this server.\n</BODY></HTML>\n"},
    {404, "Not Found",
     "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe requested URL was not "
     "found on this server.\n</BODY></HTML>\n"},
    {500, "Server Error",
     "<HTML><HEAD><TITLE>500 Server Error</TITLE></HEAD>\n<BODY><H1>500 Server Error</H1>\nThe server encountered "
     "an internal error and could not complete your request.\n</BODY></HTML>\n"},
};

const HttpStatus* find_status(int status)
{
    for (const HttpStatus& s : g_httpStatuses) {
        if (s.status == status) return &s;
    }
    return nullptr;
}

}  // namespace

int web_http_text(int status, const char* text, size_t textLen, std::string* out)
{
    const HttpStatus* s = find_status(status);
    if (!s || !out || (textLen > 0 && !text)) return -1;
    char head[96];
    snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\n\r\n", s->status, s->reason, textLen + 1);
    out->assign(head);
    out->append(text ? text : "", textLen);
    out->push_back('\n');
    return 0;
}

int web_http_resp(int status, const WebRespData* resp, std::string* out)
{
    if (!resp) return -1;
    size_t len = 0;
    if (resp->dataLen > 0) {
        len = strnlen(resp->data, sizeof(resp->data));
        if (len > (size_t)resp->dataLen - 1) len = (size_t)resp->dataLen - 1;
    }
    return web_http_text(status, resp->data, len, out);
}

int web_http_page(int status, std::string* out)
{
    const HttpStatus* s = find_status(status);
    if (!s || !s->page) return -1;
    return web_http_text(status, s->page, strlen(s->page), out);
}
