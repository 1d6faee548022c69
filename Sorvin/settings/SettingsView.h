#pragma once

#include "platform/Published.h"
#include "settings/SettingsPaneRouter.h"

#include <QWidget>

class QListWidget;
class QStackedWidget;

namespace sorvin {

class AppSettings;
class HistoryStore;

// The settings window's content: a sidebar of panes and the pane the router names. The panes
// offer the settings the program already uses; the full panes come with the settings window.
class SettingsView : public QWidget {
public:
    SettingsView(AppSettings &settings, HistoryStore &history, SettingsPaneRouter &router, QWidget *parent = nullptr);

    SettingsPane shownPane() const;

private:
    QWidget *makeGeneral();
    QWidget *makeHistory();
    QWidget *placeholder(const QString &title);

    AppSettings &m_settings;
    HistoryStore &m_history;
    SettingsPaneRouter &m_router;
    QListWidget *m_sidebar;
    QStackedWidget *m_stack;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
