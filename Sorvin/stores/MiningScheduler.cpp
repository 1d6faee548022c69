#include "stores/MiningScheduler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "stores/PhoneticIndexStore.h"

namespace sorvin {
namespace {

const Logger &miningLog()
{
    static const Logger log("mining");
    return log;
}

}  // namespace

struct MiningScheduler::Impl {
    Impl(MiningScheduler &owner, TermMiner &miner, PhoneticIndexStore &index) : owner(owner), miner(miner), index(index) {}

    static Task<void> runPass(std::shared_ptr<Impl> self, bool force);

    MiningScheduler &owner;
    TermMiner &miner;
    PhoneticIndexStore &index;
    std::shared_ptr<AbortFlag> abort = std::make_shared<AbortFlag>();
    bool isPassRunning = false;
    int pendingObservations = 0;
    std::optional<TermMiner::Outcome> lastOutcome;
    TaskHandle<void> idleTask;
};

MiningScheduler::MiningScheduler(TermMiner &miner, PhoneticIndexStore &index)
    : m_impl(std::make_shared<Impl>(*this, miner, index))
{
}

MiningScheduler::~MiningScheduler()
{
    m_impl->idleTask.cancel();
}

bool MiningScheduler::isPassRunning() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_impl->isPassRunning;
}
int MiningScheduler::pendingObservations() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_impl->pendingObservations;
}
std::optional<TermMiner::Outcome> MiningScheduler::lastOutcome() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_impl->lastOutcome;
}

void MiningScheduler::scheduleIdlePass(int count)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_impl->pendingObservations += count;
    if (!isEnabled || !isEnabled())
        return;
    m_impl->idleTask.cancel();
    std::weak_ptr<Impl> weak = m_impl;
    m_impl->idleTask = spawn([weak]() -> Task<void> {
        const bool due = co_await sleepFor(seconds(kIdleWaitSeconds));
        if (!due || isTaskCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        self->idleTask = {};
        co_await Impl::runPass(self, false);
    });
}

void MiningScheduler::abortForActivity()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_impl->idleTask.cancel();
    m_impl->idleTask = {};
    m_impl->abort->raise();
}

Task<void> MiningScheduler::runPass(bool force)
{
    SORVIN_MAIN_THREAD_ONLY();
    return Impl::runPass(m_impl, force);
}

Task<void> MiningScheduler::Impl::runPass(std::shared_ptr<Impl> self, bool force)
{
    MiningScheduler &owner = self->owner;
    if (!owner.isEnabled || !owner.isEnabled())
        co_return;
    if (self->isPassRunning)
        co_return;
    if (owner.isIdle && !owner.isIdle())
        co_return;
    if (!force && self->pendingObservations < kMinimumPendingObservations)
        co_return;
    if (!self->miner.model().isResident()) {
        miningLog().info("mining: skipped, model not resident");
        co_return;
    }
    self->isPassRunning = true;
    self->abort->lower();
    const int taken = self->pendingObservations;
    self->pendingObservations = 0;

    std::function<bool()> probe = [abort = self->abort] { return abort->isRaised(); };
    const TermMiner::Outcome outcome = co_await self->miner.run(std::move(probe));
    self->index.prune(Clock::current().wallNow());
    self->isPassRunning = false;
    if (outcome.aborted)
        self->pendingObservations += taken;
    self->lastOutcome = outcome;
    miningLog().info("mining pass: %ld model call(s), %ld added, %ld proposed, %ld rejected%s", long(outcome.modelCalls),
                     long(outcome.addedWords.size()), long(outcome.proposedPairs.size()), long(outcome.rejected),
                     outcome.aborted ? ", ABORTED" : "");
    if (owner.onPassCompleted)
        owner.onPassCompleted(outcome);
}

}  // namespace sorvin
