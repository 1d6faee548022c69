#include "MiningTestSupport.h"

#include "stores/MiningScheduler.h"
#include "stores/PhoneticKeys.h"
#include "support/LogCapture.h"

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

class MiningSchedulerTest : public MiningStoresTest {
protected:
    void SetUp() override
    {
        openStores();
        m_miner = std::make_unique<TermMiner>(*m_index, *m_proposals, *m_dictionary, m_model,
                                              [] { return Glossary::empty(); },
                                              [](const QString &, PhoneticLanguage) { return false; });
        m_scheduler = std::make_unique<MiningScheduler>(*m_miner, *m_index);
        m_scheduler->isEnabled = [this] { return m_enabled; };
        m_scheduler->isIdle = [this] { return m_idle; };
        m_scheduler->onPassCompleted = [this](const TermMiner::Outcome &) { ++m_passes; };
    }

    // A frequent row the miner will ask the model about.
    void frequentRow(const char *phrase)
    {
        const QString surface = q(phrase);
        const QString key = phoneticKey(lettersOnly(surface), PhoneticLanguage::english).primary;
        for (int i = 0; i < 4; ++i)
            m_index->record({{key, surface, 1}}, PhoneticLanguage::english, ToneCategory::other, m_clock.wallNow());
    }
    // A single sighting so old that the prune after a pass deletes it.
    void staleRow()
    {
        m_index->record({{q("STL"), q("stale"), 1}}, PhoneticLanguage::english, ToneCategory::other,
                        m_clock.wallNow() - std::chrono::hours(24 * 90));
    }
    bool staleRowLeft() { return !m_index->rows({q("STL")}, PhoneticLanguage::english).empty(); }
    void forcePass()
    {
        Task<void> pass = m_scheduler->runPass(true);
        m_clock.runUntilIdle();
    }

    std::unique_ptr<MiningScheduler> m_scheduler;
    bool m_enabled = true;
    bool m_idle = true;
    int m_passes = 0;
};

TEST_F(MiningSchedulerTest, APassNeedsTwentyObservationsAndTwoQuietMinutes)
{
    staleRow();
    m_scheduler->scheduleIdlePass(19);
    m_clock.advanceSeconds(121);
    EXPECT_EQ(m_passes, 0);
    EXPECT_TRUE(staleRowLeft());  // a declined pass prunes nothing

    m_scheduler->scheduleIdlePass(1);
    m_clock.advanceSeconds(119);
    EXPECT_EQ(m_passes, 0);
    m_clock.advanceSeconds(1);
    EXPECT_EQ(m_passes, 1);
    EXPECT_EQ(m_scheduler->pendingObservations(), 0);
    EXPECT_FALSE(staleRowLeft());
    EXPECT_TRUE(m_scheduler->lastOutcome().has_value());
}

TEST_F(MiningSchedulerTest, EveryDictationRestartsTheCountdown)
{
    m_scheduler->scheduleIdlePass(30);
    m_clock.advanceSeconds(100);
    m_scheduler->scheduleIdlePass(0);
    m_clock.advanceSeconds(119);
    EXPECT_EQ(m_passes, 0);
    m_clock.advanceSeconds(1);
    EXPECT_EQ(m_passes, 1);
}

TEST_F(MiningSchedulerTest, MiningOffStillCountsButStartsNoCountdown)
{
    m_enabled = false;
    m_scheduler->scheduleIdlePass(25);
    m_clock.advanceSeconds(300);
    EXPECT_EQ(m_scheduler->pendingObservations(), 25);
    EXPECT_EQ(m_passes, 0);
    EXPECT_EQ(m_clock.pendingCount(), 0u);
}

TEST_F(MiningSchedulerTest, AStartingDictationCancelsTheCountdown)
{
    m_scheduler->scheduleIdlePass(30);
    m_clock.advanceSeconds(60);
    m_scheduler->abortForActivity();
    m_clock.advanceSeconds(600);
    EXPECT_EQ(m_passes, 0);
}

TEST_F(MiningSchedulerTest, ForcedPassesAreDeclinedWhileBusyOffOrUnloaded)
{
    LogCapture log;
    m_idle = false;
    forcePass();
    m_idle = true;
    m_enabled = false;
    forcePass();
    m_enabled = true;
    m_model.resident = false;
    m_scheduler->scheduleIdlePass(3);
    forcePass();
    EXPECT_EQ(m_passes, 0);
    EXPECT_EQ(m_scheduler->pendingObservations(), 3);
    EXPECT_TRUE(log.messages(q("mining")).contains(q("mining: skipped, model not resident")));

    m_model.resident = true;
    forcePass();
    EXPECT_EQ(m_passes, 1);
    EXPECT_TRUE(log.messages(q("mining")).contains(q("mining pass: 0 model call(s), 0 added, 0 proposed, 0 rejected")));
}

TEST_F(MiningSchedulerTest, OnePassAtATime)
{
    frequentRow("zorbex");
    m_model.answers.push_back({q("NONE"), 10});
    Task<void> first = m_scheduler->runPass(true);
    EXPECT_TRUE(m_scheduler->isPassRunning());
    Task<void> second = m_scheduler->runPass(true);
    EXPECT_TRUE(second.isDone());  // dropped at once, not queued
    m_clock.advanceSeconds(10);
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(m_scheduler->isPassRunning());
    EXPECT_EQ(m_passes, 1);
    EXPECT_EQ(m_model.prompts.size(), 1u);
}

TEST_F(MiningSchedulerTest, ADictationDuringTheModelCallAbortsThePassAndKeepsItsCount)
{
    LogCapture log;
    staleRow();
    frequentRow("zorbex");
    frequentRow("quibble");
    m_model.answers.push_back({q("Zorbecks"), 10});
    m_scheduler->scheduleIdlePass(20);
    m_clock.advanceSeconds(121);
    ASSERT_TRUE(m_scheduler->isPassRunning());
    m_scheduler->abortForActivity();
    m_clock.advanceSeconds(10);
    EXPECT_FALSE(m_scheduler->isPassRunning());
    ASSERT_TRUE(m_scheduler->lastOutcome().has_value());
    EXPECT_TRUE(m_scheduler->lastOutcome()->aborted);
    EXPECT_EQ(m_scheduler->lastOutcome()->modelCalls, 1);
    EXPECT_EQ(m_scheduler->pendingObservations(), 20);
    EXPECT_TRUE(m_model.sawAbort);
    EXPECT_FALSE(staleRowLeft());  // pruned after an aborted pass too
    EXPECT_TRUE(log.messages(q("mining"))
                    .contains(q("mining pass: 1 model call(s), 0 added, 0 proposed, 0 rejected, ABORTED")));

    // The next pass lowers the flag again.
    m_model.answers.push_back({q("NONE")});
    forcePass();
    EXPECT_FALSE(m_scheduler->lastOutcome()->aborted);
}

}  // namespace
}  // namespace sorvin::test
