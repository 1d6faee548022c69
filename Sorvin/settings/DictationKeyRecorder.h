#pragma once

#include "dictation/DictationKey.h"
#include "platform/KeyCodeMap.h"
#include "platform/Published.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace sorvin {

class AppSettings;
class Keycap;
class SymbolView;
class WrappedText;

// The control with which the user picks the push-to-talk key: the current key as a key cap and
// its name; a click arms it, and the next allowed modifier pressed becomes the dictation key.
// While armed it takes every key press and modifier change of the application for itself (an
// application event filter, shortcut overrides included, so no shortcut fires and nothing is
// typed) and raises `shortcutCaptureActive`, so the system-wide monitor lets the keys pass.
// Keys are told apart by their X key code on the key monitor's keymap. Any other key is refused
// with a hint that says why, kept until a later key is stored or the recorder is armed again.
// Escape, a second click or hiding the control disarm it.
class DictationKeyRecorder : public QWidget {
public:
    DictationKeyRecorder(AppSettings &settings, const KeyCodeMap &keys, QWidget *parent = nullptr);
    ~DictationKeyRecorder() override;

    enum class KeyPhase { press, release };
    // What an armed recorder does with one key event.
    struct Outcome {
        bool consumed = false;
        std::optional<DictationKey> store;
        bool disarm = false;
        std::optional<QString> hint;
        bool operator==(const Outcome &) const = default;
    };
    static Outcome decide(KeyPhase phase, const IdentifiedKey &key, bool isEscape);
    // The refusal shown for a key that cannot be the dictation key.
    static QString refusal(IdentifiedKey::Role role);

    bool isArmed() const { return m_armed; }
    std::optional<QString> hint() const { return m_hint; }
    void toggleArmed();
    void disarm();
    // One event of the application; true when the recorder took it.
    bool handle(QEvent *event);

    QAbstractButton *control() const { return m_control; }
    WrappedText *hintText() const { return m_hintText; }
    QLabel *nameLabel() const { return m_name; }
    Keycap *keycap() const { return m_keycap; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static constexpr int kHintWidth = 240;
    void redraw();

    AppSettings &m_settings;
    const KeyCodeMap &m_keys;
    bool m_armed = false;
    std::optional<QString> m_hint;
    bool m_filtering = false;
    QAbstractButton *m_control;
    Keycap *m_keycap;
    QLabel *m_name;
    SymbolView *m_pencil;
    WrappedText *m_hintText;
    Subscription m_keySubscription;
};

}  // namespace sorvin
