#pragma once

#include "onboarding/OnboardingPage.h"
#include "shell/KeyGuide.h"

namespace sorvin {

class WrappedText;

// The first page: how to dictate with the chosen key, and what Sorvin is, in three rows (in a
// Wayland session the second says where it works).
class WelcomePage : public OnboardingPage {
public:
    explicit WelcomePage(OnboardingWindow &view);
    void refresh() override;

    static QString sentence(const QString &keyLabel);
    // The same, for what is held or pressed here (a desktop's shortcut stands for the key).
    static QString sentence(const KeyGuide::Naming &naming);
    WrappedText *subtitle() const { return m_subtitle; }

private:
    WrappedText *m_subtitle;
};

}  // namespace sorvin
