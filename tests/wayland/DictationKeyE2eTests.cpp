// The dictation key on real Wayland desktops: sway's bindings run `sorvin --dictation-key`,
// which reaches the copy listening on the session bus; KWin's own GlobalShortcuts portal turns a
// held shortcut into exactly one press and one release.

#include "e2e/DesktopRig.h"
#include "platform/linux/system/BootClock.h"
#include "platform/linux/desktops/KdeShortcutLeftovers.h"
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"
#include "platform/linux/system/SessionBusKeyCommands.h"
#include "support/VirtualClock.h"
#include "support/Prerequisite.h"
#include "wayland/WaylandDesktop.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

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
    // The copy tells a command's moment by the clock the program runs on, the one the command
    // stamps it with.
    struct OnBootClock {
        BootClock clock;
        Clock *previous = Clock::installed();
        OnBootClock() { Clock::setCurrent(&clock); }
        ~OnBootClock() { Clock::setCurrent(previous); }
    } bootClock;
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

// KDE's portal backend going away (a crash, an update) and coming back: the tap says the key is
// gone, the bus starts the backend again at the tap's asking, and the key works once more after
// the owner's next start, the way Sorvin's health check starts it.
TEST(DictationKeyOnKwin, APortalBackendThatGoesAndComesBackIsNoticedAndTakenUpAgain)
{
    WaylandDesktop::Options options;
    options.portal = true;
    START_DESKTOP_OR_SKIP(desktop, Compositor::kwin, options);
    desktop->enter();
    VirtualClock clock;
    QString why;
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
    const QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("sorvin-portal"));
    std::vector<Type> seen;
    int changes = 0;
    {
        PortalGlobalShortcutKeyTap tap(bus, clock, [] { return KeyCombination{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier}; });
        tap.setChangeHandler([&] { ++changes; });
        const auto handler = [&](const KeyTapEvent &event) { seen.push_back(event.type); };
        const auto pressAndRelease = [&] {
            seen.clear();
            ASSERT_TRUE(keyboard.down(KEY_LEFTCTRL) && keyboard.down(KEY_LEFTALT) && keyboard.down(KEY_D));
            ASSERT_TRUE(keyboard.up(KEY_D) && keyboard.up(KEY_LEFTALT) && keyboard.up(KEY_LEFTCTRL));
            EXPECT_TRUE(waitFor([&] { return seen.size() >= 2; }, 10000)) << "trigger " << tap.desktopTrigger().toStdString();
            EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
        };
        ASSERT_TRUE(tap.start(handler).ok());
        ASSERT_TRUE(waitFor([&] { return !tap.desktopTrigger().isEmpty() || !tap.isRunning(); }, 30000));
        ASSERT_TRUE(tap.isRunning());
        ASSERT_NO_FATAL_FAILURE(pressAndRelease());

        ASSERT_TRUE(desktop->endPortalBackend());
        // Told by the bus that its owner left; then told again once the bus has started it anew.
        ASSERT_TRUE(waitFor([&] { return changes >= 1; }, 30000)) << "the backend's end went unnoticed";
        EXPECT_FALSE(tap.isRunning());
        const Status whileGone = tap.start(handler);
        if (!whileGone.ok()) {
            EXPECT_EQ(whileGone.error().description.toStdString(),
                      "The desktop's shortcut service went away, so the dictation key does nothing until it is back.");
            ASSERT_TRUE(waitFor([&] { return changes >= 2; }, 30000)) << "the backend's return went unnoticed";
            ASSERT_TRUE(tap.start(handler).ok());
        }
        ASSERT_TRUE(waitFor([&] { return !tap.desktopTrigger().isEmpty() || !tap.isRunning(); }, 30000));
        ASSERT_TRUE(tap.isRunning()) << "the shortcut was not bound again";
        ASSERT_NO_FATAL_FAILURE(pressAndRelease());
        tap.stop();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("sorvin-portal"));
}

// What System Settings does when the user assigns a shortcut: KGlobalAccel's
// setForeignShortcut for the component and action the portal registered.
bool assignAsSystemSettingsDoes(const QDBusConnection &bus, const QString &component, const QString &action, int keys)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
    call << QStringList{component, action, component, QString()} << QVariant::fromValue(QList<int>{keys});
    return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

// KGlobalAccel's components, by object path.
QStringList globalAccelComponents(const QDBusConnection &bus)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents")));
    QStringList paths;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst()))
            paths << path.path();
    }
    return paths;
}

// A component filed in KGlobalAccel as an app registers one, its action given a key.
bool fileComponent(const QDBusConnection &bus, const QString &component, const QString &action, int keys)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("doRegister"));
    call << QStringList{component, action, component, action};
    return bus.call(call).type() == QDBusMessage::ReplyMessage && assignAsSystemSettingsDoes(bus, component, action, keys);
}

TEST(DictationKeyOnKwin, AShortcutAssignedInSystemSettingsStillDictatesAfterARestart)
{
    WaylandDesktop::Options options;
    options.portal = true;
    START_DESKTOP_OR_SKIP(desktop, Compositor::kwin, options);
    desktop->enter();
    VirtualClock clock;
    const QDBusConnection settings = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("settings"));
    QString why;
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
    const auto preferred = [] { return KeyCombination{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier}; };
    const QString component = QString::fromLatin1(PortalGlobalShortcutKeyTap::sessionToken);
    // What earlier versions left, one component per start, one holding the key the user wants;
    // and one of that name that holds something else, not Sorvin's.
    const QString dictation = QString::fromLatin1(PortalGlobalShortcutKeyTap::shortcutId);
    ASSERT_TRUE(fileComponent(settings, QStringLiteral("sorvin2_1734480000"), dictation, int(Qt::MetaModifier | Qt::ControlModifier) | Qt::Key_F));
    ASSERT_TRUE(fileComponent(settings, QStringLiteral("sorvin2_1734480001"), dictation, int(Qt::ControlModifier | Qt::AltModifier) | Qt::Key_D));
    ASSERT_TRUE(fileComponent(settings, QStringLiteral("sorvin2_7"), QStringLiteral("open-notes"), int(Qt::MetaModifier) | Qt::Key_N));
    std::optional<QStringList> removed;
    KdeShortcutLeftovers leftovers(settings);
    leftovers.removeAll([&](const QStringList &components) { removed = components; });
    ASSERT_TRUE(waitFor([&] { return removed.has_value(); }, 10000));
    EXPECT_EQ(removed, (QStringList{QStringLiteral("sorvin2_1734480000"), QStringLiteral("sorvin2_1734480001")}));

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "after a restart");
        // Each run is a program of its own on the bus, as a restarted Sorvin is.
        const QString name = QStringLiteral("sorvin-run-%1").arg(run);
        std::vector<Type> seen;
        {
            PortalGlobalShortcutKeyTap tap(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name), clock, preferred);
            ASSERT_TRUE(tap.start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
            ASSERT_TRUE(waitFor([&] { return !tap.desktopTrigger().isEmpty() || !tap.isRunning(); }, 15000));
            ASSERT_TRUE(tap.isRunning());
            if (run == 0) {
                // The user picks Meta+Ctrl+F in System Settings instead of what Sorvin proposed.
                ASSERT_TRUE(assignAsSystemSettingsDoes(settings, component, QString::fromLatin1(PortalGlobalShortcutKeyTap::shortcutId), int(Qt::MetaModifier | Qt::ControlModifier) | Qt::Key_F));
                ASSERT_TRUE(waitFor([&] { return tap.desktopTrigger() != QStringLiteral("Ctrl+Alt+D"); }, 5000)) << tap.desktopTrigger().toStdString();
            }
            ASSERT_TRUE(keyboard.down(KEY_LEFTMETA) && keyboard.down(KEY_LEFTCTRL) && keyboard.down(KEY_F));
            EXPECT_TRUE(waitFor([&] { return !seen.empty(); }, 5000)) << "trigger " << tap.desktopTrigger().toStdString();
            ASSERT_TRUE(keyboard.up(KEY_F) && keyboard.up(KEY_LEFTCTRL) && keyboard.up(KEY_LEFTMETA));
            EXPECT_TRUE(waitFor([&] { return seen.size() >= 2; }));
            EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
            tap.stop();
        }
        QDBusConnection::disconnectFromBus(name);
    }
    // One entry for Sorvin however often it started, under its own name; the other app's stays.
    // KGlobalAccel drops a component left empty when it next writes its settings.
    QStringList ours;
    QStringList expected{QStringLiteral("/component/") + component, QStringLiteral("/component/sorvin2_7")};
    expected.sort();
    EXPECT_TRUE(waitFor([&] {
        ours.clear();
        for (const QString &path : globalAccelComponents(settings)) {
            if (path.contains(QLatin1String("sorvin"), Qt::CaseInsensitive))
                ours << path;
        }
        ours.sort();
        return ours == expected;
    }, 10000)) << ours.join(QLatin1Char(' ')).toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("settings"));
}

}  // namespace
}  // namespace sorvin::test
