/*
 * Builds the page where the user tries a dictation in a field of the window's own, and keeps its
 * instructions, warning and focus look in step with the window's state. The typed text and the
 * focus flag live in the OnboardingWindow and not in the page, so a page built anew picks up both.
 * refresh() redraws everything that depends on settings or permissions; the constructor ends with
 * it, and the delayed step of appear() runs it again. Focus reaches the frame by two ways:
 * refresh() reads the window's flag, and eventFilter() updates flag and frame as the editor gains
 * or loses focus.
 */
#include "onboarding/TryDictationPage.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Clock.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"
#include "speech/SpeechPlanStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace sorvin {

// The white rounded field around the editor: an accent edge of 1.5 while the editor has the
// focus, the card's edge of 1 otherwise.
class TryDictationPage::EditorFrame : public QWidget {
public:
    // The height may vary between 96 and 130: the size hint asks for the full 130, and the
    // Expanding policy lets a crowded page shrink the field down to 96 but no further.
    explicit EditorFrame(QWidget *parent) : QWidget(parent)
    {
        setMinimumHeight(96);
        setMaximumHeight(130);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    void setFocused(bool focused)
    {
        // The flag only changes what paintEvent() draws, so a repaint is enough and no layout pass
        // is needed.
        m_focused = focused;
        update();
    }
    bool isFocusedLook() const { return m_focused; }
    QSize sizeHint() const override { return {460, 130}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(r, 10, 10);
        // The pen is centred on its path, so the path moves in by half the pen's width to keep the
        // whole edge inside the widget. Focused, the width 1.5 gives an inset of 0.75 and a radius
        // of 9.25; unfocused, the width 1 gives 0.5 and 9.5. The smaller radius keeps the edge
        // concentric with the white fill's radius of 10.
        const double width = m_focused ? 1.5 : 1.0;
        p.setPen(QPen(m_focused ? Theme::accent : Theme::cardBorder, width));
        p.setBrush(Qt::NoBrush);
        const double inset = width / 2;
        p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), 10 - inset, 10 - inset);
    }

private:
    bool m_focused = false;
};

QWidget *TryDictationPage::editorFrame() const { return m_frame; }
bool TryDictationPage::editorLooksFocused() const { return m_frame->isFocusedLook(); }

QString TryDictationPage::sentence(const QString &keyLabel)
{
    return QStringLiteral("Hold ") + keyLabel +
           QStringLiteral(", say something \u2014 with a few \u201cum\u201ds \u2014 and release. Double-tap ") + keyLabel +
           QStringLiteral(" for hands-free; press it once to stop.");
}

// A real key gets the sentence that names it twice, a shortcut that toggles is pressed twice, and
// any other shortcut is held like a key. isKey is tested first, so toggles has no effect for a
// key.
QString TryDictationPage::sentence(const KeyGuide::Naming &naming, const QString &note)
{
    QString text;
    if (naming.isKey)
        text = sentence(naming.phrase);
    else if (naming.toggles)
        text = QStringLiteral("Press ") + naming.phrase +
               QStringLiteral(", say something \u2014 with a few \u201cum\u201ds \u2014 and press it again to insert.");
    else
        text = QStringLiteral("Hold ") + naming.phrase +
               QStringLiteral(", say something \u2014 with a few \u201cum\u201ds \u2014 and release. Double-tap it for hands-free; "
                              "press it once to stop.");
    // The space is added only with a note, so that a sentence without one has no trailing blank.
    return note.isEmpty() ? text : text + QLatin1Char(' ') + note;
}

std::optional<QString> TryDictationPage::warning(bool micGranted, bool axGranted, bool hasSpeechBackend)
{
    if (!micGranted || !axGranted)
        return QStringLiteral("Some permissions are still missing \u2014 dictation won't work until they are granted.");
    if (!hasSpeechBackend)
        return QStringLiteral("The speech models aren't installed yet \u2014 go back a step to download them.");
    return std::nullopt;
}

TryDictationPage::TryDictationPage(OnboardingWindow &view) : OnboardingPage(view)
{
    m_subtitle = makeSubtitle(QString(), this);
    m_subtitle->keepLastWordsTogether();
    column()->addWidget(m_subtitle);
    m_phrase = new KeyPhrase(view.services().settings.dictationKey.get(), this);
    column()->addWidget(m_phrase, 0, Qt::AlignHCenter);

    m_frame = new EditorFrame(nullptr);
    auto *inset = new QVBoxLayout(m_frame);
    // 12 around the editor, and the editor's own 5 before its text, where the placeholder stands.
    inset->setContentsMargins(17, 10, 12, 10);
    m_editor = new QPlainTextEdit(m_frame);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Theme::font(13));
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    // Without the document's own margin the text starts where the layout's margins put it, which
    // keeps it level with the placeholder at (17, 10).
    m_editor->document()->setDocumentMargin(0);
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::Text, Theme::ink);
    pal.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(pal);
    // The text is restored before textChanged is connected, so filling the field does not write
    // back to the window; the placeholder's first visibility is therefore set by hand further
    // down.
    m_editor->setPlainText(view.tryText());
    m_editor->setAccessibleName(QStringLiteral("Try dictating"));
    m_editor->setTabChangesFocus(true);  // Tab moves on; a dictation never needs a tab character
    // QPlainTextEdit has no signal for focus changes, so eventFilter() watches the editor's events
    // instead.
    m_editor->installEventFilter(this);
    inset->addWidget(m_editor);

    m_placeholder = styledLabel(QStringLiteral("Your words appear here"), Theme::font(13), Theme::inkTertiary, m_frame);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);  // a click on it reaches the editor
    m_placeholder->move(17, 10);
    m_placeholder->adjustSize();
    // Each edit, typed or dictated, is stored in the window first, and the placeholder then
    // follows the stored text.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        this->view().setTryText(m_editor->toPlainText());
        m_placeholder->setVisible(this->view().tryText().isEmpty());
    });
    m_placeholder->setVisible(view.tryText().isEmpty());
    column()->addWidget(new CentredBox(m_frame, 460, this));

    m_warning = makeCaption(QString(), Theme::warning, this);
    column()->addWidget(m_warning, 0, Qt::AlignHCenter);
    refresh();
}

void TryDictationPage::refresh()
{
    OnboardingWindow &v = view();
    const KeyGuide::Naming naming = keyNaming(v.services());
    // The key guide may be absent; the empty note then leaves the sentence as it is.
    const KeyGuideServices *guide = v.services().keyGuide;
    m_subtitle->setText(sentence(naming, guide ? guide->guide.tryNote() : QString()));
    m_phrase->setNaming(naming);
    m_frame->setFocused(v.tryFieldFocused());
    const auto text = warning(v.micGranted(), v.axGranted(), v.services().speechPlan.plan.get().backend.has_value());
    m_warning->setText(text.value_or(QString()));
    m_warning->setVisible(text.has_value());
}

void TryDictationPage::appear()
{
    OnboardingWindow &v = view();
    // Models downloaded on the languages page count before the warning is chosen.
    v.services().speechPlan.refresh();
    // A moment after the page opens the insertion point goes into the field, so a dictation
    // lands there. Not called off when the page is left first.
    QPointer<QWidget> alive(v.widget());
    // The window is captured as a plain pointer and used only after the check that its widget
    // still exists.
    OnboardingWindow *window = &v;
    Clock::current()
        .scheduleAfter(seconds(0.3),
                       [alive, window] {
                           if (!alive)
                               return;
                           window->setTryFieldFocused(true);
                           // The page is looked up again and not captured, because the user may
                           // have moved to another page within the 0.3 seconds. The cast gives
                           // null for another page, and then no editor is touched.
                           if (auto *page = dynamic_cast<TryDictationPage *>(window->page())) {
                               page->m_editor->setFocus(Qt::OtherFocusReason);
                               // The warning and the frame are redrawn here, after the plan was
                               // refreshed and the focus flag set.
                               page->refresh();
                           }
                       })
        .release();
}

bool TryDictationPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        view().setTryFieldFocused(event->type() == QEvent::FocusIn);
        m_frame->setFocused(view().tryFieldFocused());
    }
    // The event is passed on in every case: the filter only observes, and swallowing a focus event
    // would keep the editor from showing its cursor.
    return OnboardingPage::eventFilter(watched, event);
}

}  // namespace sorvin
