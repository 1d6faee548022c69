// Sorvin's entry point: the one place that picks the Linux backends.

#include "cleanup/LocalModelCleanupService.h"
#include "app/AppDelegate.h"
#include "app/BackendChoices.h"
#include "app/SessionBackends.h"
#include "app/SorvinApp.h"
#include "pipeline/FallbackShortcut.h"
#include "platform/Accessibility.h"
#include "platform/CombinedKeyTap.h"
#include "platform/Log.h"
#include "platform/ProgramLocation.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/system/BootClock.h"
#include "platform/linux/language/Cld2LanguageRecognizer.h"
#include "platform/linux/x11/ClipboardManagerHandover.h"
#include "platform/linux/atspi/DesktopAccessibilitySwitch.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/session/WaylandWorkspace.h"
#include "platform/linux/language/HunspellSpellChecker.h"
#include "platform/linux/language/IcuLocaleServices.h"
#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "inference/adapters/InferenceParakeetPackage.h"
#include "inference/adapters/InferenceWhisperRuntime.h"
#include "inference/hub/HubClient.h"
#include "platform/linux/system/JournalLogSink.h"
#include "platform/linux/session/LinuxSessionProbe.h"
#include "platform/linux/system/JsonFileUserDefaults.h"
#include "platform/linux/desktops/KdeShortcutLeftovers.h"
#include "platform/linux/language/PocketSphinxRecognizer.h"
#include "platform/linux/audio/PulseAudioInput.h"
#include "platform/linux/audio/PulseOutputAudio.h"
#include "platform/linux/audio/PulseSoundPlayer.h"
#include "platform/linux/x11/QtPasteboard.h"
#include "platform/linux/system/SessionBusKeyCommands.h"
#include "platform/linux/audio/SessionMicrophoneAccess.h"
#include "platform/linux/audio/SoxrResampler.h"
#include "platform/linux/language/UnavailableLanguageModel.h"
#include "platform/linux/language/WordNetLexicalTagger.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "platform/linux/x11/XcbGlobalShortcut.h"
#include "platform/linux/x11/XcbKeyCodeMap.h"
#include "platform/linux/x11/XcbKeyState.h"
#include "platform/linux/x11/XcbKeyTap.h"
#include "platform/linux/x11/XcbWindowHints.h"
#include "platform/linux/x11/XcbWindowIdentity.h"
#include "platform/linux/xdg/XdgAppCatalogue.h"
#include "platform/linux/xdg/XdgAutostartLoginItem.h"
#include "platform/linux/xdg/XdgDesktopSettings.h"
#include "shell/QtPillWindow.h"
#include "shell/ScrollAreaAccessibility.h"
#include "shell/Styles.h"
#include "speech/KBWhisperService.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace sorvin;

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (a newer Sorvin taking over, or the session ending), SIGINT and SIGHUP (the terminal
// or session that started it going away) quit like the menu's Quit, so the clipboard and the
// sound output are put back.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// A lost X server ends the process through exit(1) from Qt (or Xlib) in the middle of the event
// loop: no aboutToQuit, yet the atexit calls run, and this one puts the sound output back.
AppDelegate *g_runningDelegate = nullptr;
const EwmhWorkspace *g_x11Workspace = nullptr;

void restoreOutputAtExit()
{
    if (!g_runningDelegate)
        return;
    if (g_x11Workspace && g_x11Workspace->displayLost()) {
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        Logger("app").error("the X display %s went away%s; Sorvin's windows cannot live without it, so Sorvin quits",
                            qUtf8Printable(qEnvironmentVariable("DISPLAY")),
                            wayland ? " (XWayland ended, as it does when the compositor restarts)" : "");
    }
    g_runningDelegate->applicationWillExitAbruptly();
}

QUrl hubEndpoint(UserDefaults &defaults)
{
    const QString value = defaults.string(QStringLiteral("modelHubEndpoint")).value_or(QStringLiteral("https://huggingface.co"));
    return QUrl(value);
}

// Sorvin's windows, key tap, paste and tray speak X11, so Qt runs on xcb whatever platform
// plugins are installed: in a Wayland session through XWayland. (On Qt's Wayland platform the
// tray hookup, the pill's opacity and the paste all fail.)
bool useXcbPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "sorvin: no X display (DISPLAY is not set). Sorvin's windows need X11; in a Wayland session, "
                             "turn on the compositor's XWayland.\n");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// `--dictation-key down|up|toggle`: the value, or an empty text when the option has none.
std::optional<QString> dictationKeyAction(int argc, char **argv)
{
    const QByteArray option("--dictation-key");
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == option)
            return i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (argument.startsWith(option + '='))
            return QString::fromLocal8Bit(argument.mid(option.size() + 1));
    }
    return std::nullopt;
}

// A compositor binding's command: hands the key to the running copy and ends. Its standard error
// goes where the compositor puts it, so a failure is also a desktop notification.
int sendDictationKey(int argc, char **argv, const QString &action, Instant ranAt)
{
    QCoreApplication app(argc, argv);
    const Status sent = SessionBusKeyCommands::sendAndNotify(action, ranAt);
    if (sent)
        return 0;
    std::fprintf(stderr, "sorvin: %s\n", qUtf8Printable(sent.error().description));
    return sent.error().domain == QLatin1String("usage") ? 2 : 1;
}

std::optional<KeyCombination> fallbackCombination(UserDefaults &defaults)
{
    const auto text = defaults.string(QString::fromLatin1(FallbackShortcut::defaultsKey));
    return text ? KeyCombination::fromText(*text) : std::nullopt;
}

}  // namespace

int main(int argc, char **argv)
{
    // Taken first: the press's and the release's commands start side by side, and the running
    // copy orders them by this.
    const Instant ranAt = BootClock().now();
    if (const auto action = dictationKeyAction(argc, argv))
        return sendDictationKey(argc, argv, *action, ranAt);
    if (!useXcbPlatform())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvin"));
    QApplication::setOrganizationDomain(QStringLiteral("quentor.se"));
    QApplication::setDesktopFileName(QStringLiteral("se.quentor.sorvin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/se.quentor.sorvin.svg")));
    QApplication::setQuitOnLastWindowClosed(false);  // Sorvin lives in the tray
    installScrollAreaAccessibility();
    const QString ownAppId = QStringLiteral("se.quentor.sorvin");
    XcbWindowIdentity windowIdentity(ownAppId);
    XcbWindowHints windowHints;

    BootClock clock;
    Clock::setCurrent(&clock);
    // SORVIN_LOG_TO_STDERR keeps the log on standard error for whoever started Sorvin (its
    // desktop tests read it there) even where a journal listens.
    if (JournalLogSink::isReachable() && qEnvironmentVariableIsEmpty("SORVIN_LOG_TO_STDERR"))
        Logger::setSink(std::make_shared<JournalLogSink>());
    quitOnTerminationSignals(app);
    LinuxSessionProbe sessionProbe;
    const BackendChoices chosen = chooseBackends(sessionProbe.probe());
    // Qt's AT-SPI bridge gives the places of controls in its own pixels, not the screen's: under
    // a scale factor a magnifier that follows the focus looks beside it. Said once, as it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen(); screen && screen->devicePixelRatio() != 1.0)
        Logger("accessibility")
            .info("at a scale of %.2f, screen readers and magnifiers get control positions in unscaled pixels; "
                  "speech is not affected",
                  screen->devicePixelRatio());

    EwmhWorkspace x11Workspace;
    bool tookOver = false;
    if (!isUnderTestHarness()) {
        tookOver = !x11Workspace.otherRunningCopies().empty();
        singleInstanceTakeover(x11Workspace);
    }
    const ProgramLocation &location = ProgramLocation::current();
    if (!QFileInfo(location.resourceFolder()).isDir())
        Logger("resources").error("no resources at %s: feedback sounds and field glossaries are off",
                                  qUtf8Printable(location.resourceFolder()));

    PulseAudioInput::install();
    SoxrResampler::install();
    PocketSphinxRecognizer::install();
    JsonFileUserDefaults defaults(JsonFileUserDefaults::standardPath());

    // The clipboard, the keys, the key tap and the app in front as the session lets them in. On
    // a Wayland session the X server sees only XWayland's windows: the app in front comes from
    // the compositor or the accessibility bus, and the rest of the workspace from X as before.
    QtPasteboard x11Pasteboard;
    XTestKeySynthesizer xtestKeys;
    XcbKeyTap x11KeyTap;
    SessionBackends backends = SessionBackends::build(
        chosen, X11Backends{x11Pasteboard, xtestKeys, x11KeyTap},
        linuxBackendOpeners(QDBusConnection::sessionBus(), clock, qEnvironmentVariable("SWAYSOCK"),
                            [&defaults] { return fallbackCombination(defaults); }, &x11Pasteboard));
    WaylandWorkspace workspace(x11Workspace, backends.takeFrontAppFeeds());
    XdgAppCatalogue apps(XdgAppCatalogue::standardDataFolders(), QLocale().name(),
                         [&workspace] { return workspace.regularWindows(); });
    workspace.setAppCatalogue(&apps);
    AppIcons::setLookup([&apps](const QString &id) { return apps.icon(id); });
    IcuLocaleServices locale;

    AtspiAccessibility accessibility;
    PulseOutputAudio outputAudio;
    UnavailableLanguageModel systemLanguageModel;
    PulseSoundPlayer sounds(location.resourceFolder() + QStringLiteral("/sounds"));
    SessionMicrophoneAccess microphone;
    XcbKeyState keyState;
    // What earlier versions left in KDE's shortcuts, one entry per start, goes once it is seen.
    KdeShortcutLeftovers shortcutLeftovers(QDBusConnection::sessionBus());
    if (backends.built().key.backend == KeyBackend::globalShortcutsPortal)
        shortcutLeftovers.removeAll();
    SessionBusKeyCommands keyCommands;
    // Taken at the start, before the key is watched (a first run watches it from its window's
    // first second): a binding pressed meanwhile reaches this copy and does nothing, and is never
    // told that Sorvin is not running.
    if (const Status listening = keyCommands.start([](const KeyTapEvent &) {}); !listening)
        Logger("key-commands").error("%s", qUtf8Printable(listening.error().description));
    CombinedKeyTap keyTap(backends.keyTap(), keyCommands);
    XcbGlobalShortcut globalShortcut;
    XcbKeyCodeMap keyCodes;
    XdgAutostartLoginItem loginItem(ownAppId, location.executable());
    if (const Result<bool> adopted = loginItem.adoptEntryOfClone(); !adopted)
        Logger("autostart").error("launch at login still starts the clone's build: %s", qUtf8Printable(adopted.error().description));
    else if (adopted.value())
        Logger("autostart").info("launch at login now starts %s instead of a clone's build", qUtf8Printable(location.executable()));
    Cld2LanguageRecognizer languageRecognizer;
    HunspellSpellChecker spellChecker;
    XdgDesktopSettings desktopSettings;
    DesktopAccessibilitySwitch accessibilitySwitch;
    const QUrl endpoint = hubEndpoint(defaults);
    const QString parakeetBase = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Sorvin");
    // Model downloads given up on in earlier runs give their disk space back.
    for (const QString &base : {parakeetBase, KBWhisperService::defaultDownloadBase(), LocalModelCleanupService::defaultDownloadBase()})
        inference::hub::removeAbandonedDownloads(base);
    InferenceParakeetPackage parakeetPackage(parakeetBase, endpoint);
    InferenceWhisperRuntime whisperRuntime(endpoint);
    InferenceLocalModelRuntime localModelRuntime(endpoint);
    WordNetLexicalTagger lexicalTagger;

    // The pill goes to the screen of the field being dictated into.
    Accessibility *a11y = &accessibility;
    Workspace *ws = &workspace;
    auto pillDesktop = std::make_shared<QtPillDesktop>([a11y, ws]() -> std::optional<QRectF> {
        const auto front = ws->frontmostApplication();
        if (!front)
            return std::nullopt;
        auto app = a11y->applicationElement(front->pid);
        if (!app)
            return std::nullopt;
        auto focused = app->focusedElement();
        if (!focused.ok() || !focused.value())
            return std::nullopt;
        auto frame = focused.value()->frame();
        if (!frame.ok())
            return std::nullopt;
        return QRectF(frame.value());
    }, &XcbWindowHints::compositorRuns);

    AppPlatform platform{
        .defaults = defaults,
        .accessibility = accessibility,
        .workspace = workspace,
        .pasteboard = backends.pasteboard(),
        .keys = backends.keys(),
        .outputAudio = outputAudio,
        .systemLanguageModel = systemLanguageModel,
        .sounds = sounds,
        .microphone = microphone,
        .keyState = keyState,
        .keyTap = keyTap,
        .globalShortcut = globalShortcut,
        .audioInput = AudioInput::current(),
        .speechRecognizer = SystemSpeechRecognizer::current(),
        .languageRecognizer = languageRecognizer,
        .spellChecker = spellChecker,
        .desktopSettings = desktopSettings,
        .pillDesktop = pillDesktop,
        .parakeetPackage = parakeetPackage,
        .whisperRuntime = whisperRuntime,
        .localModelRuntime = localModelRuntime,
        .lexicalTagger = &lexicalTagger,
        .ownAppId = ownAppId,
        .storeFolder = QString(),
        .apps = apps,
        .locale = locale,
        .loginItem = loginItem,
        .keyCodes = keyCodes,
        .accessibilitySwitch = accessibilitySwitch,
        .backends = backends.facts(),
    };
    AppDelegate delegate(platform);
    delegate.applicationDidFinishLaunching();
    if (tookOver)
        delegate.applicationReopened();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.applicationDidBecomeActive();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&delegate] { delegate.applicationWillTerminate(); });
    g_runningDelegate = &delegate;
    g_x11Workspace = &x11Workspace;
    std::atexit(restoreOutputAtExit);
    const int rc = QApplication::exec();
    handClipboardToManager(std::chrono::milliseconds(300));
    g_runningDelegate = nullptr;  // gone before the atexit calls run
    g_x11Workspace = nullptr;
    Clock::setCurrent(nullptr);
    return rc;
}

