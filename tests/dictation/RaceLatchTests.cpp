// test-libs: sorvin_dictation sorvin_platform
#include "dictation/RaceLatch.h"
#include "support/VirtualClock.h"

#include <QString>

#include <gtest/gtest.h>

#include <thread>

using namespace sorvin;
using sorvin::test::VirtualClock;

namespace {

// The count goes up only after the sleep, so it tells work that ran to its end from work that was
// merely started. `finished` must outlive the sleep, because work that loses the race goes on
// running.
Task<std::optional<QString>> workTaking(double s, QString value, int *finished)
{
    co_await sleepFor(seconds(s));
    ++*finished;
    co_return value;
}

}  // namespace

TEST(RaceLatch, DeadlinesAgainstWork)
{
    struct Case {
        const char *name;
        double workSeconds;
        double deadlineSeconds;  // from now; negative = already past
        std::optional<QString> expected;
        double resumedAfter;
    };
    // In the tie both fall due at 2.0 s, and the work's value is expected. In the past-deadline
    // case the caller resumes at 0.0 with nothing, though the work still needs its second.
    const std::vector<Case> cases = {
        {"work wins", 1.0, 3.0, QStringLiteral("clean"), 1.0},
        {"deadline wins", 5.0, 2.0, std::nullopt, 2.0},
        {"deadline already past", 1.0, -1.0, std::nullopt, 0.0},
        {"tie goes to whoever was due first in order", 2.0, 2.0, QStringLiteral("clean"), 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        const auto start = clock.now();
        int finished = 0;
        int resumes = 0;
        std::optional<QString> result;
        double resumedAt = -1;
        spawn([&]() -> Task<void> {
            result = co_await raceAgainstDeadline<QString>(
                [&] { return workTaking(c.workSeconds, QStringLiteral("clean"), &finished); },
                start + seconds(c.deadlineSeconds));
            resumedAt = toSeconds(clock.now() - start);
            ++resumes;
        });
        // Ten seconds is beyond the longest work (5 s), so the loser has also ended before
        // `finished` and the other locals it refers to are gone.
        clock.advanceSeconds(10);
        EXPECT_EQ(result, c.expected);
        EXPECT_DOUBLE_EQ(resumedAt, c.resumedAfter);
        EXPECT_EQ(resumes, 1) << "the caller is resumed exactly once";
        EXPECT_EQ(finished, 1) << "the losing work is not cancelled; it runs to its end";
    }
}

TEST(RaceLatch, VoidWorkReportsWhetherItEndedInTime)
{
    VirtualClock clock;
    // Results are pushed in the order the races end: the 1 s work ends at 1 s, the 4 s work loses
    // at 2 s, hence {true, false}.
    std::vector<bool> results;
    for (double work : {1.0, 4.0}) {
        spawn([&, work]() -> Task<void> {
            auto sleeping = [work]() -> Task<void> { co_await sleepFor(seconds(work)); };
            results.push_back(co_await raceVoidAgainstDeadline(std::move(sleeping), clock.now() + seconds(2)));
        });
    }
    clock.advanceSeconds(10);
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

#ifdef SORVIN_CHECK_MAIN_THREAD
// Where the check is compiled in: work that ends on another thread (its continuation resumed by
// a worker, not through the main queue) ends the program at the race, before the caller is
// resumed on that thread.
TEST(RaceLatch, WorkEndingOnAnotherThreadEndsTheProgram)
{
    // The threadsafe style runs the test binary anew for the dying child instead of only forking,
    // which matters for a test that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto race = [] {
        VirtualClock clock;
        Continuation<std::optional<QString>> done;
        spawn([&]() -> Task<void> {
            auto work = [done]() -> Task<std::optional<QString>> { co_return co_await done; };
            co_await raceAgainstDeadline<QString>(std::move(work), clock.now() + seconds(5));
        });
        // Lets the race begin and the work reach its wait on `done` before the other thread
        // resumes it.
        clock.runUntilIdle();
        std::thread([done] { done.resume(QStringLiteral("clean")); }).join();
    };
    EXPECT_DEATH(race(), "decide is main thread only");
}
#endif
