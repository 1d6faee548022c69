#pragma once

#include "platform/Published.h"
#include "settings/PaneServices.h"
#include "settings/SettingsPane.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace sorvin {

class SettingsSidebar;

// The settings window's content: the sidebar, a 1 px rule and the pane the router names. The
// pane is built anew whenever the router moves to another pane, so leaving a pane forgets its
// tabs, typed text and open questions; the services keep everything else. Any change the
// observed services announce redraws the sidebar (the Dictionary badge is counted afresh).
class SettingsView : public QWidget {
public:
    // The size it opens at where the screen has room; smaller screens get a shorter window
    // whose panes scroll.
    static constexpr int kWidth = 920, kHeight = 600;
    static constexpr int kMinimumWidth = 920, kMinimumHeight = 420;

    explicit SettingsView(PaneServices services, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsPane shownPane() const { return m_shown; }
    QWidget *paneWidget() const { return m_pane; }
    SettingsSidebar *sidebar() const { return m_sidebar; }
    // Brings the sidebar up to date now instead of on the next turn of the main queue.
    void refresh();

    // Builds the page of `pane`; every pane takes the whole services record.
    static QWidget *buildPane(SettingsPane pane, PaneServices &services);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void show(SettingsPane pane);
    void scheduleRefresh();

    PaneServices m_services;
    SettingsSidebar *m_sidebar;
    QWidget *m_detail;
    QVBoxLayout *m_detailLayout;
    QPointer<QWidget> m_pane;
    SettingsPane m_shown = SettingsPane::general;
    bool m_refreshPending = false;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
