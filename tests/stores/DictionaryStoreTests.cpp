#include "StoreTestSupport.h"

#include "stores/DictionaryStore.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/WholeWord.h"

namespace sorvin::test {
namespace {

using Source = DictionaryEntry::Source;

class DictionaryStoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override
    {
        open();
        m_store = std::make_unique<DictionaryStore>(context());
        m_notices = m_store->objectWillChange.connect([this] { ++m_changes; });
    }

    std::shared_ptr<DictionaryEntry> only(const QString &text)
    {
        std::shared_ptr<DictionaryEntry> found;
        for (const auto &e : m_store->entries()) {
            if (e->text() == text) {
                EXPECT_FALSE(found) << "more than one " << text.toStdString();
                found = e;
            }
        }
        return found;
    }
    std::vector<std::pair<QString, QString>> tombstones()
    {
        std::vector<std::pair<QString, QString>> out;
        const auto stored = context().fetch<LearnedPairTombstone>().valueOr({});
        for (const auto &t : stored)
            out.emplace_back(t->heard(), t->text());
        return out;
    }

    std::unique_ptr<DictionaryStore> m_store;
    Subscription m_notices;
    int m_changes = 0;
};

TEST_F(DictionaryStoreTest, AddTrimsAndRefusesEmptyOrExactlyEqualTexts)
{
    EXPECT_TRUE(m_store->add(QStringLiteral("  Kubernetes \n"), Source::manual));
    EXPECT_FALSE(m_store->add(QStringLiteral("Kubernetes"), Source::manual));
    EXPECT_TRUE(m_store->add(QString::fromUtf8("Cafe\u0301"), Source::manual));
    EXPECT_FALSE(m_store->add(QString::fromUtf8("Caf\u00e9"), Source::manual)) << "canonically equal";
    EXPECT_TRUE(m_store->add(QStringLiteral("kubernetes"), Source::manual));
    EXPECT_FALSE(m_store->add(QStringLiteral(" \t\n "), Source::manual));
    EXPECT_EQ(m_store->entryTexts(),
              (QStringList{QString::fromUtf8("Cafe\u0301"), QStringLiteral("kubernetes"), QStringLiteral("Kubernetes")}));
    EXPECT_EQ(m_changes, 3);
    EXPECT_EQ(only(QStringLiteral("Kubernetes"))->source(), Source::manual);
}

TEST_F(DictionaryStoreTest, LearnCompletesAPlainWordAndKeepsItsDate)
{
    ASSERT_TRUE(m_store->add(QStringLiteral("Kubernetes"), Source::manual));
    const Date added = only(QStringLiteral("Kubernetes"))->added();
    m_clock.advanceSeconds(60);

    EXPECT_TRUE(m_store->learn(QStringLiteral(" cube and eddies "), QStringLiteral("Kubernetes"), Source::corrected));
    auto entry = only(QStringLiteral("Kubernetes"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->heard(), QStringLiteral("cube and eddies"));
    EXPECT_TRUE(entry->isAutoLearned());
    EXPECT_EQ(entry->source(), Source::corrected);
    EXPECT_EQ(entry->added(), added);

    // Taken heard forms are refused whatever the text; another heard form makes a second entry.
    EXPECT_FALSE(m_store->learn(QStringLiteral("Cube And Eddies"), QStringLiteral("Anything"), Source::corrected));
    EXPECT_TRUE(m_store->learn(QStringLiteral("kube ctl"), QStringLiteral("Kubernetes"), Source::mined));
    EXPECT_EQ(m_store->replacementPairs(),
              (std::vector<LearnedPair>{{QStringLiteral("cube and eddies"), QStringLiteral("Kubernetes")},
                                        {QStringLiteral("kube ctl"), QStringLiteral("Kubernetes")}}));

    open();  // survives a restart
    EXPECT_EQ(DictionaryStore(context()).replacementPairs().size(), 2u);
}

TEST_F(DictionaryStoreTest, LearnRefusals)
{
    struct Case {
        const char *heard;
        const char *text;
        bool learned;
    };
    // Applied in order on one dictionary that holds a tombstone for ("get hub", "GitHub").
    context().insert(LearnedPairTombstone::make(QStringLiteral("get hub"), QStringLiteral("GitHub"), Date{}));
    ASSERT_TRUE(context().save());
    const Case cases[] = {
        {"github", "GitHub", true},        // differs in case only: accepted
        {"GitHub", "GitHub", false},       // equal
        {"  ", "GitHub", false},           // empty heard
        {"something", " \n", false},       // empty text
        {"GET HUB", "github", false},      // tombstoned in other capitals
        {"GITHUB", "Git Hub", false},      // heard form taken
        {"\u00df", "Strasse", true},       // a new heard form ...
        {"SS", "Something", false},        // ... that full case folding equates with "ss"
    };
    for (const Case &c : cases)
        EXPECT_EQ(m_store->learn(QString::fromUtf8(c.heard), QString::fromUtf8(c.text), Source::corrected), c.learned)
            << c.heard << " -> " << c.text;
}

TEST_F(DictionaryStoreTest, DeleteLeavesTombstonesForPairsAndMinedWordsOnly)
{
    m_store->add(QStringLiteral("plain"), Source::manual);
    m_store->add(QStringLiteral("Mined"), Source::mined);
    m_store->learn(QStringLiteral("get hub"), QStringLiteral("GitHub"), Source::corrected);
    for (const auto &e : m_store->entries())
        m_store->remove(e);

    EXPECT_TRUE(m_store->entries().empty());
    auto stones = tombstones();
    std::sort(stones.begin(), stones.end());
    EXPECT_EQ(stones, (std::vector<std::pair<QString, QString>>{{QString(), QStringLiteral("Mined")},
                                                                 {QStringLiteral("get hub"), QStringLiteral("GitHub")}}));
    EXPECT_TRUE(m_store->isTextTombstoned(QStringLiteral("mined")));
    EXPECT_FALSE(m_store->isHeardTombstoned(QString())) << "empty heard forms are not heard forms";
    EXPECT_TRUE(m_store->isHeardTombstoned(QStringLiteral("GET HUB")));
    EXPECT_TRUE(m_store->add(QStringLiteral("Mined"), Source::manual)) << "a manual add ignores tombstones";
}

TEST_F(DictionaryStoreTest, ForgetDeletesTheLearnedEntryOrWritesOneSilentTombstone)
{
    m_store->add(QStringLiteral("Kubernetes"), Source::manual);
    m_store->learn(QStringLiteral("cube and eddies"), QStringLiteral("Kubernetes"), Source::corrected);
    m_changes = 0;
    m_store->forget(QStringLiteral("CUBE AND EDDIES"), QStringLiteral("Kubernetes"));
    EXPECT_TRUE(m_store->entries().empty()) << "the completed word goes with its pair";
    EXPECT_EQ(m_changes, 1);

    m_changes = 0;
    m_store->forget(QStringLiteral("sea sharp"), QStringLiteral("C#"));
    m_store->forget(QStringLiteral("sea sharp"), QStringLiteral("C#"));
    EXPECT_EQ(m_changes, 0);
    EXPECT_EQ(tombstones().size(), 2u);
    EXPECT_FALSE(m_store->learn(QStringLiteral("Sea Sharp"), QStringLiteral("c#"), Source::corrected));
}

TEST_F(DictionaryStoreTest, EntriesFollowTheFileListOrder)
{
    for (const char *t : {"item 10", "Item 2", "apple", "Zebra", "item 1"})
        m_store->add(QLatin1String(t), Source::manual);
    EXPECT_EQ(m_store->entryTexts(), (QStringList{QStringLiteral("apple"), QStringLiteral("item 1"),
                                                  QStringLiteral("Item 2"), QStringLiteral("item 10"),
                                                  QStringLiteral("Zebra")}));
}

TEST_F(DictionaryStoreTest, SourceFallsBackWhenTheRawValueIsMissingOrUnknown)
{
    auto entry = std::make_shared<DictionaryEntry>();
    EXPECT_EQ(entry->source(), Source::manual);
    entry->setIsAutoLearned(true);
    EXPECT_EQ(entry->source(), Source::corrected);
    entry->setSourceRaw(QStringLiteral("telepathy"));
    EXPECT_EQ(entry->source(), Source::corrected);
    entry->setSource(Source::mined);
    EXPECT_EQ(entry->sourceRaw(), QStringLiteral("mined"));
}

struct ReplaceCase {
    const char *word;
    const char *replacement;
    const char *text;
    const char *expected;
};

class ReplaceWholeWordTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceWholeWordTest, ReplacesOnlyWholeWordsWithoutCase)
{
    const ReplaceCase &c = GetParam();
    EXPECT_EQ(replaceWholeWord(QString::fromUtf8(c.word), QString::fromUtf8(c.replacement), QString::fromUtf8(c.text)),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReplaceWholeWordTest,
    ::testing::Values(ReplaceCase{"cat", "dog", "Cat, concat, cat's cat5 cat", "dog, concat, dog's cat5 dog"},
                      ReplaceCase{"", "dog", "cat", "cat"}, ReplaceCase{"cat", "dog", "", ""},
                      ReplaceCase{"ab", "abab", "ab ab", "abab abab"},
                      ReplaceCase{"get hub", "GitHub", "push to get hub, then GET  HUB", "push to GitHub, then GET  HUB"},
                      ReplaceCase{"strasse", "Straße", "die STRASSE und straße", "die Straße und Straße"},
                      ReplaceCase{"straße", "X", "STRASSE strasse", "X X"},  // folding changes lengths
                      ReplaceCase{"e", "X", "cafe\u0301 e", "cafe\u0301 X"},  // never inside a character
                      ReplaceCase{"na\u00efve", "naive", "nai\u0308ve!", "naive!"},  // canonically equal
                      ReplaceCase{"emoji", "😀", "👩‍💻emoji_emoji😀emoji", "👩‍💻😀_😀😀😀"},
                      ReplaceCase{"kb", "KB", "kbkb kb2 2kb kb", "kbkb kb2 2kb KB"},
                      ReplaceCase{"word", "w", "sword word words", "sword w words"},
                      ReplaceCase{"x", "y", "ǅx x", "ǅx y"}));

TEST(ContainsWholeWordTest, FindsWholeWordsOnly)
{
    EXPECT_TRUE(containsWholeWord(QStringLiteral("net"), QStringLiteral("internet net")));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("net"), QStringLiteral("internet")));
    EXPECT_TRUE(containsWholeWord(QStringLiteral("C"), QStringLiteral("C#")));
    EXPECT_TRUE(containsWholeWord(QStringLiteral("sv"), QStringLiteral("in SV")));
    EXPECT_FALSE(containsWholeWord(QString(), QStringLiteral("text")));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("text"), QString()));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("5"), QStringLiteral("cat5")));
    // One text searched for several words, then another text of the same length.
    EXPECT_TRUE(containsWholeWord(QStringLiteral("cat"), QStringLiteral("a cat b")));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("dog"), QStringLiteral("a cat b")));
    EXPECT_TRUE(containsWholeWord(QStringLiteral("dog"), QStringLiteral("a dog b")));
}

}  // namespace
}  // namespace sorvin::test
