/*
 * Shows the dictation key with a button to change it, a badge for a key that cannot be used, and a
 * key guide where there is something to explain. The page does not write the key itself: the
 * button opens the window's shortcuts sheet, and refresh() then shows whatever key the settings
 * hold.
 */
#include "onboarding/DictationKeyPage.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "shell/KeyGuideBox.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sorvin {

DictationKeyPage::DictationKeyPage(OnboardingWindow &view) : OnboardingPage(view)
{
    // GNOME 43–47's custom shortcut runs a command on the press only: it starts and ends.
    column()->addWidget(makeSubtitle(keyNaming(view.services()).toggles
                                         ? QStringLiteral("Press it once to talk, again to insert. Change its keys in GNOME's "
                                                          "Settings \u2192 Keyboard.")
                                         : QStringLiteral("Hold it to talk, release to insert; double-tap it for hands-free. "
                                                          "You can change it here or later in Settings."),
                                     this));
    auto *keyRow = new QWidget(this);
    auto *row = new QHBoxLayout(keyRow);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    // Begins with the stored key. refresh(), called at the end, replaces this with the naming from
    // keyNaming(), which can also describe a key that toggles.
    m_phrase = new KeyPhrase(view.services().settings.dictationKey.get(), keyRow);
    m_phrase->setProperty(StepScaffold::kSummary, true);  // the page is about this key
    row->addWidget(m_phrase);
    m_change = new QuietButton(QStringLiteral("Change\u2026"), false, keyRow);
    row->addWidget(m_change);
    connect(m_change, &QPushButton::clicked, this, [this] { this->view().showShortcuts(); });
    column()->addWidget(keyRow, 0, Qt::AlignHCenter);

    m_unavailable = new StatusBadge(false, QString(),
                                    QStringLiteral("fn is not available on X11 \u2014 choose another key"),
                                    this);
    column()->addWidget(m_unavailable, 0, Qt::AlignHCenter);
    // The services may come without a guide, so the pointer is tested before it is asked. Whether
    // the box exists is decided here once, and when it does not, m_keyGuide stays null and
    // refresh() skips it.
    if (const KeyGuideServices *guide = view.services().keyGuide; guide && guide->guide.explains()) {
        m_keyGuide = new KeyGuideBox(*guide, this);
        column()->addWidget(new CentredBox(m_keyGuide, 460, this));
    }
    refresh();
}

void DictationKeyPage::refresh()
{
    const DictationKey key = view().services().settings.dictationKey.get();
    // The naming has to be set before the line below reads the phrase's sentence, or the button
    // would describe the previous key.
    m_phrase->setNaming(keyNaming(view().services()));
    // Change is the page's one stop: it says which key it changes.
    m_change->setAccessibleDescription(m_phrase->sentence());
    // Set on every refresh, so the badge goes away once another key than fn is chosen.
    m_unavailable->setVisible(warnsUnavailable(key));
    if (m_keyGuide)
        m_keyGuide->refresh();
}

}  // namespace sorvin
