/* OEM burn on the host: recorded, answers the configured result; nothing is changed. */
#include "oem_burn.h"

#include <stdio.h>

#include "ota_record.h"

int oem_burn(void)
{
    std::lock_guard<std::mutex> guard(g_otaLock);
    int result = ota_configured_result("oem_burn");
    char line[64];
    snprintf(line, sizeof line, "oem_burn result=%d", result);
    ota_record(line);
    return result;
}
