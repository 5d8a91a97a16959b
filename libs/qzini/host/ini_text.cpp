/* INI text: parsing into lines, lookup, planning and applying a set, rendering, value escapes and numbers.
 *
 * Syntax: "[section]" lines and "key=value" lines; a line whose first non-blank character is ';' or '#' is a
 * comment; there are no inline comments. The key is trimmed; the value is everything after the first '=',
 * verbatim but for one trailing '\r', with the escapes \\ \n \r. Lines that are none of these (and key lines
 * before the first section) are kept verbatim and never found. Cost: one pass over the file to parse, one
 * string of the whole file per set. */
#include "ini_text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <iterator>
#include <system_error>

// ini_plan() compares the last section header with this name to place a new section.
static const char FOOTER_SECTION[] = "footer";

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static std::string trim(const char* text, size_t length)
{
    size_t begin = 0;
    while (begin < length && is_blank(text[begin])) begin++;
    while (length > begin && is_blank(text[length - 1])) length--;
    return std::string(text + begin, length - begin);
}

// The line break is a separator that cannot occur in a parsed name, so section "a" with key "bc"
// and section "ab" with key "c" get different index entries.
static std::string index_name(const std::string& section, const std::string& key)
{
    std::string name;
    name.reserve(section.size() + key.size() + 1);
    name.append(section).append(1, '\n').append(key);
    return name;
}

/* Fills kind, section, key and value of a line from its raw text. `current` is the open section. */
static void classify(IniLine* line, std::string* current, bool* inSection)
{
    const char* body = line->raw.data();
    size_t length = line->raw.size();
    // Left out of the analysis only: raw keeps the '\r', so lines that are not edited are rendered
    // with their old ending.
    if (length > 0 && body[length - 1] == '\r') length--;
    std::string trimmed = trim(body, length);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') return;
    // A lone "[" fails the second test, so at least two characters are present and size() - 2
    // cannot wrap. This test comes before the search for '=', so "[a=b]" is a section.
    if (trimmed[0] == '[' && trimmed.back() == ']') {
        line->kind = INI_LINE_SECTION;
        line->section = trim(trimmed.data() + 1, trimmed.size() - 2);
        *current = line->section;
        *inSection = true;
        return;
    }
    // The search runs over the untrimmed text so that blanks in the value survive: "a = b=c" gives
    // key "a" and value " b=c".
    const void* found = memchr(body, '=', length);
    if (!found || !*inSection) return;
    size_t equals = (size_t)((const char*)found - body);
    std::string key = trim(body, equals);
    if (key.empty()) return;
    line->kind = INI_LINE_KEY;
    line->section = *current;
    line->key = std::move(key);
    // The value lives in a string of its own on the heap, so its address stays the same when the
    // line is moved inside the vector.
    line->value.reset(new std::string(ini_unescape(body + equals + 1, length - equals - 1)));
}

void ini_parse(const std::string& text, IniImage* image)
{
    image->lines.clear();
    std::string current;
    bool inSection = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break still counts, while a break at the very end adds no
        // empty line. Rendering ends every line with a break, so "a\nb" comes back as "a\nb\n".
        if (end == std::string::npos) end = text.size();
        IniLine line;
        line.raw.assign(text, start, end - start);
        classify(&line, &current, &inSection);
        image->lines.push_back(std::move(line));
        start = end + 1;
    }
    ini_reindex(image);
}

void ini_reindex(IniImage* image)
{
    image->index.clear();
    for (size_t i = 0; i < image->lines.size(); i++) {
        const IniLine& line = image->lines[i];
        // emplace() does not overwrite, so among duplicate keys the first line in the file is the
        // one found and edited. The index stores positions and must be rebuilt after any
        // insertion.
        if (line.kind == INI_LINE_KEY) image->index.emplace(index_name(line.section, line.key), i);
    }
}

// The pointer goes into the lines vector: an insertion by ini_apply() or a new parse makes it
// invalid.
IniLine* ini_find(IniImage* image, const std::string& section, const std::string& key)
{
    auto it = image->index.find(index_name(section, key));
    return it == image->index.end() ? nullptr : &image->lines[it->second];
}

bool ini_split_key(const char* name, std::string* section, std::string* key)
{
    if (!name) return false;
    // The first colon splits: "net:ip:v4" gives section "net" and key "ip:v4". Without a colon
    // both outputs stay untouched.
    const char* colon = strchr(name, ':');
    if (!colon) return false;
    section->assign(name, (size_t)(colon - name));
    key->assign(colon + 1);
    return true;
}

static bool has_any(const std::string& text, const char* chars) { return text.find_first_of(chars) != std::string::npos; }

// Both texts must be non-empty, since front() and back() need a character; ini_settable() checks
// that first.
static bool trimmed_already(const std::string& text) { return !is_blank(text.front()) && !is_blank(text.back()); }

// Accepts only names that read back the same after being written. Blanks at the ends would be
// trimmed, '=' would end the key early, a leading ';', '#' or '[' could turn the line into a
// comment or a header, and a colon in the section would move the split of ini_split_key().
bool ini_settable(const std::string& section, const std::string& key)
{
    if (section.empty() || key.empty()) return false;
    if (!trimmed_already(section) || !trimmed_already(key)) return false;
    if (has_any(section, "\r\n]:")) return false;
    if (has_any(key, "\r\n=")) return false;
    return key[0] != ';' && key[0] != '#' && key[0] != '[';
}

// Only reads the image, so the new text can be rendered from the plan before ini_apply() changes
// anything in memory. The plan holds line positions and fits only the image state it was made
// from.
IniEdit ini_plan(const IniImage& image, const std::string& section, const std::string& key,
                 const std::string& value)
{
    IniEdit edit;
    edit.keyLine.reserve(key.size() + value.size() + 8);
    edit.keyLine.append(key).append(1, '=').append(ini_escape(value));
    auto it = image.index.find(index_name(section, key));
    if (it != image.index.end()) {
        // Here added stays empty, so rendering inserts nothing.
        edit.replace = it->second;
        return edit;
    }
    const size_t none = (size_t)-1;
    size_t lastKey = none, header = none, lastHeader = none;
    // A section may appear more than once: header remembers its first header, lastKey its last key
    // anywhere in the file.
    for (size_t i = 0; i < image.lines.size(); i++) {
        const IniLine& line = image.lines[i];
        if (line.kind == INI_LINE_SECTION) {
            lastHeader = i;
            if (header == none && line.section == section) header = i;
        } else if (line.kind == INI_LINE_KEY && line.section == section) {
            lastKey = i;
        }
    }
    if (lastKey != none || header != none) {
        // Behind the last key rather than at the section's end, so blank lines before the next
        // header stay there. With "[net]", "ip=1", an empty line and "[footer]", a new key of net
        // goes to position 2.
        edit.insertAt = (lastKey != none ? lastKey : header) + 1;
        edit.added.push_back(edit.keyLine);
        return edit;
    }
    /* A new section goes last, but before a closing footer so that its sentinel stays the last key. */
    bool footerLast = lastHeader != none && image.lines[lastHeader].section == FOOTER_SECTION;
    edit.insertAt = footerLast ? lastHeader : image.lines.size();
    edit.added.push_back("[" + section + "]");
    edit.added.push_back(edit.keyLine);
    return edit;
}

std::string ini_render(const IniImage& image, const IniEdit* edit)
{
    // Summed first so that the text is built with one allocation; with a replacement this is
    // slightly too much, as the old line is counted too.
    size_t size = 0;
    for (const IniLine& line : image.lines) size += line.raw.size() + 1;
    if (edit) {
        size += edit->keyLine.size() + 1;
        for (const std::string& added : edit->added) size += added.size() + 1;
    }
    std::string out;
    out.reserve(size);
    size_t count = image.lines.size();
    // Runs one step past the last line, because insertAt may equal count when lines are added at
    // the end.
    for (size_t i = 0; i <= count; i++) {
        if (edit && i == edit->insertAt) {
            for (const std::string& added : edit->added) out.append(added).append(1, '\n');
        }
        if (i == count) break;
        const std::string& text = (edit && i == edit->replace) ? edit->keyLine : image.lines[i].raw;
        out.append(text).append(1, '\n');
    }
    return out;
}

void ini_apply(IniImage* image, const IniEdit& edit, const std::string& section, const std::string& key,
               const std::string& value, std::vector<std::unique_ptr<std::string>>* retired)
{
    if (edit.replace != (size_t)-1) {
        IniLine& line = image->lines[edit.replace];
        line.raw = edit.keyLine;
        // A lent value may still be read through a pointer held elsewhere. The old string is
        // therefore moved to retired unchanged, at the same address, and the line gets a new one;
        // the owner of retired decides how long such pointers stay good.
        if (line.lent) {
            retired->push_back(std::move(line.value));
            line.value.reset(new std::string(value));
            line.lent = false;
        } else {
            *line.value = value;
        }
        return;
    }
    std::vector<IniLine> added;
    // Two added lines mean that ini_plan() opened a new section, header first; a single one is
    // just the key line.
    if (edit.added.size() == 2) {
        IniLine header;
        header.kind = INI_LINE_SECTION;
        header.raw = edit.added[0];
        header.section = section;
        added.push_back(std::move(header));
    }
    IniLine line;
    line.kind = INI_LINE_KEY;
    // raw holds the escaped text and value the plain one, the same state that parsing the rendered
    // file would give.
    line.raw = edit.keyLine;
    line.section = section;
    line.key = key;
    line.value.reset(new std::string(value));
    added.push_back(std::move(line));
    image->lines.insert(image->lines.begin() + (std::ptrdiff_t)edit.insertAt, std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
    // Every line behind the insertion has moved, so the stored positions are out of date.
    ini_reindex(image);
}

std::string ini_escape(const std::string& value)
{
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
        // Backslashes are doubled so that a real backslash followed by 'n' is not read back as a
        // line break: it is written as two backslashes and 'n', and ini_unescape() uses up the
        // pair before it sees the 'n'.
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

/* A backslash before any other character (or at the end) is kept as it is. */
std::string ini_unescape(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\\' && i + 1 < length) {
            char next = text[i + 1];
            if (next == '\\' || next == 'n' || next == 'r') {
                out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
                i++;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

/* The text between leading and trailing blanks; false when nothing is left. */
static bool number_span(const std::string& text, const char** begin, const char** end)
{
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && is_blank(*b)) b++;
    while (e > b && is_blank(e[-1])) e--;
    *begin = b;
    *end = e;
    return b < e;
}

bool ini_parse_int(const std::string& text, int* value)
{
    const char *p, *end;
    if (!number_span(text, &p, &end)) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A sign alone is not a number.
    if (p == end) return false;
    // The negative range reaches one further than the positive one.
    const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    uint64_t magnitude = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        unsigned digit = (unsigned)(*p - '0');
        // Tested before multiplying, so magnitude never overflows. For 9223372036854775808 the
        // last digit 8 gives a bound of 922337203685477579, one below the magnitude so far, and
        // the text is refused; a last digit of 7 still passes.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negated in unsigned arithmetic, where the lowest 64-bit value is no overflow. Only the low
    // 32 bits are then kept: "4294967295" gives -1.
    uint64_t bits = negative ? (uint64_t)0 - magnitude : magnitude;
    *value = (int)(int32_t)(uint32_t)bits;
    return true;
}

bool ini_parse_double(const std::string& text, double* value)
{
    const char *p, *end;
    if (!number_span(text, &p, &end)) return false;
    // from_chars() takes no leading '+', so it is skipped here; "+-1" has to be refused by hand,
    // as the rest would parse as -1.
    if (*p == '+') {
        p++;
        if (p == end || *p == '-') return false;
    }
    double parsed = 0;
    std::from_chars_result result = std::from_chars(p, end, parsed, std::chars_format::general);
    // The number must fill the whole span, so "1.5x" fails, as does a value out of range; *value
    // is then left alone.
    if (result.ec != std::errc() || result.ptr != end) return false;
    *value = parsed;
    return true;
}

std::string ini_format_int(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return text;
}

std::string ini_format_double(double value)
{
    char text[64];
    // Gives the shortest text that from_chars() turns back into the same double, such as "0.1",
    // whatever the locale. No terminator is written, so the length comes from result.ptr.
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
