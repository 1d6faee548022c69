/*
 * Binds a set of controls to one shared rule draft. Each control writes its change into the draft,
 * and `refresh()` carries the draft back into the controls, so the draft is the one place where
 * the rule's values live. Pressing Add calls the owner's function and then refreshes, which shows
 * whatever that function left in the draft. The draft is held by reference and must outlive the
 * section.
 */
#include "settings/AppRuleAddSection.h"

#include "settings/AppChooser.h"
#include "settings/OutputLanguageMenu.h"
#include "settings/OverridePickers.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvin {

// `m_fieldBox` must stay declared before `m_idField` in the class: members are initialised in that
// order, and the field takes the box as its parent.
AppRuleAddSection::AppRuleAddSection(AppRuleDraft &draft, std::function<std::vector<RunningAppChoice>()> runningApps,
                                     std::function<void()> add, CleanupLevel globalLevel, QWidget *parent)
    : QWidget(parent), m_draft(draft), m_addRule(std::move(add)), m_chooser(new AppChooser(std::move(runningApps), this)),
      m_fieldBox(new QWidget(this)), m_idField(new QLineEdit(m_fieldBox)), m_tone(new TonePicker(this)),
      m_level(new LevelPicker(globalLevel, this)), m_output(new OutputLanguageMenu(this)),
      m_add(new DarkButton(QStringLiteral("Add"), this))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto *pick = new QVBoxLayout();
    pick->setSpacing(4);
    pick->addWidget(styledLabel(QStringLiteral("Add an app").toUpper(), Theme::font(9.5, Theme::semibold, 0.8),
                                Theme::inkTertiary, this));
    pick->addWidget(m_chooser);
    // The id field sits in a box of its own so that `refresh()` can show or hide it as a unit.
    stack->addLayout(pick);

    // A typed id is only ever looked up among the installed apps, never opened as a path.
    auto *fieldInset = new QVBoxLayout(m_fieldBox);
    fieldInset->setContentsMargins(0, 0, 0, 0);
    m_idField->setPlaceholderText(QStringLiteral("App id (e.g. org.gnome.Evolution)"));
    m_idField->setFont(Theme::font(13));
    m_idField->setFrame(false);
    m_idField->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: %1; border: 1px solid %2; "
                                            "border-radius: 8px; padding: 6px 11px; }")
                                 .arg(Theme::ink.name(), Theme::controlBorder.name()));
    fieldInset->addWidget(m_idField);
    stack->addWidget(m_fieldBox);

    auto *controls = new QHBoxLayout();
    controls->setSpacing(18);
    // Bottom alignment sets the columns and the Add button on one lower edge.
    controls->addWidget(overrideColumn(QStringLiteral("Tone"), m_tone, this), 0, Qt::AlignBottom);
    controls->addWidget(overrideColumn(QStringLiteral("Cleanup"), m_level, this), 0, Qt::AlignBottom);
    controls->addWidget(overrideColumn(QStringLiteral("Output language"), m_output, this), 0, Qt::AlignBottom);
    controls->addStretch(1);
    controls->addWidget(m_add, 0, Qt::AlignBottom);
    stack->addLayout(controls);

    // Choosing an app can also preset the tone and ends manual entry, so the whole section is
    // refreshed and not just the chooser.
    m_chooser->onChooseApp = [this](const RunningAppChoice &choice) {
        m_draft.chooseApp(choice);
        refresh();
    };
    m_chooser->onEnterManually = [this] {
        m_draft.enterBundleIdManually();
        // The refresh comes first because it makes the field visible; focus then goes to a field
        // that is on screen.
        refresh();
        m_idField->setFocus();
    };
    // `textEdited` reports the user's typing but not `setText`, so `refresh()` cannot loop back
    // through here. The raw text is stored; a field holding just spaces leaves Add disabled, since
    // the draft trims before it decides.
    connect(m_idField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_draft.bundleId = text;
        m_add->setEnabled(m_draft.canAdd());
    });
    // Return ends the typing without adding the rule; that takes a press of Add.
    connect(m_idField, &QLineEdit::returnPressed, m_idField, [this] { m_idField->clearFocus(); });
    // Going through `chooseTone` also marks the tone as the user's own, which stops a later app
    // choice from replacing it.
    m_tone->onChoose = [this](ToneCategory tone) { m_draft.chooseTone(tone); };
    m_level->onChoose = [this](std::optional<CleanupLevel> level) { m_draft.level = level; };
    m_output->onChoose = [this](OutputLanguage language) {
        m_draft.outputLanguage = language;
        m_output->setLanguage(language);
    };
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_addRule)
            m_addRule();
        // Runs even when nothing was added, in which case the controls show the unchanged draft.
        refresh();
    });
    // The draft belongs to the owner and may already hold values, so the controls start from it
    // and not from their own defaults.
    refresh();
}

// Reaches the level picker alone; a level already set in the draft stays.
void AppRuleAddSection::setGlobalLevel(CleanupLevel level) { m_level->setGlobalLevel(level); }

void AppRuleAddSection::refresh()
{
    m_chooser->show(m_draft);
    m_fieldBox->setVisible(m_draft.manualBundleEntry);
    // `setText` moves the cursor to the end and clears the undo history, so it is skipped while
    // the texts agree. The blocker keeps `textChanged` from going out for text that came from the
    // draft.
    if (m_idField->text() != m_draft.bundleId) {
        const QSignalBlocker blocker(m_idField);
        m_idField->setText(m_draft.bundleId);
    }
    m_tone->setTone(m_draft.tone);
    m_level->setLevel(m_draft.level);
    m_output->setLanguage(m_draft.outputLanguage);
    m_add->setEnabled(m_draft.canAdd());
}

}  // namespace sorvin
