#include "inference/core/ThreadPool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <mutex>

namespace sorvin::inference {

namespace {

thread_local bool t_inPool = false;

// Spins this many pauses before a worker sleeps: the gaps between the kernels of one token are
// short, and waking a sleeping thread costs more than the gap.
constexpr int kSpinPauses = 1 << 13;

std::mutex &callerMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

int ThreadPool::hardwareThreads()
{
    // The CPUs this process may run on (taskset, a cgroup's cpuset): more threads than those only
    // take turns on them and wait for each other at every product.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0)
            return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

ThreadPool::ThreadPool(int threads)
{
    startWorkers((threads <= 0 ? hardwareThreads() : threads) - 1);
}

ThreadPool::~ThreadPool()
{
    stopWorkers();
}

ThreadPool &ThreadPool::shared()
{
    static ThreadPool pool(0);
    return pool;
}

void ThreadPool::resize(int threads)
{
    std::lock_guard lock(callerMutex());
    stopWorkers();
    startWorkers((threads <= 0 ? hardwareThreads() : threads) - 1);
}

void ThreadPool::startWorkers(int count)
{
    m_stop.store(false);
    // Workers start from the generation of now: one read later could miss the first dispatch.
    const uint32_t start = m_generation.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back([this, i, start] { workerLoop(i + 1, start); });
}

void ThreadPool::stopWorkers()
{
    m_stop.store(true);
    dispatch();
    for (auto &t : m_workers)
        t.join();
    m_workers.clear();
}

void ThreadPool::work()
{
    // Chunks of the planned size while much is left, then smaller ones down to the grain, so the
    // threads run out of work at about the same time.
    for (;;) {
        int64_t begin = m_next.load(std::memory_order_relaxed), size = 0;
        do {
            if (begin >= m_n)
                return;
            size = std::clamp((m_n - begin) / m_endShare, m_grain, m_chunk);
        } while (!m_next.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed));
        m_fn(m_ctx, begin, std::min(m_n, begin + size));
    }
}

// The join word: bits 33.. the generation, bit 32 "closed", bits 0..31 the workers inside it.
// A worker takes part in a dispatch only if it joins before the caller closes it, so the caller
// never waits for a worker that was asleep or off its core and took no work.
namespace {
constexpr uint64_t kClosed = uint64_t(1) << 32;
constexpr uint64_t kActiveMask = kClosed - 1;
uint64_t openState(uint32_t generation)
{
    return uint64_t(generation) << 33;
}
}  // namespace

void ThreadPool::workerLoop(int index, uint32_t seen)
{
    t_inPool = true;
    for (;;) {
        uint32_t now = seen;
        for (int spin = 0; spin < kSpinPauses; ++spin) {
            now = m_generation.load(std::memory_order_acquire);
            if (now != seen)
                break;
            _mm_pause();
        }
        while (now == seen) {
            m_generation.wait(seen, std::memory_order_acquire);
            now = m_generation.load(std::memory_order_acquire);
        }
        seen = now;
        if (m_stop.load())
            return;
        uint64_t state = m_state.load(std::memory_order_acquire);
        bool joined = false;
        while ((state >> 33) == (uint64_t(now) & ((uint64_t(1) << 31) - 1)) && !(state & kClosed)) {
            if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) {
                joined = true;
                break;
            }
        }
        if (!joined)
            continue;
        if (m_perThread) {
            m_fn(m_ctx, index, index + 1);
            m_pending.fetch_sub(1, std::memory_order_acq_rel);
        } else {
            work();
        }
        m_state.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::waitForWorkers()
{
    // A worker that lost its core (a busy machine) is waited for without taking the core from it.
    auto busy = [this] {
        return (m_perThread && m_pending.load(std::memory_order_acquire) != 0)
               || (m_state.load(std::memory_order_acquire) & kActiveMask) != 0;
    };
    if (!m_perThread)
        m_state.fetch_or(kClosed, std::memory_order_acq_rel);
    for (int spin = 0; busy(); ++spin) {
        if (spin < kSpinPauses)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

void ThreadPool::dispatch()
{
    const uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_state.store(openState(generation & ((uint32_t(1) << 31) - 1)), std::memory_order_release);
    m_generation.store(generation, std::memory_order_release);
    m_generation.notify_all();
}

void ThreadPool::run(int64_t n, int64_t grain, int chunksPerThread, void *ctx, Trampoline fn)
{
    if (n <= 0)
        return;
    grain = std::max<int64_t>(grain, 1);
    if (t_inPool || m_workers.empty() || n <= grain) {
        fn(ctx, 0, n);
        return;
    }
    std::lock_guard lock(callerMutex());
    const int threads = size();
    // A few chunks per thread balances uneven cores without losing locality.
    const int64_t chunks = int64_t(threads) * std::max(chunksPerThread, 1);
    int64_t chunk = (n + chunks - 1) / chunks;
    chunk = std::max(chunk, grain);
    m_n = n;
    m_chunk = chunk;
    m_grain = grain;
    m_endShare = 2 * int64_t(threads);
    m_ctx = ctx;
    m_fn = fn;
    m_perThread = false;
    m_next.store(0, std::memory_order_relaxed);
    dispatch();
    t_inPool = true;
    work();
    t_inPool = false;
    waitForWorkers();
}

void ThreadPool::runPerThread(void *ctx, Trampoline fn)
{
    if (t_inPool || m_workers.empty()) {
        fn(ctx, 0, 1);
        return;
    }
    std::lock_guard lock(callerMutex());
    m_ctx = ctx;
    m_fn = fn;
    m_perThread = true;
    m_pending.store(int(m_workers.size()), std::memory_order_relaxed);
    dispatch();
    t_inPool = true;
    fn(ctx, 0, 1);
    t_inPool = false;
    waitForWorkers();
}

}  // namespace sorvin::inference
