/*
 * Counts the layouts of the core keyboard's keymap over an X connection opened and closed within
 * the call. A failed connection, a server without XKB, a missing device or a keymap that does not
 * load all leave the count at 1, so a caller gets at least one layout.
 */
#include "platform/linux/x11/XcbKeyboardLayouts.h"

#include <QByteArray>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace sorvin {

XcbKeyboardLayouts::XcbKeyboardLayouts(QString display) : m_display(std::move(display)) {}

int XcbKeyboardLayouts::selectableLayoutCount() const
{
    // Read rarely (settings, onboarding), so a short connection each time is enough.
    const QByteArray name = m_display.toLocal8Bit();
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    int count = 1;
    if (c && !xcb_connection_has_error(c) &&
        xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
        if (xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
            if (device >= 0) {
                if (xkb_keymap *keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
                    count = int(xkb_keymap_num_layouts(keymap));
                    xkb_keymap_unref(keymap);
                }
            }
            xkb_context_unref(context);
        }
    }
    // xcb_connect returns an object even when connecting failed, and it must be released the same
    // way, so this also runs on the error path.
    if (c)
        xcb_disconnect(c);
    return count > 0 ? count : 1;
}

}  // namespace sorvin
