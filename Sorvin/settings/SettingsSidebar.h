#pragma once

#include "settings/SidebarModel.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace sorvin {

class SidebarItem;

// The 224-wide column on the left: the name, the seven panes, and the offline capsule at the
// bottom. A click on a row hands its pane to `onSelect`.
class SettingsSidebar : public QWidget {
public:
    static constexpr int kWidth = 224, kNarrowWidth = 180;  // the second in a narrow window

    explicit SettingsSidebar(QWidget *parent = nullptr);

    void setRows(const std::vector<SidebarRow> &rows);
    const std::vector<SidebarItem *> &items() const { return m_items; }

    std::function<void(SettingsPane)> onSelect;

private:
    std::vector<SidebarItem *> m_items;
};

}  // namespace sorvin
