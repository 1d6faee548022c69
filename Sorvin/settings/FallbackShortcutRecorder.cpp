/*
 * Records one key combination and hands it to the fallback shortcut. Typed keys go from the nested
 * editor to record(), which checks them, tries to set the shortcut and then shows the combination
 * the shortcut reports, so the editor does not keep a rejected entry. The editor's focus brackets
 * a recording: in between, the shortcut is paused and the shared capture flag is raised. Focus
 * loss, hiding and destruction all end in recordingEnded(), which acts once per recording.
 */
#include "settings/FallbackShortcutRecorder.h"

#include "dictation/AppSettings.h"
#include "pipeline/FallbackShortcut.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QVBoxLayout>

namespace sorvin {

namespace {

// A press of one of these is only the beginning of a combination: Ctrl on the way to Ctrl+D must
// not be recorded by itself.
bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

QKeySequence sequenceOf(const std::optional<KeyCombination> &combination)
{
    // An empty sequence blanks the editor, which is how "no shortcut" is shown.
    if (!combination)
        return {};
    return QKeySequence(QKeyCombination(combination->modifiers, Qt::Key(combination->key)));
}

}  // namespace

// The stock editor collects up to four combinations and reports them a second after the last
// key; this one takes the first combination the moment it is typed, lets Escape cancel, and
// tells the recorder about focus. The stock clear button empties it, which removes the shortcut.
class FallbackShortcutRecorder::Editor : public QKeySequenceEdit {
public:
    explicit Editor(FallbackShortcutRecorder &owner) : QKeySequenceEdit(&owner), m_owner(&owner)
    {
        setClearButtonEnabled(true);
        connect(this, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &sequence) {
            // The editor also empties itself when a key starts a new recording.
            if (sequence.isEmpty() && !m_showing && !m_typing && m_owner)
                m_owner->clear();
        });
    }

    void display(const QKeySequence &sequence)
    {
        // The change signal arrives before setKeySequence() returns, so the flag needs to cover
        // only that call. Without it, showing an empty sequence would look like a press of the
        // clear button.
        m_showing = true;
        setKeySequence(sequence);
        m_showing = false;
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isModifierOnly(event->key())) {
            event->accept();
            return;
        }
        // Only a bare Escape cancels. Ctrl+Escape goes on to be recorded like other combinations,
        // and Shift+Escape is turned down by refusal().
        if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (m_owner)
                m_owner->showCurrent();
            // Losing the focus runs focusOutEvent(), which ends the recording and resumes the
            // shortcut.
            clearFocus();
            event->accept();
            return;
        }
        m_typing = true;
        QKeySequenceEdit::keyPressEvent(event);
        m_typing = false;
        const QKeySequence typed = keySequence();
        // Only the first combination is read. record() ends in showCurrent(), which overwrites
        // what was typed with the shortcut in force.
        if (!typed.isEmpty() && m_owner)
            m_owner->record(KeyCombination{typed[0].key(), typed[0].keyboardModifiers()});
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusInEvent(event);
        if (m_owner)
            m_owner->recordingStarted();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusOutEvent(event);
        if (m_owner)
            m_owner->recordingEnded();
    }

public:
    // The editor is a child widget, so it is still alive after the recorder's destructor body has
    // run. A focus or change event that comes that late must find a null owner, not a
    // half-destroyed one.
    void detach() { m_owner = nullptr; }

private:
    FallbackShortcutRecorder *m_owner;
    bool m_showing = false;
    bool m_typing = false;
};

FallbackShortcutRecorder::FallbackShortcutRecorder(FallbackShortcut &shortcut, AppSettings &settings, QWidget *parent)
    : QWidget(parent), m_shortcut(shortcut), m_settings(settings)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_editor = new Editor(*this);
    m_editor->setFont(Theme::font(12.5));
    // The editor takes the focus for the field it draws its shortcut in: a text field to readers.
    setAccessibleRole(m_editor, QAccessible::EditableText);
    m_editor->setAccessibleName(QStringLiteral("Fallback shortcut"));
    // A screen reader announces the widget that has the focus, so the name is repeated on the
    // editor's focusable children.
    for (QWidget *field : m_editor->findChildren<QWidget *>())
        if (field->focusPolicy() != Qt::NoFocus)
            field->setAccessibleName(QStringLiteral("Fallback shortcut"));
    m_editor->setMinimumWidth(210);
    m_editor->setMaximumWidth(210);
    // Drawn like the key recorder's field beside it.
    m_editor->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: %1; border: 1px solid %2;"
                                           " border-radius: 10px; padding: 6px 11px; }"
                                           "QLineEdit:focus { border: 1.5px solid %3; padding: 5.5px 10.5px; }")
                                .arg(Theme::ink.name(), Theme::controlBorder.name(), Theme::accent.name()));
    column->addWidget(m_editor, 0, Qt::AlignRight);

    m_hintText = new WrappedText(QString(), Theme::font(11), Theme::destructive, 0, this);
    m_hintText->setAlignment(Qt::AlignRight);
    m_hintText->setMaximumTextWidth(240);
    column->addWidget(m_hintText, 0, Qt::AlignRight);

    showCurrent();
    // A combination taken at start that another program holds says so here too.
    const QString error = m_shortcut.lastError.get();
    setHint(error.isEmpty() ? std::nullopt : std::optional(error));
}

FallbackShortcutRecorder::~FallbackShortcutRecorder()
{
    m_editor->detach();
    // The detached editor can no longer report its focus loss. Without this call, a recorder
    // destroyed in mid-recording would leave the shortcut paused and the capture flag raised.
    recordingEnded();
}

void FallbackShortcutRecorder::hideEvent(QHideEvent *event)
{
    // A focus loss reported after this finds the recording already ended and changes nothing.
    recordingEnded();
    QWidget::hideEvent(event);
}

// Shift alone does not count as a held modifier: Shift+A is refused, while Ctrl+A and a plain F5
// pass.
std::optional<QString> FallbackShortcutRecorder::refusal(const KeyCombination &combination)
{
    const bool held = combination.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool functionKey = combination.key >= Qt::Key_F1 && combination.key <= Qt::Key_F35;
    if (held || functionKey)
        return std::nullopt;
    return QStringLiteral("Hold Ctrl, Alt or Super with the key (or use an F-key): on its own it could no longer be "
                          "typed anywhere.");
}

void FallbackShortcutRecorder::record(const KeyCombination &combination)
{
    if (auto refused = refusal(combination)) {
        setHint(refused);
        showCurrent();
        return;
    }
    // A failure puts the error's own text under the editor, and a success removes an earlier hint.
    const Status taken = m_shortcut.setCombination(combination);
    setHint(taken ? std::nullopt : std::optional(taken.error().description));
    showCurrent();
}

void FallbackShortcutRecorder::clear()
{
    // With no shortcut set there is nothing to let go, and a hint already on screen stays.
    if (!m_shortcut.combination())
        return;
    const Status cleared = m_shortcut.setCombination(std::nullopt);
    (void)cleared;  // letting go cannot fail
    setHint(std::nullopt);
    showCurrent();
}

void FallbackShortcutRecorder::recordingStarted()
{
    if (m_recording)
        return;
    // Called before the flag goes up, so a callback that lowers shortcutCaptureActive itself
    // cannot undo the raise below.
    if (onRecordingStarted)
        onRecordingStarted();
    m_recording = true;
    m_shortcut.setPaused(true);
    m_settings.shortcutCaptureActive = true;
}

void FallbackShortcutRecorder::recordingEnded()
{
    // Several events can end the same recording; the later ones must not resume the shortcut or
    // lower the shared flag again.
    if (!m_recording)
        return;
    m_recording = false;
    m_shortcut.setPaused(false);
    m_settings.shortcutCaptureActive = false;
}

QKeySequenceEdit *FallbackShortcutRecorder::editor() const { return m_editor; }

void FallbackShortcutRecorder::showCurrent() { m_editor->display(sequenceOf(m_shortcut.combination())); }

void FallbackShortcutRecorder::setHint(std::optional<QString> hint)
{
    m_hint = std::move(hint);
    m_hintText->setText(m_hint.value_or(QString()));
    m_hintText->setVisible(m_hint.has_value());
}

}  // namespace sorvin
