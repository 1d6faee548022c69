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

// What the desktop's accessibility is for here, whether its switch is on, and the button that
// turns it on while it is off. The key and the paste work either way: only reading back pasted
// text to learn from corrections needs it.
class AccessibilityPage : public OnboardingPage {
public:
    explicit AccessibilityPage(OnboardingWindow &view);
    void refresh() override;

    static const QString &explanation();
    StatusBadge *badge() const { return m_badge; }
    DarkButton *turnOnButton() const { return m_turnOn; }
    WrappedText *hint() const { return m_hint; }

private:
    void turnOn();

    StatusBadge *m_badge;
    DarkButton *m_turnOn;
    WrappedText *m_hint;
};

}  // namespace sorvin
