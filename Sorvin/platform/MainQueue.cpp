#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace sorvin {
namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool wakeupPending = false;
};

Queue &queue()
{
    static Queue q;
    return q;
}

bool popOne(std::function<void()> &out)
{
    auto &q = queue();
    std::lock_guard lock(q.mutex);
    if (q.tasks.empty()) {
        q.wakeupPending = false;
        return false;
    }
    out = std::move(q.tasks.front());
    q.tasks.pop_front();
    return true;
}

}  // namespace

void MainQueue::post(std::function<void()> task)
{
    auto &q = queue();
    bool needWakeup = false;
    {
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
        if (!q.wakeupPending) {
            q.wakeupPending = true;
            needWakeup = true;
        }
    }
    if (!needWakeup)
        return;
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { MainQueue::drain(); }, Qt::QueuedConnection);
}

int MainQueue::drain()
{
    SORVIN_MAIN_THREAD_ONLY();
    int count = 0;
    std::function<void()> task;
    while (popOne(task)) {
        task();
        task = nullptr;
        ++count;
    }
    return count;
}

void MainQueue::diedOffTheMainThread(const char *where)
{
    std::fprintf(stderr, "%s is main thread only, and was called from another thread\n", where);
    std::abort();
}

bool MainQueue::isMainThread()
{
    auto *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

}  // namespace sorvin
