#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sorvin {

// Continuous time: counts while the machine sleeps, never jumps with the wall clock.
struct ContinuousClockTag {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClockTag, duration>;
    static constexpr bool is_steady = true;
};

using Instant = ContinuousClockTag::time_point;
using Duration = std::chrono::nanoseconds;
using Date = std::chrono::system_clock::time_point;  // wall-clock dates (records, history)

// Seconds as a double, the unit the rules of this program are written in.
inline Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

class Clock;

// A scheduled call. Destroying or cancelling it unschedules the call.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TimerHandle(TimerHandle &&other) noexcept : m_cancel(std::move(other.m_cancel)) { other.m_cancel = nullptr; }
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
            other.m_cancel = nullptr;
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    void cancel()
    {
        if (auto c = std::move(m_cancel)) {
            m_cancel = nullptr;
            c();
        }
    }
    bool isScheduled() const { return static_cast<bool>(m_cancel); }
    void release() { m_cancel = nullptr; }  // keep the call scheduled, forget the handle

private:
    std::function<void()> m_cancel;
};

// The one source of time. Production: the boot-time clock with Qt timers. Tests: a virtual clock
// that the test advances; due calls then run in instant order.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    virtual Date wallNow() const = 0;

    // Runs `call` on the main thread once `when` has come (with zero tolerance).
    virtual TimerHandle schedule(Instant when, std::function<void()> call) = 0;

    TimerHandle scheduleAfter(Duration delay, std::function<void()> call)
    {
        return schedule(now() + delay, std::move(call));
    }

    // The clock the whole program uses. Set once by main() or by a test.
    static Clock &current();
    static void setCurrent(Clock *clock);
    static Clock *installed();  // the clock set with setCurrent, or null
};

// A repeating timer on the current clock: fires every `interval` until stopped or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;
    ~RepeatingTimer() { stop(); }

    void start(Duration interval, std::function<void()> call);
    void stop();
    bool isActive() const { return static_cast<bool>(m_state); }

private:
    struct State;
    static void arm(const std::shared_ptr<State> &state);
    std::shared_ptr<State> m_state;
};

}  // namespace sorvin
