/*
 * Shows one tab page at a time and joins it to the application's services. Edits on a page reach
 * the settings or the local model's service through closures, and the page is not told the result
 * directly. Instead the observed services announce a change, scheduleRedraw() waits for a later
 * turn of the event loop, and redraw() builds a fresh model from the current state for the page in
 * place. Switching tabs discards the old page and builds another, so what must last longer is kept
 * in the pane. The services are held by reference and must outlive it.
 */
#include "settings/CleanupPane.h"

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "platform/AppCatalogue.h"
#include "settings/AppRulesTab.h"
#include "settings/CleanupLevelTab.h"
#include "settings/CleanupModelTab.h"
#include "settings/LocalModelCard.h"
#include "settings/PaneServices.h"
#include "settings/PaneTabBar.h"
#include "speech/SpeechPlanStore.h"

#include <QTimer>
#include <QVBoxLayout>

namespace sorvin {

QString CleanupPane::tabTitle(CleanupTab tab)
{
    switch (tab) {
    case CleanupTab::level: return QStringLiteral("Level");
    case CleanupTab::model: return QStringLiteral("Model");
    case CleanupTab::tones: return QStringLiteral("Per-app");
    }
    return {};
}

CleanupPane::CleanupPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Cleanup"), parent), m_services(services),
      m_tabBar(new PaneTabBar<CleanupTab>({CleanupTab::level, CleanupTab::model, CleanupTab::tones}, &CleanupPane::tabTitle,
                                          Binding<CleanupTab>{[this] { return m_tab; },
                                                              [this](const CleanupTab &tab) { showTab(tab); }},
                                          this)),
      m_tabHost(new QVBoxLayout())
{
    QVBoxLayout *column = content();
    column->addSpacing(18);
    column->addWidget(m_tabBar);
    m_tabHost->setContentsMargins(0, 0, 0, 0);
    m_tabHost->setSpacing(0);
    column->addLayout(m_tabHost);

    // The speech plan names the engine whose raw text the budget caption describes.
    ObservableObject *observed[] = {&m_services.settings, &m_services.localModelCleanup, &m_services.speechPlan};
    for (ObservableObject *object : observed)
        m_subscriptions += object->objectWillChange.connect([this] { scheduleRedraw(); });
    buildTab();
}

void CleanupPane::showTab(CleanupTab tab)
{
    // Choosing the tab already shown keeps its page, with whatever state its widgets hold.
    if (tab == m_tab && m_tabPage)
        return;
    // Set before the bar repaints and the page is built: the bar reads m_tab through its binding,
    // and buildTab() switches on it.
    m_tab = tab;
    m_tabBar->update();
    buildTab();
}

void CleanupPane::buildTab()
{
    if (m_tabPage) {
        // The page may hold the widget whose click got us here: it goes once that click is done.
        m_tabPage->hide();
        m_tabHost->removeWidget(m_tabPage);
        m_tabPage->deleteLater();
    }
    // One of these is set again below. redraw() goes by them, so a stale pointer would make it
    // draw into the page that is about to be deleted.
    m_levelTab = nullptr;
    m_modelTab = nullptr;
    m_rulesTab = nullptr;

    // Capturing these references with & binds to the services themselves, so the closures stay
    // valid after this function returns.
    AppSettings &settings = m_services.settings;
    LocalModelCleanupService &localModel = m_services.localModelCleanup;
    switch (m_tab) {
    case CleanupTab::level:
        m_levelTab = new CleanupLevelTab(
            {[&settings](CleanupLevel level) { settings.cleanupLevel = level; },
             [&settings](double seconds) { settings.cleanupBudget = seconds; },
             [&settings](bool on) { settings.structureFromPauses = on; }},
            this);
        m_tabPage = m_levelTab;
        break;
    case CleanupTab::model:
        m_modelTab = new CleanupModelTab({[&settings](CleanupBackend backend) { settings.cleanupBackend = backend; },
                                          [&localModel] { startLocalModelDownload(localModel); },
                                          [&localModel] { localModel.deleteModel(); },
                                          [&localModel] { localModel.cancelDownload(); }},
                                         this);
        m_tabPage = m_modelTab;
        break;
    case CleanupTab::tones: {
        AppRuleEdits edits{
            [&settings](const QString &id, ToneCategory tone) { AppRulesModel::setTone(settings, id, tone); },
            [&settings](const QString &id, std::optional<CleanupLevel> level) { AppRulesModel::setLevel(settings, id, level); },
            [&settings](const QString &id, OutputLanguage language) {
                AppRulesModel::setOutputLanguage(settings, id, language);
            },
            [&settings](const QString &id) { AppRulesModel::removeOverrides(settings, id); },
        };
        AppCatalogue &apps = m_services.apps;
        const QString ownId = m_services.ownAppId;
        m_rulesTab = new AppRulesTab(m_draft,
                                     {edits, [&apps, ownId] { return runningAppChoices(apps.runningApps(), ownId); },
                                      [this, &settings] { m_draft.addOverride(settings); }},
                                     this);
        m_tabPage = m_rulesTab;
        break;
    }
    }
    m_tabHost->addWidget(m_tabPage);
    // Fills the new page at once; without this it would wait for some service to announce a
    // change.
    redraw();
}

void CleanupPane::scheduleRedraw()
{
    // Change announcements come before the change: read the services on a later turn.
    if (m_redrawPending)
        return;
    // One flag folds a burst into one redraw: three settings changed in the same turn queue a
    // single timer.
    m_redrawPending = true;
    // With the pane as its context object, the call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] { redraw(); });
}

void CleanupPane::redraw()
{
    // Cleared before the services are read, so a change announced during drawing queues another
    // redraw. A direct call leaves a timer that is already queued in place, which then just draws
    // once more.
    m_redrawPending = false;
    const AppSettings &settings = m_services.settings;
    const LocalModelCleanupService &localModel = m_services.localModelCleanup;
    // Of the three page pointers only the shown tab's is set, so one branch runs and only that
    // tab's model is made.
    if (m_levelTab)
        m_levelTab->show(CleanupLevelModel::make(
                             CleanupLevelModel::Inputs::current(settings, localModel, m_services.systemLanguageModel,
                                                                m_services.speechPlan.plan.get())),
                         settings.structureFromPauses.get());
    if (m_modelTab)
        m_modelTab->show(CleanupBackendModel::make(
            CleanupBackendModel::Inputs::current(settings, localModel, m_services.systemLanguageModel)));
    if (m_rulesTab) {
        AppCatalogue &apps = m_services.apps;
        m_rulesTab->show(AppRulesModel::make(AppRulesModel::Inputs::current(settings, localModel),
                                             [&apps](const QString &id) { return AppRulesModel::appDisplayName(apps, id); }));
    }
}

void CleanupPane::showEvent(QShowEvent *event)
{
    PaneScaffold::showEvent(event);
    // The model folder may have come or gone outside Sorvin while the pane was away.
    m_services.localModelCleanup.refreshIsDownloaded();
}

}  // namespace sorvin
