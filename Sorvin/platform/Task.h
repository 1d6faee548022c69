#pragma once

// The project's one task model: C++20 coroutines on the main thread.
//
// - `Task<T>` is an eager coroutine: it starts running when called, and any number of awaiters
//   may await it; each gets the value (or the exception, which only the speech side uses).
// - `spawn(f)` starts an unstructured task of its own (deferred to the main queue, like a task
//   created from the main thread) and returns a `TaskHandle` that can be cancelled and awaited.
// - Cancellation belongs to the spawned task: every coroutine it calls, however deep, sees it
//   through `isTaskCancelled()`, and a cancelled `sleepUntil` resumes at once with `false`.

#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <atomic>
#include <cassert>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sorvin {

// Thrown by awaited work that stops because its task was cancelled.
struct CancellationError : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

// The cancellation scope of one spawned task.
class TaskContext {
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel();

    // `call` runs (synchronously, inside cancel()) when the task is cancelled. Returns 0 and
    // registers nothing when the task is already cancelled.
    std::uint64_t onCancel(std::function<void()> call);
    void removeOnCancel(std::uint64_t id);

    static const std::shared_ptr<TaskContext> &current();
    static void setCurrent(std::shared_ptr<TaskContext> context);

private:
    bool m_cancelled = false;
    std::uint64_t m_nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_calls;
};

// True when the task the caller runs in has been cancelled.
inline bool isTaskCancelled()
{
    const auto &c = TaskContext::current();
    return c && c->isCancelled();
}

namespace detail {

template <class T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
    std::optional<StoredValue<T>> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::function<void()>> waiters;
    std::shared_ptr<void> keepAlive;  // a spawned callable whose captures the coroutine uses

    void finish()
    {
        done = true;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto &w : pending)
            w();
        keepAlive.reset();
    }
};

template <class A>
decltype(auto) awaiterOf(A &&a)
{
    if constexpr (requires { std::forward<A>(a).operator co_await(); })
        return std::forward<A>(a).operator co_await();
    else if constexpr (requires { operator co_await(std::forward<A>(a)); })
        return operator co_await(std::forward<A>(a));
    else
        return std::forward<A>(a);
}

struct PromiseContext {
    std::shared_ptr<TaskContext> context = TaskContext::current();
    std::shared_ptr<TaskContext> outer = TaskContext::current();

    void enter()
    {
        outer = TaskContext::current();
        TaskContext::setCurrent(context);
    }
    void leave() { TaskContext::setCurrent(outer); }
};

// Wraps every awaited thing so the task's context is current whenever the coroutine runs and the
// resumer's context is back whenever it suspends.
template <class Awaiter>
struct ContextAwaiter {
    Awaiter inner;
    PromiseContext *promise;

    bool await_ready() { return inner.await_ready(); }

    template <class P>
    auto await_suspend(std::coroutine_handle<P> h)
    {
        promise->leave();
        using R = decltype(inner.await_suspend(h));
        if constexpr (std::is_void_v<R>) {
            inner.await_suspend(h);
        } else if constexpr (std::is_same_v<R, bool>) {
            const bool suspended = inner.await_suspend(h);
            if (!suspended)
                promise->enter();
            return suspended;
        } else {
            return inner.await_suspend(h);
        }
    }

    decltype(auto) await_resume()
    {
        if (TaskContext::current() != promise->context)
            promise->enter();
        return inner.await_resume();
    }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using State = detail::TaskState<T>;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) noexcept
        {
            auto state = h.promise().state;
            h.promise().leave();
            h.destroy();
            state->finish();
        }
        void await_resume() noexcept {}
    };

    struct PromiseBase : detail::PromiseContext {
        std::shared_ptr<State> state = std::make_shared<State>();

        Task get_return_object() { return Task(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { state->error = std::current_exception(); }

        template <class A>
        auto await_transform(A &&a)
        {
            using Inner = std::remove_cvref_t<decltype(detail::awaiterOf(std::forward<A>(a)))>;
            return detail::ContextAwaiter<Inner>{detail::awaiterOf(std::forward<A>(a)), this};
        }
    };

    struct ValuePromise : PromiseBase {
        template <class U>
        void return_value(U &&v) { this->state->value.emplace(std::forward<U>(v)); }
    };
    struct VoidPromise : PromiseBase {
        void return_void() { this->state->value.emplace(); }
    };
    using promise_type = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise>;

    Task() = default;  // an empty task; not awaitable
    explicit Task(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool isValid() const { return static_cast<bool>(m_state); }
    bool isDone() const { return m_state && m_state->done; }

    // Calls `call` once the task has finished (at once when it already has).
    void whenDone(std::function<void()> call) const
    {
        if (m_state->done)
            call();
        else
            m_state->waiters.push_back(std::move(call));
    }

    // The finished task's outcome, for callers outside coroutines.
    T result() const { return take(); }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> h) const { m_state->waiters.push_back([h] { h.resume(); }); }
    T await_resume() const { return take(); }

    const std::shared_ptr<State> &state() const { return m_state; }

private:
    T take() const
    {
        assert(m_state && m_state->done);
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>) {
            if constexpr (std::is_copy_constructible_v<T>)
                return *m_state->value;
            else
                return std::move(*m_state->value);
        }
    }

    std::shared_ptr<State> m_state;
};

// A spawned task: awaitable by several awaiters, cancellable.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(std::shared_ptr<TaskContext> context, Task<T> task)
        : m_context(std::move(context)), m_task(std::move(task)) {}

    explicit operator bool() const { return static_cast<bool>(m_context); }
    void cancel() const
    {
        if (m_context)
            m_context->cancel();
    }
    bool isCancelled() const { return m_context && m_context->isCancelled(); }
    bool isDone() const { return m_task.isDone(); }
    const Task<T> &task() const { return m_task; }
    Task<T> operator co_await() const { return m_task; }

    bool operator==(const TaskHandle &other) const { return m_context == other.m_context; }

private:
    std::shared_ptr<TaskContext> m_context;
    Task<T> m_task;
};

template <class F>
using SpawnResult = decltype(std::declval<F &>()().result());

// Starts `f` (a callable returning a Task) as an unstructured task of its own on the main queue.
// The callable is kept alive until its task ends, so a capturing lambda coroutine is safe.
template <class F>
auto spawn(F f) -> TaskHandle<SpawnResult<F>>
{
    using R = SpawnResult<F>;
    auto context = std::make_shared<TaskContext>();
    auto relay = std::make_shared<detail::TaskState<R>>();
    MainQueue::post([context, relay, f = std::move(f)]() mutable {
        auto saved = TaskContext::current();
        TaskContext::setCurrent(context);
        auto holder = std::make_shared<F>(std::move(f));
        Task<R> inner = (*holder)();
        TaskContext::setCurrent(saved);
        inner.whenDone([relay, inner, holder]() mutable {
            relay->error = inner.state()->error;
            relay->value = std::move(inner.state()->value);
            holder.reset();
            relay->finish();
        });
    });
    return TaskHandle<R>(context, Task<R>(relay));
}

// ---- Sleeping -------------------------------------------------------------------------------

// `co_await sleepUntil(t)` gives true when the instant came, false when the task was cancelled
// (which resumes it at once). Zero tolerance: the clock fires at the instant, not after it.
class SleepAwaiter {
public:
    explicit SleepAwaiter(Instant deadline) : m_deadline(deadline) {}

    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() const { return m_shared ? m_shared->completed : m_readyResult; }

private:
    struct Shared {
        bool resumed = false;
        bool completed = false;
        std::coroutine_handle<> handle;
        TimerHandle timer;
        std::shared_ptr<TaskContext> context;
        std::uint64_t cancelId = 0;
    };
    Instant m_deadline;
    bool m_readyResult = false;
    std::shared_ptr<Shared> m_shared;
};

inline SleepAwaiter sleepUntil(Instant deadline) { return SleepAwaiter(deadline); }
inline SleepAwaiter sleepFor(Duration d) { return SleepAwaiter(Clock::current().now() + d); }

// ---- Threads --------------------------------------------------------------------------------

namespace detail {
void startOnWorker(std::function<void()> job);
// Awaited worker jobs whose coroutine has not resumed yet. Real work takes no virtual time: a
// test on the virtual clock holds its time still while one is out.
std::atomic<int> &awaitedWorkerJobs();
}

// Runs `f` on a worker thread and resumes the awaiting coroutine on the main thread with its
// result (or its exception).
template <class F>
class WorkerAwaiter {
public:
    using R = std::invoke_result_t<F &>;
    explicit WorkerAwaiter(F f, bool ownThread = false) : m_f(std::move(f)), m_ownThread(ownThread) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        ++detail::awaitedWorkerJobs();
        auto job = [this, h] {
            try {
                if constexpr (std::is_void_v<R>) {
                    m_f();
                    m_value.emplace();
                } else {
                    m_value.emplace(m_f());
                }
            } catch (...) {
                m_error = std::current_exception();
            }
            MainQueue::post([h] {
                --detail::awaitedWorkerJobs();
                h.resume();
            });
        };
        if (m_ownThread)
            std::thread(std::move(job)).detach();
        else
            detail::startOnWorker(std::move(job));
    }
    R await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_value);
    }

private:
    F m_f;
    bool m_ownThread = false;
    std::optional<detail::StoredValue<R>> m_value;
    std::exception_ptr m_error;
};

template <class F>
WorkerAwaiter<F> runOnWorker(F f) { return WorkerAwaiter<F>(std::move(f)); }
// The same on a thread of its own, for a wait that must not queue behind the shared workers
// (they may all be busy with a model for seconds).
template <class F>
WorkerAwaiter<F> runOnOwnThread(F f) { return WorkerAwaiter<F>(std::move(f), true); }

// Fire-and-forget work off the main thread (a detached background job).
inline void detachOnWorker(std::function<void()> job) { detail::startOnWorker(std::move(job)); }

// Suspends and resumes from the main queue: a hop back to the main thread, or a yield.
struct MainThreadHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { MainQueue::post([h] { h.resume(); }); }
    void await_resume() const noexcept {}
};
inline MainThreadHop resumeOnMain() { return {}; }

// ---- One-shot continuation --------------------------------------------------------------------

// A value that is delivered exactly once to the coroutine awaiting it. Copies share the slot.
template <class T>
class Continuation {
    struct Slot {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        bool resumed = false;
    };

public:
    Continuation() : m_slot(std::make_shared<Slot>()) {}

    bool isResumed() const { return m_slot->resumed; }
    void resume(T value) const
    {
        assert(!m_slot->resumed && "a one-shot continuation is resumed once");
        m_slot->resumed = true;
        m_slot->value.emplace(std::move(value));
        if (auto h = std::exchange(m_slot->waiter, {}))
            h.resume();
    }

    bool await_ready() const noexcept { return m_slot->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const { m_slot->waiter = h; }
    T await_resume() const { return std::move(*m_slot->value); }

private:
    std::shared_ptr<Slot> m_slot;
};

}  // namespace sorvin
