// The text into Wayland-native windows on headless desktops, the clipboard through wlr
// data-control, the keys the way a user's Sorvin sends them there: on sway through Sorvin's
// virtual keyboard, on KWin through the desktop's RemoteDesktop portal (KDE's own backend, which
// opens the keyboard session here without a dialog). The editor is a Wayland-native Qt client;
// the user's clipboard is set with wl-copy before and read with wl-paste after, as the user's
// own tools see it.

#include "e2e/DesktopRig.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/wayland/DataControlPasteboard.h"
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"
#include "platform/linux/wayland/VirtualKeyboardSynthesizer.h"
#include "platform/linux/session/WaylandSessionKeySynthesizer.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "platform/linux/session/XwaylandFocus.h"
#include "support/FakeAccessibility.h"
#include "support/FakeWorkspace.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"
#include "wayland/WaylandDesktop.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

class TextOnWayland : public ::testing::TestWithParam<Compositor> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << "wl-clipboard is not installed";
        QString why;
        WaylandDesktop::Options options;
        options.portal = GetParam() == Compositor::kwin;
        desktop = WaylandDesktop::start(GetParam(), &why, options);
        if (!desktop)
            SORVIN_MISSING_PREREQUISITE() << why.toStdString();
        desktop->enter();
        // The user's own keyboard: the seat has one, as in every real session.
        ASSERT_TRUE(userKeyboard.start(*desktop, &why)) << why.toStdString();
        ASSERT_TRUE(editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("wayland"))))
            << why.toStdString();
        ASSERT_TRUE(desktop->activate(editor.pid()));
        ASSERT_TRUE(waitFor([&] { return editor.isActive(); }, 10000)) << "the editor never learned it is in front";
        workspace.front = RunningApp{ProcessId(editor.pid()), QStringLiteral("se.quentor.SorvinTargetEditor"), QStringLiteral("Editor")};
        pasteboard = DataControlPasteboard::open();
        ASSERT_TRUE(pasteboard) << "the compositor offers data-control";
        std::unique_ptr<KeySynthesizer> compositorKeys;
        if (GetParam() == Compositor::sway)
            compositorKeys = std::make_unique<VirtualKeyboardSynthesizer>();
        else
            compositorKeys = std::make_unique<RemoteDesktopKeySynthesizer>(
                QDBusConnection::sessionBus(), QString::fromLatin1(RemoteDesktopKeySynthesizer::kPortalService),
                tokens.filePath(QStringLiteral("remote-desktop-token")));
        keys = std::make_unique<WaylandSessionKeySynthesizer>(xtest, std::move(compositorKeys), &xwaylandWindowHasFocus);
        inserter = std::make_unique<TextInserter>(*pasteboard, *keys, accessibility, workspace);
    }

    // One dictation's insertion: the chord, the editor taking the text, the restore after the delay.
    std::optional<TextInserter::InsertResult> insert(const QString &text, std::optional<bool> *delivered)
    {
        std::optional<TextInserter::InsertResult> result;
        auto task = spawn([&]() -> Task<void> {
            TextInserter::Posted posted = [delivered](bool d) { *delivered = d; };
            result = co_await inserter->insert(text, ToneCategory::other, std::move(posted));
        });
        for (int step = 0; step < 100 && !result; ++step) {
            if (!waitFor([&] { return delivered->has_value() || result.has_value(); }, 100))
                clock.advanceSeconds(0.05);  // the virtual keyboard's settling pause
            if (delivered->has_value())
                clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
        }
        return result;
    }

    VirtualClock clock;
    QTemporaryDir tokens;  // the portal's restore token, kept as a user's Sorvin keeps it
    std::unique_ptr<WaylandDesktop> desktop;
    WaylandKeyboard userKeyboard;
    TargetEditor editor;
    FakeAccessibility accessibility;  // the editor's field is not asked: the paste goes on
    FakeWorkspace workspace;
    XTestKeySynthesizer xtest;
    std::unique_ptr<DataControlPasteboard> pasteboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<TextInserter> inserter;
};

}  // namespace

// Ten dictations in a row, twenty on KWin, where a Qt 6.4 Wayland editor once crashed on pastes
// of an X11-owned clipboard.
TEST_P(TextOnWayland, DictationsInARowLandInAWaylandEditorAndTheClipboardComesBack)
{
    const int dictations = GetParam() == Compositor::kwin ? 20 : 10;
    // As an argument: from standard input KWin 5.27 lists the type under a garbled name, which
    // no client can ask for (Sorvin leaves such names out and could not put that clipboard back).
    ASSERT_TRUE(runTool(QStringLiteral("wl-copy"), {QStringLiteral("the user's clipboard")}));
    ASSERT_TRUE(waitFor([&] { return runTool(QStringLiteral("wl-paste"), {QStringLiteral("-n")}) == QByteArrayLiteral("the user's clipboard"); }));

    QString expected;
    for (int i = 0; i < dictations; ++i) {
        SCOPED_TRACE(i);
        std::optional<bool> delivered;
        const auto result = insert(QStringLiteral("Go forward ten meters. "), &delivered);
        ASSERT_EQ(result, TextInserter::InsertResult::pasted);
        EXPECT_EQ(delivered, true) << "the editor was seen reading the text";
        expected += QStringLiteral("Go forward ten meters. ");
        EXPECT_TRUE(waitFor([&] { return editor.text() == expected; })) << editor.text().toStdString();
        EXPECT_EQ(runTool(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArrayLiteral("the user's clipboard"));
        ASSERT_TRUE(editor.ask("text")) << "the editor is gone";
    }
}

// The paste counts as read only once the reader holds all of the text, its pipe closed: what the
// dictation does next may stall the main thread (a call over the accessibility bus to that very
// reader), and a Qt editor waiting on the pipe meanwhile gave up after a second, while the paste
// was counted as done.
TEST_P(TextOnWayland, TheReaderHoldsTheWholeTextWhenItIsToldItRead)
{
    const QByteArray text = QByteArrayLiteral("Go forward ten meters.");
    QProcess reader;
    std::optional<bool> readerDoneWhenTold;
    ASSERT_TRUE(pasteboard
                    ->writeItemsFor({PasteboardItem{{QStringLiteral("text/plain;charset=utf-8"), text}}}, ProcessId(editor.pid()),
                                    [&] { readerDoneWhenTold = reader.waitForFinished(3000); })
                    .ok());
    pasteboard->pasteChordSent();
    reader.start(QStringLiteral("wl-paste"), {QStringLiteral("-n")});
    ASSERT_TRUE(waitFor([&] { return readerDoneWhenTold.has_value(); }, 5000)) << "the read was never told";
    EXPECT_TRUE(*readerDoneWhenTold) << "the reader still waited for the text";
    EXPECT_EQ(reader.readAllStandardOutput(), text);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TextOnWayland, ::testing::Values(Compositor::kwin, Compositor::sway),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param).toStdString(); });
}  // namespace sorvin::test

namespace sorvin::test {

// A Wayland terminal on sway takes the terminal chord, Ctrl+Shift+V, from the virtual keyboard.
TEST(TerminalOnSway, FootTakesTheTerminalChord)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << "foot is not installed";
    QString why;
    auto desktop = WaylandDesktop::start(Compositor::sway, &why);
    if (!desktop)
        SORVIN_MISSING_PREREQUISITE() << why.toStdString();
    desktop->enter();
    WaylandKeyboard userKeyboard;
    ASSERT_TRUE(userKeyboard.start(*desktop, &why)) << why.toStdString();
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received"));
    // The terminal's input as typed, byte by byte, into a file.
    QProcess foot;
    foot.setProcessEnvironment(desktop->environment());
    foot.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
    ASSERT_TRUE(foot.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(received); }, 10000)) << "foot never ran its shell";
    ASSERT_TRUE(desktop->activate(foot.processId()));

    VirtualClock clock;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    workspace.front = RunningApp{ProcessId(foot.processId()), QStringLiteral("foot"), QStringLiteral("foot")};
    auto pasteboard = DataControlPasteboard::open();
    ASSERT_TRUE(pasteboard);
    XTestKeySynthesizer xtest;
    WaylandSessionKeySynthesizer keys(xtest, std::make_unique<VirtualKeyboardSynthesizer>(), &xwaylandWindowHasFocus);
    TextInserter inserter(*pasteboard, keys, accessibility, workspace);
    std::optional<TextInserter::InsertResult> result;
    auto task = spawn([&]() -> Task<void> { result = co_await inserter.insert(QStringLiteral("ls -la"), ToneCategory::terminal); });
    const auto got = [&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (int step = 0; step < 100 && got().isEmpty(); ++step) {
        if (!waitFor([&] { return !got().isEmpty(); }, 100))
            clock.advanceSeconds(0.05);
    }
    EXPECT_EQ(got(), QByteArrayLiteral("ls -la"));
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    EXPECT_EQ(result, TextInserter::InsertResult::pasted);

    // The next dictation, with nothing typed between, follows the first a space apart.
    result.reset();
    auto next = spawn([&]() -> Task<void> { result = co_await inserter.insert(QStringLiteral("meters"), ToneCategory::terminal); });
    for (int step = 0; step < 100 && got().size() <= 6; ++step) {
        if (!waitFor([&] { return got().endsWith("meters"); }, 100))
            clock.advanceSeconds(0.05);
    }
    EXPECT_EQ(got(), QByteArrayLiteral("ls -la meters"));
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    EXPECT_EQ(result, TextInserter::InsertResult::pasted);
    foot.kill();
    foot.waitForFinished(3000);
}

}  // namespace sorvin::test
