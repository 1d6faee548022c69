/*
 * Turns the shown pane and the proposal count into plain row data: sidebarBadges() makes the
 * number map that sidebarRows() reads, and the text functions word the numbers.
 */
#include "settings/SidebarModel.h"

#include "platform/NumberFormats.h"

namespace sorvin {

std::map<SettingsPane, std::int64_t> sidebarBadges(const Result<std::int64_t> &proposalCount)
{
    return {{SettingsPane::dictionary, proposalCount.ok() ? proposalCount.value() : 0}};
}

std::vector<SidebarRow> sidebarRows(SettingsPane shown, const std::map<SettingsPane, std::int64_t> &badges)
{
    std::vector<SidebarRow> rows;
    for (const SettingsPane pane : allCases<SettingsPane>()) {
        const auto badge = badges.find(pane);
        // A pane with no entry in the map gets 0, which shows no badge, so callers need only list
        // the panes that have a number.
        rows.push_back({pane, title(pane), symbolName(pane), pane == shown, badge == badges.end() ? 0 : badge->second});
    }
    return rows;
}

QString badgeText(std::int64_t count) { return formats::plainInteger(count); }

QString badgeTooltip(std::int64_t count)
{
    return formats::plainInteger(count) + QStringLiteral(" suggested word") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" to review");
}

}  // namespace sorvin
