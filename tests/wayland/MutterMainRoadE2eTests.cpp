// The real Sorvin program on mutter, as on GNOME 43–47: the key is a custom shortcut's command,
// `sorvin --dictation-key toggle` (such shortcuts send only a press), which starts and ends a
// hands-free dictation; Debian's recorded "go forward ten meters" plays into the private
// microphone; the text goes onto the X11 clipboard mutter bridges to Wayland windows and the
// paste chord through the RemoteDesktop portal. The portal here is the fake one in this process:
// it stands in for the user's consent in GNOME Shell's dialog and hands the session to mutter's
// own RemoteDesktop, as GNOME's portal backend does. Everything else is Sorvin's own choice at
// start (the session probe) and its own doing.

#include "e2e/DesktopRig.h"
#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "platform/linux/session/XwaylandFocus.h"
#include "support/FakeRemoteDesktopPortal.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "wayland/MutterRemoteDesktop.h"
#include "wayland/WaylandDesktop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

const QByteArray kUsersClipboard = kCopied.toUtf8();

// The custom shortcut's command, as GNOME runs it: back when the running copy has it.
bool toggle(const SorvinRun &sorvin)
{
    QProcess command;
    command.start(sorvin.program(), {QStringLiteral("--dictation-key"), QStringLiteral("toggle")});
    return command.waitForStarted(5000) && waitFor([&] { return command.state() == QProcess::NotRunning; }, 10000) &&
           command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
}

}  // namespace

// Up to the moment the user dictates: the desktop, the microphone, the portal, the Wayland
// editor in front with the user's clipboard, and Sorvin started after it.
class MutterMainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(recordedSpeechPath()))
            SORVIN_MISSING_PREREQUISITE() << "needs pocketsphinx-testdata (" << recordedSpeechPath().toStdString() << ")";
        desktop = WaylandDesktop::start(Compositor::mutter, &why);
        if (!desktop)
            SORVIN_MISSING_PREREQUISITE() << why.toStdString();
        desktop->enter();
        pulse = PulseSession::start(&why);
        ASSERT_TRUE(pulse) << why.toStdString();
        ASSERT_TRUE(recordings.start(&why)) << why.toStdString();

        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        portal = std::make_unique<FakeRemoteDesktopPortal>(bus, QStringLiteral("gnome-portal"));
        ASSERT_TRUE(portal->isServing());
        mutter = std::make_unique<MutterRemoteDesktop>(bus, [this] { portal->closeSession(); });
        portal->compositor = mutter.get();

        // The user's own keyboard: the seat has one, as in every real session (without one
        // mutter gives no window the keyboard focus, nor the clipboard with it).
        ASSERT_TRUE(userKeyboard.start(*desktop, &why)) << why.toStdString();
        // An X11 app, then the Wayland editor, which mutter puts in front; what the user had
        // copied comes from the X11 app.
        ASSERT_TRUE(x11Client.start(&why, {}, desktop->environment(QStringLiteral("xcb")))) << why.toStdString();
        ASSERT_TRUE(editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("wayland"))))
            << why.toStdString();
        ASSERT_TRUE(waitFor([&] { return editor.focus("editor"); }, 10000));
        ASSERT_TRUE(waitFor([&] { return !xwaylandWindowHasFocus(); }, 10000)) << "the X11 client kept the focus";
        ASSERT_TRUE(x11Client.ownClipboardWithText(QString::fromUtf8(kUsersClipboard)));
        ASSERT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; }, 10000)) << "mutter never bridged the X11 clipboard";

        // Sorvin starts with the editor in front already: the accessibility bus, which tells of a
        // window when it is activated or a field of it takes the focus, is asked what is active.
        sorvin.usePlainRoad();
        // The editor's desktop entry, as every app of a GNOME session has one: the accessibility
        // bus names only a process, and Sorvin finds its app by the program the entry starts.
        const QString applications = sorvin.dataHome() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        QFile entry(applications + QStringLiteral("/se.quentor.SorvinTargetEditor.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Sorvin target editor\nExec=" SORVIN_TARGET_EDITOR "\n");
        entry.close();
        ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
        ASSERT_TRUE(sorvin.waitForLog(kReadyLine, 20000)) << sorvin.log().toStdString();
        EXPECT_TRUE(sorvin.hasLogged(QStringLiteral("text: RemoteDesktop portal (GNOME)"))) << sorvin.log().toStdString();
        EXPECT_TRUE(sorvin.hasLogged(QStringLiteral("key: custom shortcut running sorvin --dictation-key toggle")))
            << sorvin.log().toStdString();
    }
    void TearDown() override
    {
        if (sorvin.isRunning()) {
            EXPECT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
        }
        if (portal)
            portal->compositor = nullptr;
    }

    // The clipboard's text as the Wayland editor reads it.
    QByteArray clipboard()
    {
        const auto seen = editor.readClipboard();
        return seen && seen->count(QStringLiteral("text/plain")) ? seen->at(QStringLiteral("text/plain")) : QByteArray();
    }

    // One hands-free dictation: the shortcut, the speech, the shortcut again.
    void dictate()
    {
        ASSERT_TRUE(toggle(sorvin)) << sorvin.log().toStdString();
        ASSERT_TRUE(recordings.waitForCreated(1)) << "no recording began\n" << sorvin.log().toStdString();
        ASSERT_TRUE(feedAtSpeakingPace(pulse->microphoneFifo(), recordedSpeech(1)));
        ASSERT_TRUE(waitForMicrophoneDrained(pulse->microphoneFifo()));
        ASSERT_TRUE(toggle(sorvin)) << sorvin.log().toStdString();
    }

    // The history's one record, once it is there.
    std::optional<StoreRow> record()
    {
        std::vector<StoreRow> rows;
        waitFor(
            [&] {
                rows = queryStore(sorvin.storePath(), QStringLiteral("SELECT insertionSucceeded, bundleId FROM dictation_record"))
                           .value_or(std::vector<StoreRow>{});
                return !rows.empty();
            },
            20000);
        return rows.size() == 1 ? std::optional(rows.front()) : std::nullopt;
    }

    QString why;
    std::unique_ptr<WaylandDesktop> desktop;
    std::unique_ptr<PulseSession> pulse;
    RecordingWatch recordings;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    std::unique_ptr<MutterRemoteDesktop> mutter;
    WaylandKeyboard userKeyboard;
    SorvinRun sorvin;
    TargetEditor x11Client;  // owns what the user copied
    TargetEditor editor;
};

TEST_F(MutterMainRoad, AHandsFreeDictationLandsInAWaylandEditorAndTheClipboardComesBack)
{
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(waitFor([&] { return words(editor.text()) == kSpoken; }, 20000))
        << "the editor holds \"" << editor.text().toStdString() << "\"\n"
        << sorvin.log().toStdString();
    const auto row = record();
    ASSERT_TRUE(row) << sorvin.log().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
    EXPECT_EQ(row->at(QStringLiteral("bundleId")).toString(), QStringLiteral("se.quentor.SorvinTargetEditor"));
    EXPECT_TRUE(waitFor([&] { return clipboard() == kUsersClipboard; }, 10000)) << "the clipboard holds " << clipboard().toStdString();
    EXPECT_EQ(portal->consentsAsked, 1);
    EXPECT_TRUE(mutter->isOpen()) << "the session is kept for the run";
}

// The user says no in GNOME Shell's dialog: nothing is typed, the text waits on the clipboard
// for the user's own Ctrl+V, the record says not inserted and the log says why.
TEST_F(MutterMainRoad, ARefusedConsentLeavesTheTextOnTheClipboard)
{
    portal->consent = FakeRemoteDesktopPortal::Consent::refuse;
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(waitFor([&] { return words(QString::fromUtf8(clipboard())) == kSpoken; }, 20000))
        << "the clipboard holds " << clipboard().toStdString() << "\n"
        << sorvin.log().toStdString();
    const auto row = record();
    ASSERT_TRUE(row) << sorvin.log().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("insertionSucceeded")).toLongLong(), 0);
    EXPECT_TRUE(sorvin.hasLogged(QStringLiteral("not pasted: The desktop refused Sorvin's keyboard access; the text is left on the clipboard")))
        << sorvin.log().toStdString();
    EXPECT_EQ(editor.text(), QString());
    EXPECT_FALSE(mutter->isOpen());
}

}  // namespace sorvin::test
