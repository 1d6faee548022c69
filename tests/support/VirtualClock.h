#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace sorvin::test {

// A clock that only moves when the test advances it. Due calls run in instant order (ties in
// scheduling order), and the main queue is drained before and after each, so task code runs
// exactly as it would, in microseconds. Installs itself as the current clock.
class VirtualClock final : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override;

    Instant now() const override { return m_now; }
    Date wallNow() const override { return m_wallStart + (m_now - m_start); }
    TimerHandle schedule(Instant when, std::function<void()> call) override;

    // Moves time forward by `d`, running everything that falls due on the way.
    void advance(Duration d);
    void advanceSeconds(double s) { advance(seconds(s)); }
    // Runs the main queue and whatever is due now, until nothing is left to do now.
    void runUntilIdle();
    // Jumps to the next scheduled call and runs it; false when nothing is scheduled.
    bool runNext();

    std::size_t pendingCount() const { return m_entries.size(); }
    void setWallStart(Date date) { m_wallStart = date; }

private:
    using Key = std::pair<Instant, std::uint64_t>;
    std::map<Key, std::function<void()>> m_entries;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Instant m_start{std::chrono::hours(1000)};
    Instant m_now = m_start;
    Date m_wallStart;
    std::uint64_t m_nextSeq = 0;
    Clock *m_previous = nullptr;
};

// Spins the Qt event loop and the main queue until `done` is true (work on worker threads) or
// the attempt limit runs out. Returns whether `done` became true. Never sleeps for a fixed time.
bool spinUntil(const std::function<bool()> &done, int maxMilliseconds = 5000);

}  // namespace sorvin::test
