#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace sorvin {

// The X server's keyboard mapping as xkbcommon reads it (on a Wayland session, XWayland's, which
// is the compositor's), with its active group: what both the XTest and the compositor paths press
// keys by. A connection of its own to $DISPLAY. Main thread only.
class XkbServerKeymap {
public:
    XkbServerKeymap();
    ~XkbServerKeymap();
    XkbServerKeymap(const XkbServerKeymap &) = delete;
    XkbServerKeymap &operator=(const XkbServerKeymap &) = delete;

    // Reads the keymap and the active group as they are now (the user may switch at any time).
    bool reload();
    bool isLoaded() const { return m_keymap != nullptr; }
    // The layout's name and group ("Russian#0"); two layouts never share one.
    const QString &layoutId() const { return m_layoutId; }
    // The key (X key code) that gives `keysym`, as `findKeyGiving` finds it; nothing when unloaded.
    std::optional<std::uint32_t> keyGiving(std::uint32_t keysym) const;
    // The whole keymap as xkbcommon writes it (for a device that must carry the same one); empty
    // when unloaded.
    QByteArray text() const;
    // The connection the keymap was read on; null before the first `reload`.
    xcb_connection_t *connection() const { return m_connection; }

private:
    bool connect();

    xcb_connection_t *m_connection = nullptr;
    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    std::int32_t m_device = -1;
    std::uint32_t m_group = 0;
    QString m_layoutId;
};

}  // namespace sorvin
