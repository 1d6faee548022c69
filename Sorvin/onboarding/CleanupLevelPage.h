#pragma once

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPage.h"

#include <QString>

#include <array>

namespace sorvin {

class OptionCard;

// How much the language model may change a transcript: none, low or medium. Picking none drops
// the clean-up model page from the flow, low or medium puts it back.
class CleanupLevelPage : public OnboardingPage {
public:
    struct Option {
        CleanupLevel level;
        QString title;
        QString detail;
    };
    static const std::array<Option, 3> &options();

    explicit CleanupLevelPage(OnboardingWindow &view);
    void refresh() override;

    OptionCard *card(CleanupLevel level) const;

private:
    std::array<OptionCard *, 3> m_cards{};
};

}  // namespace sorvin
