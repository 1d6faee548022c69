#pragma once

#include "dictation/DictationKey.h"
#include "onboarding/OnboardingPage.h"

namespace sorvin {

class KeyGuideBox;
class KeyPhrase;
class QuietButton;
class StatusBadge;

// The dictation key: how it is used, its key cap, and "Change…", which opens the shortcuts
// sheet. fn, which X11 never delivers, is named as unavailable.
class DictationKeyPage : public OnboardingPage {
public:
    explicit DictationKeyPage(OnboardingWindow &view);
    void refresh() override;

    // What the page says under the key row for a key: nothing, or that the key cannot be used.
    static bool warnsUnavailable(DictationKey key) { return key == DictationKey::fn; }

    KeyPhrase *keyPhrase() const { return m_phrase; }
    QuietButton *changeButton() const { return m_change; }
    StatusBadge *unavailableBadge() const { return m_unavailable; }
    KeyGuideBox *keyGuide() const { return m_keyGuide; }

private:
    KeyPhrase *m_phrase;
    QuietButton *m_change;
    StatusBadge *m_unavailable;
    KeyGuideBox *m_keyGuide = nullptr;
};

}  // namespace sorvin
