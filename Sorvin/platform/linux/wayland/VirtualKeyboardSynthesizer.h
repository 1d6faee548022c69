#pragma once

#include "platform/linux/xkb/KeymapKeySynthesizer.h"
#include "platform/linux/wayland/WaylandConnection.h"

#include <QByteArray>

#include <memory>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct wl_keyboard;
struct xkb_keymap;
struct xkb_context;

namespace sorvin {

// Keys through the virtual keyboard protocol (zwp_virtual_keyboard_v1; wlroots compositors: sway,
// Hyprland). One device kept for the run, with the seat's full keymap (a keymap of a few keys
// would reach XWayland too, and its "v" would be wrong there). A new keyboard's first key is
// lost until the compositor knows the device, so a lone Shift goes first. Main thread only.
class VirtualKeyboardSynthesizer final : public KeymapKeySynthesizer {
public:
    // How long the compositor gets to take in the new device before the first chord.
    static constexpr double kDeviceSettleSeconds = 0.1;

    // `socket` empty means $WAYLAND_DISPLAY.
    explicit VirtualKeyboardSynthesizer(QString socket = {});
    ~VirtualKeyboardSynthesizer() override;

    Task<Status> prepare() override;
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override;

    bool isOpen() const { return m_keyboard != nullptr; }

private:
    Status open();
    bool sendKey(KeyCode key, bool pressed);
    void sendModifiers(KeyModifiers modifiers);
    static void seatKeymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd, std::uint32_t size);

    QString m_socket;
    std::unique_ptr<WaylandConnection> m_wayland;
    zwp_virtual_keyboard_manager_v1 *m_manager = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    wl_keyboard *m_seatKeyboard = nullptr;
    QByteArray m_seatKeymap;  // the seat's keymap text as the compositor handed it over
    xkb_context *m_context = nullptr;
    xkb_keymap *m_uploaded = nullptr;  // for the modifier masks of the uploaded keymap
    bool m_woken = false;
};

}  // namespace sorvin
