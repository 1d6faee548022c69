/*
 * Makes this the only running copy before start-up goes on: the others are asked to quit, given
 * two seconds, then ended by force. The work is a coroutine, and the blocking entry point runs a
 * local event loop until it finishes.
 */
#include "app/SorvinApp.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

#include <QEventLoop>

#include <algorithm>
#include <cstdlib>

namespace sorvin {

bool isUnderTestHarness() { return std::getenv("SORVIN_UNDER_TEST_HARNESS") != nullptr; }

Task<void> takeOverFromOtherCopies(Workspace &workspace)
{
    const std::vector<ProcessId> others = workspace.otherRunningCopies();
    if (others.empty())
        co_return;
    for (ProcessId pid : others) {
        Logger("takeover").info("asking the older Sorvin %d of this session to quit", int(pid));
        workspace.requestQuit(pid);
    }
    // The last sleep is cut to the deadline: with 0.02 s left it sleeps 0.02 s, not 0.05.
    const Instant deadline = Clock::current().now() + seconds(2.0);
    auto allGone = [&] {
        return std::all_of(others.begin(), others.end(), [&](ProcessId pid) { return workspace.isTerminated(pid); });
    };
    // Looked at in slices: an ending copy sends no notice we could wait for.
    while (!allGone() && Clock::current().now() < deadline)
        co_await sleepUntil(std::min(deadline, Clock::current().now() + seconds(0.05)));
    // Asked again for each copy, as some may have quit in time while others did not.
    for (ProcessId pid : others) {
        if (!workspace.isTerminated(pid)) {
            Logger("takeover").error("the older Sorvin %d did not quit within 2 s: ended", int(pid));
            workspace.forceQuit(pid);
        }
    }
}

void singleInstanceTakeover(Workspace &workspace)
{
    QEventLoop loop;
    const TaskHandle<void> takeover = spawn([&]() -> Task<void> {
        co_await takeOverFromOtherCopies(workspace);
        loop.quit();
    });
    loop.exec();
}

}  // namespace sorvin
