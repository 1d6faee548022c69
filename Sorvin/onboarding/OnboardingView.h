#pragma once

#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingServices.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PermissionPoll.h"
#include "platform/Clock.h"
#include "platform/Published.h"

#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace sorvin {

class NavigationBar;
class OnboardingPage;
class StepScaffold;

// The first-run window: one page at a time of the flow (welcome, permissions, dictation key,
// languages and models, a first dictation, clean-up, all set) over a bar with the progress dots,
// Back and Continue. It polls the permissions once a second while shown and tells the
// application when the accessibility trust changes; finishing records that the flow is done
// and tells the application. Every choice on a page is stored the moment it is made.
class OnboardingView : public QWidget, public OnboardingWindow {
public:
    // Its width, and the height it opens at; it grows to show a longer page where the screen has
    // room and is shorter, its page scrolling, on a small screen.
    static constexpr int kWidth = 560, kHeight = 580, kMinimumHeight = 400;

    OnboardingView(OnboardingServices services, std::function<void()> onPermissionsChanged,
                   std::function<void()> onFinished, QWidget *parent = nullptr);
    ~OnboardingView() override;

    OnboardingServices &services() override { return m_services; }
    OnboardingFlow flow() const;

    // Navigation: what Back, Continue and "Start using Sorvin" do.
    void back();
    void advance();
    void finish();
    // One tick of the once-a-second permission poll.
    void refreshPermissions();
    // Draws the page and the bar from the state and the services now, instead of on the next
    // turn of the main queue.
    void refresh();

    bool micGranted() const override { return m_permissions.micGranted(); }
    bool axGranted() const override { return m_permissions.axGranted(); }

    const QString &tryText() const override { return m_tryText; }
    void setTryText(const QString &text) override { m_tryText = text; }
    bool tryFieldFocused() const override { return m_tryFieldFocused; }
    void setTryFieldFocused(bool focused) override { m_tryFieldFocused = focused; }

    // Opens the shortcuts sheet over the window ("Change…" on the dictation-key page); the
    // flag goes back when the sheet closes.
    void showShortcuts() override;
    bool showingShortcuts() const { return m_showingShortcuts; }

    OnboardingPage *page() const override { return m_page; }
    QWidget *widget() override { return this; }
    StepScaffold *scaffold() const { return m_scaffold; }
    NavigationBar *navigationBar() const { return m_bar; }

    void focusForward() override;
    // The stops Tab visits, in order: the page's controls as they read, then Back and Continue.
    std::vector<QWidget *> tabStops() const;

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleRefresh();
    void showPage(OnboardingStep step, const OnboardingFlow &flow);
    OnboardingPage *makePage(OnboardingStep step);
    void goForward();
    void fitToPage();

    OnboardingServices m_services;
    std::function<void()> m_onPermissionsChanged;
    std::function<void()> m_onFinished;

    int m_stepIndex = 0;
    QString m_tryText;
    bool m_tryFieldFocused = false;
    bool m_showingShortcuts = false;
    PermissionPoll m_permissions;
    RepeatingTimer m_permissionTimer;

    QScrollArea *m_scroll;
    StepScaffold *m_scaffold = nullptr;
    OnboardingPage *m_page = nullptr;
    OnboardingStep m_shownStep = OnboardingStep::welcome;
    NavigationBar *m_bar;
    bool m_refreshPending = false;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
