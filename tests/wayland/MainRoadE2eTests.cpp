// The real Sorvin program on headless Wayland desktops: a person holds the dictation key over a
// Wayland-native editor while Debian's recorded "go forward ten meters" plays into the
// microphone, lets go, and the words land in the editor through the backends the session probe
// chose; the clipboard the user set with wl-copy comes back, and the history names the editor.
//   KWin  the key through the GlobalShortcuts portal (KDE's own backend), the text through the
//         RemoteDesktop portal (KDE 5.27 opens the keyboard session here without a dialog) and
//         the clipboard through data-control; the tests' keys come through KWin's fake input.
//   sway  bindings running `sorvin --dictation-key down` and `up`, the text through Sorvin's
//         virtual keyboard and the clipboard through data-control; foot, a Wayland terminal,
//         takes the terminal chord, and an XWayland editor keeps sway's focus under the pill.

#include "e2e/DesktopRig.h"
#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "platform/linux/desktops/SwayIpcActiveWindow.h"
#include "support/Prerequisite.h"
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

class WaylandMainRoad : public SorvinListening, public ::testing::WithParamInterface<Compositor> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << "wl-clipboard is not installed";
        WaylandDesktop::Options options;
        options.portal = GetParam() == Compositor::kwin;
        // The lines a sway user pastes from the key page.
        const auto key = [&](const char *action) { return QStringList{sorvin.program(), QStringLiteral("--dictation-key"), QLatin1String(action)}; };
        options.bindings = {{QStringLiteral("Control_R"), false, key("down")}, {QStringLiteral("Control_R"), true, key("up")}};
        START_DESKTOP_OR_SKIP(started, GetParam(), options);
        desktop = std::move(started);
        desktop->enter();
        SorvinListening::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        QString why;
        ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
        ASSERT_TRUE(editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("wayland"))))
            << why.toStdString();
        ASSERT_TRUE(desktop->activate(editor.pid()));
        ASSERT_TRUE(runTool(QStringLiteral("wl-copy"), {QString::fromUtf8(kUsersClipboard)}));
        ASSERT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; }));

        sorvin.usePlainRoad();
        // KDE binds the shortcut Sorvin proposes: the fallback shortcut's combination.
        sorvin.setDefault(QStringLiteral("toggleDictationShortcut"), QStringLiteral("Ctrl+Alt+D"));
        ASSERT_NO_FATAL_FAILURE(launch());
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
        if (GetParam() == Compositor::sway)
            ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() > ran; }, 10000)) << "the press binding never ran";
    }
    void releaseKey() override
    {
        const int ran = desktop->bindingsRun();
        const auto codes = keyCodes();
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(keyboard.up(*it));
        if (GetParam() == Compositor::sway)
            ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() > ran; }, 10000)) << "the release binding never ran";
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

    std::unique_ptr<WaylandDesktop> desktop;
    WaylandKeyboard keyboard;
    TargetEditor editor;
};

}  // namespace

TEST_P(WaylandMainRoad, TenDictationsInARowLandInAWaylandEditorWithTheClipboardBack)
{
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
        EXPECT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; })) << "the clipboard holds " << clipboard().value_or("nothing").toStdString();
    }
    EXPECT_TRUE(editor.text().startsWith(QStringLiteral("Go forward ten meters."))) << editor.text().toStdString();
    if (GetParam() != Compositor::sway)
        return;

    // foot, a Wayland terminal, takes the terminal chord (Ctrl+Shift+V); its input goes to a file.
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << "foot is not installed";
    QTemporaryDir dir;
    const QString typed = dir.filePath(QStringLiteral("typed"));
    QProcess foot;
    foot.setProcessEnvironment(desktop->environment());
    foot.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > '%1'").arg(typed)});
    ASSERT_TRUE(foot.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(typed); }, 10000)) << "foot never ran its shell";
    ASSERT_TRUE(desktop->activate(foot.processId()));
    ASSERT_NO_FATAL_FAILURE(dictate());
    const auto received = [&] {
        QFile file(typed);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(waitFor([&] { return words(received()) == kSpoken; }, 15000)) << "foot got \"" << received().toStdString() << "\"\n"
                                                                               << sorvin.log().toStdString();
    const auto record = waitForRecord(size_t(kDictations) + 1);
    ASSERT_TRUE(record) << storeError.toStdString();
    EXPECT_EQ(record->at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
    EXPECT_EQ(record->at(QStringLiteral("bundleId")).toString(), QStringLiteral("foot"));
    EXPECT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; }));
    foot.kill();
    foot.waitForFinished(3000);

    // An XWayland editor in front: the pill, an X window too, takes no focus. sway gives an
    // unmanaged window that wants it the seat's focus, leaving no window focused in its tree,
    // and the paste would go to the pill.
    TargetEditor x11Editor;
    QString why;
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

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandMainRoad, ::testing::Values(Compositor::kwin, Compositor::sway),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param).toStdString(); });

}  // namespace sorvin::test
