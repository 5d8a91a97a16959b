/* Percent-decoding of request paths and query strings, and the variables of a query string
 * ("a=1&b=two"). Outside input: every escape is checked, and a decoded NUL is refused. */
#pragma once

#include <stddef.h>

#include <string>

/* Decodes len bytes of text into out ("%41" -> "A"; with plusIsSpace also "+" -> " "). 0, or -1 for a
 * broken escape or a decoded NUL (out is then unspecified). */
int web_url_decode(const char* text, size_t len, int plusIsSpace, std::string* out);
/* The decoded value of the first variable called name in the query into out (size bytes, NUL-terminated).
 * Its length; -1 when the query has no such variable; -2 when the value does not decode or does not fit. */
int web_http_get_var(const char* query, size_t len, const char* name, char* out, size_t size);
