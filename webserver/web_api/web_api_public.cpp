/* The public paths under "/login/": the only API paths reached without credentials. A row matches when its
 * path equals the whole request path, compared without case; no such row: API_BAD_REQUEST. */
#include "web_api_handlers.h"
#include "web_api_internal.h"

const WebPublicRespEntry g_publicRespHandlers[WEB_PUBLIC_ROWS] = {
    {"/login/info", get_login_device_info},
    {"/login/check", login_check_auth},
};

void web_public_entry_match(const WebRequest* req, WebRoute* route)
{
    const auto* row = web_find_tag(g_publicRespHandlers, req->path);
    route->kind = row ? WEB_ROUTE_PUBLIC : WEB_ROUTE_RESULT;
    route->result = row ? API_SUCCESS : API_BAD_REQUEST;
    if (row) route->publicHandler = row->handler;
}
