#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace sorvin {

// The panes of the settings window, in sidebar order.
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

// The sidebar label ("General") and the symbol drawn beside it ("slider.horizontal.3").
QString title(SettingsPane pane);
QString symbolName(SettingsPane pane);

}  // namespace sorvin
