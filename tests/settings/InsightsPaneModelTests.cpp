/*
 * Checks the texts and bar shares that InsightsPaneModel::make derives from InsightsData filled in
 * by hand and from the flag for kept history; no records are stored and no widgets are built. A
 * test typically starts from someDictations(), changes the few fields it is about and compares
 * whole tiles or rows, so an unexpected change in a neighbouring field fails too. The numbers are
 * formatted by the default QLocale, which is state shared by the whole process. The fixture
 * therefore sets it before each test and puts it back afterwards.
 */
#include "settings/InsightsPaneModel.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

// m_previous is default constructed, which copies the default locale in force at that moment. The
// fixture object is built before SetUp runs, so this is the locale from before the test. TearDown
// also undoes the switches to Swedish and German made inside the tests.
class InsightsPaneModelTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(m_previous); }

    // The average is an integer quotient, so 123,456 words in 1,000 dictations give 123.
    // `dictations` must not be zero.
    static InsightsData someDictations(std::int64_t words = 40, std::int64_t dictations = 4)
    {
        InsightsData d;
        d.totalWords = words;
        d.totalDictations = dictations;
        d.avgWordsPerDictation = words / dictations;
        return d;
    }

private:
    QLocale m_previous;
};

TEST_F(InsightsPaneModelTest, AnEmptyHistorySaysWhyThereIsNothing)
{
    const struct {
        bool historyEnabled;
        const char *caption;
    } cases[] = {
        {true, "Insights are computed from your dictation history. Dictate something and check back."},
        {false, "Insights are computed from your dictation history, which is turned off. Enable it in the History pane."},
    };
    for (const auto &c : cases) {
        const InsightsPaneModel m = InsightsPaneModel::make(InsightsData(), c.historyEnabled);
        EXPECT_TRUE(m.isEmpty);
        EXPECT_EQ(m.emptyCaption, QString::fromLatin1(c.caption));
        EXPECT_FALSE(m.showsHistoryOffNote);  // the caption says it already
    }
    // With something to show there is no empty caption to carry the explanation, so the separate
    // note has to appear when history is off.
    EXPECT_TRUE(InsightsPaneModel::make(someDictations(), false).showsHistoryOffNote);
    EXPECT_FALSE(InsightsPaneModel::make(someDictations(), true).showsHistoryOffNote);
}

TEST_F(InsightsPaneModelTest, WordTileCountsPagesOfTwoHundredSeventyFiveWords)
{
    // Whole pages are counted, rounding down: 549 / 275 is still 1, 550 / 275 is 2, and 12,400 /
    // 275 = 45.09 gives 45. The values on either side of 275 and 550 pin the steps. The strings
    // are UTF-16 because the "almost equal" sign is not in Latin-1.
    const struct {
        std::int64_t words;
        const char16_t *value, *caption;
    } cases[] = {
        {274, u"274", u"Just getting started"},
        {275, u"275", u"\u2248 1 page of text"},
        {549, u"549", u"\u2248 1 page of text"},
        {550, u"550", u"\u2248 2 pages of text"},
        {12400, u"12,400", u"\u2248 45 pages of text"},
        {1'000'000, u"1,000,000", u"\u2248 3,636 pages of text"},
    };
    for (const auto &c : cases) {
        InsightsData d = someDictations(c.words, 2);
        d.trendBadge = QStringLiteral("\u2191 50% this month");
        const InsightsPaneModel::StatTile tile = InsightsPaneModel::make(d, true).tiles[0];
        // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
        // commas into more macro arguments.
        EXPECT_EQ(tile, (InsightsPaneModel::StatTile{QString::fromUtf16(c.value), QStringLiteral("Words dictated"),
                                                     QString::fromUtf16(c.caption), d.trendBadge}));
    }
    InsightsData many = someDictations(123'456, 1000);
    const InsightsPaneModel::StatTile dictations = InsightsPaneModel::make(many, true).tiles[1];
    EXPECT_EQ(dictations, (InsightsPaneModel::StatTile{QStringLiteral("1,000"), QStringLiteral("Dictations"),
                                                       QStringLiteral("\u2248 123 words each"), std::nullopt}));
    EXPECT_EQ(InsightsPaneModel::make(someDictations(1, 1), true).tiles[1].caption, QStringLiteral("\u2248 1 word each"));
}

TEST_F(InsightsPaneModelTest, CleanedTileNeedsACleanedDictation)
{
    InsightsData none = someDictations(30, 3);
    EXPECT_EQ(InsightsPaneModel::make(none, true).tiles[2],
              (InsightsPaneModel::StatTile{QStringLiteral("\u2014"), QStringLiteral("Cleaned by AI"),
                                           QStringLiteral("No cleaned dictations yet"), std::nullopt}));
    // One of three dictations is 33%. The percentage is entered by hand because the model prints
    // the field as given: further down it becomes 100 while the counts stay the same, and the tile
    // follows it.
    InsightsData one = none;
    one.cleanedCount = 1;
    one.cleanedPercent = 33;
    one.wordsTrimmed = 1500;
    EXPECT_EQ(InsightsPaneModel::make(one, true).tiles[2],
              (InsightsPaneModel::StatTile{QStringLiteral("33%"), QStringLiteral("Cleaned by AI"),
                                           QStringLiteral("1,500 filler words trimmed"), std::nullopt}));
    // Percentages are plain digits, whatever the locale groups.
    QLocale::setDefault(QLocale(QStringLiteral("sv_SE")));
    one.cleanedPercent = 100;
    one.wordsTrimmed = 1234;
    const InsightsPaneModel::StatTile swedish = InsightsPaneModel::make(one, true).tiles[2];
    EXPECT_EQ(swedish.value, QStringLiteral("100%"));
    // Swedish groups thousands with a no-break space, so an ordinary space in the expected text
    // would not match.
    EXPECT_EQ(swedish.caption, QStringLiteral("1\u00A0234 filler words trimmed"));
    one.wordsTrimmed = 1;
    EXPECT_EQ(InsightsPaneModel::make(one, true).tiles[2].caption, QStringLiteral("1 filler word trimmed"));
}

TEST_F(InsightsPaneModelTest, AppBarsAreSharesOfTheTopApp)
{
    InsightsData d = someDictations();
    // The shares are taken against the first entry: 2000 / 2000 = 1.0, 500 / 2000 = 0.25 and 0 /
    // 2000 = 0.0.
    d.topApps = {{QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), 2000}, {QStringLiteral("Slack"), QString(), 500}, {QStringLiteral("Quiet"), QString(), 0}};
    const InsightsPaneModel m = InsightsPaneModel::make(d, true);
    const std::vector<InsightsPaneModel::AppRow> expected = {
        {QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), QStringLiteral("2,000 words"), 1.0},
        {QStringLiteral("Slack"), QString(), QStringLiteral("500 words"), 0.25},
        {QStringLiteral("Quiet"), QString(), QStringLiteral("0 words"), 0.0},
    };
    // `m` was made before this list is replaced, so the comparison with `expected` below still
    // concerns the three apps.
    d.topApps = {{QStringLiteral("Kate"), QString(), 1}};
    EXPECT_EQ(InsightsPaneModel::make(d, true).apps.front().wordsText, QStringLiteral("1 word"));
    EXPECT_EQ(m.apps, expected);
    // A share scales the available width, 400 * 0.25 = 100, with 8 as the least width.
    EXPECT_EQ(InsightsPaneModel::barWidth(400, 1.0), 400);
    EXPECT_EQ(InsightsPaneModel::barWidth(400, 0.25), 100);
    EXPECT_EQ(InsightsPaneModel::barWidth(400, 0.0), 8);  // every bar shows

    // An only app whose dictations were all empty has the shortest bar, not a full one.
    d.topApps = {{QStringLiteral("Kate"), QString(), 0}};
    // Here the top count is itself zero, so dividing by it would give NaN, which compares unequal
    // to everything. The expected share is a plain 0.0.
    EXPECT_EQ(InsightsPaneModel::make(d, true).apps.front().barShare, 0.0);
}

TEST_F(InsightsPaneModelTest, TimingsListTheEnginesThenCleanUp)
{
    using Rows = std::vector<InsightsPaneModel::TimingRow>;
    const auto row = [](const char *title, const char *subtitle, const char *pill) {
        return InsightsPaneModel::TimingRow{QString::fromLatin1(title), QString::fromLatin1(subtitle), QString::fromLatin1(pill)};
    };
    InsightsData d = someDictations();
    EXPECT_EQ(InsightsPaneModel::make(d, true).timings, Rows{});  // no "Under the hood" at all

    // Clean-up gets its row without any engine statistics, and a count of one takes the singular
    // "dictation".
    d.cleanupTimedCount = 1;
    d.medianCleanupSeconds = 2.0;
    EXPECT_EQ(InsightsPaneModel::make(d, true).timings, (Rows{row("Cleanup", "1 dictation", "2.0 s median cleanup")}));

    // Medians are shown with one decimal: 0.84 becomes 0.8. The value 0.25 is exact in binary, a
    // true tie that goes to the even digit, 0.2. A median of 0 reads "< 0.1 s" instead of "0.0 s".
    d.engineStats = {{QStringLiteral("Parakeet"), 1200, 0.84}, {QStringLiteral("KB-Whisper"), 1, 0.25}, {QStringLiteral("vosk"), 3, 0}};
    d.cleanupTimedCount = 4;
    // 1.35 has no exact binary form; the nearest double lies slightly above it, so this is no tie
    // and it rounds up to 1.4.
    d.medianCleanupSeconds = 1.35;
    EXPECT_EQ(InsightsPaneModel::make(d, true).timings, (Rows{
                                                            row("Parakeet", "1,200 dictations", "0.8 s median transcribe"),
                                                            row("KB-Whisper", "1 dictation", "0.2 s median transcribe"),  // a tie rounds as C does
                                                            row("vosk", "3 dictations", "< 0.1 s median transcribe"),
                                                            row("Cleanup", "4 dictations", "1.4 s median cleanup"),
                                                        }));
    // A full stop in every locale.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // German writes a decimal comma, so formatting the seconds through the default locale would
    // give "0,8" here.
    EXPECT_EQ(InsightsPaneModel::make(d, true).timings.front().pill, QStringLiteral("0.8 s median transcribe"));
}

}  // namespace
}  // namespace sorvin::test
