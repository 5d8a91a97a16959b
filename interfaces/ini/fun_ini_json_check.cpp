/* Checks of the texts of an imported configuration document that other services place into command
 * lines, AT commands, broker addresses and the time zone: each text is checked whole before anything of the
 * document is stored. Pure functions. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "fun_ini_json.h"

namespace {

#define HOST_NAME_MAX_LENGTH 253
#define ZONE_HOURS_MAX 14

/* Four decimal numbers 0 to 255 of at most three digits, separated by single dots, nothing else. */
bool is_ipv4(const char* text)
{
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return false;
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*p) && digits < 4) {
            value = value * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
    }
    return *p == '\0';
}

/* Letters, digits, dots and hyphens, not beginning with a hyphen or a dot. */
bool is_host_name(const char* text)
{
    size_t n = strlen(text);
    if (n == 0 || n > HOST_NAME_MAX_LENGTH || text[0] == '-' || text[0] == '.') return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!isalnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

bool is_port(const char* text)
{
    size_t n = strlen(text);
    if (n == 0 || n > 5) return false;
    for (size_t i = 0; i < n; i++) {
        if (!isdigit((unsigned char)text[i])) return false;
    }
    long port = strtol(text, nullptr, 10);
    return port >= 1 && port <= 65535;
}

/* "UTC", "UTC+8", "UTC-10:30", "UTC+00:00": hours 0 to 14, minutes as two digits 00 to 59. */
bool is_zone_label(const char* text)
{
    if (strncmp(text, "UTC", 3) != 0) return false;
    const char* p = text + 3;
    if (*p == '\0') return true;
    if (*p != '+' && *p != '-') return false;
    p++;
    int digits = 0, hours = 0;
    while (isdigit((unsigned char)*p) && digits < 3) {
        hours = hours * 10 + (*p++ - '0');
        digits++;
    }
    if (digits == 0 || digits > 2 || hours > ZONE_HOURS_MAX) return false;
    if (*p == '\0') return true;
    if (*p++ != ':') return false;
    if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1]) || p[2] != '\0') return false;
    return (p[0] - '0') * 10 + (p[1] - '0') <= 59;
}

/* A decimal number (an optional leading '-', digits and at most one '.') within [lo, hi]. */
bool is_coordinate(const char* text, double lo, double hi)
{
    const char* p = text;
    if (*p == '-') p++;
    int digits = 0, dots = 0;
    for (; *p; p++) {
        if (isdigit((unsigned char)*p)) {
            digits++;
        } else if (*p == '.' && dots == 0) {
            dots++;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    double value = strtod(text, nullptr);
    return value >= lo && value <= hi;
}

}  // namespace

int ini_json_check_text(IniJsonCheck check, const char* text)
{
    if (!text) return 0;
    if (qz_ini_verify_str(text) != 0) return 0;
    bool empty = text[0] == '\0';
    switch (check) {
    case JC_NONE:
        return 1;
    case JC_IPV4:
        return empty || is_ipv4(text);
    case JC_HOST:
        return empty || is_ipv4(text) || is_host_name(text);
    case JC_PORT:
        return empty || is_port(text);
    case JC_ZONE_LABEL:
        return is_zone_label(text);
    case JC_LATITUDE:
        return empty || is_coordinate(text, -90, 90);
    case JC_LONGITUDE:
        return empty || is_coordinate(text, -180, 180);
    case JC_ALTITUDE:
        return empty || is_coordinate(text, -11000, 90000);
    }
    return 0;
}
