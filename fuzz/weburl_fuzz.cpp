/* Request paths and query strings of the web server: any bytes either decode or are refused, a decoded
 * text never holds a NUL and is never longer than its input, and a query variable found always fits its
 * buffer with its terminator. The input is "name NUL query" (without NUL: the whole input is both). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = (const char*)data;
    for (int plus = 0; plus < 2; plus++) {
        std::string out;
        if (web_url_decode(text, size, plus, &out) == 0 && (out.size() > size || out.find('\0') != std::string::npos))
            abort();
    }
    const char* nul = (const char*)memchr(text, '\0', size);
    std::string name = nul ? std::string(text, (size_t)(nul - text)) : std::string(text, size);
    const char* query = nul ? nul + 1 : text;
    size_t queryLen = nul ? size - (size_t)(nul - text) - 1 : size;
    if (name.find('\0') != std::string::npos) return 0;
    for (size_t room : {1, 8, 64}) {
        char value[64];
        memset(value, 'x', sizeof(value));
        int n = web_http_get_var(query, queryLen, name.c_str(), value, room);
        if (n >= 0 && ((size_t)n >= room || value[n] != '\0' || strlen(value) != (size_t)n)) abort();
        if (n < -2) abort();
    }
    return 0;
}
