/* Shared by the host burns: the record and the configured results. */
#pragma once

#include <mutex>

/* Serialises every call of the library. */
extern std::mutex g_otaLock;

/* Appends one line (a line break is added) to the record; false when it cannot be written. */
bool ota_record(const char* line);
/* The result configured for the call ("burn", "burn_debug", "oem_burn"), 0 when none is. */
int ota_configured_result(const char* call);
