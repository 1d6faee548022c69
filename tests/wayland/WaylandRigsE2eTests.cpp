// The headless Wayland desktops themselves: each comes up, a Wayland-native and an X11 editor
// open on it, the tests' keyboard types into the window in front (on mutter through a session of
// its RemoteDesktop), and sway's bindings run their commands on press and on release.

#include "e2e/DesktopRig.h"
#include "platform/linux/session/XwaylandFocus.h"
#include "support/Prerequisite.h"
#include "wayland/WaylandDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <linux/input-event-codes.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

class WaylandRigs : public ::testing::TestWithParam<Compositor> {};

TEST_P(WaylandRigs, EditorsOpenAndTheKeyboardTypesIntoTheWindowInFront)
{
    START_DESKTOP_OR_SKIP(desktop, GetParam());
    // The keyboard comes first, as a user's does: a headless seat has none until it appears, and an
    // app already running binds the new one only when it gets round to it; a key before that
    // reaches nobody. Its first key, which only makes the compositor take it on, must not be lost.
    QString why;
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
    TargetEditor x11Editor;
    ASSERT_FALSE(desktop->x11Display().isEmpty());
    ASSERT_TRUE(x11Editor.start(&why, {}, desktop->environment(QStringLiteral("xcb")))) << why.toStdString();
    TargetEditor waylandEditor;
    ASSERT_TRUE(waylandEditor.start(&why, {}, desktop->environment(QStringLiteral("wayland")))) << why.toStdString();
    ASSERT_TRUE(waitFor([&] { return waylandEditor.focus("editor"); }));

    // KWin gives a new window no focus of its own accord, mutter gives it to the newest.
    if (GetParam() == Compositor::mutter) {
        desktop->enter();
        ASSERT_TRUE(waitFor([] { return !xwaylandWindowHasFocus(); }, 10000)) << "the X11 editor kept the focus";
    } else {
        ASSERT_TRUE(desktop->activate(waylandEditor.pid()));
    }
    // The compositor has said so; the toolkit learns it a moment later, and a key before that is
    // dropped by the editor, not lost by the keyboard.
    ASSERT_TRUE(waitFor([&] { return waylandEditor.isActive(); }, 10000)) << "the editor never learned it is in front";
    for (int code : {KEY_S, KEY_O, KEY_R})
        ASSERT_TRUE(keyboard.tap(code));
    ASSERT_TRUE(keyboard.down(KEY_LEFTSHIFT) && keyboard.tap(KEY_V) && keyboard.up(KEY_LEFTSHIFT));
    EXPECT_TRUE(waitFor([&] { return waylandEditor.text() == QStringLiteral("sorV"); })) << waylandEditor.text().toStdString();
    EXPECT_EQ(x11Editor.text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandRigs, ::testing::Values(Compositor::kwin, Compositor::sway, Compositor::mutter),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param).toStdString(); });

TEST(SwayRig, BindingsRunTheirCommandsOnPressAndRelease)
{
    QTemporaryDir dir;
    const QString log = dir.path() + QStringLiteral("/ran");
    const auto append = [&](const char *word) {
        return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo %1 >> '%2'").arg(QLatin1String(word), log)};
    };
    WaylandDesktop::Options options;
    options.bindings = {{QStringLiteral("Control_R"), false, append("down")}, {QStringLiteral("Control_R"), true, append("up")}};
    START_DESKTOP_OR_SKIP(desktop, Compositor::sway, options);
    QString why;
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
    ASSERT_TRUE(keyboard.down(KEY_RIGHTCTRL));
    ASSERT_TRUE(keyboard.up(KEY_RIGHTCTRL));
    ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() >= 2; }, 10000)) << desktop->bindingsRun() << " ran";
    QFile ran(log);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    // Each command is a process of its own: both ran once, in whichever order they got to run.
    QList<QByteArray> lines = ran.readAll().split('\n');
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QByteArray>{"", "down", "up"}));
}

TEST(KwinRig, TheDesktopPortalComesUpWithItsKdeBackend)
{
    WaylandDesktop::Options options;
    options.portal = true;
    START_DESKTOP_OR_SKIP(desktop, Compositor::kwin, options);
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("portal-check"));
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                                       QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                                       QStringLiteral("Introspect")),
                                        QDBus::Block, 5000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString xml = reply.arguments().value(0).toString();
    for (const char *portal : {"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.portal.RemoteDesktop"})
        EXPECT_TRUE(xml.contains(QLatin1String(portal))) << portal;
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-check"));
}

}  // namespace
}  // namespace sorvin::test
