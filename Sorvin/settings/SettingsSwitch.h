#pragma once

#include "platform/Published.h"
#include "shell/Styles.h"

namespace sorvin {

// The accent switch bound both ways to one Bool setting: it shows the setting's value (also when
// something else changes it) and assigns it only when the user flips the switch.
class SettingsSwitch : public AccentToggle {
public:
    explicit SettingsSwitch(Published<bool> &setting, QWidget *parent = nullptr);

private:
    Subscription m_subscription;
};

}  // namespace sorvin
