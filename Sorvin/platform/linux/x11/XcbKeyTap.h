#pragma once

#include "platform/KeyEventTap.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XcbKeymap.h"

#include <QString>

#include <bitset>
#include <cstdint>

namespace sorvin {

// The key tap on X11: XInput 2 raw key events from the root window, on a connection of its own.
// Raw events are copies for listeners: the app in front still gets every key, and no key is
// grabbed. Modifier keys become flags-changed events with the kinds held, tracked from the
// presses and releases seen (seeded from the server's key state at start).
class XcbKeyTap final : public KeyEventTap {
public:
    // `display` empty means $DISPLAY.
    explicit XcbKeyTap(QString display = {});
    ~XcbKeyTap() override;

    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override;
    bool hasKey(ModifierKey key) const override;

private:
    void handle(const xcb_generic_event_t *event);
    void handleRaw(bool press, std::uint8_t keycode, std::uint32_t time, bool repeat);
    double secondsOf(std::uint32_t serverTime);

    QString m_display;
    XcbConnection m_connection;
    XcbKeymap m_keymap;
    Handler m_handler;
    std::uint8_t m_inputOpcode = 0;
    std::bitset<256> m_heldModifiers;
    std::uint32_t m_lastServerTime = 0;
    std::uint64_t m_timeWraps = 0;
    bool m_running = false;
};

}  // namespace sorvin
