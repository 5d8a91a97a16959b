/* Text forms of the configuration file that hold more than one number: the trigger schedule
 * ("8:0:17:30:1,..." hour start, minute start, hour stop, minute stop, type), the month day windows
 * ("08:00,17:00") and the detection regions ("id,enable,x-y,x-y,x-y,x-y"). A piece that matches only in
 * part fills the leading values it matched. Pure functions; the setters reuse them under the lock. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "fun_ini_internal.h"

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int ini_scan(const char* text, const char* format, void* const* out, int count)
{
    if (!text || !format) return 0;
    int stored = 0;
    const char* s = text;
    for (const char* f = format; *f; f++) {
        if (f[0] == '%' && (f[1] == 'd' || f[1] == 'f')) {
            if (stored >= count) return stored;
            char* end = nullptr;
            errno = 0;
            if (f[1] == 'd') {
                long v = strtol(s, &end, 10);
                if (end == s) return stored;
                if (v > INT_MAX) v = INT_MAX;
                if (v < INT_MIN) v = INT_MIN;
                *(int*)out[stored] = (int)v;
            } else {
                float v = strtof(s, &end);
                if (end == s) return stored;
                *(float*)out[stored] = v;
            }
            stored++;
            s = end;
            f++;
        } else if (is_space(*f)) {
            while (is_space(*s)) s++;
        } else {
            if (*s != *f) return stored;
            s++;
        }
    }
    return stored;
}

void ini_parse_trigger(const char* text, ScheduleTime* schedule)
{
    memset(schedule, 0, sizeof(*schedule));
    if (!text) return;
    char buffer[256];
    strncpy(buffer, text, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    char* save = nullptr;
    int n = 0;
    for (char* piece = strtok_r(buffer, ",", &save); piece && n < 10; piece = strtok_r(nullptr, ",", &save), n++) {
        SoltTime* slot = &schedule->slot[n];
        void* const out[] = {&slot->hourStart, &slot->minStart, &slot->hourStop, &slot->minStop, &slot->type};
        ini_scan(piece, "%d:%d:%d:%d:%d,", out, 5);
    }
}

void ini_parse_day_section(const char* text, SoltTime* slot)
{
    if (!text || !text[0]) {
        slot->hourStart = 8;
        slot->minStart = 0;
        slot->hourStop = 17;
        slot->minStop = 0;
        return;
    }
    memset(slot, 0, sizeof(*slot));
    void* const out[] = {&slot->hourStart, &slot->minStart, &slot->hourStop, &slot->minStop};
    ini_scan(text, "%d:%d,%d:%d", out, 4);
}

void ini_parse_region(const char* text, Region_T* region)
{
    memset(region, 0, sizeof(*region));
    if (!text || !text[0]) return;
    Point_T* p = region->point;
    void* const out[] = {&region->id, &region->enable, &p[0].x, &p[0].y, &p[1].x,
                         &p[1].y,     &p[2].x,         &p[2].y, &p[3].x, &p[3].y};
    ini_scan(text, "%d,%d,%f-%f,%f-%f,%f-%f,%f-%f", out, 10);
}
