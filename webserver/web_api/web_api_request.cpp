/* The request view: texts with a length, compared and looked up without reading past their end. */
#include <ctype.h>
#include <string.h>

#include "web_api_internal.h"

// A null text counts as empty and so equals any view of length 0. Lengths are compared first,
// which keeps the loop inside both texts.
int web_str_equal(WebStr str, const char* text, int nocase)
{
    size_t len = text ? strlen(text) : 0;
    if (str.len != len) return 0;
    if (len == 0) return 1;
    if (!str.ptr) return 0;
    for (size_t i = 0; i < len; i++) {
        // tolower is undefined for negative values, so bytes above 127 must be unsigned here.
        unsigned char a = (unsigned char)str.ptr[i], b = (unsigned char)text[i];
        if (nocase) {
            a = (unsigned char)tolower(a);
            b = (unsigned char)tolower(b);
        }
        if (a != b) return 0;
    }
    return 1;
}

// With repeated headers the first one wins. The result points into the request's own header array.
const WebStr* web_request_header(const WebRequest* req, const char* name)
{
    if (!req || !req->headers || !name) return nullptr;
    for (size_t i = 0; i < req->headerCount; i++) {
        if (web_str_equal(req->headers[i].name, name, 1)) return &req->headers[i].value;
    }
    return nullptr;
}
