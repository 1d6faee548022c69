#include "platform/Clock.h"

#include <cassert>

namespace sorvin {
namespace {
Clock *g_clock = nullptr;
}

Clock &Clock::current()
{
    assert(g_clock && "Clock::setCurrent must be called before time is used");
    return *g_clock;
}

void Clock::setCurrent(Clock *clock) { g_clock = clock; }

struct RepeatingTimer::State {
    Duration interval{};
    Instant next{};
    std::function<void()> call;
    TimerHandle handle;
};

void RepeatingTimer::start(Duration interval, std::function<void()> call)
{
    stop();
    auto state = std::make_shared<State>();
    state->interval = interval;
    state->next = Clock::current().now() + interval;
    state->call = std::move(call);
    m_state = state;
    arm(state);
}

void RepeatingTimer::stop()
{
    if (m_state) {
        m_state->handle.cancel();
        m_state->call = nullptr;
        m_state.reset();
    }
}

void RepeatingTimer::arm(const std::shared_ptr<State> &state)
{
    std::weak_ptr<State> weak = state;
    state->handle = Clock::current().schedule(state->next, [weak] {
        auto s = weak.lock();
        if (!s || !s->call)
            return;
        s->handle.release();
        // Fixed-rate: the next firing keeps the original cadence even if this one ran late.
        const auto now = Clock::current().now();
        do {
            s->next += s->interval;
        } while (s->next <= now);
        arm(s);
        auto call = s->call;  // the call may stop the timer
        call();
    });
}

}  // namespace sorvin
