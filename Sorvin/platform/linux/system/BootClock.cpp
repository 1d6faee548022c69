/*
 * Gives boot time, wall time and one-shot callbacks at a boot-time instant. schedule() hands the
 * callback to a timer that sleeps in steps, compares the clock again at each timeout, and deletes
 * itself once it has fired or been disarmed.
 */
#include "platform/linux/system/BootClock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <time.h>

namespace sorvin {

Instant BootClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return Instant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Date BootClock::wallNow() const { return std::chrono::system_clock::now(); }

namespace {

// Qt timers run on the monotonic clock, which stops during suspend; each timeout re-checks boot
// time, so an instant passed while the machine slept fires right after wake-up.
class BootTimer : public QTimer {
public:
    BootTimer(const BootClock &clock, Instant when, std::function<void()> call)
        : QTimer(QCoreApplication::instance()), m_clock(clock), m_when(when), m_call(std::move(call))
    {
        setSingleShot(true);
        setTimerType(Qt::PreciseTimer);
        connect(this, &QTimer::timeout, this, &BootTimer::check);
        arm();
    }

    void disarm()
    {
        stop();
        m_call = nullptr;
        deleteLater();
    }

private:
    void arm()
    {
        // An instant already past gives 0 ms, so the call runs from the event loop, not inside
        // schedule().
        const auto remaining = std::max(Duration::zero(), m_when - m_clock.now());
        // Rounded up so the timer does not wake early: 1.2 ms left waits 2 ms.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        // Steps of at most 60 s: 150 s is waited as 60, 60 and 30.
        start(static_cast<int>(std::min<long long>(ms, 60'000)));
    }

    void check()
    {
        if (!m_call)
            return;
        if (m_when > m_clock.now()) {
            arm();
            return;
        }
        // Emptied before the call runs, so the callback may cancel its own handle.
        auto call = std::exchange(m_call, nullptr);
        deleteLater();
        call();
    }

    const BootClock &m_clock;
    Instant m_when;
    std::function<void()> m_call;
};

}  // namespace

TimerHandle BootClock::schedule(Instant when, std::function<void()> call)
{
    QPointer<BootTimer> timer = new BootTimer(*this, when, std::move(call));
    return TimerHandle([timer] {
        if (timer)
            timer->disarm();
    });
}

}  // namespace sorvin
