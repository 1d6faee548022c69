/*
 * Plays a key chord as a series of XTest fake key events on the root window. The modifiers go
 * down, the key is pressed and released, and the modifiers come up in reverse. The requests are
 * queued first and checked afterwards, so one refused event turns the whole chord into a failure.
 */
#include "platform/linux/x11/XTestKeySynthesizer.h"

#include "platform/MainQueue.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

namespace sorvin {

DeliveryStatus XTestKeySynthesizer::postKeyChord(KeyCode key, KeyModifiers modifiers)
{
    SORVIN_MAIN_THREAD_ONLY();
    using Kind = DeliveryFailure::Kind;
    const std::optional<std::vector<KeyCode>> held = modifierKeys(modifiers);
    xcb_connection_t *connection = m_keymap.connection();
    if (!connection)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("no X server with XKB to press keys on"));
    // X key codes fit in one byte, and the cast in `fake` would turn a larger one into another
    // key: 0x126 would become 0x26.
    if (!held || key > 0xff)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("the keyboard layout has no key for the chord"));

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::vector<xcb_void_cookie_t> cookies;
    const auto fake = [&](std::uint8_t type, KeyCode code) {
        cookies.push_back(
            xcb_test_fake_input_checked(connection, type, std::uint8_t(code), XCB_CURRENT_TIME, root, 0, 0, 0));
    };
    for (KeyCode m : *held)
        fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
    // With `held` {37, 50} and key 55 the order is 37, 50, 55 down, then 55, 50, 37 up.
    for (auto it = held->rbegin(); it != held->rend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
    // Goes through the cookies to the end even after a failure, so that each error is collected
    // and freed.
    bool ok = true;
    for (const auto &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            free(error);
            ok = false;
        }
    }
    if (!ok)
        return DeliveryFailure::of(Kind::refused, QStringLiteral("the X server refused the XTest key events"));
    return DeliveryStatus::done();
}

}  // namespace sorvin
