#pragma once

#include "platform/GlobalShortcut.h"
#include "platform/Published.h"

#include <QWidget>

#include <functional>
#include <optional>

class QKeySequenceEdit;

namespace sorvin {

class AppSettings;
class FallbackShortcut;
class WrappedText;

// The recorder of the fallback shortcut: a key-sequence editor that takes the first combination
// typed and hands it to the fallback shortcut, which grabs it system-wide at once. While the
// editor has the focus the shortcut is let go (or typing it would toggle dictation instead of
// reaching the editor) and key capture is raised, so the dictation key does not start anything.
// A combination without Ctrl, Alt or Super is refused unless it is an F-key: grabbed, a bare key
// could no longer be typed anywhere. Its clear button removes the shortcut.
class FallbackShortcutRecorder : public QWidget {
public:
    FallbackShortcutRecorder(FallbackShortcut &shortcut, AppSettings &settings, QWidget *parent = nullptr);
    ~FallbackShortcutRecorder() override;

    // Why a combination cannot be the fallback shortcut; nothing when it can.
    static std::optional<QString> refusal(const KeyCombination &combination);

    // Runs when the editor takes the focus, before anything is recorded.
    std::function<void()> onRecordingStarted;

    QKeySequenceEdit *editor() const;
    WrappedText *hintText() const { return m_hintText; }
    std::optional<QString> hint() const { return m_hint; }

    // What the editor does with one typed combination, and with its clear button.
    void record(const KeyCombination &combination);
    void clear();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    class Editor;
    void recordingStarted();
    void recordingEnded();
    void showCurrent();
    void setHint(std::optional<QString> hint);

    FallbackShortcut &m_shortcut;
    AppSettings &m_settings;
    Editor *m_editor;
    WrappedText *m_hintText;
    std::optional<QString> m_hint;
    bool m_recording = false;
};

}  // namespace sorvin
