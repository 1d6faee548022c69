#pragma once

#include "platform/Published.h"
#include "platform/RawEnum.h"

namespace sorvin {

enum class SettingsPane { general, languages, cleanup, dictionary, history, insights, about };

template <>
struct RawEnumCases<SettingsPane> {
    static constexpr std::array cases{std::pair{SettingsPane::general, "general"},
                                      std::pair{SettingsPane::languages, "languages"},
                                      std::pair{SettingsPane::cleanup, "cleanup"},
                                      std::pair{SettingsPane::dictionary, "dictionary"},
                                      std::pair{SettingsPane::history, "history"},
                                      std::pair{SettingsPane::insights, "insights"},
                                      std::pair{SettingsPane::about, "about"}};
};

// Which pane the settings window shows; the menu's History item switches it.
class SettingsPaneRouter : public ObservableObject {
public:
    Published<SettingsPane> pane{SettingsPane::general, this};
};

}  // namespace sorvin
