#pragma once

#include "platform/GlobalShortcut.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XcbKeymap.h"

#include <QString>

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvin {

// A global shortcut on X11: XGrabKey on the root window, on a connection of its own, taken with
// every combination of Caps Lock and Num Lock so those never stop it. When another program has
// grabbed the combination the server refuses ours, and grab() says so.
class XcbGlobalShortcut final : public GlobalShortcut {
public:
    explicit XcbGlobalShortcut(QString display = {});
    ~XcbGlobalShortcut() override;

    Status grab(const KeyCombination &combination, std::function<void()> pressed) override;
    void release() override;

    // The X key symbol of a Qt key; nothing for keys we cannot name to X.
    static std::optional<unsigned> keysymForQtKey(int qtKey);

private:
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
    };

    Status ensureConnected();
    Status take(const KeyCombination &combination);
    void ungrabAll();
    void handle(const xcb_generic_event_t *event);

    QString m_display;
    XcbConnection m_connection;
    XcbKeymap m_keymap;
    std::optional<KeyCombination> m_combination;
    std::function<void()> m_pressed;
    std::vector<Grab> m_grabs;
    std::uint16_t m_locks = 0;  // the lock bits ignored when matching a press
    std::bitset<256> m_down;  // grabbed keys pressed and not yet released
};

}  // namespace sorvin
