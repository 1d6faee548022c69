#pragma once

#include "platform/KeyboardLayouts.h"

#include <QString>

namespace sorvin {

// The layouts of the core keyboard's XKB keymap, read through xkbcommon.
class XcbKeyboardLayouts final : public KeyboardLayouts {
public:
    explicit XcbKeyboardLayouts(QString display = {});

    int selectableLayoutCount() const override;

private:
    QString m_display;
};

}  // namespace sorvin
