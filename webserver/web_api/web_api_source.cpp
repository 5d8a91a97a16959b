/* The neighbours the JSON API reads: the store, the system flags, the transfer layer and the clock. */
#include <atomic>

#include "av_time.h"
#include "fun_curl.h"
#include "fun_ini.h"
#include "fun_sys.h"
#include "web_api_internal.h"

namespace {

const WebApiSource g_defaultSource = {
    fun_ini_get_user,           fun_ini_get_sys,  fun_ini_get_device_mac_brief,  fun_ini_get_web_timeout,
    fun_sys_is_disable_timeout, fun_curl_check_download_status, av_get_monotonic_ms,
};

std::atomic<const WebApiSource*> g_source{&g_defaultSource};

}  // namespace

const WebApiSource* web_api_source(void) { return g_source.load(); }

void web_api_set_source(const WebApiSource* source) { g_source = source ? source : &g_defaultSource; }
