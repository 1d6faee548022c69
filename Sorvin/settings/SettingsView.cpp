#include "settings/SettingsView.h"

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "settings/AboutPane.h"
#include "settings/CleanupPane.h"
#include "settings/DictionaryPane.h"
#include "settings/GeneralPane.h"
#include "settings/HistoryPane.h"
#include "settings/InsightsPane.h"
#include "settings/LanguagesPane.h"
#include "settings/SettingsPaneRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SidebarModel.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/TermProposalStore.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>

namespace sorvin {

QWidget *SettingsView::buildPane(SettingsPane pane, PaneServices &services)
{
    switch (pane) {
    case SettingsPane::general: return new GeneralPane(services);
    case SettingsPane::languages: return new LanguagesPane(services);
    case SettingsPane::cleanup: return new CleanupPane(services);
    case SettingsPane::dictionary: return new DictionaryPane(services);
    case SettingsPane::history: return new HistoryPane(services);
    case SettingsPane::insights: return new InsightsPane(services);
    case SettingsPane::about: return new AboutPane(services);
    }
    return nullptr;
}

SettingsView::SettingsView(PaneServices services, QWidget *parent)
    : QWidget(parent), m_services(services), m_sidebar(new SettingsSidebar(this)), m_detail(new QWidget(this))
{
    WindowLook::apply(this);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    auto *rule = new QWidget(this);
    rule->setFixedWidth(1);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, Theme::rule);
    rule->setPalette(rulePalette);
    row->addWidget(rule);
    rule->stackUnder(m_detail);  // between the sidebar and the pane, as on screen
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    row->addWidget(m_detail, 1);

    m_sidebar->onSelect = [this](SettingsPane pane) { m_services.router.pane = pane; };

    // The objects whose every change redraws the shell.
    ObservableObject *observed[] = {&m_services.settings,   &m_services.modelManager,  &m_services.dictionaryStore,
                                    &m_services.historyStore, &m_services.parakeet,    &m_services.kbWhisper,
                                    &m_services.localModelCleanup,   &m_services.speechPlan,  &m_services.proposalStore,
                                    &m_services.phoneticIndex, &m_services.router};
    for (ObservableObject *object : observed)
        m_subscriptions += object->objectWillChange.connect([this] { scheduleRefresh(); });
    m_subscriptions += m_services.router.pane.subscribe([this](const SettingsPane &pane) {
        if (!m_pane || pane != m_shown)
            show(pane);
    });
    refresh();
}

SettingsView::~SettingsView() = default;

void SettingsView::show(SettingsPane pane)
{
    if (m_pane) {
        // The old pane may be the one whose click got us here: it goes once that click is done.
        m_pane->hide();
        m_detailLayout->removeWidget(m_pane);
        m_pane->deleteLater();
    }
    m_shown = pane;
    m_pane = buildPane(pane, m_services);
    m_detailLayout->addWidget(m_pane);
    refresh();
}

void SettingsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Narrower than it is meant to be (a small screen at a large scale): the sidebar gives the
    // pane some of its width, so the pane's controls stay in the window.
    m_sidebar->setFixedWidth(width() < kMinimumWidth - 120 ? SettingsSidebar::kNarrowWidth : SettingsSidebar::kWidth);
}

void SettingsView::scheduleRefresh()
{
    // Change announcements come before the change: read the stores on a later turn.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void SettingsView::refresh()
{
    m_refreshPending = false;
    m_sidebar->setRows(sidebarRows(m_shown, sidebarBadges(m_services.proposalStore.count())));
}

}  // namespace sorvin
