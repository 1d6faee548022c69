#include "StoreTestSupport.h"

#include "stores/DictationRecord.h"
#include "stores/ModelContext.h"
#include "stores/PhoneticIndexStore.h"

namespace sorvin::test {
namespace {

using Resolution = PhoneticNGram::Resolution;
using Obs = NGramIndex::Observation;

Date day(int n) { return Date{} + std::chrono::hours(24 * (20000 + n)); }
QString q(const char *s) { return QString::fromUtf8(s); }

class PhoneticIndexStoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override
    {
        open();
        m_store = std::make_unique<PhoneticIndexStore>(context(), m_defaults);
        m_notices = m_store->objectWillChange.connect([this] { ++m_changes; });
    }

    std::vector<std::shared_ptr<PhoneticNGram>> all() { return context().fetch<PhoneticNGram>().valueOr({}); }
    std::shared_ptr<PhoneticNGram> row(const QString &key, PhoneticLanguage language = PhoneticLanguage::english)
    {
        const auto found = m_store->rows({key}, language);
        EXPECT_LE(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }
    // Inserts rows directly (a large table is built faster without one record call per row).
    void insertRows(int n, Date lastSeen, int count = 2, std::optional<QString> resolved = std::nullopt)
    {
        for (int i = 0; i < n; ++i) {
            auto r = std::make_shared<PhoneticNGram>();
            r->setKey(QStringLiteral("K%1").arg(m_serial++));
            r->setLanguage(QStringLiteral("en"));
            r->setExampleForm(QStringLiteral("phrase"));
            r->setCount(count);
            r->setFirstSeen(lastSeen);
            r->setLastSeen(lastSeen + std::chrono::seconds(i));
            r->setResolvedRaw(resolved);
            context().insert(r);
        }
        ASSERT_TRUE(context().save().ok());
    }

    MemoryUserDefaults m_defaults;
    std::unique_ptr<PhoneticIndexStore> m_store;
    Subscription m_notices;
    int m_changes = 0;
    int m_serial = 0;
};

TEST_F(PhoneticIndexStoreTest, RecordingAnEmptyListDoesNothing)
{
    EXPECT_EQ(m_store->record({}, PhoneticLanguage::english, ToneCategory::code, day(0)), 0);
    EXPECT_EQ(m_changes, 0);
    EXPECT_TRUE(all().empty());
}

TEST_F(PhoneticIndexStoreTest, ASecondSightingCountsAndFollowsTheLatestSurfaceAndTone)
{
    EXPECT_EQ(m_store->record({{q("SXRP"), q("sea sharp"), 2}, {q("SXRP"), q("see sharp"), 2}}, PhoneticLanguage::english,
                              ToneCategory::code, day(1)),
              1);
    EXPECT_EQ(m_store->record({{q("SXRP"), q("c sharp"), 2}}, PhoneticLanguage::english, ToneCategory::email, day(2)), 1);
    const auto r = row(q("SXRP"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count(), 2);
    EXPECT_EQ(r->firstSeen(), day(1));
    EXPECT_EQ(r->lastSeen(), day(2));
    EXPECT_EQ(r->exampleForm(), q("c sharp"));
    EXPECT_EQ(r->tone(), q("email"));
    EXPECT_EQ(r->wordCount(), 2);
    EXPECT_EQ(r->resolvedRaw(), std::nullopt);
    EXPECT_EQ(m_changes, 2);
}

// The one-time seeding feeds the history newest first: dates must not end up reversed.
TEST_F(PhoneticIndexStoreTest, SightingsRecordedNewestFirstKeepTheirTrueOrder)
{
    m_store->record({{q("KP"), q("cube"), 1}}, PhoneticLanguage::english, ToneCategory::terminal, day(9));
    m_store->record({{q("KP"), q("coop"), 1}}, PhoneticLanguage::english, ToneCategory::email, day(5));
    m_store->record({{q("KP"), q("cup"), 1}}, PhoneticLanguage::english, ToneCategory::document, day(1));
    const auto r = row(q("KP"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count(), 3);
    EXPECT_EQ(r->firstSeen(), day(1));
    EXPECT_EQ(r->lastSeen(), day(9));
    EXPECT_EQ(r->exampleForm(), q("cube"));
    EXPECT_EQ(r->tone(), q("terminal"));
}

TEST_F(PhoneticIndexStoreTest, LanguagesKeepIndependentRowsAndResolvedRowsKeepCounting)
{
    m_store->record({{q("AP"), q("app"), 1}}, PhoneticLanguage::english, ToneCategory::other, day(1));
    m_store->record({{q("AP"), q("app"), 1}}, PhoneticLanguage::swedish, ToneCategory::other, day(1));
    m_store->resolveRow(row(q("AP")), Resolution::rejected);
    m_store->record({{q("AP"), q("app"), 1}}, PhoneticLanguage::english, ToneCategory::other, day(2));
    EXPECT_EQ(all().size(), 2u);
    EXPECT_EQ(row(q("AP"))->count(), 2);
    EXPECT_EQ(row(q("AP"))->resolvedRaw(), q("rejected"));
    EXPECT_EQ(row(q("AP"), PhoneticLanguage::swedish)->count(), 1);
}

TEST_F(PhoneticIndexStoreTest, RowsAreFetchedInBatchesAndUnited)
{
    std::vector<Obs> observations;
    std::set<QString> keys;
    for (int i = 0; i < 401; ++i) {
        const QString key = QStringLiteral("K%1").arg(i);
        observations.push_back({key, key.toLower(), 1});
        keys.insert(key);
    }
    EXPECT_EQ(m_store->record(observations, PhoneticLanguage::english, ToneCategory::other, day(1)), 401);
    EXPECT_EQ(m_store->rows(keys, PhoneticLanguage::english).size(), 401u);
    EXPECT_EQ(m_store->record(observations, PhoneticLanguage::english, ToneCategory::other, day(2)), 401);
    EXPECT_EQ(all().size(), 401u);
    for (const auto &r : all())
        EXPECT_EQ(r->count(), 2);
    EXPECT_TRUE(m_store->rows({}, PhoneticLanguage::english).empty());
}

TEST_F(PhoneticIndexStoreTest, CandidatesAreOpenFrequentRowsOfOneLanguage)
{
    auto sight = [&](const char *key, int times, PhoneticLanguage language, int lastDay) {
        for (int i = 0; i < times; ++i)
            m_store->record({{q(key), q(key).toLower(), 1}}, language, ToneCategory::other, day(lastDay - times + 1 + i));
    };
    sight("A", 4, PhoneticLanguage::english, 3);
    sight("B", 4, PhoneticLanguage::english, 8);
    sight("C", 6, PhoneticLanguage::english, 1);
    sight("D", 3, PhoneticLanguage::english, 9);
    sight("E", 9, PhoneticLanguage::swedish, 9);
    for (const auto &[key, resolution] : std::vector<std::pair<const char *, Resolution>>{
             {"P", Resolution::proposed}, {"Q", Resolution::added}, {"R", Resolution::dismissed}, {"S", Resolution::rejected}}) {
        sight(key, 5, PhoneticLanguage::english, 9);
        m_store->resolveRow(row(q(key)), resolution);
    }
    QStringList order;
    for (const auto &r : m_store->candidates(4, PhoneticLanguage::english))
        order << r->key();
    EXPECT_EQ(order, (QStringList{"C", "B", "A"}));
}

TEST_F(PhoneticIndexStoreTest, ResolvingAKeyChangesOnlyOpenAndProposedRows)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {std::nullopt, "dismissed"}, {q("proposed"), "dismissed"}, {q("added"), "added"},
        {q("rejected"), "rejected"}, {q("dismissed"), "dismissed"}, {q("bogus"), "dismissed"},
    };
    for (const auto &[before, after] : cases) {
        m_store->reset();
        m_store->record({{q("KT"), q("cat"), 1}}, PhoneticLanguage::english, ToneCategory::other, day(1));
        row(q("KT"))->setResolvedRaw(before);
        m_store->resolveKey(q("KT"), PhoneticLanguage::english, Resolution::dismissed);
        EXPECT_EQ(row(q("KT"))->resolvedRaw(), after) << before.value_or(q("nil")).toStdString();
    }
    const int before = m_changes;
    m_store->resolveKey(q("NONE"), PhoneticLanguage::english, Resolution::added);
    EXPECT_EQ(m_changes, before + 1);
}

TEST_F(PhoneticIndexStoreTest, PruneExpiresSingleSightingsAndCapsTheTable)
{
    const Date now = day(400);
    insertRows(1, now - std::chrono::hours(24 * 61), 1, q("dismissed"));  // expired, even dismissed
    insertRows(1, now - std::chrono::hours(24 * 365), 2);                 // seen twice: kept
    insertRows(1, now - std::chrono::hours(24 * 59), 1);                  // recent: kept
    m_store->prune(now);
    EXPECT_EQ(all().size(), 2u);

    const int before = m_changes;
    m_store->prune(now);
    EXPECT_EQ(m_changes, before);  // nothing to delete: nothing announced
}

TEST_F(PhoneticIndexStoreTest, PruneDropsTheOldestRowsAboveTheCapButNeverDismissedOnes)
{
    const Date now = day(400);
    insertRows(3, now - std::chrono::hours(24 * 300), 2, q("dismissed"));
    insertRows(5, now - std::chrono::hours(24 * 200), 2);
    insertRows(PhoneticIndexStore::kRowCap - 3, now - std::chrono::hours(24 * 100), 2);
    ASSERT_EQ(context().fetchCount<PhoneticNGram>().valueOr(0), PhoneticIndexStore::kRowCap + 5);
    m_store->prune(now);
    EXPECT_EQ(context().fetchCount<PhoneticNGram>().valueOr(0), PhoneticIndexStore::kRowCap);
    const auto dismissed = context().fetchCount<PhoneticNGram>(Predicate::equal(QStringLiteral("resolvedRaw"), q("dismissed")));
    EXPECT_EQ(dismissed.valueOr(0), 3);
    const auto older = context().fetchCount<PhoneticNGram>(
        Predicate::less(QStringLiteral("lastSeen"), toStore(now - std::chrono::hours(24 * 150))));
    EXPECT_EQ(older.valueOr(0), 3);  // only the dismissed ones are older than the survivors
}

TEST_F(PhoneticIndexStoreTest, ResetEmptiesTheIndexAndMarksItSeeded)
{
    m_store->reset();
    EXPECT_TRUE(m_defaults.boolValue(PhoneticIndexStore::kSeededKey));
    EXPECT_EQ(m_changes, 1);
    m_store->record({{q("KT"), q("cat"), 1}}, PhoneticLanguage::english, ToneCategory::other, day(1));
    m_store->reset();
    EXPECT_TRUE(all().empty());
    close();
    open();
    EXPECT_EQ(context().fetchCount<PhoneticNGram>().valueOr(-1), 0);
}

TEST_F(PhoneticIndexStoreTest, NewestRecordFirstOrdersByTimestamp)
{
    const auto older = DictationRecord::make(day(1), q("a"), q("a"), q("x"), std::nullopt, false, true);
    const auto newer = DictationRecord::make(day(2), q("a"), q("a"), q("x"), std::nullopt, false, true);
    EXPECT_TRUE(PhoneticIndexStore::newestRecordFirst(*newer, *older));
    EXPECT_FALSE(PhoneticIndexStore::newestRecordFirst(*older, *newer));
    EXPECT_FALSE(PhoneticIndexStore::newestRecordFirst(*older, *older));
}

}  // namespace
}  // namespace sorvin::test
