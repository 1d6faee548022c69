#include "StoreTestSupport.h"

#include "dictation/AppSettings.h"
#include "platform/UserDefaults.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"

#include <QFile>

namespace sorvin::test {
namespace {

class HistoryStoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override
    {
        open();
        m_history = std::make_unique<HistoryStore>(m_settings, context());
        m_notices = m_history->objectWillChange.connect([this] { ++m_changes; });
    }

    void record(const QString &raw, Date when)
    {
        context().insert(DictationRecord::make(when, QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), raw,
                                               std::nullopt, false, true));
        ASSERT_TRUE(context().save());
    }
    QStringList rawTexts(const std::vector<std::shared_ptr<DictationRecord>> &records)
    {
        QStringList out;
        for (const auto &r : records)
            out << r->rawText();
        return out;
    }
    QByteArray storeBytes()
    {
        QByteArray all;
        for (const char *suffix : {"", "-wal"}) {
            QFile f(storePath() + QLatin1String(suffix));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    MemoryUserDefaults m_defaults;
    AppSettings m_settings{m_defaults};
    std::unique_ptr<HistoryStore> m_history;
    Subscription m_notices;
    int m_changes = 0;
};

TEST_F(HistoryStoreTest, NewestRecordsComeFirstAndRecentStopsAtItsLimit)
{
    const Date start = m_clock.wallNow();
    for (int i = 0; i < 120; ++i)
        record(QString::number(i), start + std::chrono::seconds(i % 2 == 0 ? i : 240 - i));
    const QStringList all = rawTexts(m_history->fetchAll());
    ASSERT_EQ(all.size(), 120);
    EXPECT_EQ(all.first(), QStringLiteral("1"));  // 239 s after the start
    EXPECT_EQ(all.last(), QStringLiteral("0"));

    const QStringList newest = rawTexts(m_history->recent(50));
    EXPECT_EQ(newest, all.mid(0, 50));
    close();
    open();
    HistoryStore fewer(m_settings, context());
    EXPECT_EQ(fewer.recent(500).size(), 120u);
}

TEST_F(HistoryStoreTest, ARecordStartsWithItsOptionalFieldsAbsent)
{
    auto r = DictationRecord::make(Date{}, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("raw words"),
                                   std::nullopt, false, false);
    EXPECT_EQ(r->displayText(), QStringLiteral("raw words"));
    EXPECT_FALSE(r->engine() || r->transcribeSeconds() || r->cleanupSeconds() || r->medianGapSeconds() ||
                 r->pauseBreakCount() || r->rejectedBreakSites() || r->translatedTo());
    r->setCleanedText(QStringLiteral("Raw words."));
    r->setPauseBreakCount(0);
    context().insert(r);
    ASSERT_TRUE(context().save());
    open();
    auto stored = HistoryStore(m_settings, context()).fetchAll().front();
    EXPECT_EQ(stored->displayText(), QStringLiteral("Raw words."));
    EXPECT_EQ(stored->pauseBreakCount(), 0);
    EXPECT_FALSE(stored->medianGapSeconds().has_value());
    EXPECT_FALSE(stored->insertionSucceeded());
}

TEST_F(HistoryStoreTest, ClearAnnouncesEvenWhenEmptyAndKeepsTheDictionary)
{
    DictionaryStore dictionary(context());
    dictionary.add(QStringLiteral("Kubernetes"), DictionaryEntry::Source::manual);
    m_history->clear();
    EXPECT_EQ(m_changes, 1);
    record(QStringLiteral("x"), Date{});
    m_history->clear();
    EXPECT_TRUE(m_history->fetchAll().empty());
    EXPECT_EQ(dictionary.entryTexts(), QStringList{QStringLiteral("Kubernetes")});
}

// Cleared dictations must not stay readable in the file, its free pages or its log.
TEST_F(HistoryStoreTest, ClearedTextDoesNotLingerOnDisk)
{
    const QString secret = QStringLiteral("my-bank-pin-is-8241-");
    for (int i = 0; i < 200; ++i)
        record(secret + QString::number(i) + QString(300, QChar(u'q')), Date{});
    ASSERT_TRUE(storeBytes().contains(secret.toUtf8()));

    m_history->clear();
    EXPECT_FALSE(storeBytes().contains(secret.toUtf8()));
    open();
    EXPECT_TRUE(HistoryStore(m_settings, context()).fetchAll().empty());
}

}  // namespace
}  // namespace sorvin::test
