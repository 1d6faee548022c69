#pragma once

#include "platform/Task.h"
#include "stores/TermMiner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sorvin {

class PhoneticIndexStore;

// Raised when a dictation starts; read by the running pass and by the model's generation.
class AbortFlag {
public:
    bool isRaised() const
    {
        const std::lock_guard guard(m_lock);
        return m_raised;
    }
    void raise() { setRaised(true); }
    void lower() { setRaised(false); }

private:
    void setRaised(bool raised)
    {
        const std::lock_guard guard(m_lock);
        m_raised = raised;
    }

    mutable std::mutex m_lock;
    bool m_raised = false;
};

// Runs term mining once the user has been idle for two minutes after dictating: one pass at a
// time, never while a dictation runs, then prunes the index. Main thread only.
class MiningScheduler {
public:
    static constexpr double kIdleWaitSeconds = 120;
    static constexpr int kMinimumPendingObservations = 20;

    MiningScheduler(TermMiner &miner, PhoneticIndexStore &index);
    ~MiningScheduler();
    MiningScheduler(const MiningScheduler &) = delete;
    MiningScheduler &operator=(const MiningScheduler &) = delete;

    std::function<bool()> isEnabled = [] { return false; };
    std::function<bool()> isIdle = [] { return true; };
    std::function<void(const TermMiner::Outcome &)> onPassCompleted;

    // A dictation started: cancel the idle wait and stop a running pass.
    void abortForActivity();
    // A dictation ended (count new observations, possibly 0): restart the idle countdown.
    void scheduleIdlePass(int count);
    // One pass now when mining is on, the user idle, no pass running, the model loaded and,
    // unless forced, at least 20 observations pending.
    Task<void> runPass(bool force);

    bool isPassRunning() const;
    int pendingObservations() const;
    std::optional<TermMiner::Outcome> lastOutcome() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace sorvin
