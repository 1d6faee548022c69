// The app in front on Wayland desktops follows the focus between a Wayland-native and an X11
// window, told by the compositor (KWin's script, sway's IPC), not by the X server, which sees
// only its own windows, and the running apps hold both; where the compositor tells nothing
// (mutter without GNOME Shell), the accessibility bus's focus and applications do. The
// accessibility library binds to one bus for the life of a process, so CTest runs each
// desktop's case in a process of its own.

#include "app/SessionBackends.h"
#include "e2e/DesktopRig.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/session/WaylandWorkspace.h"
#include "platform/linux/system/BootClock.h"
#include "platform/linux/xdg/XdgAppCatalogue.h"
#include "support/Prerequisite.h"
#include "wayland/WaylandDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

struct FrontCase {
    Compositor compositor;
    FrontAppSource source;
    const char *feed;  // the feed the workspace must lead with
};

class FrontApp : public ::testing::TestWithParam<FrontCase> {};

QDBusConnection busOf(const WaylandDesktop &desktop)
{
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                         QStringLiteral("front-app-") + WaylandDesktop::nameOf(desktop.compositor()));
}

// The feeds the session's backends are built with for `source`, and the name of what leads.
std::vector<std::unique_ptr<ActiveWindowFeed>> feedsFor(FrontAppSource source, const char *name, const WaylandDesktop &desktop,
                                                        QString *leading)
{
    static BootClock clock;
    BackendChoices chosen;
    chosen.wayland = true;
    chosen.frontApp = {source, QLatin1String(name), {}};
    BackendChoice<FrontAppSource> built;
    auto feeds = SessionBackends::frontAppFeeds(chosen, linuxBackendOpeners(busOf(desktop), clock, desktop.swaySocket(), {}), built);
    *leading = built.name;
    return feeds;
}

TEST_P(FrontApp, FollowsTheFocusBetweenAWaylandAndAnX11Window)
{
    START_DESKTOP_OR_SKIP(desktop, GetParam().compositor);
    desktop->enter();
    TargetEditor x11Editor;
    ASSERT_TRUE(x11Editor.start(&desktopWhy, {}, desktop->environment(QStringLiteral("xcb")))) << desktopWhy.toStdString();
    TargetEditor waylandEditor;
    ASSERT_TRUE(waylandEditor.start(&desktopWhy, {}, desktop->environment(QStringLiteral("wayland")))) << desktopWhy.toStdString();

    EwmhWorkspace x11;
    QString leading;
    WaylandWorkspace workspace(x11, feedsFor(GetParam().source, GetParam().feed, *desktop, &leading));
    EXPECT_EQ(leading, QLatin1String(GetParam().feed));
    std::vector<RunningApp> told;
    const Subscription subscription = workspace.observeActivation([&](const RunningApp &app) { told.push_back(app); });
    const auto inFront = [&](qint64 pid) {
        const auto front = workspace.frontmostApplication();
        return front && front->pid == pid;
    };

    ASSERT_TRUE(waitFor([&] { return inFront(waylandEditor.pid()); }, 10000)) << "the Wayland editor never came to the front";
    EXPECT_EQ(workspace.frontmostApplication()->appId, QStringLiteral("se.quentor.SorvinTargetEditor"));

    // The running apps (Settings → Per-app → Add) hold the Wayland editor, which X never sees,
    // beside the X11 one, each process once, and the two editors' app once.
    XdgAppCatalogue apps({}, QStringLiteral("C"), [&] { return workspace.regularWindows(); });
    const auto windowsOf = [&](qint64 pid) {
        const auto windows = workspace.regularWindows();
        return std::count_if(windows.begin(), windows.end(), [&](const auto &w) { return w.pid == pid; });
    };
    ASSERT_TRUE(waitFor([&] { return windowsOf(waylandEditor.pid()) == 1; })) << "the Wayland editor is not listed";
    EXPECT_EQ(windowsOf(x11Editor.pid()), 1);
    const auto running = apps.runningApps();
    EXPECT_EQ(std::count_if(running.begin(), running.end(),
                            [](const RunningApp &app) { return app.appId == QLatin1String("se.quentor.SorvinTargetEditor"); }),
              1);
    ASSERT_TRUE(desktop->activate(x11Editor.pid()));
    ASSERT_TRUE(waitFor([&] { return inFront(x11Editor.pid()); }, 10000)) << "the X11 editor never came to the front";
    EXPECT_FALSE(workspace.frontmostApplication()->appId.isEmpty());
    ASSERT_TRUE(desktop->activate(waylandEditor.pid()));
    ASSERT_TRUE(waitFor([&] { return inFront(waylandEditor.pid()); }, 10000)) << "the Wayland editor never came back";

    // Only KWin may say which window is in front and which are open: the same calls from anyone
    // else are refused, and change nothing. Each call's answer is awaited, so the handler has run
    // by the time the front is looked at.
    if (GetParam().compositor == Compositor::kwin) {
        const QString evil = QStringLiteral("[{\"pid\": 1, \"desktopFile\": \"evil.desktop\", \"resourceClass\": \"Evil\", "
                                            "\"resourceName\": \"evil\"}]");
        struct Caller {
            const char *name;
            QString connection;  // empty: Sorvin's own connection
            bool queuesForKwinsName = false;
        };
        const Caller callers[] = {
            {"another program of the user's", QStringLiteral("stranger"), false},
            {"a program waiting in the queue for KWin's name", QStringLiteral("pretender"), true},
            {"Sorvin's own connection", QString(), false},
        };
        const QString sorvin = busOf(*desktop).baseService();
        for (const Caller &caller : callers) {
            SCOPED_TRACE(caller.name);
            QDBusConnection bus = caller.connection.isEmpty()
                                      ? busOf(*desktop)
                                      : QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), caller.connection);
            ASSERT_TRUE(bus.isConnected());
            if (caller.queuesForKwinsName) {
                bus.interface()->registerService(QStringLiteral("org.kde.KWin"), QDBusConnectionInterface::QueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
                ASSERT_NE(bus.interface()->serviceOwner(QStringLiteral("org.kde.KWin")).value(), bus.baseService());
            }
            const auto callAndWait = [&](const QString &method, const QList<QVariant> &arguments) {
                QDBusMessage call = QDBusMessage::createMethodCall(sorvin, QStringLiteral("/se/quentor/sorvin/ActiveWindow"),
                                                                   QStringLiteral("se.quentor.sorvin.ActiveWindow"), method);
                call.setArguments(arguments);
                QDBusPendingCall pending = bus.asyncCall(call, 5000);
                EXPECT_TRUE(waitFor([&] { return pending.isFinished(); })) << method.toStdString() << " was never answered";
                EXPECT_EQ(pending.error().type(), QDBusError::AccessDenied) << method.toStdString();
            };
            callAndWait(QStringLiteral("activated"), {1, QStringLiteral("evil.desktop"), QStringLiteral("Evil"), QStringLiteral("evil")});
            callAndWait(QStringLiteral("opened"), {evil});
            EXPECT_TRUE(inFront(waylandEditor.pid()));
            EXPECT_EQ(windowsOf(1), 0);
            EXPECT_EQ(windowsOf(waylandEditor.pid()), 1);
            if (!caller.connection.isEmpty())
                QDBusConnection::disconnectFromBus(caller.connection);
        }
    }

    // Each change was told once, in order, ending with the Wayland editor.
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.back().pid, waylandEditor.pid());
    EXPECT_EQ(told[told.size() - 2].pid, x11Editor.pid());

    // A GTK app under XWayland has one id on every desktop, its desktop file's, which its window
    // names (KWin tells it, sway's IPC only the WM_CLASS "Mousepad").
    if (!QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty()) {
        QProcess mousepad;
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        mousepad.setProcessEnvironment(environment);
        mousepad.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
        ASSERT_TRUE(mousepad.waitForStarted(5000));
        EXPECT_TRUE(waitFor([&] { return desktop->activate(mousepad.processId()) && inFront(mousepad.processId()); }, 15000))
            << "mousepad never came to the front";
        const auto front = workspace.frontmostApplication();
        EXPECT_EQ(front ? front->appId : QString(), QStringLiteral("org.xfce.mousepad"));
        mousepad.kill();
        mousepad.waitForFinished(3000);
        ASSERT_TRUE(desktop->activate(waylandEditor.pid()));
        ASSERT_TRUE(waitFor([&] { return inFront(waylandEditor.pid()); }, 10000));
    }

    // A Wayland app that closes leaves the running apps.
    qint64 closed = 0;
    {
        TargetEditor closing;
        ASSERT_TRUE(closing.start(&desktopWhy, {}, desktop->environment(QStringLiteral("wayland")))) << desktopWhy.toStdString();
        closed = closing.pid();
        ASSERT_TRUE(waitFor([&] { return windowsOf(closed) == 1; })) << "the new Wayland editor is not listed";
    }
    EXPECT_TRUE(waitFor([&] { return windowsOf(closed) == 0; })) << "the closed editor is still listed";
    EXPECT_EQ(windowsOf(waylandEditor.pid()), 1);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FrontApp,
                         ::testing::Values(FrontCase{Compositor::kwin, FrontAppSource::kwinScript, "KWin script"},
                                           FrontCase{Compositor::sway, FrontAppSource::swayIpc, "sway IPC"}),
                         [](const auto &info) { return WaylandDesktop::nameOf(info.param.compositor).toStdString(); });

TEST(FrontAppByAccessibility, OnMutterFollowsTheFocusedWaylandWindow)
{
    START_DESKTOP_OR_SKIP(desktop, Compositor::mutter);
    desktop->enter();
    EwmhWorkspace x11;
    QString leading;
    WaylandWorkspace workspace(x11, feedsFor(FrontAppSource::accessibilityBus, "accessibility bus focus", *desktop, &leading));
    const auto inFront = [&](qint64 pid) {
        const auto front = workspace.frontmostApplication();
        return front && front->pid == pid;
    };
    TargetEditor first;
    ASSERT_TRUE(first.start(&desktopWhy, {}, desktop->environment(QStringLiteral("wayland")))) << desktopWhy.toStdString();
    ASSERT_TRUE(waitFor([&] { return first.focus("password") && first.focus("editor") && inFront(first.pid()); }, 10000))
        << "the first editor never came to the front";
    const auto windows = workspace.regularWindows();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const auto &w) { return w.pid == first.pid(); }))
        << "the accessibility bus's applications do not hold the editor";
    {
        TargetEditor second;
        ASSERT_TRUE(second.start(&desktopWhy, {}, desktop->environment(QStringLiteral("wayland")))) << desktopWhy.toStdString();
        ASSERT_TRUE(waitFor([&] { return second.focus("password") && second.focus("editor") && inFront(second.pid()); }, 10000))
            << "the second editor never came to the front";
    }
    // The second one gone, mutter gives the first its focus back.
    EXPECT_TRUE(waitFor([&] { return inFront(first.pid()); }, 10000)) << "the front stayed with the closed editor";

    // Started while the editor is in front, before any event: the bus is asked what is active.
    WaylandWorkspace later(x11, feedsFor(FrontAppSource::accessibilityBus, "accessibility bus focus", *desktop, &leading));
    const auto front = later.frontmostApplication();
    EXPECT_TRUE(front && front->pid == first.pid()) << "a workspace made with the editor in front names "
                                                    << (front ? front->name.toStdString() : "nothing");
}

}  // namespace
}  // namespace sorvin::test
