/*
 * Builds the closing page and keeps what it says in step with the rest of the program. The
 * constructor lays out the widgets, leaving the subtitle and the typed example empty, and ends
 * with refresh(), which fills them from the current settings, speech plan, permissions and tray
 * state. The wording comes from static functions that take plain values and touch no widget, so
 * they can be called without a page. The update switch is the one control here that writes a
 * setting.
 */
#include "onboarding/AllSetPage.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/UpdateManager.h"
#include "shell/WrappedText.h"
#include "speech/SpeechPlanStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvin {

namespace {

QFont eyebrowFont() { return Theme::font(10, Theme::semibold, 0.9); }

// Both halves of the setup are needed: auto-fill makes Qt paint the widget's background, and it
// paints with the palette's Window colour, so that colour has to be the white. The white is fixed
// and does not come from Theme.
class WhiteBlock : public QWidget {
public:
    explicit WhiteBlock(QWidget *parent) : QWidget(parent)
    {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
    }
};

// What the user says and what Sorvin types, one above the other in a card; `typed` is set to
// the typed text's view.
QWidget *beforeAfterDemo(WrappedText *&typed)
{
    // Made without a parent, so the caller has to put the returned card into a widget tree.
    auto *card = new SettingsCard();

    auto *said = new QWidget(card);
    auto *saidColumn = new QVBoxLayout(said);
    saidColumn->setContentsMargins(16, 12, 16, 12);
    saidColumn->setSpacing(4);
    saidColumn->addWidget(styledLabel(QStringLiteral("YOU SAY"), eyebrowFont(), Theme::inkFaint, said));
    QFont italic = Theme::font(13);
    italic.setItalic(true);
    saidColumn->addWidget(new WrappedText(
        QStringLiteral("\u201cSo, um \u2014 can we, can we move the meeting to Thursday?\u201d"), italic, Theme::inkSecondary, 0, said));
    card->addWidget(said);
    card->addWidget(new CardDivider(card));

    auto *block = new WhiteBlock(card);
    auto *typedColumn = new QVBoxLayout(block);
    typedColumn->setContentsMargins(16, 12, 16, 12);
    typedColumn->setSpacing(4);
    auto *header = new QHBoxLayout();
    header->setSpacing(5);
    header->addWidget(new SymbolView(QStringLiteral("sparkles"), 10, Theme::medium, Theme::accent, block));
    header->addWidget(styledLabel(QStringLiteral("SORVIN TYPES"), eyebrowFont(), Theme::accentDeep, block));
    header->addStretch(1);
    typedColumn->addLayout(header);
    // Starts empty because the text depends on the clean-up level, which refresh() reads. The
    // spoken sentence above is the same at every level and is set once.
    typed = new WrappedText(QString(), Theme::font(13, Theme::medium), Theme::ink, 0, block);
    typedColumn->addWidget(typed);
    card->addWidget(block);
    return card;
}

}  // namespace

QString AllSetPage::typedExample(CleanupLevel level)
{
    // Fixed texts, not the result of a clean-up run, so a change to the spoken sentence in
    // beforeAfterDemo() has to be repeated here. From "So, um, can we, can we move..." low drops
    // "So, um," and capitalizes what is left, and medium also drops the second "can we".
    switch (level) {
    case CleanupLevel::none: return QStringLiteral("So, um, can we, can we move the meeting to Thursday?");
    case CleanupLevel::low: return QStringLiteral("Can we, can we move the meeting to Thursday?");
    case CleanupLevel::medium: return QStringLiteral("Can we move the meeting to Thursday?");
    }
    // Reached only by a value outside the three levels. With no default label, a compiler can
    // still warn when a new level has no case.
    return {};
}

QString AllSetPage::sentence(const QString &keyLabel, bool pauses)
{
    // The label goes in as given, between "hold " and ", speak, release.", so it must read well in
    // mid-sentence. The pause promise is a second sentence that starts with its own space, and
    // without it nothing trails the full stop.
    return QStringLiteral("Sorvin works in every app \u2014 click into any text field, hold ") + keyLabel +
           QStringLiteral(", speak, release.") +
           (pauses ? QStringLiteral(" Pause for a beat between two thoughts and Sorvin starts a new paragraph.") : QString());
}

QString AllSetPage::sentence(const KeyGuide::Naming &naming, bool pauses)
{
    // A toggling key starts on one press and ends on the next, so "hold" and "release" would be
    // wrong for it. Any other key goes to the overload above, which keeps the hold wording in one
    // place.
    if (!naming.toggles)
        return sentence(naming.phrase, pauses);
    return QStringLiteral("Sorvin works in every app \u2014 click into any text field, press ") + naming.phrase +
           QStringLiteral(", speak, press it again.") +
           (pauses ? QStringLiteral(" Pause for a beat between two thoughts and Sorvin starts a new paragraph.") : QString());
}

AllSetPage::AllSetPage(OnboardingWindow &view) : OnboardingPage(view)
{
    OnboardingServices &s = view.services();
    m_subtitle = makeSubtitle(QString(), this);
    column()->addWidget(m_subtitle);
    // beforeAfterDemo() sets m_typed through its reference parameter. That has to happen before
    // refresh(), which writes to m_typed without a null check.
    column()->addWidget(new CentredBox(beforeAfterDemo(m_typed), 460, this));

    m_noTray = addNote(QStringLiteral("Your desktop shows no tray icons, so Sorvin has no menu here. To open its "
                                      "settings later, start Sorvin again from the app launcher."),
                       Theme::font(12), Theme::inkFaint, 420);

    // Where updates are not configured the row is not built and m_updates stays null, which is why
    // refresh() tests it first.
    if (s.updateManager.isConfigured()) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(styledLabel(QStringLiteral("Check for app updates automatically"), Theme::font(13, Theme::medium),
                                    Theme::ink, row));
        m_updates = new AccentToggle(row);
        m_updates->setAccessibleName(QStringLiteral("Check for app updates automatically"));
        // Set before the connection below is made, so showing the stored value does not write it
        // back.
        m_updates->setChecked(s.settings.updateChecksEnabled.get());
        // The lambda holds a reference to the settings, which therefore have to outlive the
        // connection. It ends with the page, its context object.
        AppSettings &settings = s.settings;
        connect(m_updates, &QAbstractButton::toggled, this, [&settings](bool on) { settings.updateChecksEnabled = on; });
        line->addWidget(m_updates);
        column()->addWidget(row, 0, Qt::AlignHCenter);
        addNote(QStringLiteral("Optional. Apart from downloading the speech models you choose, this is the only "
                               "network request Sorvin can make."),
                Theme::font(12), Theme::inkFaint, 420);
    }

    m_headsUp = addNote(QStringLiteral("Heads up: some permissions are still missing, dictation will not work until "
                                       "they are granted."),
                        Theme::font(12.5), Theme::warning, 400);
    // Has to come last, as it uses the subtitle, the typed text and both notes unconditionally.
    refresh();
}

WrappedText *AllSetPage::addNote(const QString &text, const QFont &font, const QColor &color, int width)
{
    // Each note is appended to the page's column, so the order of the calls in the constructor is
    // the order on the page.
    auto *note = new WrappedText(text, font, color, 2, this);
    note->setAlignment(Qt::AlignHCenter);
    note->setMaximumTextWidth(width);
    column()->addWidget(note);
    return note;
}

void AllSetPage::refresh()
{
    OnboardingWindow &v = view();
    // Pocketsphinx gives no word timings, so no pauses.
    const std::optional<TranscriptionBackend> engine = v.services().speechPlan.plan.get().backend;
    // Three things must hold before the page promises paragraphs: the plan names an engine, it is
    // not the system engine, and the user has the setting on. With no engine in the plan the
    // promise is dropped even when the setting is on.
    const bool pauses = engine && *engine != TranscriptionBackend::systemEngine &&
                        v.services().settings.structureFromPauses.get();
    m_subtitle->setText(sentence(keyNaming(v.services()), pauses));
    m_typed->setText(typedExample(v.services().settings.cleanupLevel.get()));
    if (m_updates) {
        // Without the blocker, a changed check would emit toggled and run the handler that writes
        // the setting. Here the setting drives the switch, not the other way round.
        const QSignalBlocker blocker(m_updates);
        m_updates->setChecked(v.services().settings.updateChecksEnabled.get());
    }
    m_headsUp->setVisible(warnsAboutPermissions(v.micGranted(), v.axGranted()));
    // Read on every refresh: a tray host may start while the window is open.
    const auto &trayShown = v.services().trayIconShown;
    // The callback may be empty, so it is tested before it is called. The note shows only on a
    // definite "no": with no callback, or with a tray icon shown, it stays hidden.
    m_noTray->setVisible(trayShown && !trayShown());
}

}  // namespace sorvin
