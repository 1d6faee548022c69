#pragma once

// Everything the first-run window uses, handed to it by the application delegate. The window
// keeps references only: every object here outlives it.

#include <functional>

class QDialog;
class QWidget;

namespace sorvin {

class Accessibility;
class AccessibilitySwitch;
class AppSettings;
class DesktopSettings;
class KBWhisperService;
class LocalModelCleanupService;
class MicrophoneAccess;
class ModelManager;
class ParakeetService;
class SpeechPlanStore;
class SystemLanguageModel;
class UpdateManager;
struct KeyGuideServices;

struct OnboardingServices {
    // The application's long-lived objects.
    AppSettings &settings;
    ModelManager &modelManager;
    ParakeetService &parakeet;
    KBWhisperService &kbWhisper;
    LocalModelCleanupService &localModelCleanup;
    SpeechPlanStore &speechPlan;
    UpdateManager &updateManager;

    // The desktop.
    Accessibility &accessibility;
    MicrophoneAccess &microphone;
    DesktopSettings &desktopSettings;
    AccessibilitySwitch &accessibilitySwitch;  // the desktop's own switch
    SystemLanguageModel &systemLanguageModel;

    // Makes the shortcuts sheet over `parent`, where the dictation key is recorded.
    std::function<QDialog *(QWidget *parent)> makeShortcutsSheet;
    // Whether the desktop shows Sorvin's tray icon. Without one the last page tells the user how
    // to reach the settings again.
    std::function<bool()> trayIconShown;
    // Whether this desktop offers Sorvin no way to type into its Wayland windows, so that only X11
    // apps get the paste: the welcome page then says so.
    std::function<bool()> pastesOnlyIntoX11Apps;
    // How the key works in a Wayland session, shown on the key page; none on X11.
    const KeyGuideServices *keyGuide = nullptr;
};

}  // namespace sorvin
