/*
 * Asks the X server through the X-Resource extension which local process is behind a client. Both
 * functions first look up whether the extension is present and give a plain "no" or an empty
 * result when it is not. The first tells whether the server's version can name processes at all;
 * the second sends the query for one window and picks the pid out of the reply.
 */
#include "platform/linux/x11/XResClients.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace sorvin {

bool serverNamesClientProcesses(xcb_connection_t *connection)
{
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_query_extension_reply_t *res = xcb_get_extension_data(connection, &xcb_res_id);
    if (!res || !res->present)
        return false;
    xcb_res_query_version_reply_t *version =
        xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr);
    // Versions 1.2 and 2.0 pass, 1.1 does not; a failed query leaves a null reply, which counts as
    // no.
    const bool names = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    std::free(version);
    return names;
}

std::optional<ProcessId> clientProcessOf(xcb_connection_t *connection, std::uint32_t window)
{
    // A request of an extension the server lacks would end the connection.
    const xcb_query_extension_reply_t *res = xcb_get_extension_data(connection, &xcb_res_id);
    if (!res || !res->present)
        return std::nullopt;
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t *reply =
        xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<ProcessId> pid;
    // The reply is a list, so an entry counts only when it is marked as a local pid and holds
    // exactly one 32-bit value.
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(ids.data) == 1)
            pid = ProcessId(*xcb_res_client_id_value_value(ids.data));
    }
    std::free(reply);
    return pid;
}

}  // namespace sorvin
