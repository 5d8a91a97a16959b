/* INI files: "[section]" lines and "key=value" lines; a key is named "section:key". Every set is in the file
 * when the call returns (whole file to a temporary, then renamed over). Safe from several threads on one
 * handle; every call accepts a null handle (getters give the default or null, setters -1). */
#pragma once

typedef struct QzIni* INI_HANDLE;

typedef enum { RESET_NONE = 0, RESET_DO = 1 } INI_RESET_E;

int qz_ini_init(INI_RESET_E reset);
void qz_ini_deinit(void);

/* Null when the file is missing or unreadable; an empty file gives an empty handle. */
INI_HANDLE qz_ini_open(const char* path);
void qz_ini_close(INI_HANDLE handle);

/* Decimal (sign and blanks allowed), low 32 bits kept; the default when absent, empty or not a number. */
int qz_ini_getint(INI_HANDLE handle, const char* key, int def);
double qz_ini_getdouble(INI_HANDLE handle, const char* key, double def);
/* Null when absent, "" when present and empty. The text stays valid until the handle is closed. */
const char* qz_ini_getstr(INI_HANDLE handle, const char* key);

/* 0 on success, -1 on a null argument, a key without ':' or a write failure. Any text is stored losslessly. */
int qz_ini_setint(INI_HANDLE handle, const char* key, int value);
int qz_ini_setstr(INI_HANDLE handle, const char* key, const char* value);
int qz_ini_setdouble(INI_HANDLE handle, const char* key, double value);
int qz_ini_set_int_with_section(INI_HANDLE handle, const char* section, const char* key, int value);

/* 0 when the text may be stored as a setting (no control characters); -1 otherwise. */
int qz_ini_verify_str(const char* text);

/* Copy one key from src to dst: 0 copied, 1 absent in src (dst untouched), -1 on error. */
int qz_ini_cp_int(INI_HANDLE dst, INI_HANDLE src, const char* key);
int qz_ini_cp_str(INI_HANDLE dst, INI_HANDLE src, const char* key);
int qz_ini_cp_double(INI_HANDLE dst, INI_HANDLE src, const char* key);
/* As qz_ini_cp_int, but writes def when src lacks the key. */
int qz_ini_cp_int_def(INI_HANDLE dst, INI_HANDLE src, const char* key, int def);
int qz_ini_cp_int_with_section(INI_HANDLE dst, INI_HANDLE src, const char* section, const char* key);
int qz_ini_cp_str_with_section(INI_HANDLE dst, INI_HANDLE src, const char* section, const char* key);
