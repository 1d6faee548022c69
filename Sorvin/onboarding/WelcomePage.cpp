/*
 * Builds the opening page: a sentence on how to dictate and a card of three feature rows. The rows
 * are chosen once in the constructor, while refresh() rewrites only the sentence, from the key
 * naming in force at that moment.
 */
#include "onboarding/WelcomePage.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "shell/Styles.h"
#include "shell/SymbolTile.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sorvin {
namespace {

// One row of the card. The symbol is a Latin-1 literal that featureRow() turns into a QString, and
// the detail is drawn in the secondary ink unless a row names another colour, as the X11 row does
// with the warning colour.
struct Feature {
    const char *symbol;
    QString title;
    QString detail;
    QColor detailColor = Theme::inkSecondary;
};

// Lays out a tile at the left and the title above the detail at its right. The texts take all the
// spare width through their stretch of 1, and the tile stays at the top when the detail wraps to
// several lines.
QWidget *featureRow(const Feature &feature, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(12);
    auto *tile = new SymbolTile(QString::fromLatin1(feature.symbol), 7, 13, row);
    tile->setFixedSize(28, 28);
    line->addWidget(tile, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(styledLabel(feature.title, Theme::font(13, Theme::semibold), Theme::ink, row));
    texts->addWidget(new WrappedText(feature.detail, Theme::font(12), feature.detailColor, 2, row));
    line->addLayout(texts, 1);
    return row;
}

}  // namespace

QString WelcomePage::sentence(const QString &keyLabel)
{
    return QStringLiteral("Hold the ") + keyLabel +
           QStringLiteral(" key anywhere, speak, release \u2014 clean text appears at your cursor.");
}

// Chooses between three wordings: a key is named as "the … key", a toggling shortcut is pressed
// twice, and any other shortcut is held. Only the first goes through the overload for a key label,
// which adds the word "key" itself.
QString WelcomePage::sentence(const KeyGuide::Naming &naming)
{
    if (naming.isKey)
        return sentence(naming.phrase);
    if (naming.toggles)
        return QStringLiteral("Press ") + naming.phrase +
               QStringLiteral(" anywhere, speak, press it again \u2014 clean text appears at your cursor.");
    return QStringLiteral("Hold ") + naming.phrase + QStringLiteral(" anywhere, speak, release \u2014 clean text appears at your cursor.");
}

WelcomePage::WelcomePage(OnboardingWindow &view) : OnboardingPage(view)
{
    m_subtitle = makeSubtitle(QString(), this);
    column()->addWidget(m_subtitle);

    // A desktop that lets no app type into its Wayland windows: the row says what happens there.
    const auto &x11Only = view.services().pastesOnlyIntoX11Apps;
    // The service is an optional callback: it is tested for being set before it is called, and an
    // unset one counts as a desktop without the limit. The answer is taken once, so a later change
    // does not alter the row of a page already built.
    const Feature everyApp =
        x11Only && x11Only()
            ? Feature{"character.cursor.ibeam", QStringLiteral("Pastes into X11 apps"),
                      QStringLiteral("This desktop lets no app type into its Wayland windows: there the text is "
                                     "copied, and Ctrl+V pastes it."),
                      Theme::warning}
            : Feature{"character.cursor.ibeam", QStringLiteral("Works in every app"),
                      QStringLiteral("The text lands at your cursor \u2014 mail, documents, code, chat. No window to "
                                     "switch to, nothing to paste.")};
    const Feature features[] = {
        {"checkmark.shield", QStringLiteral("100% offline"),
         QStringLiteral("Transcription and cleanup run on this computer. Your voice and your words never leave it "
                        "\u2014 no cloud, no account.")},
        everyApp,
        {"sparkles", QStringLiteral("Cleans up as you speak"),
         QStringLiteral("Filler words removed, punctuation fixed, tone matched to the app you're writing in.")},
    };
    // The card is made first because each row needs it as its parent; the box then centres it at a
    // width of 460, the same as the field on the try-it page.
    auto *card = new SettingsCard();
    for (const Feature &feature : features)
        card->addRow(featureRow(feature, card));
    column()->addWidget(new CentredBox(card, 460, this));
    // The subtitle was made empty, so this call gives it its first text.
    refresh();
}

void WelcomePage::refresh() { m_subtitle->setText(sentence(keyNaming(view().services()))); }

}  // namespace sorvin
