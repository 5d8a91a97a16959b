/* Inside the configuration store: the configuration document (JSON) shared by its export and its import.
 * The document holds up to 14 objects; each object's keys are listed in one table, in document order, with
 * the record field each one stands for, its type, the values the import accepts and how it is checked.
 * Keys whose value is not a plain field of the record (values read from the live file, the threshold in
 * tenths, the region and month arrays, the trigger schedule) are marked special and handled by name. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fun_ini_internal.h"

struct cJSON;

typedef enum : uint8_t {
    JT_U8,      /* record field uint8_t */
    JT_U16,     /* uint16_t */
    JT_U32,     /* uint32_t */
    JT_I32,     /* int32_t (or an enumeration of that width) */
    JT_TEXT,    /* char[size] */
    JT_SPECIAL, /* handled by name (IniJsonSpecial) */
} IniJsonType;

/* What a text must be, beyond its length and the INI library's screen. */
typedef enum : uint8_t {
    JC_NONE,
    JC_IPV4,       /* a dotted IPv4 address, or empty */
    JC_HOST,       /* a host name or an IPv4 address, or empty */
    JC_PORT,       /* a port number 1 to 65535 as decimal digits, or empty */
    JC_ZONE_LABEL, /* a time-zone label: "UTC", optionally followed by a sign, hours 0 to 14 and ":mm" */
    JC_LATITUDE,   /* a decimal number -90 to 90, or empty */
    JC_LONGITUDE,  /* a decimal number -180 to 180, or empty */
    JC_ALTITUDE,   /* a decimal number -11000 to 90000, or empty */
} IniJsonCheck;

/* Keys whose value is not one record field. */
typedef enum : uint8_t {
    JS_NONE,
    JS_CAPTURE_TIMEOUT, /* "others:capture_timeout" of the live file; the import also sets the detection time-out */
    JS_THRESHOLD,       /* the detection threshold in tenths */
    JS_ALARM_INTERVAL,  /* "capture:intervalMs" of the live file */
    JS_REGION,          /* the enabled detection regions */
    JS_TRIGGER,         /* "schedule:trigger" of the live file, ';' between the slots */
    JS_DAY_SECTION,     /* the 12 monthly day windows */
} IniJsonSpecial;

enum : uint8_t {
    JF_SECRET = 1,      /* left out of the export; an import without it keeps the stored value */
    JF_EXPORT_ONLY = 2, /* written by the export, ignored by the import */
    JF_GPS_MANUAL = 4,  /* written by the export, and applied by the import, only in manual GPS mode */
};

typedef struct {
    const char* name;
    IniJsonType type;
    uint8_t flags;
    IniJsonCheck check;
    IniJsonSpecial special;
    uint16_t offset; /* of the field in SystemConfig */
    uint16_t size;   /* of the field (a text's size counts its terminator) */
    int64_t min;     /* numbers: the values the import accepts */
    int64_t max;
} IniJsonKey;

typedef struct {
    const char* name;
    const IniJsonKey* keys;
    size_t count;
} IniJsonObject;

/* The objects of the document, in document order. */
#define INI_JSON_OBJECTS 14
extern const IniJsonObject g_iniJsonObjects[INI_JSON_OBJECTS];

/* Limits of the special keys. */
#define INI_JSON_REGIONS 2
#define INI_JSON_CORNERS 4
#define INI_JSON_MONTHS 12
#define INI_JSON_TRIGGER_SIZE 256 /* the working text of the schedule, its terminator counted */
#define INI_JSON_THRESHOLD_MAX 10 /* tenths */

/* A number field of the record as a 64-bit value / stored from one (already checked to fit). */
int64_t ini_json_get_number(const SystemConfig* conf, const IniJsonKey* key);
void ini_json_set_number(SystemConfig* conf, const IniJsonKey* key, int64_t value);
/* The text field of the record. */
char* ini_json_text(SystemConfig* conf, const IniJsonKey* key);
const char* ini_json_text(const SystemConfig* conf, const IniJsonKey* key);

/* The detection threshold in tenths, cut toward zero once the representation error of the stored real is
 * allowed for (0.7 stored as 0.699999988 gives 7, 0.75 gives 7); and back, computed in double precision so
 * that the tenths come out again. */
int ini_json_threshold_tenths(double threshold);
double ini_json_threshold_of(int tenths);

/* 1 when the text passes the check, else 0. */
int ini_json_check_text(IniJsonCheck check, const char* text);

/* ---- Import ---------------------------------------------------------------------------------------------- */

/* The working state of one import. */
typedef struct {
    SystemConfig before; /* the record when the import began */
    SystemConfig snap;   /* the same with the document laid over it */
    int captureTimeout;  /* "others:capture_timeout", or the document's value */
    int intervalMs;      /* "capture:intervalMs", or the document's value */
    int tenths;          /* the detection threshold in tenths */
    char trigger[INI_JSON_TRIGGER_SIZE]; /* the trigger schedule, ';' between the slots */
    uint8_t present[INI_JSON_OBJECTS];   /* the document holds the object */
    uint8_t daySection;                  /* the document holds the month array */
} IniImport;

/* Checks the whole document and lays its values over work->snap (and the working values): 0, or -1 with
 * the faulty key and why in reason ("capture.lowSpeedLimit: out of range (0 to 70)"); nothing is stored. */
int ini_json_lay(const cJSON* root, IniImport* work, char* reason, size_t size);
/* Hands the laid sections of the objects present to the setters, in document order, and carries out the
 * side effects of the changes (MCU messages, restart flags, image settings, time zone). */
void ini_json_apply(IniImport* work);
