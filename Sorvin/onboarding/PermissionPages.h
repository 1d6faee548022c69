#pragma once

#include "onboarding/OnboardingPage.h"

namespace sorvin {

class DarkButton;
class StatusBadge;
class WrappedText;

// Whether Sorvin may use the microphone, and the request while it may not. (A desktop session
// lets every program of the user record, so on this desktop the access is always granted.)
class MicrophonePage : public OnboardingPage {
public:
    explicit MicrophonePage(OnboardingWindow &view);
    void refresh() override;

    StatusBadge *badge() const { return m_badge; }
    DarkButton *requestButton() const { return m_request; }

private:
    StatusBadge *m_badge;
    DarkButton *m_request;
};

// Whether the accessibility bus answers Sorvin, and the way to the desktop's accessibility
// settings while it does not.
class AccessibilityPage : public OnboardingPage {
public:
    explicit AccessibilityPage(OnboardingWindow &view);
    void refresh() override;

    static const QString &explanation();
    StatusBadge *badge() const { return m_badge; }
    DarkButton *settingsButton() const { return m_open; }
    WrappedText *hint() const { return m_hint; }

private:
    void openSettings();

    StatusBadge *m_badge;
    DarkButton *m_open;
    WrappedText *m_hint;
};

}  // namespace sorvin
