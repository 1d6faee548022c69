#pragma once

#include "platform/AudioInput.h"
#include "platform/Published.h"
#include "settings/PaneScaffold.h"
#include "settings/ShortcutsSheet.h"

#include <QPointer>

#include <optional>
#include <vector>

class QAbstractButton;
class QMenu;
class QWidget;

namespace sorvin {

class AccentToggle;
class CaptionText;
class Keycap;
class KeyGuideBox;
class WrappedText;
struct PaneServices;

// The General pane: the dictation key with the button that opens the Shortcuts sheet, the
// microphone, and the switches for sounds, muting the speakers while dictating and launch at
// login. Every setting but launch at login is assigned straight to AppSettings; launch at login
// is the login item's own state, read once when the pane is made.
class GeneralPane : public PaneScaffold {
public:
    explicit GeneralPane(PaneServices &services, QWidget *parent = nullptr);
    ~GeneralPane() override;

    // The microphone row's second line.
    static QString microphoneSubtitle(const std::optional<QString> &preferredUid, const std::vector<AudioInputSource> &devices,
                                      const std::optional<AudioInputSource> &systemDefault);

    // What the "Launch at login" switch does when the user flips it.
    void setLaunchAtLogin(bool enabled);
    bool launchAtLogin() const { return m_launchAtLogin; }
    std::optional<QString> loginItemError() const { return m_loginItemError; }

    // Opens the Shortcuts sheet (the "Change" button of the key row); nothing while it is open.
    void showShortcuts();
    ShortcutsSheet *shortcutsSheet() const { return m_sheet; }
    bool isShowingShortcuts() const { return !m_sheet.isNull(); }

    // Fills the microphone menu from the devices there are now (as opening it does).
    void fillMicrophoneMenu();

    // Brings the pane up to date now instead of on the next turn of the main queue.
    void redraw();

    QAbstractButton *changeKeyButton() const { return m_changeKey; }
    Keycap *keycap() const { return m_keycap; }
    KeyGuideBox *keyGuide() const { return m_keyGuide; }
    WrappedText *microphoneText() const { return m_microphone; }
    QMenu *microphoneMenu() const { return m_microphoneMenu; }
    AccentToggle *soundsSwitch() const { return m_sounds; }
    AccentToggle *muteSwitch() const { return m_mute; }
    AccentToggle *launchAtLoginSwitch() const { return m_launch; }
    CaptionText *loginErrorText() const { return m_loginError; }

private:
    QWidget *buildDictationCard();
    QWidget *buildBehaviorCard();
    void scheduleRedraw();
    void showLoginItemError();

    PaneServices &m_services;
    bool m_launchAtLogin;
    std::optional<QString> m_loginItemError;
    QPointer<ShortcutsSheet> m_sheet;
    QAbstractButton *m_changeKey = nullptr;
    QAbstractButton *m_changeMicrophone = nullptr;
    Keycap *m_keycap = nullptr;
    KeyGuideBox *m_keyGuide = nullptr;
    WrappedText *m_microphone = nullptr;
    QMenu *m_microphoneMenu = nullptr;
    AccentToggle *m_sounds = nullptr;
    AccentToggle *m_mute = nullptr;
    AccentToggle *m_launch = nullptr;
    QWidget *m_loginErrorDivider = nullptr;
    CaptionText *m_loginError = nullptr;
    bool m_redrawPending = false;
    Subscription m_settingsSubscription;
};

}  // namespace sorvin
