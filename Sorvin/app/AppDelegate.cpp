/*
 * Builds the application's objects at launch, joins them with subscriptions and callbacks, and
 * from then on keeps the dictation key watched. Stores and services come first, then the
 * controller, the key monitor and the menu; the launch ends by starting the monitor or by opening
 * onboarding. Key effects run from the monitor to the controller, while stops, refused captures
 * and the question whether the trigger is held run the other way. A failed start is retried every
 * 2 seconds, and a check every 30 seconds finds a monitor that went down later. Timer ticks and
 * posted work reach the delegate through a weak pointer to m_self.
 */
#include "app/AppDelegate.h"

#include "cleanup/LocalModelCleanupService.h"
#include "cleanup/PhoneticSoundKeys.h"
#include "onboarding/OnboardingView.h"
#include "pipeline/FallbackShortcut.h"
#include "pipeline/DictationKeyMonitor.h"
#include "platform/Accessibility.h"
#include "platform/LanguageRecognizer.h"
#include "platform/DesktopSettings.h"
#include "platform/KeyEventTap.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/ProgramLocation.h"
#include "platform/MicrophoneAccess.h"
#include "platform/UserDefaults.h"
#include "settings/CleanupPane.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSheet.h"
#include "shell/AccessibilityRevokedView.h"
#include "shell/KeyGuide.h"
#include "shell/MenuBarMenu.h"
#include "shell/UpdateManager.h"
#include "speech/SystemTranscriptionEngine.h"
#include "speech/AudioCapture.h"
#include "speech/KBWhisperService.h"
#include "speech/KBWhisperTranscriptionEngine.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/ParakeetTranscriptionEngine.h"
#include "speech/SpeechPlanStore.h"
#include "stores/CorrectionWatcher.h"
#include "stores/DictionaryStore.h"
#include "stores/Glossary.h"
#include "stores/HistoryStore.h"
#include "stores/MiningScheduler.h"
#include "stores/ModelContainer.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/StoreSchema.h"
#include "stores/TermMiner.h"
#include "stores/TermProposalStore.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdlib>

namespace sorvin {
namespace {

// Who asks for the keyboard at each start where the desktop keeps no consent; empty elsewhere.
QString consentAskedAtEachStartBy(const BackendFacts &backends)
{
    if (!backends.consentAtEachStart)
        return {};
    // A desktop without a name still gets a subject here, so an empty result keeps its one
    // meaning: no consent is asked at each start.
    return backends.desktop.isEmpty() ? QStringLiteral("The desktop") : backends.desktop;
}

// The dictation key's keysym, as a compositor binding names it.
QString keysymOf(DictationKey key)
{
    switch (key) {
    case DictationKey::rightControl:
        return QStringLiteral("Control_R");
    case DictationKey::leftControl:
        return QStringLiteral("Control_L");
    case DictationKey::rightOption:
        return QStringLiteral("Alt_R");
    case DictationKey::leftOption:
        return QStringLiteral("Alt_L");
    case DictationKey::rightCommand:
        return QStringLiteral("Super_R");
    case DictationKey::fn:
        // fn has no keysym of its own in this table. It leaves the switch and shares Control_R
        // with rightControl, so a binding always has a key to name.
        break;
    }
    return QStringLiteral("Control_R");
}

const Logger kHealthLog("monitor-health");

// Only the variable's presence counts: set to 0, or to nothing at all, it still answers true.
bool underTestHarness() { return std::getenv("SORVIN_UNDER_TEST_HARNESS") != nullptr; }

// The build's information: its version, and no update signing key (Linux builds have none, so
// nothing ever checks for updates).
std::optional<QString> buildInformation(const QString &key)
{
    if (key == QLatin1String("CFBundleShortVersionString"))
        return QStringLiteral(SORVIN_VERSION);
    // Any other key is reported as absent rather than as an empty string, so the caller can tell a
    // missing entry from a blank one.
    return std::nullopt;
}

}  // namespace

// m_self owns a small cell that holds the pointer, not the delegate, so locking it does not keep
// the delegate alive. It is the last member and is therefore released first, before the objects
// whose callbacks test it.
AppDelegate::AppDelegate(AppPlatform platform)
    : m_platform(std::move(platform)), m_self(std::make_shared<AppDelegate *>(this))
{
}

AppDelegate::~AppDelegate()
{
    // Both timers stop before any member is destroyed, so no tick can reach the monitor or the
    // controller during teardown.
    m_permissionRetryTimer.stop();
    m_healthCheckTimer.stop();
}

// Each call makes a new engine around the delegate's long-lived services. The services must exist
// by then, which holds because the controller, whose factory calls this, is made after them.
std::shared_ptr<SpeechToTextEngine> AppDelegate::makeEngine(TranscriptionBackend backend, const SpeechPlan &plan)
{
    switch (backend) {
    case TranscriptionBackend::systemEngine:
        return std::make_shared<SystemTranscriptionEngine>(m_platform.speechRecognizer);
    case TranscriptionBackend::parakeet:
        return std::make_shared<ParakeetTranscriptionEngine>(*m_parakeet);
    case TranscriptionBackend::kbWhisper:
        // This engine takes the Parakeet service as well as its own. A plan without a primary
        // language is treated as Swedish.
        return std::make_shared<KBWhisperTranscriptionEngine>(*m_kbWhisper, *m_parakeet, m_platform.languageRecognizer,
                                                              plan.primaryLanguage.value_or(DictationLanguage::swedish));
    }
    // Reached when no case matched. The caller gets the same null as from the controller's factory
    // when the delegate is gone.
    return nullptr;
}

// Creates the objects in order of dependence: most constructors below dereference pointers filled
// a few lines earlier, so moving one up would dereference null. Callbacks that need a later object
// are set once that object exists.
void AppDelegate::applicationDidFinishLaunching()
{
    SORVIN_MAIN_THREAD_ONLY();
    // On this path the services stay null. The null tests in applicationReopened,
    // applicationWillTerminate, startMonitoring and runHealthCheck cover it.
    if (underTestHarness())
        return;
    // Qt's text fields carry the standard editing shortcuts themselves: no Edit menu to install.
    std::weak_ptr<AppDelegate *> weak = m_self;
    UserDefaults &defaults = m_platform.defaults;

    m_settings = std::make_unique<AppSettings>(defaults);
    m_container = m_platform.storeFolder.isEmpty() ? makeModelContainer() : makeModelContainer(m_platform.storeFolder);
    // One main context serves the history, dictionary, phonetic index and proposal stores. The
    // container is declared before them in the class, so it is destroyed after them.
    ModelContext &context = m_container->mainContext();
    m_historyStore = std::make_unique<HistoryStore>(*m_settings, context);
    m_dictionaryStore = std::make_unique<DictionaryStore>(context);
    m_modelManager = std::make_unique<ModelManager>(*m_settings, m_platform.speechRecognizer);
    m_updateManager = std::make_unique<UpdateManager>(*m_settings, &buildInformation, nullptr);
    m_parakeet = std::make_unique<ParakeetService>(m_platform.parakeetPackage);
    m_kbWhisper = std::make_unique<KBWhisperService>(m_platform.whisperRuntime);
    m_speechPlan = std::make_unique<SpeechPlanStore>(*m_settings, *m_parakeet, *m_kbWhisper, *m_modelManager);

    auto backendOf = [](const SpeechPlan &plan) { return plan.backend; };
    // Two levels of optional: the outer one is empty until the first plan arrives, the inner one
    // is empty when a plan has no backend. One level could not tell "nothing seen yet" from "no
    // backend".
    auto lastBackend = std::make_shared<std::optional<std::optional<TranscriptionBackend>>>();
    m_cancellables += m_speechPlan->plan.subscribe([weak, backendOf, lastBackend](const SpeechPlan &plan) {
        const auto backend = backendOf(plan);
        // Plans may change without changing the backend, and those are dropped here. With
        // parakeet, parakeet, kbWhisper the second does nothing and the third preloads both
        // services.
        if (*lastBackend && **lastBackend == backend)
            return;
        *lastBackend = backend;
        auto self = weak.lock();
        if (!self || !backend)
            return;
        // KB-Whisper's engine is built on both services, so choosing it warms Parakeet too.
        if (*backend == TranscriptionBackend::parakeet || *backend == TranscriptionBackend::kbWhisper)
            (*self)->m_parakeet->preloadIfDownloaded();
        if (*backend == TranscriptionBackend::kbWhisper)
            (*self)->m_kbWhisper->preloadIfDownloaded();
    });

    m_localModelCleanup =
        std::make_unique<LocalModelCleanupService>(m_platform.localModelRuntime, m_platform.languageRecognizer);
    // Choosing the local model warms it ahead of the first cleanup. Choosing another backend does
    // nothing here, so a model already loaded is not unloaded by this subscription.
    m_cancellables += m_settings->cleanupBackend.subscribe([weak](const CleanupBackend &backend) {
        if (auto self = weak.lock(); self && backend == CleanupBackend::localModel)
            (*self)->m_localModelCleanup->preload();
    });

    m_phoneticIndex = std::make_unique<PhoneticIndexStore>(context, defaults);
    m_proposalStore = std::make_unique<TermProposalStore>(context, *m_dictionaryStore, *m_phoneticIndex);
    // The miner's and the scheduler's callbacks keep this raw pointer. It stays valid for them
    // because m_settings is declared earlier in the class and so outlives both.
    AppSettings *settings = m_settings.get();
    m_termMiner = std::make_unique<TermMiner>(
        *m_phoneticIndex, *m_proposalStore, *m_dictionaryStore, *m_localModelCleanup,
        [settings]() -> Glossary {
            // The domain is read at each call, so a changed setting takes effect at the next
            // request for the glossary without a new miner. The general domain has no named
            // glossary and gets the empty one.
            const VocabularyDomain domain = settings->vocabularyDomain.get();
            if (domain == VocabularyDomain::general)
                return Glossary::empty();
            return Glossary::named(rawValue(domain));
        },
        TermMiner::defaultKnownWordTest(m_platform.spellChecker), m_platform.lexicalTagger);
    m_miningScheduler = std::make_unique<MiningScheduler>(*m_termMiner, *m_phoneticIndex);
    // Read when asked, not copied, so switching term mining off or on needs no restart of the
    // scheduler.
    m_miningScheduler->isEnabled = [settings] { return settings->termMiningEnabled.get(); };
    m_correctionWatcher = std::make_unique<CorrectionWatcher>(m_platform.accessibility, m_platform.spellChecker);

    LanguageRecognizer *recognizer = &m_platform.languageRecognizer;
    // Filled by position: the order here must follow the fields of DictationController::Platform,
    // and a field added there needs its value at the same place here.
    DictationController::Platform controllerPlatform{
        m_platform.pasteboard,
        m_platform.keys,
        m_platform.accessibility,
        m_platform.workspace,
        m_platform.outputAudio,
        m_platform.systemLanguageModel,
        m_platform.sounds,
        m_platform.microphone,
        m_platform.keyState,
        m_platform.pillDesktop,
        [recognizer](const QString &text) {
            // When no language is recognized the answer is "und", the standard code for
            // undetermined, so the controller gets a code in either case.
            return recognizer->dominantLanguage(text, {{QStringLiteral("sv"), 0.5}, {QStringLiteral("en"), 0.4}})
                .value_or(QStringLiteral("und"));
        },
        m_platform.ownAppId,
        &WindowManager::focusTakesText,
        consentAskedAtEachStartBy(m_platform.backends),
    };
    // Also filled by position. The sound keys are the one service without a member in this class;
    // they are handed over as a shared pointer.
    DictationController::Services services{*m_settings,      *m_historyStore,     *m_dictionaryStore,
                                           *m_speechPlan,    *m_localModelCleanup,       *m_correctionWatcher,
                                           *m_phoneticIndex, *m_proposalStore,    *m_miningScheduler,
                                           std::make_shared<PhoneticSoundKeys>()};
    AudioInput *audioInput = &m_platform.audioInput;
    // The controller gets two factories instead of finished objects: one builds an engine for the
    // backend and plan it passes, the other a fresh AudioCapture over the same audio input.
    m_controller = std::make_unique<DictationController>(
        services, controllerPlatform,
        [weak](TranscriptionBackend backend, const SpeechPlan &plan) -> std::shared_ptr<SpeechToTextEngine> {
            auto self = weak.lock();
            return self ? (*self)->makeEngine(backend, plan) : nullptr;
        },
        [audioInput] { return std::make_shared<AudioCapture>(*audioInput); });
    // Set only now because it reads the controller, which itself needed the scheduler to be built.
    // If the delegate is gone the answer is "not idle", so mining gets no go-ahead.
    m_miningScheduler->isIdle = [weak] {
        auto self = weak.lock();
        return self && (*self)->m_controller->phase.get().is(DictationController::Phase::Kind::idle);
    };

    // The key tap (XInput2) and the paste (XTest) ask for no permission: the key is watched with or
    // without an accessibility bus, which only the field checks and read-backs need.
    m_keyMonitor = std::make_unique<DictationKeyMonitor>(m_platform.keyTap);
    // Must follow the monitor, since it writes the monitor's test setting at once, and must
    // precede the windows, which are given the guide's pointer.
    makeKeyGuide();
    // One change of key goes to two places: the monitor that listens for it and, where there is a
    // guide, the keysym shown for bindings. Updating only one would leave the instructions naming
    // another key than the one watched.
    m_cancellables += m_settings->dictationKey.subscribe([weak](const DictationKey &key) {
        if (auto self = weak.lock()) {
            (*self)->m_keyMonitor->setKey(key);
            if ((*self)->m_keyGuide)
                (*self)->m_keyGuide->guide.keysym = keysymOf(key);
        }
    });
    // While a shortcut is being captured the monitor is suspended, so the keys pressed for it do
    // not also dictate.
    m_cancellables += m_settings->shortcutCaptureActive.subscribe([weak](const bool &active) {
        if (auto self = weak.lock())
            (*self)->m_keyMonitor->setSuspended(active);
    });
    // The main path of dictation: the monitor's state machine turns key events into effects, and
    // the controller acts on them.
    m_keyMonitor->onEffect = [weak](HotkeyStateMachine::Effect effect, bool handsFree) {
        if (auto self = weak.lock())
            (*self)->m_controller->handleEffect(effect, handsFree);
    };
    // A way in that went, came back or was refused is checked at once, not at the next check.
    m_keyMonitor->onTapChanged = [weak] {
        if (auto self = weak.lock())
            (*self)->runHealthCheck();
    };
    m_keyMonitor->onUserInput = [weak](bool key) {
        if (auto self = weak.lock())
            (*self)->m_controller->inserter().noteUserInput(key);
    };
    // The monitor holds the hands-free state, so a stop that begins in the controller has to be
    // passed back. Without it the monitor would still count a session that has ended.
    m_controller->onStopRequested = [weak] {
        if (auto self = weak.lock())
            (*self)->m_keyMonitor->stopHandsFree();
    };
    // The same for a recording that could not begin: the monitor has already acted on the key
    // press and must learn that nothing is being captured.
    m_controller->onCaptureRefused = [weak] {
        if (auto self = weak.lock())
            (*self)->m_keyMonitor->captureRefused();
    };
    m_controller->isTriggerHeld = [weak] {
        auto self = weak.lock();
        return self && (*self)->m_keyMonitor->isHeldByTrigger();
    };
    // Where the desktop's shortcut is the key, the combination is proposed to the desktop for it.
    const bool desktopTakesKeys = m_platform.backends.keyThroughPortal;
    // The fallback combination toggles hands-free in the monitor, not in the controller, so it and
    // the dictation key work on one shared state.
    m_fallbackShortcut = std::make_unique<FallbackShortcut>(
        m_platform.globalShortcut, defaults,
        [weak] {
            if (auto self = weak.lock())
                (*self)->m_keyMonitor->toggleHandsFree();
        },
        desktopTakesKeys ? FallbackShortcut::Keys::takenByDesktop : FallbackShortcut::Keys::grabbedHere);

    m_menuBar = std::make_unique<MenuBarMenu>(*m_settings, *m_modelManager, *m_controller, *m_speechPlan,
                                              *m_updateManager, m_platform.audioInput);
    // Turns a function that takes the delegate into a callback without arguments, which does
    // nothing once the delegate is gone. The menu entries below use it so that none has to repeat
    // the lock.
    auto on = [weak](auto method) {
        return [weak, method] {
            if (auto self = weak.lock())
                method(**self);
        };
    };
    m_menuBar->onOpenSettings = on([](AppDelegate &d) { d.openSettings(); });
    // Asks the container each time, so a notice that appears after launch is seen too. The
    // container is declared before the menu and outlives it.
    m_menuBar->storeNotice = [container = m_container.get()] { return container->sessionOnlyNotice.get(); };
    m_menuBar->onOpenHistory = on([](AppDelegate &d) { d.openSettings(SettingsPane::history); });
    m_menuBar->onOpenLanguageSettings = on([](AppDelegate &d) { d.openSettings(SettingsPane::languages); });
    m_menuBar->onOpenCleanupModelSettings = on([](AppDelegate &d) { d.openCleanupModelSettings(); });
    m_menuBar->onOpenOnboarding = on([](AppDelegate &d) { d.openOnboarding(); });
    m_menuBar->onOpenAccessibilityHelp = on([](AppDelegate &d) { d.openAccessibilityHelp(); });
    m_menuBar->onCheckForUpdates = on([](AppDelegate &d) { d.m_updateManager->checkForUpdates(); });

    ModelManager *models = m_modelManager.get();
    spawn([self = m_self, models]() -> Task<void> { co_await models->refresh(); });

    if (m_settings->hasCompletedOnboarding.get()) {
        // Asked only while the user has not decided; an earlier yes or no is left as it is.
        if (m_platform.microphone.status() == MicrophoneAccess::Status::notDetermined)
            m_platform.microphone.request();
        startMonitoring();
    } else {
        // The key is not watched yet on a first run. Monitoring starts from the window's callback,
        // from a key test, or at the latest in finishOnboarding.
        openOnboarding();
    }
}

void AppDelegate::applicationDidBecomeActive()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Coming back to Sorvin checks the key at once instead of waiting up to 30 seconds for the
    // timer. Before monitoring has first started this does nothing.
    runHealthCheck();
}

void AppDelegate::applicationReopened()
{
    SORVIN_MAIN_THREAD_ONLY();
    // A start from the launcher asks for a window, tray or not: the tray's icon is easily
    // missed, and without a tray (plain GNOME) nothing else of Sorvin shows. Before the first run
    // is done the launch has opened the first-run window.
    if (!m_menuBar || !m_settings->hasCompletedOnboarding.get())
        return;
    openSettings();
}

void AppDelegate::applicationWillTerminate()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_controller)
        return;
    // A paste may still be holding the user's clipboard contents; they are put back before the
    // process ends.
    m_controller->inserter().restorePending();
    // Unmute at a normal quit too: waiting for the next start would leave the user's sound off.
    m_controller->outputMuter().restore();
}

void AppDelegate::applicationWillExitAbruptly()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_controller)
        m_controller->outputMuter().restore();
}

// ---- The key in a Wayland session ----------------------------------------------------------------

void AppDelegate::makeKeyGuide()
{
    const BackendFacts &backends = m_platform.backends;
    // In a session with the plain X11 key m_keyGuide stays null, and code that uses the guide
    // takes null to mean there is nothing to explain.
    if (backends.keyGuideWay == KeyGuide::Way::x11Key)
        return;
    m_keyGuide = std::make_unique<KeyGuideServices>();
    KeyGuide &guide = m_keyGuide->guide;
    guide.way = backends.keyGuideWay;
    guide.desktop = backends.desktop;
    guide.asksConsentAtEachStart = backends.consentAtEachStart;
    // A binding names the program the way the user's shell finds it.
    const QString program = ProgramLocation::current().executable();
    // The short name is used only if the search path leads to this very program. Run from a build
    // folder while another sorvin is installed, the two paths differ and the binding gets the full
    // path; the same happens when the search finds nothing.
    guide.program = QStandardPaths::findExecutable(QStringLiteral("sorvin")) == program ? QStringLiteral("sorvin") : program;
    // The starting value; the subscription to the dictation key, made later in the launch, keeps
    // it current.
    guide.keysym = keysymOf(m_settings->dictationKey.get());
    m_keyGuide->boundTrigger = [this] { return m_platform.keyTap.desktopTrigger(); };
    // Only the page for legacy X11 apps has its own target; any other page opens the keyboard
    // shortcuts.
    m_keyGuide->openSettings = [this](KeyGuide::SettingsPage page) {
        return m_platform.desktopSettings.openKeyboardSettings(page == KeyGuide::SettingsPage::legacyX11Apps
                                                                   ? DesktopSettings::KeyboardPage::legacyX11Apps
                                                                   : DesktopSettings::KeyboardPage::shortcuts);
    };
    // There is one listener at a time: a new test replaces the previous one, and stopWaiting
    // clears it. The listener is set before monitoring starts, so the first press after the start
    // is already heard.
    m_keyGuide->waitForPress = [this](std::function<void()> heard) {
        m_keyMonitor->onPressForTest = std::move(heard);
        // A first run watches the key from its window's first permission poll, a second after it
        // shows: a test begun before then would listen to nothing, the key's commands dropped.
        if (!m_keyMonitor->isRunning())
            startMonitoring();
    };
    // False only for kdeLegacyX11Key; with every other way of the guide a test counts triggers
    // alone.
    m_keyMonitor->testHearsOnlyTriggers = guide.way != KeyGuide::Way::kdeLegacyX11Key;
    m_keyGuide->stopWaiting = [this] { m_keyMonitor->onPressForTest = nullptr; };
}

// ---- Windows -----------------------------------------------------------------------------------

void AppDelegate::openSettings(std::optional<SettingsPane> pane)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Set before the window is shown, so a view made now finds the requested pane. Without a pane
    // the router keeps its last value, and settings open where they were left.
    if (pane)
        m_settingsRouter.pane = *pane;
    // The view works on references to the delegate's stores and services. m_windowManager is
    // declared after those, so they still exist when it is destroyed.
    m_windowManager.showOrCreate(QStringLiteral("settings"), [this] {
        auto *view = new SettingsView(PaneServices{
            .settings = *m_settings,
            .modelManager = *m_modelManager,
            .dictionaryStore = *m_dictionaryStore,
            .historyStore = *m_historyStore,
            .updateManager = *m_updateManager,
            .parakeet = *m_parakeet,
            .kbWhisper = *m_kbWhisper,
            .localModelCleanup = *m_localModelCleanup,
            .speechPlan = *m_speechPlan,
            .proposalStore = *m_proposalStore,
            .phoneticIndex = *m_phoneticIndex,
            .miningScheduler = *m_miningScheduler,
            .router = m_settingsRouter,
            .storeNotice = m_container->sessionOnlyNotice,
            .fallbackShortcut = *m_fallbackShortcut,
            .apps = m_platform.apps,
            .locale = m_platform.locale,
            .pasteboard = m_platform.pasteboard,
            .audioInput = m_platform.audioInput,
            .loginItem = m_platform.loginItem,
            .keyCodes = m_platform.keyCodes,
            .systemLanguageModel = m_platform.systemLanguageModel,
            .ownAppId = m_platform.ownAppId,
            .bundleInfo = &buildInformation,
            .keyGuide = m_keyGuide.get(),
        });
        view->setWindowTitle(QStringLiteral("Sorvin Settings"));
        view->resize(SettingsView::kWidth, SettingsView::kHeight);
        return view;
    });
}

void AppDelegate::openCleanupModelSettings()
{
    SORVIN_MAIN_THREAD_ONLY();
    openSettings(SettingsPane::cleanup);
    // The window has to be opened first, since the pane's widget is looked up in it. If either
    // cast fails the settings stay open on whatever tab they show.
    const auto *view = dynamic_cast<SettingsView *>(m_windowManager.window(QStringLiteral("settings")));
    if (auto *pane = view ? dynamic_cast<CleanupPane *>(view->paneWidget()) : nullptr)
        pane->showTab(CleanupPane::CleanupTab::model);
}

void AppDelegate::openOnboarding()
{
    SORVIN_MAIN_THREAD_ONLY();
    std::weak_ptr<AppDelegate *> weak = m_self;
    m_windowManager.showOrCreate(QStringLiteral("onboarding"), [this, weak] {
        return new OnboardingView(
            OnboardingServices{
                .settings = *m_settings,
                .modelManager = *m_modelManager,
                .parakeet = *m_parakeet,
                .kbWhisper = *m_kbWhisper,
                .localModelCleanup = *m_localModelCleanup,
                .speechPlan = *m_speechPlan,
                .updateManager = *m_updateManager,
                .accessibility = m_platform.accessibility,
                .microphone = m_platform.microphone,
                .desktopSettings = m_platform.desktopSettings,
                .accessibilitySwitch = m_platform.accessibilitySwitch,
                .systemLanguageModel = m_platform.systemLanguageModel,
                .makeShortcutsSheet = [this](QWidget *parent) -> QDialog * {
                    return new ShortcutsSheet(*m_settings, m_platform.keyCodes, *m_fallbackShortcut, parent);
                },
                .trayIconShown = [this] { return m_menuBar && m_menuBar->isShownInTray(); },
                .pastesOnlyIntoX11Apps = [this] { return m_platform.backends.pastesOnlyIntoX11Apps; },
                .keyGuide = m_keyGuide.get(),
            },
            [weak] {
                // Called while onboarding is still open. A start that fails here retries quietly,
                // because showMonitorDown says nothing until onboarding is marked complete.
                if (auto self = weak.lock())
                    (*self)->startMonitoring();
            },
            [weak] {
                // Not from inside the button's own handler: the window is deleted on the way.
                MainQueue::post([weak] {
                    if (auto self = weak.lock())
                        (*self)->finishOnboarding();
                });
            });
    });
}

void AppDelegate::openAccessibilityHelp()
{
    SORVIN_MAIN_THREAD_ONLY();
    std::weak_ptr<AppDelegate *> weak = m_self;
    m_windowManager.showOrCreate(QStringLiteral("accessibility-revoked"), [this, weak] {
        auto *view = new AccessibilityRevokedView(m_platform.accessibility, m_platform.desktopSettings, [weak] {
            // Posted instead of called: a successful start closes this same window through
            // monitorRecovered, which must not happen inside the view's own callback.
            MainQueue::post([weak] {
                if (auto self = weak.lock())
                    (*self)->startMonitoring();
            });
        });
        view->setWindowTitle(QStringLiteral("Accessibility"));
        return view;
    });
}

void AppDelegate::finishOnboarding()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_windowManager.closeAndForget(QStringLiteral("onboarding"));
    if (m_platform.microphone.status() == MicrophoneAccess::Status::notDetermined)
        m_platform.microphone.request();
    // Monitoring may have been started from the window already. Calling it again lets a failure
    // that was kept quiet during onboarding be shown, provided onboarding is now marked complete.
    startMonitoring();
}

// ---- Key-monitoring lifecycle ------------------------------------------------------------------

void AppDelegate::ensureHealthCheckTimer()
{
    // Repeated calls keep the running timer; restarting it would push the next check back by
    // another 30 seconds each time. An active timer is also the sign for runHealthCheck that
    // monitoring has begun.
    if (m_healthCheckTimer.isActive())
        return;
    std::weak_ptr<AppDelegate *> weak = m_self;
    m_healthCheckTimer.start(seconds(30.0), [weak] {
        spawn([weak]() -> Task<void> {
            if (auto self = weak.lock())
                (*self)->runHealthCheck();
            co_return;
        });
    });
}

// Tries to start the monitor at once and, if that fails, shows why and leaves a retry running. It
// can be called repeatedly: launch, onboarding, the accessibility window, the key test and the
// health check all come through here.
void AppDelegate::startMonitoring()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_keyMonitor)
        return;
    // Comes before the attempt, so that after a failed start the periodic check runs as well and
    // runHealthCheck gets past its first test.
    ensureHealthCheckTimer();
    if (m_keyMonitor->start()) {
        monitorRecovered();
        return;
    }
    showMonitorDown();
    // A retry cycle already under way is enough; each further failure only refreshes the notice
    // above.
    if (m_permissionRetryTimer.isActive())
        return;
    std::weak_ptr<AppDelegate *> weak = m_self;
    // Each tick tries the monitor directly, and success ends the cycle through monitorRecovered.
    // If the cause goes away 5 seconds after the timer began, the ticks at 2 and 4 fail and the
    // one at 6 succeeds.
    m_permissionRetryTimer.start(seconds(2.0), [weak] {
        spawn([weak]() -> Task<void> {
            auto self = weak.lock();
            if (!self)
                co_return;
            if ((*self)->m_keyMonitor->start())
                (*self)->monitorRecovered();
            else
                (*self)->showMonitorDown();  // the reason may have changed
            co_return;
        });
    });
}

void AppDelegate::showMonitorDown()
{
    // During onboarding the window itself guides the user, so the controller is given no failure
    // notice yet.
    if (!m_settings->hasCompletedOnboarding.get())
        return;
    // Only a lack of trust is a permission matter; a tap that fails (no XInput 2, an X error, a
    // portal that refused) says why, and one that gives no reason says which way in failed.
    if (m_keyMonitor->lastStartLackedTrust()) {
        // The two notices exclude each other: with a lack of trust the tap's error text is not
        // looked at.
        m_controller->setAccessibilityRevoked(true);
        return;
    }
    QString reason = m_keyMonitor->lastStartError();
    if (reason.isEmpty()) {
        reason = m_platform.backends.keyThroughPortal ? QStringLiteral("The desktop's portal could not set up the dictation key.")
                        : QStringLiteral("The dictation key could not be set up.");
    }
    m_controller->setKeyTapFailed(reason);
}

void AppDelegate::monitorRecovered()
{
    // Reached from a direct start as well as from a retry tick; in both cases further retries
    // would only start a monitor that already runs.
    m_permissionRetryTimer.stop();
    m_controller->setAccessibilityRevoked(false);
    // The help window has served its purpose once the key works, so it closes without the user's
    // help.
    if (m_windowManager.contains(QStringLiteral("accessibility-revoked")))
        m_windowManager.closeAndForget(QStringLiteral("accessibility-revoked"));
}

void AppDelegate::runHealthCheck()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Until the first start (a first run, while the flow has not started watching the key) the
    // key is not watched at all, so there is nothing to check or to start.
    if (!m_keyMonitor || !m_healthCheckTimer.isActive())
        return;
    const bool running = m_keyMonitor->isRunning();
    // Read for the log only. Whether the monitor counts as down is decided below from the monitor
    // alone, since the key can be watched without this trust.
    const bool trusted = m_platform.accessibility.isTrusted(false);
    // Said when it changes, not at every check: the journal keeps what happened, not the clock.
    if (const std::pair now{running, trusted}; m_lastHealth != now) {
        // m_lastHealth is empty at first, so the first check is logged. With true/true, true/true,
        // true/false the first and third are written and the second is not.
        kHealthLog.info("health check: running=%s trusted=%s", running ? "true" : "false", trusted ? "true" : "false");
        m_lastHealth = now;
    }
    // checkHealth is asked only of a running monitor. One that runs but fails its check is treated
    // like one that has stopped.
    if (running && m_keyMonitor->checkHealth()) {
        m_controller->setAccessibilityRevoked(false);
        return;
    }
    kHealthLog.error("monitor down; surfacing notice and retrying");
    // The restart, the notice and the retry timer are all handled there, so a failed check takes
    // the same path as a failed first start.
    startMonitoring();
}

}  // namespace sorvin

