#include "onboarding/OnboardingView.h"

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "onboarding/AllSetPage.h"
#include "onboarding/CleanupLevelPage.h"
#include "onboarding/CleanupModelPage.h"
#include "onboarding/DictationKeyPage.h"
#include "onboarding/LanguagesPage.h"
#include "onboarding/NavigationBar.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/PermissionPages.h"
#include "onboarding/TryDictationPage.h"
#include "onboarding/WelcomePage.h"
#include "platform/Accessibility.h"
#include "platform/MicrophoneAccess.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "shell/WindowManager.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvin {
namespace {

bool microphoneAuthorised(const MicrophoneAccess &microphone)
{
    return microphone.status() == MicrophoneAccess::Status::authorized;
}

class Rule : public QWidget {
public:
    explicit Rule(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::rule); }
};

// What the scroll area holds: the page with its margins. Its height is the page's height at the
// width it gets; a page's minimum at its narrowest (every text wrapped word by word) would make
// the area scroll for nothing.
// How deep the widgets of a page nest, at most.
constexpr int kLayoutDepth = 12;

class PageHolder : public QWidget {
public:
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

OnboardingView::OnboardingView(OnboardingServices services, std::function<void()> onPermissionsChanged,
                               std::function<void()> onFinished, QWidget *parent)
    : QWidget(parent), m_services(services), m_onPermissionsChanged(std::move(onPermissionsChanged)),
      m_onFinished(std::move(onFinished)),
      m_permissions(microphoneAuthorised(services.microphone), services.accessibility.isTrusted(false)),
      m_scroll(new QScrollArea(this)), m_bar(new NavigationBar(this))
{
    setWindowTitle(QStringLiteral("Welcome to Sorvin"));
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    resize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::paper);
    setPalette(pal);
    // No stop of its own: the page takes the focus when it comes, its controls and the bar's
    // buttons are the stops.
    setFocusPolicy(Qt::NoFocus);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // A page taller than its area (long texts in a wide font) scrolls instead of being cut.
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The page's own controls are the stops; the area scrolls to whichever has the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the page"));
    styleScrollBar(m_scroll->verticalScrollBar());
    root->addWidget(m_scroll, 1);
    root->addWidget(new Rule(this));
    root->addWidget(m_bar);

    m_bar->onBack = [this] { back(); };
    m_bar->onForward = [this] { goForward(); };

    ObservableObject *observed[] = {&m_services.settings, &m_services.modelManager, &m_services.parakeet,
                                    &m_services.kbWhisper, &m_services.localModelCleanup, &m_services.speechPlan};
    for (ObservableObject *object : observed)
        m_subscriptions += object->objectWillChange.connect([this] { scheduleRefresh(); });
    refresh();
}

OnboardingView::~OnboardingView() = default;

OnboardingFlow OnboardingView::flow() const { return OnboardingFlow(m_stepIndex, m_services.settings.cleanupLevel.get()); }

void OnboardingView::back()
{
    m_stepIndex = flow().backIndex();
    refresh();
}

void OnboardingView::advance()
{
    m_stepIndex = flow().advanceIndex();
    refresh();
}

void OnboardingView::finish()
{
    m_services.settings.hasCompletedOnboarding = true;
    if (m_onFinished)
        m_onFinished();
}

void OnboardingView::goForward()
{
    if (flow().forward() == OnboardingFlow::Forward::finish)
        finish();
    else
        advance();
}

void OnboardingView::refreshPermissions()
{
    const bool due = m_permissions.poll(microphoneAuthorised(m_services.microphone), m_services.accessibility.isTrusted(false));
    if (m_page)
        m_page->refresh();
    if (due && m_onPermissionsChanged)
        m_onPermissionsChanged();
}

void OnboardingView::scheduleRefresh()
{
    // Change announcements come before the change: read the services on a later turn.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void OnboardingView::refresh()
{
    m_refreshPending = false;
    const OnboardingFlow now = flow();
    if (!m_page || now.step() != m_shownStep)
        showPage(now.step(), now);
    m_scaffold->setStepLabel(now.stepLabel());
    m_bar->showFlow(now);
    m_page->refresh();
    m_scaffold->updateSummary();
    // A page grows as the services change (a download's rows, its failure): the window with it,
    // once the new pieces show (a layout shows what is added to it through a queued call, which
    // this one follows).
    if (isVisible())
        QMetaObject::invokeMethod(this, [this] { fitToPage(); }, Qt::QueuedConnection);
}

void OnboardingView::showPage(OnboardingStep step, const OnboardingFlow &flow)
{
    if (QWidget *old = m_scroll->takeWidget()) {
        if (m_page)
            m_page->disappear();
        // Not deleted at once: the press that changed the page may still be on its way out. Kept
        // a child of the window meanwhile, so it never outlives the window it draws.
        old->setParent(this);
        old->hide();
        old->deleteLater();
    }
    auto *holder = new PageHolder();
    auto *inset = new QVBoxLayout(holder);
    inset->setContentsMargins(40, 44, 40, 16);
    inset->setSpacing(0);
    m_scaffold = new StepScaffold(OnboardingFlow::heading(step), holder);
    m_scaffold->setStepLabel(flow.stepLabel());
    m_page = makePage(step);
    m_scaffold->setContent(m_page);
    inset->addWidget(m_scaffold);
    m_scroll->setWidget(holder);
    holder->setAutoFillBackground(false);
    m_shownStep = step;
    // The page takes the focus, so readers say its heading and text, and Return reaches the
    // window, not a button of the old page. It is no Tab stop: the next Tab goes to its first
    // control.
    m_scaffold->updateSummary();
    m_scaffold->setFocus(Qt::OtherFocusReason);
    if (isVisible()) {
        m_page->appear();
        fitToPage();
    }
}

void OnboardingView::fitToPage()
{
    // A window only drawn offscreen (the golden images) keeps the size it is given.
    if (testAttribute(Qt::WA_DontShowOnScreen) || !m_scroll->widget())
        return;
    // What the page's pieces asked of their layouts since the last turn (a caption added) is
    // only in its height once their layout requests have run, one nesting level per round.
    for (int level = 0; level < kLayoutDepth; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    layout()->activate();
    const int chrome = height() - m_scroll->height();
    const int needed = m_scroll->widget()->heightForWidth(width()) + chrome;
    const int target = std::min(needed, WindowLook::roomForHeight(this));
    if (target <= height())
        return;  // never shrinks under the reader's eyes
    resize(width(), target);
    // Grown downwards as far as the screen goes, then upwards.
    if (const QScreen *s = screen()) {
        const int overflow = frameGeometry().bottom() - s->availableGeometry().bottom();
        if (overflow > 0)
            move(x(), std::max(s->availableGeometry().top(), y() - overflow));
    }
}

OnboardingPage *OnboardingView::makePage(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return new WelcomePage(*this);
    case OnboardingStep::microphone: return new MicrophonePage(*this);
    case OnboardingStep::accessibility: return new AccessibilityPage(*this);
    case OnboardingStep::dictationKey: return new DictationKeyPage(*this);
    case OnboardingStep::languages: return new LanguagesPage(*this);
    case OnboardingStep::tryDictation: return new TryDictationPage(*this);
    case OnboardingStep::cleanup: return new CleanupLevelPage(*this);
    case OnboardingStep::cleanupModel: return new CleanupModelPage(*this);
    case OnboardingStep::allSet: return new AllSetPage(*this);
    }
    return new WelcomePage(*this);
}

void OnboardingView::showShortcuts()
{
    if (m_showingShortcuts || !m_services.makeShortcutsSheet)
        return;
    QDialog *sheet = m_services.makeShortcutsSheet(this);
    if (!sheet)
        return;
    m_showingShortcuts = true;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        m_showingShortcuts = false;
        refresh();
    });
    sheet->open();
}

void OnboardingView::focusForward() { m_bar->forwardButton()->setFocus(Qt::OtherFocusReason); }

std::vector<QWidget *> OnboardingView::tabStops() const
{
    // The page's controls in reading order (a row's left to right, rows top to bottom), whenever
    // they were made: a download's Cancel made after the bar still comes before it.
    struct Stop {
        QWidget *widget;
        QRect place;
    };
    std::vector<Stop> page;
    if (QWidget *holder = m_scroll->widget())
        for (QWidget *w : holder->findChildren<QWidget *>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(holder) && w->isEnabled() && !w->focusProxy())
                page.push_back({w, QRect(w->mapTo(holder, QPoint(0, 0)), w->size())});
    std::stable_sort(page.begin(), page.end(), [](const Stop &a, const Stop &b) { return a.place.top() < b.place.top(); });
    std::vector<QWidget *> out;
    for (size_t band = 0; band < page.size();) {
        // Those that overlap the first one's height stand on one band, read left to right.
        size_t end = band + 1;
        while (end < page.size() && page[end].place.top() < page[band].place.bottom())
            ++end;
        std::stable_sort(page.begin() + band, page.begin() + end,
                         [](const Stop &a, const Stop &b) { return a.place.left() < b.place.left(); });
        for (size_t i = band; i < end; ++i)
            out.push_back(page[i].widget);
        band = end;
    }
    for (QWidget *button : {static_cast<QWidget *>(m_bar->backButton()), static_cast<QWidget *>(m_bar->forwardButton())})
        if (button->isVisibleTo(this) && button->isEnabled())
            out.push_back(button);
    return out;
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    const std::vector<QWidget *> stops = tabStops();
    if (stops.empty())
        return false;
    const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
    QWidget *target = nullptr;
    if (at == stops.end())
        target = next ? stops.front() : stops.back();  // from the page itself, or from nowhere
    else if (next)
        target = std::next(at) == stops.end() ? stops.front() : *std::next(at);
    else
        target = at == stops.begin() ? stops.back() : *std::prev(at);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OnboardingView::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && event->modifiers() == Qt::NoModifier && OnboardingFlow::returnPressesForward(WindowManager::focusTakesText())) {
        goForward();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitToPage();
    // The first tick comes a second after the window is on screen; until then the values of
    // its creation are shown.
    m_permissionTimer.start(seconds(1.0), [this] { refreshPermissions(); });
    if (m_page)
        m_page->appear();
}

void OnboardingView::hideEvent(QHideEvent *event)
{
    m_permissionTimer.stop();
    if (m_page)
        m_page->disappear();
    QWidget::hideEvent(event);
}

}  // namespace sorvin
