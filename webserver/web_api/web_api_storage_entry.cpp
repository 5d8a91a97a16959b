/* The picture paths under "/storage/": search and export by query string, answered through the channel's
 * callback. A row matches when its path equals the whole request path, compared without case; no such row:
 * API_BAD_REQUEST. */
#include "web_api_handlers.h"
#include "web_api_internal.h"

const WebStorageRespEntry g_storageRespHandlers[WEB_STORAGE_ROWS] = {
    {"/storage/search", search_storage_jpg},
    {"/storage/export", export_storage_jpg},
};

void web_storage_entry_match(const WebRequest* req, WebRoute* route)
{
    const auto* row = web_find_tag(g_storageRespHandlers, req->path);
    route->kind = row ? WEB_ROUTE_STORAGE : WEB_ROUTE_RESULT;
    route->result = row ? API_SUCCESS : API_BAD_REQUEST;
    if (row) route->storageHandler = row->handler;
}
