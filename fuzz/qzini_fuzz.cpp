/* INI reader and writer: any file text parses; setting any settable key to any value gives a text that reads
 * the value back, keeps every other key's value and every line it did not change; numbers and escapes read
 * back what was written.
 *
 * Input: section, key and value separated by NUL bytes, then the file text. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "../libs/qzini/host/ini_text.h"

namespace {

/* The next NUL-separated piece of the input (the rest when there is no NUL left). */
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

/* Every key found in the image: "section\nkey" -> value. */
std::map<std::string, std::string> values_of(IniImage& image)
{
    std::map<std::string, std::string> out;
    for (const IniLine& line : image.lines) {
        if (line.kind != INI_LINE_KEY) continue;
        IniLine* found = ini_find(&image, line.section, line.key);
        check(found != nullptr);
        out.emplace(line.section + "\n" + line.key, *found->value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string section = take(data, size), key = take(data, size), value = take(data, size);
    std::string text((const char*)data, size);

    IniImage image;
    ini_parse(text, &image);
    std::map<std::string, std::string> before = values_of(image);

    /* Values and numbers read back what was written. */
    check(ini_unescape(ini_escape(value).data(), ini_escape(value).size()) == value);
    int number = 0;
    if (ini_parse_int(value, &number)) {
        int again = 0;
        check(ini_parse_int(ini_format_int(number), &again) && again == number);
    }
    double real = 0;
    if (ini_parse_double(value, &real) && real == real) {
        double again = 0;
        check(ini_parse_double(ini_format_double(real), &again) && again == real);
    }

    if (!ini_settable(section, key)) return 0;
    IniEdit edit = ini_plan(image, section, key, value);
    std::string written = ini_render(image, &edit);

    IniImage reread;
    ini_parse(written, &reread);
    IniLine* line = ini_find(&reread, section, key);
    check(line != nullptr && *line->value == value);
    std::map<std::string, std::string> after = values_of(reread);
    std::string self = section + "\n" + key;
    for (const auto& kv : before)
        if (kv.first != self) check(after.count(kv.first) == 1 && after[kv.first] == kv.second);
    check(after.size() == before.size() + (before.count(self) ? 0 : 1));

    /* The image changed in place is the image of the written text, line for line. */
    std::vector<std::unique_ptr<std::string>> retired;
    ini_apply(&image, edit, section, key, value, &retired);
    check(ini_render(image, nullptr) == written);
    return 0;
}
