// test-libs: sorvin_stores
#include "stores/NGramIndex.h"
#include "stores/PhoneticKeys.h"

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

QStringList surfaces(const QString &text, PhoneticLanguage language = PhoneticLanguage::english)
{
    QStringList out;
    for (const auto &o : NGramIndex::observations(text, language))
        out << o.surface;
    return out;
}

TEST(NGramIndexTest, WindowsSkipStopWordEdgesNumbersAndPauses)
{
    struct Case {
        const char *text;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"", {}},
        {" \t\n ", {}},
        {"the", {}},
        {"the cat sat", {"cat", "cat sat", "sat"}},
        {"version 2 release", {"version", "release"}},
        {"state of mind", {"state", "state of mind", "mind"}},
        {"one \u23F8 two", {"two"}},  // "one" is a stop word; the mark alone is an empty token
        {"alpha one\u23F8two gamma", {"alpha", "gamma"}},
        {"(Kubernetes), rocks", {"kubernetes", "kubernetes rocks", "rocks"}},
        {"API", {"api"}},
        {"C# ... rocks", {"c#", "rocks"}},
        {"och sedan kör vi", {"sedan", "sedan kör", "kör"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(surfaces(q(c.text)), c.expected) << c.text;
}

TEST(NGramIndexTest, ObservationsCarryThePrimaryKeyOfTheSpokenForm)
{
    const auto observations = NGramIndex::observations(q("Sea Sharp"), PhoneticLanguage::english);
    ASSERT_EQ(observations.size(), 3u);
    EXPECT_EQ(observations[1].surface, q("sea sharp"));
    EXPECT_EQ(observations[1].wordCount, 2);
    EXPECT_EQ(observations[1].key, phoneticKey(q("seasharp"), PhoneticLanguage::english).primary);
    // "api" is keyed as a word, not spelled out: tokens are lower-cased first.
    EXPECT_EQ(NGramIndex::observations(q("API"), PhoneticLanguage::english).front().key, q("AP"));
    EXPECT_EQ(NGramIndex::observations(q("sju"), PhoneticLanguage::swedish).front().key, q("XO"));
}

TEST(NGramIndexTest, OnlyTheFirstWindowOfAKeyCounts)
{
    // "cake" and "kake" share the key K; "cake kake" collapses to K as well.
    const auto observations = NGramIndex::observations(q("cake kake"), PhoneticLanguage::english);
    ASSERT_EQ(observations.size(), 1u);
    EXPECT_EQ(observations[0].surface, q("cake"));
}

TEST(NGramIndexTest, StopsAtFifteenHundredObservations)
{
    // Words of distinct sounds: letters spelled from a counter, so every window keys differently.
    QStringList words;
    const QString letters = q("bdfklmnprstvz");
    for (int i = 0; i < 900; ++i) {
        QString w;
        for (int n = i + 1; n > 0; n /= 13)
            w += letters[n % 13] + QString(u'a');
        words << w;
    }
    const auto observations = NGramIndex::observations(words.join(u' '), PhoneticLanguage::english);
    EXPECT_EQ(observations.size(), size_t(NGramIndex::kMaxObservations));
    EXPECT_EQ(observations.front().surface, words.front());
}

TEST(NGramIndexTest, NormalisedTokensKeepHashAndPlusAtTheEdges)
{
    EXPECT_EQ(NGramIndex::normalizedToken(q("(Hello,")), q("hello"));
    EXPECT_EQ(NGramIndex::normalizedToken(q("A++")), q("a++"));
    EXPECT_EQ(NGramIndex::normalizedToken(q("(#tag)")), q("#tag"));
    EXPECT_EQ(NGramIndex::normalizedToken(q("...")), QString());
}

}  // namespace
}  // namespace sorvin::test
