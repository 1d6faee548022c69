#pragma once

#include "platform/KeyCodeMap.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XcbKeymap.h"

#include <QString>

namespace sorvin {

// Key codes of X key events named on the server's keymap, read with the same XcbKeymap the key
// tap uses, so a key identified here is the key the dictation-key monitor watches. The keymap is
// read on first use on a connection of its own and again after every mapping change.
class XcbKeyCodeMap final : public KeyCodeMap {
public:
    // `display` empty means $DISPLAY.
    explicit XcbKeyCodeMap(QString display = {});

    IdentifiedKey identify(std::uint32_t nativeKeyCode) const override;

private:
    bool ensureLoaded() const;

    QString m_display;
    mutable XcbConnection m_connection;
    mutable XcbKeymap m_keymap;
    mutable bool m_loaded = false;
};

}  // namespace sorvin
