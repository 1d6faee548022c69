/*
 * Lets the user pick the clean-up level from a card of three options. A click only writes the
 * setting, and refresh() reads it back and moves the selection mark, so the setting stays the one
 * source of what is chosen. options() and m_cards run in parallel: index i means the same level in
 * both.
 */
#include "onboarding/CleanupLevelPage.h"

#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/OptionCard.h"
#include "shell/Styles.h"
#include "shell/WrappedText.h"

#include <QVBoxLayout>

namespace sorvin {

const std::array<CleanupLevelPage::Option, 3> &CleanupLevelPage::options()
{
    // Built on the first call and shared from then on, so the returned reference stays valid. Its
    // order is the order of the rows.
    static const std::array<Option, 3> list{{
        {CleanupLevel::none, QStringLiteral("None"),
         QStringLiteral("Insert the raw transcript exactly as the speech engine returns it, fillers and all.")},
        {CleanupLevel::low, QStringLiteral("Low"),
         QStringLiteral("Remove filler words, fix capitalization and punctuation. Your wording is untouched.")},
        {CleanupLevel::medium, QStringLiteral("Medium"),
         QStringLiteral("Also smooth out stumbles, repeated words and grammar slips \u2014 spoken lists become lists.")},
    }};
    return list;
}

CleanupLevelPage::CleanupLevelPage(OnboardingWindow &view) : OnboardingPage(view)
{
    column()->addWidget(makeSubtitle(QStringLiteral("Sorvin can polish transcripts before inserting them. Choose how "
                                                    "much it may edit \u2014 you can change this anytime in Settings."),
                                     this));
    auto *card = new SettingsCard();
    for (std::size_t i = 0; i < options().size(); ++i) {
        const Option &option = options()[i];
        m_cards[i] = new OptionCard(option.title, option.detail, card);
        // Copied so that the handler keeps its own level after the loop has moved on.
        const CleanupLevel level = option.level;
        m_cards[i]->onSelect = [this, level] { this->view().services().settings.cleanupLevel = level; };
        card->addRow(m_cards[i]);
    }
    column()->addWidget(new CentredBox(card, 460, this));
    refresh();
}

OptionCard *CleanupLevelPage::card(CleanupLevel level) const
{
    for (std::size_t i = 0; i < options().size(); ++i)
        if (options()[i].level == level)
            return m_cards[i];
    // A level that is not in options() has no card, so callers may get null.
    return nullptr;
}

void CleanupLevelPage::refresh()
{
    const CleanupLevel level = view().services().settings.cleanupLevel.get();
    // Sets each card, not just the chosen one, so the old mark goes away: low gives false, true,
    // false.
    for (std::size_t i = 0; i < options().size(); ++i)
        m_cards[i]->setSelected(options()[i].level == level);
}

}  // namespace sorvin
