#pragma once

#include "platform/Result.h"
#include "settings/SettingsPane.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace sorvin {

// What the sidebar shows, as a plain function of the pane shown and the proposal count.
struct SidebarRow {
    SettingsPane pane;
    QString title;
    QString symbol;
    bool active = false;
    std::int64_t badge = 0;  // below 1: no badge

    bool operator==(const SidebarRow &) const = default;
};

// The badge numbers: only Dictionary has one, the number of term proposals; a count the store
// could not answer counts as 0.
std::map<SettingsPane, std::int64_t> sidebarBadges(const Result<std::int64_t> &proposalCount);

// One row per pane in sidebar order; exactly the shown pane is active.
std::vector<SidebarRow> sidebarRows(SettingsPane shown, const std::map<SettingsPane, std::int64_t> &badges);

// "12" and "12 suggested words to review" ("1 suggested word to review").
QString badgeText(std::int64_t count);
QString badgeTooltip(std::int64_t count);

}  // namespace sorvin
