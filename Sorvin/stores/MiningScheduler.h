#pragma once

#include <functional>
#include <memory>

namespace sorvin {

class PhoneticIndexStore;
class TermMiner;

// Runs term mining once the user has been idle for a while after dictating. Main thread only.
class MiningScheduler {
public:
    MiningScheduler(TermMiner &miner, PhoneticIndexStore &index);
    ~MiningScheduler();
    MiningScheduler(const MiningScheduler &) = delete;
    MiningScheduler &operator=(const MiningScheduler &) = delete;

    std::function<bool()> isEnabled = [] { return false; };
    std::function<bool()> isIdle = [] { return true; };

    // A dictation started: cancel the idle wait and stop a running pass.
    void abortForActivity();
    // A dictation ended (count new observations, possibly 0): restart the idle countdown.
    void scheduleIdlePass(int count);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sorvin
