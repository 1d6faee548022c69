#pragma once

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPage.h"
#include "shell/KeyGuide.h"

namespace sorvin {

class AccentToggle;
class WrappedText;

// The closing page: how to use Sorvin from now on, an example of what clean-up does, on a
// desktop without a tray how to reach the settings again, the switch for automatic update checks
// (only where update checks can run at all), and a last warning while a permission is missing.
// "Start using Sorvin" in the bar ends the flow.
class AllSetPage : public OnboardingPage {
public:
    explicit AllSetPage(OnboardingWindow &view);
    void refresh() override;

    // `pauses`: the speech engine gives word timings and pauses start paragraphs, so the page
    // may promise it.
    static QString sentence(const QString &keyLabel, bool pauses);
    static QString sentence(const KeyGuide::Naming &naming, bool pauses);
    static bool warnsAboutPermissions(bool micGranted, bool axGranted) { return !micGranted || !axGranted; }
    // What Sorvin types for the example sentence at the chosen clean-up level.
    static QString typedExample(CleanupLevel level);

    AccentToggle *updateSwitch() const { return m_updates; }  // null where updates are not configured
    WrappedText *headsUp() const { return m_headsUp; }
    WrappedText *noTrayNote() const { return m_noTray; }
    WrappedText *typedText() const { return m_typed; }
    WrappedText *subtitle() const { return m_subtitle; }

private:
    // A centred line of small print under what came before.
    WrappedText *addNote(const QString &text, const QFont &font, const QColor &color, int width);

    WrappedText *m_subtitle;
    WrappedText *m_typed;
    AccentToggle *m_updates = nullptr;
    WrappedText *m_headsUp;
    WrappedText *m_noTray;
};

}  // namespace sorvin
