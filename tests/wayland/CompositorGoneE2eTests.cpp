// The real Sorvin program on headless sway when XWayland goes away under it, as it does when the
// compositor restarts: Sorvin's windows cannot live without their X server, and the program's
// own log says why it ends, not only Qt's line on standard error.

#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "wayland/WaylandDesktop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace sorvin::test {
namespace {

// The XWayland server of display `display` (":N"), by its command line; 0 when none runs.
qint64 xwaylandOf(const QString &display)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (!arguments.isEmpty() && arguments.first().endsWith("Xwayland") && arguments.contains(display.toUtf8()))
            return pid;
    }
    return 0;
}

TEST(CompositorGone, SorvinLogsWhyItEndsWhenXwaylandGoesAway)
{
    START_DESKTOP_OR_SKIP(desktop, WaylandDesktop::Compositor::sway);
    desktop->enter();
    QString why;
    const auto pulse = PulseSession::start(&why);
    ASSERT_TRUE(pulse) << why.toStdString();
    SorvinRun sorvin;
    sorvin.usePlainRoad();
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    ASSERT_TRUE(sorvin.waitForLog(kReadyLine, 20000)) << "Sorvin never became ready\n" << sorvin.log().toStdString();

    const qint64 xwayland = xwaylandOf(desktop->x11Display());
    ASSERT_GT(xwayland, 0) << "no XWayland runs for " << desktop->x11Display().toStdString();
    ASSERT_EQ(::kill(pid_t(xwayland), SIGKILL), 0);
    EXPECT_TRUE(sorvin.waitForExit(15000).has_value()) << "Sorvin went on without its X server\n" << sorvin.log().toStdString();
    EXPECT_TRUE(sorvin.hasLogged(QStringLiteral("went away (XWayland ended, as it does when the compositor restarts)")))
        << sorvin.log().toStdString();
}

}  // namespace
}  // namespace sorvin::test
