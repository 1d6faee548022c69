#include "support/VirtualClock.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace sorvin::test {

VirtualClock::VirtualClock()
    : m_wallStart(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + std::chrono::hours(9)),
      m_previous(Clock::installed())
{
    Clock::setCurrent(this);
}

VirtualClock::~VirtualClock()
{
    // Tasks still queued start now, while this clock can still take their timers.
    runUntilIdle();
    *m_alive = false;
    Clock::setCurrent(m_previous);  // clocks nest: an inner one gives time back to the outer
}

TimerHandle VirtualClock::schedule(Instant when, std::function<void()> call)
{
    const Key key{when, m_nextSeq++};
    m_entries.emplace(key, std::move(call));
    std::weak_ptr<bool> alive = m_alive;
    return TimerHandle([this, key, alive] {
        if (alive.lock())
            m_entries.erase(key);
    });
}

void VirtualClock::runUntilIdle()
{
    for (;;) {
        MainQueue::drain();
        QCoreApplication::sendPostedEvents();
        if (m_entries.empty() || m_entries.begin()->first.first > m_now) {
            if (MainQueue::drain() == 0)
                return;
            continue;
        }
        auto node = m_entries.extract(m_entries.begin());
        node.mapped()();
    }
}

void VirtualClock::advance(Duration d)
{
    const Instant target = m_now + d;
    runUntilIdle();
    while (!m_entries.empty() && m_entries.begin()->first.first <= target) {
        m_now = std::max(m_now, m_entries.begin()->first.first);
        runUntilIdle();
    }
    m_now = target;
    runUntilIdle();
}

bool VirtualClock::runNext()
{
    runUntilIdle();
    if (m_entries.empty())
        return false;
    m_now = std::max(m_now, m_entries.begin()->first.first);
    runUntilIdle();
    return true;
}

bool spinUntil(const std::function<bool()> &done, int maxMilliseconds)
{
    QDeadlineTimer limit(maxMilliseconds);
    while (!done()) {
        if (limit.hasExpired())
            return false;
        MainQueue::drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

}  // namespace sorvin::test
