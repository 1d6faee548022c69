#include "platform/Task.h"

#include <QThreadPool>

namespace sorvin {
namespace {
thread_local std::shared_ptr<TaskContext> t_current;
}

const std::shared_ptr<TaskContext> &TaskContext::current() { return t_current; }
void TaskContext::setCurrent(std::shared_ptr<TaskContext> context) { t_current = std::move(context); }

void TaskContext::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    auto calls = std::move(m_calls);
    m_calls.clear();
    for (auto &[id, call] : calls)
        call();
}

std::uint64_t TaskContext::onCancel(std::function<void()> call)
{
    if (m_cancelled)
        return 0;
    const auto id = m_nextId++;
    m_calls.emplace_back(id, std::move(call));
    return id;
}

void TaskContext::removeOnCancel(std::uint64_t id)
{
    std::erase_if(m_calls, [id](const auto &entry) { return entry.first == id; });
}

bool SleepAwaiter::await_ready()
{
    if (isTaskCancelled()) {
        m_readyResult = false;
        return true;
    }
    if (m_deadline <= Clock::current().now()) {
        m_readyResult = true;
        return true;
    }
    return false;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h)
{
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    shared->handle = h;
    shared->context = TaskContext::current();
    std::weak_ptr<Shared> weak = shared;
    shared->timer = Clock::current().schedule(m_deadline, [weak] {
        auto s = weak.lock();
        if (!s || s->resumed)
            return;
        s->resumed = true;
        s->completed = true;
        s->timer.release();
        if (s->context)
            s->context->removeOnCancel(s->cancelId);
        s->handle.resume();
    });
    if (shared->context) {
        shared->cancelId = shared->context->onCancel([weak] {
            auto s = weak.lock();
            if (!s || s->resumed)
                return;
            s->resumed = true;
            s->completed = false;
            s->timer.cancel();
            // Resume from the queue, not from inside cancel(): the canceller keeps running first.
            MainQueue::post([s] { s->handle.resume(); });
        });
    }
}

namespace detail {

std::atomic<int> &awaitedWorkerJobs()
{
    static std::atomic<int> count{0};
    return count;
}

void startOnWorker(std::function<void()> job)
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();  // lives for the process; workers must outlive every job
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return p;
    }();
    pool->start(std::move(job));
}

}  // namespace detail
}  // namespace sorvin
