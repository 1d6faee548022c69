/*
 * Works out the page list for a clean-up level and places the requested position within it. The
 * constructor builds the list first and clamps against its size; the label, dots and forward title
 * then all derive from that clamped index and cannot disagree.
 */
#include "onboarding/OnboardingFlow.h"

#include <algorithm>

namespace sorvin {

OnboardingFlow::OnboardingFlow(int stepIndex, CleanupLevel level)
    : m_steps(steps(level)), m_current(std::clamp(stepIndex, 0, int(m_steps.size()) - 1))
{
}

std::vector<OnboardingStep> OnboardingFlow::steps(CleanupLevel level)
{
    using S = OnboardingStep;
    std::vector<OnboardingStep> list{S::welcome,   S::microphone,   S::accessibility, S::dictationKey,
                                     S::languages, S::tryDictation, S::cleanup};
    // Leaving this page out moves allSet from index 8 to 7, so an index means a given page only
    // together with the level.
    if (level != CleanupLevel::none)
        list.push_back(S::cleanupModel);
    list.push_back(S::allSet);
    return list;
}

OnboardingFlow::Heading OnboardingFlow::heading(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return {QString(), QStringLiteral("Welcome to Sorvin")};
    case OnboardingStep::microphone: return {QStringLiteral("mic"), QStringLiteral("Microphone")};
    case OnboardingStep::accessibility: return {QStringLiteral("accessibility"), QStringLiteral("Accessibility")};
    case OnboardingStep::dictationKey: return {QStringLiteral("keyboard"), QStringLiteral("Your dictation key")};
    case OnboardingStep::languages: return {QStringLiteral("globe"), QStringLiteral("Which languages do you dictate in?")};
    case OnboardingStep::tryDictation: return {QStringLiteral("waveform"), QStringLiteral("Try dictating")};
    case OnboardingStep::cleanup: return {QStringLiteral("sparkles"), QStringLiteral("AI cleanup")};
    case OnboardingStep::cleanupModel: return {QStringLiteral("cpu"), QStringLiteral("Cleanup model")};
    case OnboardingStep::allSet: return {QStringLiteral("checkmark.seal"), QStringLiteral("You're all set")};
    }
    return {};
}

QString OnboardingFlow::stepLabel() const
{
    return QStringLiteral("STEP %1 OF %2").arg(m_current + 1).arg(count());
}

OnboardingFlow::Dot OnboardingFlow::dot(int index) const
{
    // The index is not checked against the list: one past the end counts as ahead, a negative one
    // as done.
    if (index == m_current)
        return Dot::current;
    return index < m_current ? Dot::done : Dot::ahead;
}

QString OnboardingFlow::forwardTitle() const
{
    return forward() == Forward::finish ? QStringLiteral("Start using Sorvin") : QStringLiteral("Continue");
}

}  // namespace sorvin
