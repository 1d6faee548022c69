#pragma once

// Deadlines: the work races a sleep until the deadline, and whichever ends first resumes the
// caller. The loser is never cancelled; its outcome is dropped.

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"

#include <memory>
#include <optional>
#include <utility>

namespace sorvin {

// One-shot flag of one race: set by the first finisher, never reset. Main thread only.
class RaceLatch {
public:
    // True for the first finisher only.
    bool decide()
    {
        SORVIN_MAIN_THREAD_ONLY();
        return !std::exchange(m_decided, true);
    }

private:
    bool m_decided = false;
};

// Races `work` (a callable returning Task<std::optional<T>>) against `deadline`. The result is the
// work's, or nullopt when the deadline came first (at once when it has already passed).
template <class T, class Work>
Task<std::optional<T>> raceAgainstDeadline(Work work, Instant deadline)
{
    auto latch = std::make_shared<RaceLatch>();
    Continuation<std::optional<T>> continuation;

    spawn([latch, continuation, work = std::move(work)]() mutable -> Task<void> {
        std::optional<T> result = co_await work();
        if (latch->decide())
            continuation.resume(std::move(result));
    });
    spawn([latch, continuation, deadline]() -> Task<void> {
        co_await sleepUntil(deadline);  // ends early only when cancelled; either way the deadline speaks
        if (latch->decide())
            continuation.resume(std::nullopt);
    });
    co_return co_await continuation;
}

// The race for work that yields nothing: true when the work ended first, false on the deadline.
template <class Work>
Task<bool> raceVoidAgainstDeadline(Work work, Instant deadline)
{
    // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary argument twice.
    auto marked = [work = std::move(work)]() mutable -> Task<std::optional<bool>> {
        co_await work();
        co_return true;
    };
    auto result = co_await raceAgainstDeadline<bool>(std::move(marked), deadline);
    co_return result.has_value();
}

}  // namespace sorvin
