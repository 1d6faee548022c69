#include "StoreTestSupport.h"

#include "stores/DictionaryStore.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/ModelContext.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/TermProposalStore.h"

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

class TermProposalStoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override
    {
        open();
        m_dictionary = std::make_unique<DictionaryStore>(context());
        m_index = std::make_unique<PhoneticIndexStore>(context(), m_defaults);
        m_store = std::make_unique<TermProposalStore>(context(), *m_dictionary, *m_index);
        m_notices = m_store->objectWillChange.connect([this] { ++m_changes; });
    }

    std::shared_ptr<TermProposal> propose(const char *heard, const char *text, const char *key = "KTP")
    {
        m_clock.advanceSeconds(1);
        return m_store->record(q(heard), q(text), PhoneticLanguage::english, ToneCategory::code, 5, q(key));
    }
    std::shared_ptr<PhoneticNGram> indexRow(const char *key, const char *surface)
    {
        m_index->record({{q(key), q(surface), 2}}, PhoneticLanguage::english, ToneCategory::code, m_clock.wallNow());
        return m_index->rows({q(key)}, PhoneticLanguage::english).front();
    }
    int tombstoneCount() { return int(context().fetch<LearnedPairTombstone>().valueOr({}).size()); }

    MemoryUserDefaults m_defaults;
    std::unique_ptr<DictionaryStore> m_dictionary;
    std::unique_ptr<PhoneticIndexStore> m_index;
    std::unique_ptr<TermProposalStore> m_store;
    Subscription m_notices;
    int m_changes = 0;
};

TEST_F(TermProposalStoreTest, RecordTrimsAndStoresEveryField)
{
    const auto p = propose(" get hub ", "GitHub \n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->heard(), q("get hub"));
    EXPECT_EQ(p->text(), q("GitHub"));
    EXPECT_EQ(p->language(), q("en"));
    EXPECT_EQ(p->tone(), q("code"));
    EXPECT_EQ(p->evidenceCount(), 5);
    EXPECT_EQ(p->clusterKey(), q("KTP"));
    EXPECT_EQ(p->created(), m_clock.wallNow());
    EXPECT_EQ(m_changes, 1);
    close();
    open();
    const auto stored = context().fetch<TermProposal>().valueOr({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->heard(), q("get hub"));
}

TEST_F(TermProposalStoreTest, RecordRefusesEmptyEqualKnownAndDuplicateHeardPhrases)
{
    ASSERT_TRUE(m_dictionary->learn(q("cube cuttle"), q("kubectl"), DictionaryEntry::Source::manual));
    m_dictionary->forget(q("pie torch"), q("PyTorch"));
    ASSERT_TRUE(propose("get hub", "GitHub"));
    const int before = m_changes;
    const std::vector<std::pair<const char *, const char *>> refused{
        {"  ", "GitHub"},         {"git hub", " "},        {"github", "GitHub"},
        {"Get Hub", "Gitlab"},    {"CUBE CUTTLE", "kubectl"}, {"pie torch", "Torch"},
    };
    for (const auto &[heard, text] : refused)
        EXPECT_FALSE(propose(heard, text)) << heard << " → " << text;
    EXPECT_EQ(m_store->proposals().size(), 1u);
    EXPECT_EQ(m_changes, before);
}

TEST_F(TermProposalStoreTest, MatchingFindsTheNewestProposalOccurringAsWholeWords)
{
    const auto hub = propose("get hub", "GitHub");
    EXPECT_EQ(m_store->matchingProposal(q("pushed to Get Hub.")), hub);
    EXPECT_EQ(m_store->matchingProposal(q("forget hubris")), nullptr);
    EXPECT_EQ(m_store->matchingProposal(q("forget hubris, then get hub")), hub);
    EXPECT_EQ(m_store->matchingProposal(QString()), nullptr);
    const auto sharp = propose("sea sharp", "C#", "SXRP");
    EXPECT_EQ(m_store->matchingProposal(q("get hub and sea sharp")), sharp);
}

TEST_F(TermProposalStoreTest, AcceptLearnsThePairAndMarksTheIndex)
{
    const auto row = indexRow("KTP", "get hub");
    const auto other = propose("git hub", "GitHub");
    const auto p = propose("get hub", "GitHub");
    m_changes = 0;
    EXPECT_EQ(m_store->accept(p), (LearnedPair{q("get hub"), q("GitHub")}));
    EXPECT_EQ(row->resolvedRaw(), q("added"));
    EXPECT_EQ(m_dictionary->replacementPairs(), (std::vector<LearnedPair>{{q("get hub"), q("GitHub")}}));
    EXPECT_EQ(m_store->proposals(), (std::vector<std::shared_ptr<TermProposal>>{other}));
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_store->accept(p), std::nullopt);  // a second time changes nothing
    EXPECT_EQ(m_changes, 1);
}

TEST_F(TermProposalStoreTest, AcceptThatTheDictionaryRefusesDismissesTheIndexRows)
{
    const auto row = indexRow("KTP", "get hub");
    const auto p = propose("get hub", "GitHub");
    ASSERT_TRUE(m_dictionary->learn(q("get hub"), q("GitHub"), DictionaryEntry::Source::manual));
    EXPECT_EQ(m_store->accept(p), std::nullopt);
    EXPECT_EQ(row->resolvedRaw(), q("dismissed"));
    EXPECT_TRUE(m_store->proposals().empty());
}

TEST_F(TermProposalStoreTest, DismissTombstonesOnceAndResolvesTheIndex)
{
    const auto row = indexRow("KTP", "get hub");
    const auto p = propose("get hub", "GitHub");
    m_store->dismiss(p);
    EXPECT_EQ(tombstoneCount(), 1);
    EXPECT_TRUE(m_dictionary->isTombstoned(q("get hub"), q("GitHub")));
    EXPECT_EQ(row->resolvedRaw(), q("dismissed"));
    EXPECT_TRUE(m_store->proposals().empty());
    m_store->dismiss(p);
    EXPECT_EQ(tombstoneCount(), 1);

    // An already tombstoned pair gets no second tombstone; the proposal still goes.
    auto again = std::make_shared<TermProposal>();
    again->setHeard(q("get hub"));
    again->setText(q("GitHub"));
    again->setLanguage(q("xx"));  // no phonetic language: the index is not touched
    context().insert(again);
    m_store->dismiss(again);
    EXPECT_EQ(tombstoneCount(), 1);
    EXPECT_TRUE(m_store->proposals().empty());
}

}  // namespace
}  // namespace sorvin::test
