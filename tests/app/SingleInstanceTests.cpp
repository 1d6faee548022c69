// test-libs: sorvin_app sorvin_all
#include "app/SorvinApp.h"
#include "support/FakeWorkspace.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// Copies that end by themselves a while after they are asked to quit (or never).
struct Copy {
    ProcessId pid;
    std::optional<double> endsAfterSeconds;
};

// The task is declared last and so destroyed first, before the workspace and the clock it works
// with.
struct Takeover {
    VirtualClock clock;
    FakeWorkspace workspace;
    std::vector<TimerHandle> endings;
    TaskHandle<void> task;

    explicit Takeover(const std::vector<Copy> &copies)
    {
        // The endings are scheduled before the takeover is spawned, so their times and its
        // deadline count from the same instant. The callbacks hold this, so the struct has to stay
        // where it was built.
        for (const Copy &copy : copies) {
            workspace.copies.push_back(copy.pid);
            if (copy.endsAfterSeconds)
                endings.push_back(clock.scheduleAfter(seconds(*copy.endsAfterSeconds),
                                                      [this, pid = copy.pid] { workspace.terminated.insert(pid); }));
        }
        task = spawn([this] { return takeOverFromOtherCopies(workspace); });
        clock.runUntilIdle();
    }
};

}  // namespace

TEST(SingleInstance, WithoutOtherCopiesNothingIsAskedOrWaitedFor)
{
    Takeover takeover({});
    EXPECT_TRUE(takeover.task.isDone());
    EXPECT_TRUE(takeover.workspace.quitRequests.empty());
}

TEST(SingleInstance, CopiesThatQuitInTimeAreNeverKilled)
{
    Takeover takeover({{101, 0.3}, {102, 1.2}});
    EXPECT_EQ(takeover.workspace.quitRequests, (std::vector<ProcessId>{101, 102}));
    // At 1.0 s copy 101 has ended (0.3 s) but 102 has not (1.2 s). At 1.3 s both have, well before
    // the 2 s deadline.
    takeover.clock.advanceSeconds(1.0);
    EXPECT_FALSE(takeover.task.isDone()) << "one copy still runs";
    takeover.clock.advanceSeconds(0.3);
    EXPECT_TRUE(takeover.task.isDone()) << "done soon after the last copy ended, not at the deadline";
    EXPECT_TRUE(takeover.workspace.forceQuits.empty());
}

TEST(SingleInstance, ACopyStillRunningAfterTwoSecondsIsKilledAndNoOneElse)
{
    Takeover takeover({{201, 0.5}, {202, std::nullopt}});
    // The two steps stand on either side of the deadline, at 1.99 s and 2.00 s. Copy 201 ended at
    // 0.5 s, so only 202 is left to kill.
    takeover.clock.advanceSeconds(1.99);
    EXPECT_TRUE(takeover.workspace.forceQuits.empty()) << "killed before its time was up";
    EXPECT_FALSE(takeover.task.isDone());
    takeover.clock.advanceSeconds(0.01);
    EXPECT_TRUE(takeover.task.isDone());
    EXPECT_EQ(takeover.workspace.forceQuits, (std::vector<ProcessId>{202}));
}
