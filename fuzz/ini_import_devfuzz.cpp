/* The configuration import on the real store inside the device sandbox: any text gives a known result; a
 * text the import refuses (no JSON document, or a document with a fault) leaves the settings file byte for
 * byte as it was; and after every accepted document the device's own document exports as JSON and imports
 * back without a fault, changing nothing. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "fun_ini.h"

namespace {

std::string settings_file(void)
{
    std::ifstream in("/config/sys.conf", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<char> g_export(1048576);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fun_ini_init() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    std::string before = settings_file();
    char reason[256];
    int result = fun_ini_import_cfg_report(text.c_str(), reason, sizeof reason);
    if (result != 0 && result != -1 && result != INI_IMPORT_REFUSED) abort();
    if (result != 0 && settings_file() != before) abort();
    if (result != 0 && reason[0] == '\0') abort();
    if (result != 0) return 0;

    int n = fun_ini_export_cfg(g_export.data(), (int)g_export.size(), 1);
    if (n <= 0) abort();
    cJSON* doc = cJSON_Parse(g_export.data());
    if (!doc) abort();
    cJSON_Delete(doc);
    std::string own = settings_file();
    if (fun_ini_import_cfg_report(g_export.data(), reason, sizeof reason) != 0) abort();
    if (settings_file() != own) abort();
    return 0;
}
