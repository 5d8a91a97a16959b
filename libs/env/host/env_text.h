/* The text of the boot-environment file: "name=value" lines, a value escaped so that it stays on its line
 * (backslash, CR and LF as \\, \r and \n). Pure: no files, no locks. */
#pragma once

#include <string>

/* Letters, digits and '_', not empty. */
bool env_text_valid_name(const char* name);
/* The unescaped value of the first line naming the variable; false when no line does. One CR at the end of
 * the line belongs to the line break, not to the value. */
bool env_text_get(const std::string& content, const std::string& name, std::string* value);
/* The file with the variable set: the first line naming it is replaced (later ones are dropped) or a line is
 * added at the end; every other byte of the file stays as it was. */
std::string env_text_set(const std::string& content, const std::string& name, const std::string& value);

std::string env_text_escape(const std::string& value);
std::string env_text_unescape(const char* text, size_t length);
