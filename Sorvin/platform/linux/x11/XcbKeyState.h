#pragma once

#include "platform/KeyEventTap.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XcbKeymap.h"

#include <QString>

#include <bitset>

namespace sorvin {

// The server's key state (QueryKeymap): which keys are down right now. Connects on first use and
// again after the server went away.
class XcbKeyState final : public KeyState {
public:
    explicit XcbKeyState(QString display = {});

    bool isDown(ModifierKey key) const override;
    ModifierKinds heldKinds() const override;

private:
    bool ensureConnected() const;
    std::bitset<256> keysDown() const;

    QString m_display;
    mutable XcbConnection m_connection;
    mutable XcbKeymap m_keymap;
};

}  // namespace sorvin
