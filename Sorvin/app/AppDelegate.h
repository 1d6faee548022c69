#pragma once

#include "app/BackendFacts.h"
#include "pipeline/DictationController.h"
#include "platform/Clock.h"
#include "platform/Published.h"
#include "settings/SettingsPaneRouter.h"
#include "shell/WindowManager.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace sorvin {

class Accessibility;
class AccessibilitySwitch;
class AppCatalogue;
class AudioInput;
class CorrectionWatcher;
class DesktopSettings;
class DictionaryStore;
class FallbackShortcut;
class DictationKeyMonitor;
class GlobalShortcut;
class HistoryStore;
class KBWhisperService;
class KeyCodeMap;
class KeyEventTap;
struct KeyGuideServices;
class KeyState;
class KeySynthesizer;
class LanguageRecognizer;
class LexicalTagger;
class LocaleServices;
class LocalModelRuntime;
class LoginItem;
class MenuBarMenu;
class MicrophoneAccess;
class MiningScheduler;
class LocalModelCleanupService;
class ModelContainer;
class ModelManager;
class OutputAudio;
class ParakeetService;
class ParakeetSpeechPackage;
class Pasteboard;
class PhoneticIndexStore;
class SoundPlayer;
class SpeechPlanStore;
class SpellChecker;
class SystemLanguageModel;
class SystemSpeechRecognizer;
class TermMiner;
class TermProposalStore;
class UpdateManager;
class UserDefaults;
class WhisperRuntime;
class Workspace;

// Everything the application needs of the desktop; main() fills it with the Linux backends.
struct AppPlatform {
    UserDefaults &defaults;
    Accessibility &accessibility;
    Workspace &workspace;
    Pasteboard &pasteboard;
    KeySynthesizer &keys;
    OutputAudio &outputAudio;
    SystemLanguageModel &systemLanguageModel;
    SoundPlayer &sounds;
    MicrophoneAccess &microphone;
    KeyState &keyState;
    KeyEventTap &keyTap;
    GlobalShortcut &globalShortcut;
    AudioInput &audioInput;
    SystemSpeechRecognizer &speechRecognizer;
    LanguageRecognizer &languageRecognizer;
    SpellChecker &spellChecker;
    DesktopSettings &desktopSettings;
    std::shared_ptr<PillDesktop> pillDesktop;
    ParakeetSpeechPackage &parakeetPackage;
    WhisperRuntime &whisperRuntime;
    LocalModelRuntime &localModelRuntime;
    const LexicalTagger *lexicalTagger;  // noun-phrase tests of term mining; may be null
    QString ownAppId;
    // The store's folder; empty for the standard place.
    QString storeFolder;
    AppCatalogue &apps;
    LocaleServices &locale;
    LoginItem &loginItem;
    KeyCodeMap &keyCodes;
    AccessibilitySwitch &accessibilitySwitch;
    // What the backends built for this session are (SessionBackends::facts).
    BackendFacts backends;
};

// Owns every long-lived object, creates them in a fixed order at launch, wires them with
// subscriptions, and keeps the dictation key monitored. Main thread only.
class AppDelegate {
public:
    explicit AppDelegate(AppPlatform platform);
    ~AppDelegate();
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    // The process ends without a quit (its X server is gone): the sound output is put back; the
    // clipboard has gone with the server.
    void applicationWillExitAbruptly();
    // This start took over from a copy that was running: the user is looking for Sorvin.
    void applicationReopened();

    void openSettings(std::optional<SettingsPane> pane = std::nullopt);
    // The Cleanup pane on its Model tab, where the local model is downloaded.
    void openCleanupModelSettings();
    void openOnboarding();
    void openAccessibilityHelp();
    void finishOnboarding();

    // Key-monitoring lifecycle.
    void startMonitoring();
    // How the key works in this session, for the windows; none in an X11 session.
    const KeyGuideServices *keyGuide() const { return m_keyGuide.get(); }
    void runHealthCheck();
    bool isRetrying() const { return m_permissionRetryTimer.isActive(); }
    bool hasHealthTimer() const { return m_healthCheckTimer.isActive(); }

    AppSettings &settings() { return *m_settings; }
    DictationController &controller() { return *m_controller; }
    DictationKeyMonitor &keyMonitor() { return *m_keyMonitor; }
    FallbackShortcut &fallbackShortcut() { return *m_fallbackShortcut; }
    WindowManager &windows() { return m_windowManager; }
    SettingsPaneRouter &settingsRouter() { return m_settingsRouter; }
    MenuBarMenu *menuBar() { return m_menuBar.get(); }  // made at launch
    HistoryStore &historyStore() { return *m_historyStore; }
    DictionaryStore &dictionaryStore() { return *m_dictionaryStore; }
    LocalModelCleanupService &localModelCleanup() { return *m_localModelCleanup; }

private:
    void makeKeyGuide();
    void monitorRecovered();
    void showMonitorDown();  // the notice of a monitor that cannot run, once onboarding is done
    void ensureHealthCheckTimer();
    std::shared_ptr<SpeechToTextEngine> makeEngine(TranscriptionBackend backend, const SpeechPlan &plan);

    AppPlatform m_platform;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<HistoryStore> m_historyStore;
    std::unique_ptr<DictionaryStore> m_dictionaryStore;
    std::unique_ptr<ModelManager> m_modelManager;
    std::unique_ptr<UpdateManager> m_updateManager;
    std::unique_ptr<ParakeetService> m_parakeet;
    std::unique_ptr<KBWhisperService> m_kbWhisper;
    std::unique_ptr<SpeechPlanStore> m_speechPlan;
    std::unique_ptr<LocalModelCleanupService> m_localModelCleanup;
    std::unique_ptr<PhoneticIndexStore> m_phoneticIndex;
    std::unique_ptr<TermProposalStore> m_proposalStore;
    std::unique_ptr<TermMiner> m_termMiner;
    std::unique_ptr<MiningScheduler> m_miningScheduler;
    std::unique_ptr<CorrectionWatcher> m_correctionWatcher;
    std::unique_ptr<DictationController> m_controller;
    std::unique_ptr<DictationKeyMonitor> m_keyMonitor;
    std::unique_ptr<KeyGuideServices> m_keyGuide;  // a Wayland session's only
    std::unique_ptr<FallbackShortcut> m_fallbackShortcut;
    std::unique_ptr<MenuBarMenu> m_menuBar;
    SubscriptionBag m_cancellables;
    WindowManager m_windowManager;
    SettingsPaneRouter m_settingsRouter;
    RepeatingTimer m_permissionRetryTimer;
    RepeatingTimer m_healthCheckTimer;
    std::optional<std::pair<bool, bool>> m_lastHealth;  // running and trusted at the last check
    std::shared_ptr<AppDelegate *> m_self;
};

}  // namespace sorvin
