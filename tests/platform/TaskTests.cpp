#include "platform/Task.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>
#include <thread>

using namespace sorvin;
using sorvin::test::VirtualClock;

namespace {

Task<int> valueAfter(Duration d, int value)
{
    co_await sleepFor(d);
    co_return value;
}

Task<int> failingAfter(Duration d)
{
    co_await sleepFor(d);
    throw std::runtime_error("no audio");
    co_return 0;
}

Task<bool> nestedSleep(Duration d)
{
    // Cancellation of the spawned task reaches this nested coroutine.
    const bool completed = co_await sleepFor(d);
    co_return completed;
}

}  // namespace

TEST(Task, SeveralAwaitersShareOneResult)
{
    VirtualClock clock;
    auto shared = spawn([] { return valueAfter(seconds(1), 42); });
    std::vector<int> seen;
    auto a = spawn([shared, &seen]() -> Task<void> { seen.push_back(co_await shared); });
    auto b = spawn([shared, &seen]() -> Task<void> { seen.push_back(co_await shared + 1); });
    clock.advanceSeconds(0.5);
    EXPECT_TRUE(seen.empty());
    clock.advanceSeconds(0.5);
    EXPECT_EQ(seen, (std::vector<int>{42, 43}));
    // A late awaiter gets the stored value at once.
    auto late = spawn([shared]() -> Task<int> { co_return co_await shared; });
    clock.runUntilIdle();
    EXPECT_EQ(late.task().result(), 42);
}

TEST(Task, EveryAwaiterSeesTheError)
{
    VirtualClock clock;
    auto failing = spawn([] { return failingAfter(seconds(1)); });
    int errors = 0;
    for (int i = 0; i < 2; ++i) {
        spawn([failing, &errors]() -> Task<void> {
            try {
                co_await failing;
            } catch (const std::runtime_error &) {
                ++errors;
            }
        });
    }
    clock.advanceSeconds(2);
    EXPECT_EQ(errors, 2);
}

TEST(Task, CancelDuringSleepResumesAtOnceAndSaysSo)
{
    VirtualClock clock;
    auto task = spawn([] { return nestedSleep(seconds(120)); });
    clock.advanceSeconds(1);
    EXPECT_FALSE(task.isDone());
    task.cancel();
    clock.runUntilIdle();  // no time passes
    ASSERT_TRUE(task.isDone());
    EXPECT_FALSE(task.task().result());
    EXPECT_EQ(clock.pendingCount(), 0u) << "the cancelled sleep's timer is gone";
}

TEST(Task, SleepInCancelledTaskDoesNotWait)
{
    VirtualClock clock;
    std::vector<bool> results;
    auto task = spawn([&results]() -> Task<void> {
        results.push_back(co_await sleepFor(seconds(5)));
        results.push_back(co_await sleepFor(seconds(5)));  // already cancelled: returns at once
        results.push_back(isTaskCancelled());
    });
    clock.advanceSeconds(1);
    task.cancel();
    clock.runUntilIdle();
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
}

TEST(Task, CancellingOneTaskLeavesOthersAlone)
{
    VirtualClock clock;
    auto a = spawn([] { return nestedSleep(seconds(2)); });
    auto b = spawn([] { return nestedSleep(seconds(2)); });
    clock.advanceSeconds(1);
    a.cancel();
    clock.advanceSeconds(1);
    EXPECT_FALSE(a.task().result());
    EXPECT_TRUE(b.task().result());
}

TEST(Task, SpawnIsDeferredToTheMainQueue)
{
    VirtualClock clock;
    bool ran = false;
    auto t = spawn([&ran]() -> Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran) << "a spawned task starts after its creator's current step";
    clock.runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(Task, WorkerRunsOffTheMainThreadAndResumesOnIt)
{
    VirtualClock clock;
    const auto mainId = std::this_thread::get_id();
    std::thread::id workerId, resumedId;
    auto t = spawn([&]() -> Task<int> {
        int v = co_await runOnWorker([&] {
            workerId = std::this_thread::get_id();
            return 7;
        });
        resumedId = std::this_thread::get_id();
        co_return v * 6;
    });
    ASSERT_TRUE(test::spinUntil([&] { return t.isDone(); }));
    EXPECT_EQ(t.task().result(), 42);
    EXPECT_NE(workerId, mainId);
    EXPECT_EQ(resumedId, mainId);
}

TEST(Task, WorkerExceptionReachesTheAwaiter)
{
    VirtualClock clock;
    auto t = spawn([]() -> Task<QString> {
        try {
            co_await runOnWorker([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    });
    ASSERT_TRUE(test::spinUntil([&] { return t.isDone(); }));
    EXPECT_EQ(t.task().result(), QStringLiteral("boom"));
}

TEST(Clock, DueCallsRunInInstantOrder)
{
    VirtualClock clock;
    std::vector<int> order;
    auto h3 = clock.scheduleAfter(seconds(3), [&] { order.push_back(3); });
    auto h1 = clock.scheduleAfter(seconds(1), [&] { order.push_back(1); });
    auto h2a = clock.scheduleAfter(seconds(2), [&] { order.push_back(2); });
    auto h2b = clock.scheduleAfter(seconds(2), [&] { order.push_back(22); });
    auto cancelled = clock.scheduleAfter(seconds(1.5), [&] { order.push_back(-1); });
    cancelled.cancel();
    clock.advanceSeconds(2.5);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 22}));
    clock.advanceSeconds(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
}

TEST(Clock, RepeatingTimerKeepsItsCadenceAndStops)
{
    VirtualClock clock;
    RepeatingTimer timer;
    std::vector<double> firedAt;
    const auto start = clock.now();
    timer.start(seconds(30), [&] {
        firedAt.push_back(toSeconds(clock.now() - start));
        if (firedAt.size() == 3)
            timer.stop();
    });
    clock.advanceSeconds(200);
    EXPECT_EQ(firedAt, (std::vector<double>{30, 60, 90}));
}

TEST(Clock, SleepsFireExactlyAtTheirInstant)
{
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<int, double>> wakes;
    for (int i : {3, 1, 2}) {
        spawn([&, i]() -> Task<void> {
            co_await sleepUntil(start + seconds(i));
            wakes.emplace_back(i, toSeconds(clock.now() - start));
        });
    }
    clock.advanceSeconds(10);
    EXPECT_EQ(wakes, (std::vector<std::pair<int, double>>{{1, 1.0}, {2, 2.0}, {3, 3.0}}));
}
