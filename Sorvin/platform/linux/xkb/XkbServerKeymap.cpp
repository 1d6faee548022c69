/*
 * Holds a snapshot of the X server's keymap and active group, read over a connection of its own,
 * and answers key lookups and text export from it. A reload first makes sure of a working
 * connection, then builds the new keymap and swaps it in only once its state could be read too, so
 * a failed read leaves the earlier snapshot in use. Lookups never refresh it: a layout switch
 * shows after the next reload.
 */
#include "platform/linux/xkb/XkbServerKeymap.h"

#include "platform/MainQueue.h"
#include "platform/linux/xkb/XkbKeySearch.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace sorvin {

XkbServerKeymap::XkbServerKeymap() = default;

XkbServerKeymap::~XkbServerKeymap()
{
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XkbServerKeymap::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
        return false;
    }
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_device = xkb_x11_get_core_keyboard_device_id(c);
    if (!m_context)
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return m_device >= 0 && m_context;
}

bool XkbServerKeymap::reload()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!connect())
        return false;
    xkb_keymap *keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return false;
    xkb_state *state = xkb_x11_state_new_from_device(keymap, m_connection, m_device);
    if (!state) {
        xkb_keymap_unref(keymap);
        return false;
    }
    // The state is built just to learn which group is in effect; afterwards the group number is
    // enough, so the state is dropped at once.
    const xkb_layout_index_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_group = group;
    const char *name = xkb_keymap_layout_get_name(keymap, group);
    m_layoutId = QStringLiteral("%1#%2").arg(QString::fromUtf8(name ? name : ""), QString::number(group));
    return true;
}

QByteArray XkbServerKeymap::text() const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_keymap)
        return {};
    char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    QByteArray out(text ? text : "");
    // xkbcommon hands the string over to the caller, and QByteArray has already made its own copy.
    std::free(text);
    return out;
}

std::optional<std::uint32_t> XkbServerKeymap::keyGiving(std::uint32_t keysym) const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (auto code = findKeyGiving(m_keymap, m_group, keysym))
        return std::uint32_t(*code);
    return std::nullopt;
}

}  // namespace sorvin
