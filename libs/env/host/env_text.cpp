/* Boot-environment file text: lookup and replacement of one variable's line. Cost: one pass over the file
 * per call. */
#include "env_text.h"

namespace {

/* Calls visit(line start, line length, length of its line break) for each line; stops when visit answers
 * false. The last line may have no break. */
template <typename Visit> void for_each_line(const std::string& content, Visit visit)
{
    // "A=1\nB=2" is visited as (0,3,1) and (4,3,0). A final line break adds no empty line, and
    // empty content gives no visit.
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        size_t brk = 1;
        if (end == std::string::npos) {
            end = content.size();
            brk = 0;
        }
        if (!visit(start, end - start, brk)) return;
        start = end + brk;
    }
}

/* The line (without its '\n') names the variable: "name=" at its start. */
bool names(const std::string& content, size_t start, size_t length, const std::string& name)
{
    // The length test keeps the '=' lookup inside the line; the '=' itself stops "A" from matching
    // "AB=1".
    return length > name.size() && content.compare(start, name.size(), name) == 0 &&
           content[start + name.size()] == '=';
}

}  // namespace

// Leaves out '=' and line breaks, which would change how the written line is read back. The get
// and set functions do not call this themselves.
bool env_text_valid_name(const char* name)
{
    if (!name || !*name) return false;
    for (const char* p = name; *p; p++) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The first matching line wins; *value is left untouched when there is none.
bool env_text_get(const std::string& content, const std::string& name, std::string* value)
{
    bool found = false;
    for_each_line(content, [&](size_t start, size_t length, size_t) {
        // Drops the '\r' of a CRLF break. A carriage return belonging to a value is stored
        // escaped, so it is not lost here.
        if (length > 0 && content[start + length - 1] == '\r') length--;
        if (!names(content, start, length, name)) return true;
        *value = env_text_unescape(content.data() + start + name.size() + 1, length - name.size() - 1);
        found = true;
        return false;
    });
    return found;
}

// Replaces the first match in place, drops later duplicates and copies other lines unchanged:
// setting A to 9 in "A=1\nB=2\nA=3\n" gives "A=9\nB=2\n".
std::string env_text_set(const std::string& content, const std::string& name, const std::string& value)
{
    std::string line = name + "=" + env_text_escape(value) + "\n";
    std::string next;
    next.reserve(content.size() + line.size() + 1);
    bool placed = false;
    for_each_line(content, [&](size_t start, size_t length, size_t brk) {
        if (names(content, start, length, name)) {
            if (!placed) next += line;
            placed = true;
        } else {
            next.append(content, start, length + brk);
        }
        return true;
    });
    if (!placed) {
        // Without this, a last line lacking its break would merge with the new one.
        if (!next.empty() && next.back() != '\n') next += '\n';
        next += line;
    }
    return next;
}

// Keeps a value on one line; doubling the backslash lets a literal backslash followed by n survive
// the round trip.
std::string env_text_escape(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string env_text_unescape(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        // A backslash at the very end has no partner and is kept; before any character but n or r
        // it just yields that character.
        if (text[i] == '\\' && i + 1 < length) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}
