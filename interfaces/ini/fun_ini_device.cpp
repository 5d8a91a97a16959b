/* What the camera knows about its own hardware and identity: the device-information text with the values it
 * yields (lens, Ethernet presence, IR light and the lens-dependent exposure limits), the modem's version
 * text and cell code, the hardware version and the part-number text. The texts come from the boot
 * environment, the MCU and the modem through their services; the store keeps them and derives the rest. */
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

#include "fun_ini_internal.h"

/* The cellular MTU that suits the networks of the "NA" cell code. */
#define CELL_CODE_NA_MTU 1420
#define PN_PART_MAX 15

namespace {

/* Texts handed out by the readers of the file: each distinct text is kept for the whole run, so a caller's
 * pointer stays valid over later sets and over the store closing. A few texts a run. */
std::mutex g_keptLock;
std::set<std::string>* g_keptTexts; /* never freed: a caller may hold a text until the process ends */

const char* keep_text(const char* text)
{
    if (!text) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(g_keptLock);
        if (!g_keptTexts) g_keptTexts = new std::set<std::string>();
        return g_keptTexts->insert(text).first->c_str();
    } catch (...) {
        return nullptr;
    }
}

/* A text key of the live file, null when absent or the store is closed. */
const char* live_text(const char* key)
{
    IniLive live;
    return keep_text(qz_ini_getstr(live.get(), key));
}

}  // namespace

int fun_ini_set_dev_info(const char* devInfo)
{
    return ini_locked(devInfo, [&] {
        qz_ini_setstr(g_configHandle, "sys:dev_info", devInfo);
        ini_decode_dev_info(g_configHandle, &g_systemConf);
        return 0;
    });
}

const char* fun_ini_get_dev_info(void) { return live_text("sys:dev_info"); }

int fun_ini_set_modem_version_detail(const char* verDetail)
{
    return ini_locked(verDetail, [&] {
        qz_ini_setstr(g_configHandle, "sys:modem_version_detail", verDetail);
        ini_decode_dev_info(g_configHandle, &g_systemConf);
        return 0;
    });
}

const char* fun_ini_get_modem_version_detail(void) { return live_text("sys:modem_version_detail"); }

int fun_ini_update_hardware(const char* version)
{
    return ini_locked(version, [&] {
        SysInfo* s = &g_systemConf.sysInfo;
        ini_store_text(s->hardware, sizeof(s->hardware), version, "sys:hardware", false);
        return 0;
    });
}

int fun_ini_update_model(const char* cellCode)
{
    return ini_locked(cellCode, [&] {
        SystemConfig* c = &g_systemConf;
        bool first = c->sysInfo.cellCode[0] == '\0';
        char code[3] = {0};
        strncpy(code, cellCode, 2);
        if (strcmp(code, "EX") == 0) snprintf(code, sizeof(code), "EU");
        snprintf(c->sysInfo.cellCode, sizeof(c->sysInfo.cellCode), "%s", code);
        qz_ini_setstr(g_configHandle, "sys:cell_code", c->sysInfo.cellCode);
        if (first && !(c->reserveOptions & KEEP_CELLULAR) && strcmp(code, "NA") == 0) {
            c->cellularInfo.mtu = CELL_CODE_NA_MTU;
            qz_ini_setint(g_configHandle, "cellular:mtu", CELL_CODE_NA_MTU);
        }
        return 0;
    });
}

int fun_ini_get_pn_string(char* pnString, int len)
{
    if (!pnString || len <= 0) return -3;
    const SystemConfig& c = g_systemConf;
    const char* cell = c.sysInfo.cellCode[0] ? c.sysInfo.cellCode : "-";
    int lens = c.hardwareInfo.lenType;
    int light = c.hardwareInfo.lightType;
    const char* lensText = lens == LEN_16MM ? "16mm" : lens == LEN_6MM ? "6mm" : "-";
    const char* lightText = light == LIGHT_740NM ? "740" : light == LIGHT_850NM ? "850" : "-";
    snprintf(pnString, (size_t)len, "%.*s %.*s/%.*s", PN_PART_MAX, cell, PN_PART_MAX, lensText, PN_PART_MAX,
             lightText);
    return 0;
}
