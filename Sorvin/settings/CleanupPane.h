#pragma once

#include "platform/Published.h"
#include "settings/AppRuleDraft.h"
#include "settings/PaneScaffold.h"

class QVBoxLayout;

namespace sorvin {

class AppRulesTab;
class CleanupLevelTab;
class CleanupModelTab;
class PaneTabStrip;
struct PaneServices;

// The Cleanup pane: how much the language model may change a transcript, how long it may take,
// paragraphs from pauses (Level); which model does it and the local model's download (Model);
// and the apps with rules of their own (Per-app). It only edits settings and asks the local
// model's service to download or remove; a download runs in the service and outlives the pane.
class CleanupPane : public PaneScaffold {
public:
    enum class CleanupTab { level, model, tones };
    static QString tabTitle(CleanupTab tab);

    explicit CleanupPane(PaneServices &services, QWidget *parent = nullptr);

    CleanupTab tab() const { return m_tab; }
    void showTab(CleanupTab tab);
    // Brings the shown tab up to date now instead of on the next turn of the main queue.
    void redraw();

    PaneTabStrip *tabBar() const { return m_tabBar; }
    // The shown tab's page; the others are null.
    CleanupLevelTab *levelTab() const { return m_levelTab; }
    CleanupModelTab *modelTab() const { return m_modelTab; }
    AppRulesTab *rulesTab() const { return m_rulesTab; }
    const AppRuleDraft &draft() const { return m_draft; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRedraw();
    void buildTab();

    PaneServices &m_services;
    CleanupTab m_tab = CleanupTab::level;
    AppRuleDraft m_draft;  // the rule being added; kept across tab switches
    PaneTabStrip *m_tabBar;
    QWidget *m_tabPage = nullptr;
    QVBoxLayout *m_tabHost;
    CleanupLevelTab *m_levelTab = nullptr;
    CleanupModelTab *m_modelTab = nullptr;
    AppRulesTab *m_rulesTab = nullptr;
    bool m_redrawPending = false;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
