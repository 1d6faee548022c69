#pragma once

#include "onboarding/OnboardingPage.h"

namespace sorvin {

class WrappedText;

// The first page: how to dictate with the chosen key, and what Sorvin is, in three rows (in a
// Wayland session the second says where it works).
class WelcomePage : public OnboardingPage {
public:
    explicit WelcomePage(OnboardingWindow &view);
    void refresh() override;

    static QString sentence(const QString &keyLabel);
    WrappedText *subtitle() const { return m_subtitle; }

private:
    WrappedText *m_subtitle;
};

}  // namespace sorvin
