// The real Sorvin program on headless Wayland desktops: a person holds the dictation key over a
// Wayland-native editor while Debian's recorded "go forward ten meters" plays into the
// microphone, lets go, and the words land in the editor through the backends the session probe
// chose; the clipboard the user set with wl-copy comes back, and the history names the editor.
//   KWin  the key through the GlobalShortcuts portal (KDE's own backend), the text through the
//         RemoteDesktop portal (KDE 5.27 opens the keyboard session here without a dialog) and
//         the clipboard through data-control; the tests' keys come through KWin's fake input.
//   sway  bindings running `sorvin --dictation-key down` and `up`, the text through Sorvin's
//         virtual keyboard and the clipboard through data-control; an XWayland editor keeps
//         sway's focus under the pill.
// Then the apps people type in, from Debian, one dictation each in one desktop session: gedit
// (GTK 3), gnome-text-editor (GTK 4), kwrite (Qt 5), foot (a terminal) and mousepad under XWayland,
// each read back as its user's tools read it, the history saying inserted and the user's
// clipboard back as it was, every type and byte of it.

#include "e2e/AccessibleApp.h"
#include "e2e/DesktopRig.h"
#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "platform/linux/desktops/SwayIpcActiveWindow.h"
#include "support/Prerequisite.h"
#include "platform/linux/atspi/SessionAccessibilityBus.h"
#include "wayland/DesktopApp.h"
#include "wayland/WaylandDesktop.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <linux/input-event-codes.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

const QByteArray kUsersClipboard = QByteArrayLiteral("the user's clipboard");
constexpr int kDictations = 10;

// A wl-clipboard tool's output; nothing when it failed or hung.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // wl-copy leaves a child behind owning the selection; its parent returns at once.
    if (!process.waitForStarted(3000) || !waitFor([&] { return process.state() == QProcess::NotRunning; }, 5000))
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QByteArray> clipboard() { return runTool(QStringLiteral("wl-paste"), {QStringLiteral("-n")}); }

// One desktop session for every case of the program, ended after the last (CTest runs each
// desktop's cases in a program of their own): the accessibility library and this process's
// session bus keep to the first bus they met.
WaylandDesktop *g_desktop = nullptr;
struct DesktopSession : ::testing::Environment {
    void TearDown() override
    {
        delete g_desktop;
        g_desktop = nullptr;
    }
};
[[maybe_unused]] const auto *const g_desktopSession = ::testing::AddGlobalTestEnvironment(new DesktopSession);

class WaylandMainRoad : public SorvinListening, public ::testing::WithParamInterface<Compositor> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << "wl-clipboard is not installed";
        if (!g_desktop) {
            WaylandDesktop::Options options;
            options.portal = GetParam() == Compositor::kwin;
            // The lines a sway user pastes from the key page.
            const auto key = [&](const char *action) { return QStringList{sorvin.program(), QStringLiteral("--dictation-key"), QLatin1String(action)}; };
            options.bindings = {{QStringLiteral("Control_R"), false, key("down")}, {QStringLiteral("Control_R"), true, key("up")}};
            START_DESKTOP_OR_SKIP(started, GetParam(), options);
            g_desktop = started.release();
            g_desktop->enter();
        }
        desktop = g_desktop;
        SorvinListening::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        QString why;
        ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
        ASSERT_NO_FATAL_FAILURE(copyUsersClipboard());
        // KDE binds the shortcut Sorvin proposes: the fallback shortcut's combination.
        sorvin.setDefault(QStringLiteral("toggleDictationShortcut"), QStringLiteral("Ctrl+Alt+D"));
    }

    // What the user copied, set with wl-copy; the types it offers, as wl-paste lists them.
    void copyUsersClipboard()
    {
        ASSERT_TRUE(runTool(QStringLiteral("wl-copy"), {QString::fromUtf8(kUsersClipboard)}));
        ASSERT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; }));
        usersTypes = clipboardTypes();
        ASSERT_FALSE(usersTypes.isEmpty());
    }
    static QByteArray clipboardTypes() { return runTool(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}).value_or(QByteArray()); }
    // The user's clipboard is back as it was: its text and every type it offered.
    void expectUsersClipboardBack()
    {
        EXPECT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard && clipboardTypes() == usersTypes; }))
            << "the clipboard holds " << clipboard().value_or("nothing").toStdString() << " as "
            << clipboardTypes().toStdString() << ", not as " << usersTypes.toStdString();
    }

    std::vector<int> keyCodes() const
    {
        if (GetParam() == Compositor::kwin)
            return {KEY_LEFTCTRL, KEY_LEFTALT, KEY_D};
        return {KEY_RIGHTCTRL};
    }
    // On sway each key event is a binding's command, back once the running copy has it.
    void pressKey() override
    {
        const int ran = desktop->bindingsRun();
        for (int code : keyCodes())
            ASSERT_TRUE(keyboard.down(code));
        if (GetParam() == Compositor::sway) {
            ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() > ran; }, 10000)) << "the press binding never ran";
        }
    }
    void releaseKey() override
    {
        const int ran = desktop->bindingsRun();
        const auto codes = keyCodes();
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(keyboard.up(*it));
        if (GetParam() == Compositor::sway) {
            ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() > ran; }, 10000)) << "the release binding never ran";
        }
    }

    // One dictation spoken live (a hold, never a tap) over the window in front.
    void dictate()
    {
        ASSERT_NO_FATAL_FAILURE(pressUntilRecording());
        ASSERT_NO_FATAL_FAILURE(speak(1, Pace::speaking)) << sorvin.log().toStdString();
        ASSERT_NO_FATAL_FAILURE(releaseKey());
    }

    // Bounded wait for the history to hold `count` records; the last one.
    std::optional<StoreRow> waitForRecord(size_t count)
    {
        std::vector<StoreRow> rows;
        if (!waitFor([&] { return (rows = records()).size() >= count; }, 20000) || rows.size() != count)
            return std::nullopt;
        return rows.back();
    }

    WaylandDesktop *desktop = nullptr;
    WaylandKeyboard keyboard;
    QByteArray usersTypes;
};

}  // namespace

TEST_P(WaylandMainRoad, TenDictationsInARowLandInAWaylandEditorWithTheClipboardBack)
{
    TargetEditor editor;
    QString why;
    ASSERT_TRUE(editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("wayland")))) << why.toStdString();
    ASSERT_TRUE(desktop->activate(editor.pid()));
    ASSERT_TRUE(waitFor([&] { return editor.isActive(); }, 10000)) << "the editor never learned it is in front";
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    QString expected;
    for (int i = 0; i < kDictations; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(dictate());
        expected = (expected + QLatin1Char(' ') + kSpoken).trimmed();
        ASSERT_TRUE(waitForText(editor, expected)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                                   << sorvin.log().toStdString();
        const auto record = waitForRecord(size_t(i) + 1);
        ASSERT_TRUE(record) << storeError.toStdString() << sorvin.log().toStdString();
        EXPECT_EQ(record->at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
        EXPECT_EQ(record->at(QStringLiteral("bundleId")).toString(), QStringLiteral("se.quentor.SorvinTargetEditor"));
        expectUsersClipboardBack();
    }
    EXPECT_TRUE(editor.text().startsWith(QStringLiteral("Go forward ten meters."))) << editor.text().toStdString();
    if (GetParam() != Compositor::sway)
        return;

    // An XWayland editor in front: the pill, an X window too, takes no focus. sway gives an
    // unmanaged window that wants it the seat's focus, leaving no window focused in its tree,
    // and the paste would go to the pill.
    TargetEditor x11Editor;
    ASSERT_TRUE(x11Editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("xcb")))) << why.toStdString();
    ASSERT_TRUE(desktop->activate(x11Editor.pid()));
    ASSERT_NO_FATAL_FAILURE(pressUntilRecording());
    DesktopDriver xwayland;
    ASSERT_TRUE(waitFor([&] {
        const auto shown = viewableWindowsOf(xwayland, sorvin.pid());
        return std::any_of(shown.begin(), shown.end(), [](const auto &w) { return w.overrideRedirect; });
    })) << "the pill never showed";
    const auto focused = SwayIpcActiveWindow(desktop->swaySocket()).current();
    EXPECT_EQ(focused ? focused->pid : 0, x11Editor.pid()) << "sway's focus left the editor";
    ASSERT_NO_FATAL_FAILURE(speak(1, Pace::speaking));
    ASSERT_NO_FATAL_FAILURE(releaseKey());
    EXPECT_TRUE(waitForText(x11Editor, kSpoken)) << "the XWayland editor holds \"" << x11Editor.text().toStdString() << "\"\n"
                                                 << sorvin.log().toStdString();
}

namespace {

// An app of the table: how a user starts it, the id the history names it by, and whether it is
// a terminal whose shell writes what it reads to `file` (else an editor read over the
// accessibility bus).
struct RealApp {
    const char *name;
    QStringList (*argv)(const QString &file);
    QStringList environment;  // NAME=value laid over the desktop's
    const char *appId;
    bool terminal;
    // foot 1.13 ends at start on KWin's virtual output: its size in millimetres is -1, foot's
    // pixels per inch divide by its whole inches, 0, and the division traps (SIGFPE), with
    // dpi-aware=no too. KWin 5.27's virtual backend has no option for a size (a real screen
    // tells its own).
    bool onKwin = true;
};

QStringList plain(std::initializer_list<const char *> words)
{
    QStringList out;
    for (const char *w : words)
        out << QLatin1String(w);
    return out;
}

const RealApp kRealApps[] = {
    {"gedit", [](const QString &) { return plain({"gedit", "--standalone"}); }, {QStringLiteral("GDK_BACKEND=wayland")}, "org.gnome.gedit", false},
    {"gnome-text-editor", [](const QString &) { return plain({"gnome-text-editor", "--standalone", "--ignore-session", "--new-window"}); },
     {QStringLiteral("GDK_BACKEND=wayland")}, "org.gnome.TextEditor", false},
    // With a document named: alone, it opens on its welcome page.
    {"kwrite", [](const QString &file) { return QStringList{QStringLiteral("kwrite"), file + QStringLiteral(".txt")}; },
     {QStringLiteral("QT_QPA_PLATFORM=wayland")}, "org.kde.kwrite", false},
    {"foot",
     [](const QString &file) { return QStringList{QStringLiteral("foot"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > '%1'").arg(file)}; },
     {}, "foot", true, false},
    {"mousepad (XWayland)", [](const QString &) { return plain({"mousepad", "--disable-server"}); }, {QStringLiteral("GDK_BACKEND=x11")},
     "org.xfce.mousepad", false},
};

}  // namespace

// One dictation into each app, in one desktop session and one Sorvin: the words are the app's,
// the history says inserted under the app's id, and the user's clipboard is as it was.
TEST_P(WaylandMainRoad, EachRealAppGetsTheWordsWithTheClipboardBack)
{
    // As with a screen reader running: the apps started now expose their documents.
    ASSERT_TRUE(setSessionAccessibility(true, 2000).ok());
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    size_t dictations = 0;
    for (const RealApp &row : kRealApps) {
        SCOPED_TRACE(row.name);
        if (!row.onKwin && GetParam() == Compositor::kwin)
            continue;
        const QStringList argv = row.argv(QString());
        if (QStandardPaths::findExecutable(argv.front()).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << row.name << " is not installed";
        ASSERT_NO_FATAL_FAILURE(copyUsersClipboard());
        QTemporaryDir dir;
        const QString typed = dir.filePath(QStringLiteral("typed"));
        QProcessEnvironment extra;
        for (const QString &setting : row.environment)
            extra.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        DesktopApp app;
        QString why;
        ASSERT_TRUE(app.start(*desktop, row.argv(typed), extra, &why)) << why.toStdString();
        const auto received = [&]() -> QString {
            if (!row.terminal)
                return app.text().value_or(QString());
            QFile file(typed);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        if (row.terminal) {
            ASSERT_TRUE(waitFor([&] { return QFile::exists(typed); }, 20000)) << row.name << " never ran its shell " << app.describe().toStdString();
            ASSERT_TRUE(desktop->activate(app.pid()));
        } else {
            ASSERT_TRUE(waitFor([&] { return desktop->activate(app.pid()) && app.documentHasFocus(); }, 40000))
                << row.name << "'s document never took the focus: " << app.describe().toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(dictate());
        EXPECT_TRUE(waitFor([&] { return words(received()) == kSpoken; }, 20000))
            << row.name << " holds \"" << received().toStdString() << "\"\n" << sorvin.log().toStdString();
        const auto record = waitForRecord(++dictations);
        ASSERT_TRUE(record) << storeError.toStdString() << sorvin.log().toStdString();
        EXPECT_EQ(record->at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
        EXPECT_EQ(record->at(QStringLiteral("bundleId")).toString().toStdString(), row.appId);
        expectUsersClipboardBack();
    }
}

// A new user's first try: the first-run window's "Try dictating" field, in front, gets the words
// through the desktop's way (KDE's shortcut, sway's bindings) while the first run shows, the
// first press coming as soon as the page is there. On KWin that press reaches Sorvin's own X
// window too, where the fallback shortcut's combination, which KDE binds for the key, must not
// also start a hands-free dictation of its own.
class WaylandMainRoadFirstTry : public WaylandMainRoad {};

TEST_P(WaylandMainRoadFirstTry, TheFirstRunsTryFieldGetsTheWords)
{
    // Its widgets on the accessibility bus, as with a screen reader running.
    ASSERT_TRUE(setSessionAccessibility(true, 2000).ok());
    sorvin.usePlainRoad();
    sorvin.setDefault(QStringLiteral("hasCompletedOnboarding"), false);
    QString why;
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    AccessibleApp window(sorvin.pid());
    // "STEP 6 OF …": how many there are depends on the clean-up chosen.
    const auto shown = [&](const QString &step) {
        return waitFor([&] { return window.hasStartingWith(step); }, 30000);
    };
    ASSERT_TRUE(shown(QStringLiteral("STEP 1 OF"))) << "no first-run window: " << window.dump().toStdString() << sorvin.log().toStdString();
    for (const char *label : {"STEP 2 OF", "STEP 3 OF", "STEP 4 OF", "STEP 5 OF", "STEP 6 OF"}) {
        ASSERT_TRUE(window.press(QStringLiteral("Continue"))) << window.dump().toStdString();
        ASSERT_TRUE(shown(QLatin1String(label))) << label << ": " << window.dump().toStdString();
    }
    ASSERT_TRUE(desktop->activate(sorvin.pid()));
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(waitFor([&] { return words(window.text(QStringLiteral("Try dictating")).value_or(QString())) == kSpoken; }, 30000))
        << "the try field holds \"" << window.text(QStringLiteral("Try dictating")).value_or(QStringLiteral("(none)")).toStdString() << "\"\n"
        << sorvin.log().toStdString();
    expectUsersClipboardBack();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandMainRoad, ::testing::Values(Compositor::kwin, Compositor::sway),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param).toStdString(); });
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandMainRoadFirstTry, ::testing::Values(Compositor::kwin, Compositor::sway),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param).toStdString(); });

}  // namespace sorvin::test
