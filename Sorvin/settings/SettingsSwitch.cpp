/*
 * Links a toggle to a published Bool in both directions.
 */
#include "settings/SettingsSwitch.h"

#include <QSignalBlocker>

namespace sorvin {

SettingsSwitch::SettingsSwitch(Published<bool> &setting, QWidget *parent) : AccentToggle(parent)
{
    m_subscription = setting.subscribe([this](const bool &on) {
        const QSignalBlocker blocker(this);
        setChecked(on);
    });
    // setChecked does not emit clicked(), so an update from the setting is not written back to it.
    connect(this, &QAbstractButton::clicked, this, [&setting](bool on) { setting = on; });
}

}  // namespace sorvin
