#pragma once

#include "dictation/AppSettings.h"

#include <QString>

#include <vector>

namespace sorvin {

// The pages of the first-run flow, in the order they can stand.
enum class OnboardingStep { welcome, microphone, accessibility, dictationKey, languages, tryDictation, cleanup, cleanupModel, allSet };

// Where the flow stands and what its frame shows: the step list (which depends on the clean-up
// level), the page at the requested position clamped to that list, the step label, the
// progress dots and the navigation buttons. A plain value of the requested position and the
// level, made afresh whenever either changes.
class OnboardingFlow {
public:
    enum class Dot { done, current, ahead };
    // What the button at the right end of the bar (and Return) does.
    enum class Forward { advance, finish };
    struct Heading {
        QString emblem;  // the symbol of the page's icon tile; empty for the logo
        QString title;
        bool operator==(const Heading &) const = default;
    };

    OnboardingFlow(int stepIndex, CleanupLevel level);

    // The clean-up model page stands only while a level other than none is chosen.
    static std::vector<OnboardingStep> steps(CleanupLevel level);
    static Heading heading(OnboardingStep step);

    const std::vector<OnboardingStep> &stepList() const { return m_steps; }
    int count() const { return int(m_steps.size()); }
    // The requested position clamped to the list: after the list shrinks, the last page.
    int currentIndex() const { return m_current; }
    OnboardingStep step() const { return m_steps[std::size_t(m_current)]; }
    bool isLastPage() const { return m_current == count() - 1; }

    QString stepLabel() const;  // "STEP 3 OF 9"
    Dot dot(int index) const;
    bool showsBack() const { return m_current >= 1; }
    Forward forward() const { return isLastPage() ? Forward::finish : Forward::advance; }
    QString forwardTitle() const;

    // The positions Back and Continue ask for; both start from the page shown, not from the
    // requested position.
    int backIndex() const { return m_current - 1; }
    int advanceIndex() const { return m_current + 1; }

    // Return presses the forward button, except while a text field of the page takes the key.
    static bool returnPressesForward(bool focusTakesText) { return !focusTakesText; }

private:
    std::vector<OnboardingStep> m_steps;
    int m_current;
};

}  // namespace sorvin
