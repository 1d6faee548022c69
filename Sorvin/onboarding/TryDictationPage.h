#pragma once

#include "onboarding/OnboardingPage.h"
#include "shell/KeyGuide.h"

#include <optional>

class QPlainTextEdit;

namespace sorvin {

class KeyPhrase;
class WrappedText;

// A field of the window's own to dictate into with the chosen key, and a warning while a
// permission or the speech models are missing. The page never writes into the field itself:
// a dictation arrives there like in any other app.
class TryDictationPage : public OnboardingPage {
public:
    explicit TryDictationPage(OnboardingWindow &view);
    void refresh() override;
    void appear() override;

    static QString sentence(const QString &keyLabel);
    // The same for what is held or pressed here, and the key guide's note after it.
    static QString sentence(const KeyGuide::Naming &naming, const QString &note);
    // At most one warning: permissions first, then the speech models.
    static std::optional<QString> warning(bool micGranted, bool axGranted, bool hasSpeechBackend);

    QPlainTextEdit *editor() const { return m_editor; }
    WrappedText *subtitle() const { return m_subtitle; }
    KeyPhrase *keyPhrase() const { return m_phrase; }
    QWidget *editorFrame() const;
    bool editorLooksFocused() const;
    QWidget *placeholder() const { return m_placeholder; }
    WrappedText *warningCaption() const { return m_warning; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class EditorFrame;

    WrappedText *m_subtitle;
    KeyPhrase *m_phrase;
    EditorFrame *m_frame;
    QPlainTextEdit *m_editor;
    QWidget *m_placeholder;
    WrappedText *m_warning;
};

}  // namespace sorvin
