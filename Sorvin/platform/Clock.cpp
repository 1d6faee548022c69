#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace sorvin {
namespace {

Clock *g_clock = nullptr;

// Used only when no clock was set (work left over after a test's clock is gone, or a tool):
// the steady clock with Qt timers, so time never dereferences nothing.
class FallbackClock final : public Clock {
public:
    Instant now() const override
    {
        return Instant(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()));
    }
    Date wallNow() const override { return std::chrono::system_clock::now(); }
    TimerHandle schedule(Instant when, std::function<void()> call) override
    {
        auto *timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, call = std::move(call)] {
            timer->deleteLater();
            call();
        });
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(Duration::zero(), when - now())).count();
        timer->start(static_cast<int>(std::min<long long>(ms, 1LL << 30)));
        QPointer<QTimer> guard(timer);
        return TimerHandle([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    }
};

}  // namespace

Clock &Clock::current()
{
    if (!g_clock) {
        static FallbackClock fallback;
        return fallback;
    }
    return *g_clock;
}

void Clock::setCurrent(Clock *clock) { g_clock = clock; }

Clock *Clock::installed() { return g_clock; }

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
