#pragma once

#include "platform/Published.h"
#include "settings/SettingsPane.h"

namespace sorvin {

// Which pane the settings window shows. One for the whole run, starting on General; the menu's
// History item and the sidebar switch it. Not persisted.
class SettingsPaneRouter : public ObservableObject {
public:
    Published<SettingsPane> pane{SettingsPane::general, this};
};

}  // namespace sorvin
