/* Setters of the settings kept as composite texts in the file: the detection area (two regions of four
 * corners), the day window of each month and the trigger schedule. A changed region or month rewrites its
 * whole key. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "av_codec.h"
#include "av_log.h"
#include "fun_ini_internal.h"

/* The file form of a region is built in a text of at most 127 characters. */
#define REGION_TEXT_SIZE 128
/* Corners closer than this to the stored ones are kept as they are. */
#define CORNER_STEP 0.001

namespace {

/* 1 when the two coordinates differ by CORNER_STEP or more. */
int compare_float_equal(float stored, float given)
{
    return fabs((double)stored - (double)given) >= CORNER_STEP ? 1 : 0;
}

template <typename T> bool store_value(T* stored, T given)
{
    if (*stored == given) return false;
    *stored = given;
    return true;
}

/* id, enable and the corners of one region; the key is rewritten when any of them changed. */
bool store_region(int index, Region_T* s, const Region_T* given)
{
    bool changed = store_value(&s->id, given->id);
    changed |= store_value(&s->enable, given->enable);
    for (int i = 0; i < 4; i++) {
        if (compare_float_equal(s->point[i].x, given->point[i].x)) {
            s->point[i].x = given->point[i].x;
            changed = true;
        }
        if (compare_float_equal(s->point[i].y, given->point[i].y)) {
            s->point[i].y = given->point[i].y;
            changed = true;
        }
    }
    if (!changed) return false;
    const Point_T* p = s->point;
    char text[REGION_TEXT_SIZE];
    snprintf(text, sizeof(text), "%d,%d,%0.3f-%0.3f,%0.3f-%0.3f,%0.3f-%0.3f,%0.3f-%0.3f", s->id, s->enable,
             (double)p[0].x, (double)p[0].y, (double)p[1].x, (double)p[1].y, (double)p[2].x, (double)p[2].y,
             (double)p[3].x, (double)p[3].y);
    char key[32];
    snprintf(key, sizeof(key), "alarm_roi:region_%d", index);
    qz_ini_setstr(g_configHandle, key, text);
    return true;
}

/* The four numbers of one month's window; the key is rewritten when any of them changed. */
void store_day(int month, SoltTime* s, const SoltTime* given)
{
    bool changed = store_value(&s->hourStart, given->hourStart);
    changed |= store_value(&s->minStart, given->minStart);
    changed |= store_value(&s->hourStop, given->hourStop);
    changed |= store_value(&s->minStop, given->minStop);
    if (!changed) return;
    char key[32], text[64];
    snprintf(key, sizeof(key), "schedule:day_section_%d", month);
    snprintf(text, sizeof(text), "%02d:%02d,%02d:%02d", s->hourStart, s->minStart, s->hourStop, s->minStop);
    qz_ini_setstr(g_configHandle, key, text);
}

}  // namespace

int fun_ini_set_alarm_roi(AlarmRoiInfo* info)
{
    return ini_locked(info, [&] {
        AlarmRoiInfo* s = &g_systemConf.alarmRoi;
        bool changed = false;
        if (info->mode <= INI_ALARM_MODE_MAX)
            changed = ini_store_number(&s->mode, info->mode, "alarm_roi:mode");
        else
            log_warn("[INI]---> detection mode %u is none the detector knows, not stored", (unsigned)info->mode);
        if (s->threshold != info->threshold) {
            s->threshold = info->threshold;
            qz_ini_setdouble(g_configHandle, "alarm_roi:threshold", s->threshold);
            changed = true;
        }
        changed |= ini_store_number(&s->lineX1, info->lineX1, "alarm_roi:line_x1");
        changed |= ini_store_number(&s->lineY1, info->lineY1, "alarm_roi:line_y1");
        changed |= ini_store_number(&s->lineX2, info->lineX2, "alarm_roi:line_x2");
        changed |= ini_store_number(&s->lineY2, info->lineY2, "alarm_roi:line_y2");
        for (int r = 0; r < 2; r++) changed |= store_region(r, &s->region[r], &info->region[r]);
        return changed ? 1 : 0;
    });
}

int fun_ini_set_day_section(DaySection* section)
{
    return ini_locked(section, [&] {
        for (int month = 0; month < 12; month++) {
            store_day(month, &g_systemConf.daySection.time[month], &section->time[month]);
        }
        return 0;
    });
}

int fun_ini_set_trigger_schedule(char* scheduleStr)
{
    return ini_locked(scheduleStr, [&] {
        av_replace_char(scheduleStr, ';', ',');
        qz_ini_setstr(g_configHandle, "schedule:trigger", scheduleStr);
        ScheduleTime schedule;
        ini_parse_trigger(scheduleStr, &schedule);
        g_systemConf.triggerSchedule = schedule;
        return 0;
    });
}

int fun_ini_get_trigger_schedule_str(char* scheduleStr, int scheduleLen)
{
    if (!scheduleStr || scheduleLen <= 0) return -3;
    {
        IniLive live;
        const char* text = qz_ini_getstr(live.get(), "schedule:trigger");
        snprintf(scheduleStr, (size_t)scheduleLen, "%s", text ? text : "");
    }
    av_replace_char(scheduleStr, ',', ';');
    return 0;
}
