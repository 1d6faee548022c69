#pragma once

#include "platform/Published.h"

#include <QDialog>

class QAbstractButton;

namespace sorvin {

class AppSettings;
class DictationKeyRecorder;
class FallbackShortcut;
class FallbackShortcutRecorder;
class KeyCodeMap;
class Keycap;

// The sheet of how dictation starts and stops: the push-to-talk key (recorded with
// DictationKeyRecorder), hands-free mode by a double tap of that key, and the fallback shortcut
// that toggles hands-free. Window-modal over the window that opens it (the settings window or
// the first-run window), without the window manager's frame; open() it and it closes with its
// close button or Escape. It keeps no setting of its own: the key lives in AppSettings, the
// shortcut in FallbackShortcut.
class ShortcutsSheet : public QDialog {
    Q_OBJECT

public:
    ShortcutsSheet(AppSettings &settings, const KeyCodeMap &keys, FallbackShortcut &fallbackShortcut,
                   QWidget *parent = nullptr);

    static constexpr int kWidth = 540;

    DictationKeyRecorder *keyRecorder() const { return m_recorder; }
    FallbackShortcutRecorder *fallbackRecorder() const { return m_fallback; }
    Keycap *doubleTapKeycap() const { return m_chipKeycap; }
    QAbstractButton *closeButton() const { return m_close; }

private:
    DictationKeyRecorder *m_recorder;
    FallbackShortcutRecorder *m_fallback;
    Keycap *m_chipKeycap;
    QAbstractButton *m_close;
    Subscription m_keySubscription;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    void fitHeight();
};

}  // namespace sorvin
