/* Boot-environment file: any file text and any variable. A set reads back; every other variable reads as
 * before; every line that does not name the variable stays byte for byte; a second set changes nothing.
 *
 * Input: name and value separated by NUL bytes, then the file text. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../libs/env/host/env_text.h"

namespace {

std::string take(const uint8_t*& data, size_t& size)
{
    const void* nul = memchr(data, 0, size);
    size_t n = nul ? (size_t)((const uint8_t*)nul - data) : size;
    std::string piece((const char*)data, n);
    size_t used = nul ? n + 1 : n;
    data += used;
    size -= used;
    return piece;
}

void check(bool ok)
{
    if (!ok) abort();
}

/* The lines of text with their breaks. */
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

bool names(const std::string& line, const std::string& name)
{
    return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=';
}

/* The text without the lines naming the variable; a last line without its break gets one. */
std::string without(const std::string& text, const std::string& name)
{
    std::string out;
    for (std::string line : lines_of(text)) {
        if (names(line, name)) continue;
        if (line.back() != '\n') line += '\n';
        out += line;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name = take(data, size), value = take(data, size);
    std::string text((const char*)data, size);

    check(env_text_unescape(env_text_escape(value).data(), env_text_escape(value).size()) == value);
    std::string got;
    if (!env_text_valid_name(name.c_str())) return 0;

    std::string next = env_text_set(text, name, value);
    check(env_text_get(next, name, &got) && got == value);
    check(env_text_set(next, name, value) == next);
    check(without(next, name) == without(text, name));
    /* The unchanged lines come first and in place: the text up to the first line naming the variable is
     * kept as it was. */
    size_t kept = 0;
    for (const std::string& line : lines_of(text)) {
        if (names(line, name)) break;
        kept += line.size();
    }
    check(next.compare(0, kept, text, 0, kept) == 0);
    /* Every other variable reads as before. */
    for (const std::string& line : lines_of(text)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string other = line.substr(0, eq);
        if (other == name || !env_text_valid_name(other.c_str())) continue;
        std::string was, now;
        check(env_text_get(text, other, &was) && env_text_get(next, other, &now) && was == now);
    }
    return 0;
}
