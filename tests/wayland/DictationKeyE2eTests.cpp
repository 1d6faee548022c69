// The dictation key on real Wayland desktops: sway's bindings run `sorvin --dictation-key`,
// which reaches the copy listening on the session bus; KWin's own GlobalShortcuts portal turns a
// held shortcut into exactly one press and one release.

#include "e2e/DesktopRig.h"
#include "platform/linux/PortalGlobalShortcutKeyTap.h"
#include "platform/linux/SessionBusKeyCommands.h"
#include "support/VirtualClock.h"
#include "support/Prerequisite.h"
#include "wayland/WaylandDesktop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

#include <linux/input-event-codes.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;
using Type = KeyTapEvent::Type;

TEST(DictationKeyOnSway, BindingsPressAndReleaseTheKeyOfTheRunningCopy)
{
    // The program built beside this test (build/bin/sorvin).
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin/sorvin");
    WaylandDesktop::Options options;
    options.bindings = {{QStringLiteral("Control_R"), false, {program, QStringLiteral("--dictation-key"), QStringLiteral("down")}},
                        {QStringLiteral("Control_R"), true, {program, QStringLiteral("--dictation-key"), QStringLiteral("up")}}};
    START_DESKTOP_OR_SKIP(desktop, Compositor::sway, options);
    desktop->enter();
    SessionBusKeyCommands commands(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("sorvin-copy")));
    std::vector<Type> seen;
    ASSERT_TRUE(commands.start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());

    QString why;
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
    ASSERT_TRUE(keyboard.down(KEY_RIGHTCTRL));
    ASSERT_TRUE(keyboard.up(KEY_RIGHTCTRL));
    ASSERT_TRUE(waitFor([&] { return desktop->bindingsRun() >= 2; }, 10000)) << desktop->bindingsRun() << " ran";
    // sway starts the two commands side by side, so the release may arrive first; either way the
    // copy hears one press and ends released (a release it held for the press may come first
    // when the press is very late).
    EXPECT_TRUE(waitFor([&] { return std::count(seen.begin(), seen.end(), Type::triggerDown) == 1 && seen.back() == Type::triggerUp; }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Type::triggerDown), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Type::triggerUp);
    commands.stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("sorvin-copy"));
}

TEST(DictationKeyOnKwin, AHeldPortalShortcutIsOnePressAndOneRelease)
{
    WaylandDesktop::Options options;
    options.portal = true;
    START_DESKTOP_OR_SKIP(desktop, Compositor::kwin, options);
    desktop->enter();
    VirtualClock clock;
    std::vector<Type> seen;
    {
        PortalGlobalShortcutKeyTap tap(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("sorvin-portal")),
                                       clock, [] { return KeyCombination{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier}; });
        ASSERT_TRUE(tap.start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
        ASSERT_TRUE(waitFor([&] { return !tap.desktopTrigger().isEmpty() || !tap.isRunning(); }, 15000));
        ASSERT_TRUE(tap.isRunning());

        QString why;
        WaylandKeyboard keyboard;
        ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
        ASSERT_TRUE(keyboard.down(KEY_LEFTCTRL) && keyboard.down(KEY_LEFTALT) && keyboard.down(KEY_D));
        // Held long enough for KWin's repeats (every ~40 ms).
        ASSERT_FALSE(waitFor([&] { return seen.size() > 1; }, 400));
        ASSERT_TRUE(keyboard.up(KEY_D) && keyboard.up(KEY_LEFTALT) && keyboard.up(KEY_LEFTCTRL));
        EXPECT_TRUE(waitFor([&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
        tap.stop();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("sorvin-portal"));
}

}  // namespace
}  // namespace sorvin::test
