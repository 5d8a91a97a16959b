/* The text image of one INI file: its lines in file order, each kept verbatim so that a rewrite changes only
 * the lines that were set. Pure: no files, no locks. */
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum IniLineKind { INI_LINE_OTHER = 0, INI_LINE_SECTION = 1, INI_LINE_KEY = 2 };

struct IniLine {
    int kind = INI_LINE_OTHER;
    std::string raw;     /* the line as in the file, without its '\n' */
    std::string section; /* section header: its name; key line: the section it belongs to */
    std::string key;
    /* Key lines: the unescaped value. Held by pointer so that a text handed out by a getter does not move
     * when lines are inserted. */
    std::unique_ptr<std::string> value;
    bool lent = false; /* value handed out by a getter; it must outlive a later set */
};

struct IniImage {
    std::vector<IniLine> lines;
    std::unordered_map<std::string, size_t> index; /* "section\nkey" -> first key line of that name */
};

/* A pending change: either line `replace` gets a new text, or `added` lines go before line `insertAt`. */
struct IniEdit {
    size_t replace = (size_t)-1;
    size_t insertAt = (size_t)-1;
    std::vector<std::string> added;
    std::string keyLine; /* "key=escaped value" */
};

void ini_parse(const std::string& text, IniImage* image);
void ini_reindex(IniImage* image);
/* The key line of section/key, or null. */
IniLine* ini_find(IniImage* image, const std::string& section, const std::string& key);
/* Splits "section:key" at the first ':'. False when there is no ':'. */
bool ini_split_key(const char* name, std::string* section, std::string* key);
/* True when section and key can be written so that a reload finds them again. */
bool ini_settable(const std::string& section, const std::string& key);

/* What setting section/key to value would change; apply it once the new file is in place. */
IniEdit ini_plan(const IniImage& image, const std::string& section, const std::string& key,
                 const std::string& value);
std::string ini_render(const IniImage& image, const IniEdit* edit);
/* Replaced texts that were handed out move to `retired` instead of being freed. */
void ini_apply(IniImage* image, const IniEdit& edit, const std::string& section, const std::string& key,
               const std::string& value, std::vector<std::unique_ptr<std::string>>* retired);

std::string ini_escape(const std::string& value);
std::string ini_unescape(const char* text, size_t length);

/* Decimal with sign and blanks, read as 64 bits, low 32 bits kept. False when not such a number. */
bool ini_parse_int(const std::string& text, int* value);
/* Locale-independent real with blanks. False when not a number. */
bool ini_parse_double(const std::string& text, double* value);
std::string ini_format_int(int value);
/* Shortest text that reads back as the same double. */
std::string ini_format_double(double value);
