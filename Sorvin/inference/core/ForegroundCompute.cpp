/*
 * Keeps one mutex-guarded count of live scopes; the scope that brings it to zero wakes every
 * waiter. A new scope can start as soon as waitUntilIdle or isBusy has released the lock, so their
 * answers describe a past moment.
 */
#include "inference/core/ForegroundCompute.h"

#include <condition_variable>
#include <mutex>

namespace sorvin::inference {

namespace {

struct Marks {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

Marks &marks()
{
    static Marks m;
    return m;
}

}  // namespace

ForegroundCompute::Scope::Scope()
{
    std::lock_guard lock(marks().lock);
    ++marks().running;
}

ForegroundCompute::Scope::~Scope()
{
    Marks &m = marks();
    std::lock_guard lock(m.lock);
    if (--m.running == 0)
        m.idle.notify_all();
}

void ForegroundCompute::waitUntilIdle()
{
    Marks &m = marks();
    std::unique_lock lock(m.lock);
    m.idle.wait(lock, [&] { return m.running == 0; });
}

bool ForegroundCompute::isBusy()
{
    Marks &m = marks();
    std::lock_guard lock(m.lock);
    return m.running > 0;
}

}  // namespace sorvin::inference
