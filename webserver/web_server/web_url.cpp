/* Percent-decoding and query variables (see web_url.h). */
#include "web_url.h"

#include <string.h>

namespace {

// Decodes percent escapes and looks up variables in a query string. The lookup splits at '&' and
// '=' before it decodes, so an escaped "%26" stays part of its value.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int web_url_decode(const char* text, size_t len, int plusIsSpace, std::string* out)
{
    if (!out || (len > 0 && !text)) return -1;
    out->clear();
    out->reserve(len);
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie within len: "%41" passes with 2 < 3, "%4" is refused.
            if (i + 2 >= len) return -1;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return -1;
            c = (char)(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        // Catches a raw NUL as well as "%00".
        if (c == '\0') return -1;
        out->push_back(c);
    }
    return 0;
}

int web_http_get_var(const char* query, size_t len, const char* name, char* out, size_t size)
{
    if (!name || !out || size == 0 || (len > 0 && !query)) return -2;
    size_t nameLen = strlen(name);
    size_t pos = 0;
    while (pos < len) {
        const char* start = query + pos;
        const char* amp = (const char*)memchr(start, '&', len - pos);
        size_t pairLen = amp ? (size_t)(amp - start) : len - pos;
        // Skips the '&' too; after the last pair pos is len + 1, which ends the loop.
        pos += pairLen + 1;
        const char* eq = (const char*)memchr(start, '=', pairLen);
        size_t keyLen = eq ? (size_t)(eq - start) : pairLen;
        std::string key;
        // A name that does not decode is passed over, while a broken value of the wanted name
        // fails the call.
        if (web_url_decode(start, keyLen, 1, &key) != 0 || key.size() != nameLen || key.compare(name) != 0) continue;
        std::string value;
        if (eq && web_url_decode(eq + 1, pairLen - keyLen - 1, 1, &value) != 0) return -2;
        // One byte is kept for the NUL: size 4 takes three characters.
        if (value.size() >= size) return -2;
        memcpy(out, value.data(), value.size());
        out[value.size()] = '\0';
        return (int)value.size();
    }
    return -1;
}
