/* Event log. Until the SQLite store is in place, records are accepted and dropped; the console half of a
 * report is complete. */
#include "fun_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Prints each event to the console with a label for its source and passes it on to the record
// step. fun_log_report is the path through the code: it formats the caller's text once, looks up
// the label with convert_sub_desc, picks the console level with fun_log_console_level and then
// calls fun_log_record. The init flag and the level in g_dbinfo decide only what fun_log_record
// answers. The console line is printed whatever they hold, so reports made before fun_log_init are
// still seen.
struct SubLabel {
    int value;
    const char* label;
};

// Searched from the top, and the first row with the value wins. A sub type without a row is shown
// as "-", so a new one needs a row here to get a name.
const SubLabel kSubLabels[] = {
    {SUB_API_MODIFY_USER, "Modify user"}, {SUB_API_MODIFY_CHIP, "Modify chip"},
    {SUB_API_SET_SYS, "Set system"},      {SUB_API_SET_SECURITY, "Set ssh"},
    {SUB_API_SET_ETH, "Set eth"},         {SUB_API_SET_WIFI, "Set wifi"},
    {SUB_API_SET_CELLULAR, "Set cellular"}, {SUB_API_SET_IMAGE, "Set image"},
    {SUB_API_SET_CAPTURE, "Set capture"}, {SUB_API_SET_ROI, "Set ROI"},
    {SUB_API_SET_STORAGE, "Set storage"}, {SUB_API_SET_TIME, "Set time"},
    {SUB_API_SET_SCHEDULE, "Set schedule"}, {SUB_API_SET_HEARTBEAT, "Set heartbeat"},
    {SUB_API_SET_RADAR, "Set radar"},     {SUB_API_SET_PUSH, "Set push"},
    {SUB_API_SET_TYPEC, "Set typec"},     {SUB_API_SET_TIMEOUT, "Set timeout"},
    {SUB_API_DEMOTION_LIMIT, "Demotion limit"}, {SUB_API_SHUTDOWN, "Shutdown"},
    {SUB_API_REBOOT, "Reboot"},           {SUB_API_RESET, "Reset"},
    {SUB_API_CMD, "Cmd"},                 {SUB_API_TEST_HEAT, "Test heat"},
    {SUB_API_UPGRADE, "Upgrade"},         {SUB_API_SD_SEARCH, "SD search"},
    {SUB_API_SD_EXPORT, "SD export"},     {SUB_API_SD_FORMAT, "SD format"},
    {SUB_API_LOG, "Log"},                 {SUB_API_DEBUG, "Debug"},
    {SUB_API_EXPORT_CFG, "Export cfg"},   {SUB_API_IMPORT_CFG, "Import cfg"},
    {SUB_API_SD_REMOVE, "SD remove"},     {SUB_OP_NET, "Net"},
    {SUB_OP_CELLULAR, "4G"},              {SUB_OP_GPS, "GPS"},
    {SUB_OP_ETH, "Eth"},                  {SUB_OP_CURL, "Curl"},
    {SUB_OP_DOWNLOAD, "Download"},        {SUB_OP_MQTT, "MQTT"},
    {SUB_OP_NTP, "NTP"},                  {SUB_OP_PUSH, "Push"},
    {SUB_OP_STORAGE, "Storage"},          {SUB_OP_SYS, "System"},
    {SUB_OP_IOCTL, "Ioctl"},              {SUB_OP_WIFI, "Wifi"},
    {SUB_OP_INI, "INI"},                  {SUB_OP_RADAR, "Radar"},
    {SUB_OP_BATTERY, "Battery"},          {SUB_OP_ZEL, "ZEL"},
    {SUB_OP_MSG, "Msg"},                  {SUB_OP_BOOT, "Boot"},
    {SUB_OP_CONFIG, "Config"},            {SUB_OP_WORK, "Work"},
};

struct LogState {
    int initFlag;
    LOG_MAIN_E logLevel;
};

// Starts closed and with MAIN_ALL as the level; fun_log_set_level may be called before
// fun_log_init, which leaves the level alone.
LogState g_dbinfo = {0, MAIN_ALL};

}  // namespace

// A null buffer or a length below 1 is left untouched. Otherwise the result is terminated and cut
// to fit: with len 4, "Set wifi" becomes "Set".
void convert_sub_desc(LOG_SUB_E subType, char* subDesc, int len)
{
    if (!subDesc || len <= 0) return;
    const char* label = "-";
    for (const SubLabel& row : kSubLabels) {
        if (row.value == (int)subType) {
            label = row.label;
            break;
        }
    }
    snprintf(subDesc, (size_t)len, "%s", label);
}

int fun_log_console_level(LOG_MAIN_E mainType)
{
    switch (mainType) {
    case MAIN_EX: return LOG_ERROR;
    case MAIN_WN: return LOG_WARN;
    case MAIN_OP: return LOG_INFO;
    // Main types without a case of their own, MAIN_ALL among them, print at debug level.
    default: return LOG_DEBUG;
    }
}

int fun_log_init(void)
{
    g_dbinfo.initFlag = 1;
    return 0;
}

int fun_log_deinit(void)
{
    // A second call, or one without fun_log_init before it, answers -1.
    if (!g_dbinfo.initFlag) return -1;
    g_dbinfo.initFlag = 0;
    return 0;
}

int fun_log_set_level(LOG_MAIN_E level)
{
    g_dbinfo.logLevel = level;
    return 0;
}

int fun_log_record(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* fmt, ...)
{
    (void)subType;
    (void)fmt;
    if (!g_dbinfo.initFlag) return -1;
    // The level is an upper limit that includes itself: with MAIN_OP set, a MAIN_OP record passes
    // and a type with a larger number gets -1.
    if ((int)mainType > (int)g_dbinfo.logLevel) return -1;
    return 0;
}

void fun_log_report(LOG_MAIN_E mainType, LOG_SUB_E subType, const char* file, const char* function, int line,
                    const char* fmt, ...)
{
    // Longer texts are cut to 511 characters, for the console and the record alike.
    char detail[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(detail, sizeof(detail), fmt, ap);
    va_end(ap);

    char label[32];
    convert_sub_desc(subType, label, sizeof(label));
    // The finished text goes in as an argument, not as the format, so a percent sign in it is
    // printed as it is. File, function and line are those of the reporting caller.
    log_log(fun_log_console_level(mainType), file, function, line, LOG_COLOR_CYAN "[%s] %s" LOG_COLOR_RESET, label,
            detail);
    fun_log_record(mainType, subType, "%s", detail);
}
