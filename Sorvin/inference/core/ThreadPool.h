#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvin::inference {

// The one pool of compute threads of the runtime. `parallelFor` splits a range into chunks that the
// calling thread and the workers take in turn; it returns when every chunk is done. Dispatching
// allocates nothing. Calls from different threads are serialised; a call from inside a chunk runs
// inline.
class ThreadPool {
public:
    // threads: total number of threads that work on a range, the caller included (0: all cores).
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // The process-wide pool used by every model. Its size can be changed between calls.
    static ThreadPool &shared();

    int size() const { return int(m_workers.size()) + 1; }
    // Stops the workers and starts `threads - 1` new ones (0: every CPU this process may run on).
    void resize(int threads);

    // fn(begin, end) over [0, n) in chunks of at least `grain` items, about `chunksPerThread`
    // of them per thread (more balance the ends of uneven work better, fewer keep locality); the
    // last chunks get smaller, down to the grain, so the threads finish together.
    template <class F>
    void parallelFor(int64_t n, F &&fn, int64_t grain = 1, int chunksPerThread = 4)
    {
        using Fn = std::remove_reference_t<F>;
        run(n, grain, chunksPerThread, &fn, [](void *ctx, int64_t b, int64_t e) { (*static_cast<Fn *>(ctx))(b, e); });
    }

    // fn(thread) once on each of `size()` threads (thread 0 is the caller).
    template <class F>
    void forEachThread(F &&fn)
    {
        auto chunk = [&](int64_t b, int64_t) { fn(int(b)); };
        using Fn = decltype(chunk);
        runPerThread(&chunk, [](void *ctx, int64_t b, int64_t e) { (*static_cast<Fn *>(ctx))(b, e); });
    }

    static int hardwareThreads();

private:
    using Trampoline = void (*)(void *, int64_t, int64_t);
    void run(int64_t n, int64_t grain, int chunksPerThread, void *ctx, Trampoline fn);
    void runPerThread(void *ctx, Trampoline fn);
    void workerLoop(int index, uint32_t seen);
    void startWorkers(int count);
    void stopWorkers();
    void work();
    void waitForWorkers();
    void dispatch();

    std::vector<std::thread> m_workers;
    std::atomic<bool> m_busy{false};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pending{0};
    std::atomic<uint64_t> m_state{0};
    std::atomic<int64_t> m_next{0};
    int64_t m_n = 0;
    int64_t m_chunk = 1;
    int64_t m_grain = 1;
    int64_t m_endShare = 1;
    bool m_perThread = false;
    void *m_ctx = nullptr;
    Trampoline m_fn = nullptr;
};

}  // namespace sorvin::inference
