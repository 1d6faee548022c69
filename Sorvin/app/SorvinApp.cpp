#include "app/SorvinApp.h"

#include "platform/Clock.h"
#include "platform/Workspace.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace sorvin {

bool isUnderTestHarness() { return std::getenv("SORVIN_UNDER_TEST_HARNESS") != nullptr; }

void singleInstanceTakeover(Workspace &workspace)
{
    const std::vector<ProcessId> others = workspace.otherRunningCopies();
    if (others.empty())
        return;
    for (ProcessId pid : others)
        workspace.requestQuit(pid);
    const Instant deadline = Clock::current().now() + seconds(2.0);
    auto allGone = [&] {
        return std::all_of(others.begin(), others.end(), [&](ProcessId pid) { return workspace.isTerminated(pid); });
    };
    while (!allGone() && Clock::current().now() < deadline) {
        // Let the event loop run in slices so the other copies' ends can be noticed.
        QEventLoop slice;
        QTimer::singleShot(50, &slice, &QEventLoop::quit);
        slice.exec();
    }
    for (ProcessId pid : others) {
        if (!workspace.isTerminated(pid))
            workspace.forceQuit(pid);
    }
}

}  // namespace sorvin
