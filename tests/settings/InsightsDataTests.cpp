/*
 * Checks the figures that InsightsData derives from dictation records, a moment and a calendar:
 * word totals, the monthly trend, top apps, engine timings, streaks and the grid of active days.
 * The constructor does the whole computation, so a test describes records, builds the object,
 * mostly through compute(), and reads its fields. compute() sorts the records newest first; the
 * test of clock changes also passes them oldest first, to show that the day totals don't rest on
 * that order. Days are Stockholm's calendar days, so records are placed by local time and cells
 * are looked up by local midnight.
 */
#include "InsightsFixtures.h"

#include "settings/InsightsData.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvin::test {
namespace {

using namespace std::chrono;

// Wednesday 15 January 2025, noon in Stockholm.
const Date kNow = stockholm(2025, 1, 15, 12, 0);

// firstWeekday 2 means Monday and 1 Sunday, as the grid test shows. With the default, kNow's
// Wednesday is row 2 of the last column, which several tests index directly.
InsightsData compute(const std::vector<RecordSpec> &specs, Date now = kNow, int firstWeekday = 2)
{
    return InsightsData(newestFirst(specs), now, stockholmCalendar(firstWeekday));
}

// Compares with the exact start of a day, so dayStart has to be local midnight and not just some
// time on that day. Null means that the grid has no cell for it, as for the days after today. The
// pointer leads into data.grid and is good only as long as data lives.
const InsightsData::DayCell *cellOn(const InsightsData &data, Date dayStart)
{
    for (const InsightsData::Week &week : data.grid) {
        for (const auto &cell : week) {
            if (cell && cell->date == dayStart)
                return &*cell;
        }
    }
    return nullptr;
}

// A word is whatever stands between white space, letters or not: the lone hyphen in "word - word"
// makes three. White space is Unicode's and not just ASCII's, and a run of it separates once, so a
// text of spaces alone gives 0.
TEST(InsightsData, WordsAreRunsBetweenWhiteSpace)
{
    const struct {
        const char16_t *text;
        std::int64_t words;
    } cases[] = {
        {u"", 0},
        {u"   \n\t ", 0},
        {u"two  words\n", 2},
        {u"word, word", 2},
        {u"word - word", 3},
        {u"\u00A0lead\u2003and\u2029trail\u3000", 3},  // no-break, em, paragraph and ideographic spaces
        {u"line\r\nbreak", 2},
        {u"cafe\u0301 \U0001F469\u200D\U0001F4BB ok", 3},  // a combining accent and a joined emoji stay one word each
        {u"e \u0301x", 2},  // a space that carries a combining mark still separates
    };
    for (const auto &c : cases)
        EXPECT_EQ(InsightsData::wordCount(QString::fromUtf16(c.text)), c.words) << QString::fromUtf16(c.text).toStdString();
}

// Without records the average and the percentage have to be 0 instead of dividing by zero, and the
// grid is empty altogether, not twenty weeks of silent days.
TEST(InsightsData, EmptyHistoryLeavesEveryFieldEmpty)
{
    const InsightsData data({}, kNow, stockholmCalendar());
    EXPECT_EQ(data.totalWords, 0);
    EXPECT_EQ(data.totalDictations, 0);
    EXPECT_EQ(data.avgWordsPerDictation, 0);
    EXPECT_EQ(data.cleanedCount, 0);
    EXPECT_EQ(data.cleanedPercent, 0);
    EXPECT_EQ(data.wordsTrimmed, 0);
    EXPECT_FALSE(data.trendBadge);
    EXPECT_TRUE(data.topApps.empty());
    EXPECT_TRUE(data.engineStats.empty());
    EXPECT_EQ(data.cleanupTimedCount, 0);
    EXPECT_EQ(data.medianCleanupSeconds, 0);
    EXPECT_TRUE(data.grid.empty());
    EXPECT_TRUE(data.monthLabels.empty());
    EXPECT_TRUE(data.weekdaySymbols.isEmpty());
    EXPECT_EQ(data.currentStreak, 0);
    EXPECT_EQ(data.longestStreak, 0);
}

TEST(InsightsData, OneDictationNowIsTodaysBusiestDay)
{
    const InsightsData data = compute({{kNow, QStringLiteral("two  words\n")}});
    EXPECT_EQ(data.totalWords, 2);
    EXPECT_EQ(data.totalDictations, 1);
    EXPECT_EQ(data.avgWordsPerDictation, 2);
    EXPECT_EQ(data.cleanedPercent, 0);
    EXPECT_FALSE(data.trendBadge);
    EXPECT_EQ(data.currentStreak, 1);
    EXPECT_EQ(data.longestStreak, 1);
    ASSERT_EQ(data.grid.size(), 20u);
    // A single active day ranks at the top among active days, so even 2 words get level 4.
    EXPECT_EQ(data.grid.back()[2], (InsightsData::DayCell{stockholmDay(2025, 1, 15), 2, 4}));
    EXPECT_EQ(data.topApps, (std::vector<InsightsData::AppUsage>{{QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), 2}}));
}

TEST(InsightsData, TotalsCountCleanedRecordsAndTheWordsTheyLost)
{
    const Date t = kNow - hours(1);
    // A record's words come from its cleaned text if there is one, whatever the cleaned mark says:
    // the unmarked fourth record adds 1 and not 6. The mark decides what goes into cleanedCount
    // and wordsTrimmed. A text that grew counts as 0 trimmed, so going from 2 to 5 words doesn't
    // cancel the 3 saved by the first record.
    const InsightsData data = compute({
        {t, words(12), words(9), true},                          // 3 trimmed
        {t, words(2), words(5), true},                           // longer after clean-up: 0
        {t, words(4), std::nullopt, true},                       // cleaned without a text: 0
        {t, words(6), words(1), false},                          // not cleaned: neither counted nor trimmed
        {t, words(3), QString(), true},                          // the empty cleaned text is what was shown
        {t, QString()}, {t, QString()}, {t, QString()},
    });
    EXPECT_EQ(data.totalDictations, 8);
    EXPECT_EQ(data.totalWords, 9 + 5 + 4 + 1 + 0);
    EXPECT_EQ(data.avgWordsPerDictation, 19 / 8);
    EXPECT_EQ(data.cleanedCount, 4);
    EXPECT_EQ(data.cleanedPercent, 50);
    EXPECT_EQ(data.wordsTrimmed, 3 + 3);

    const InsightsData oneOfEight = compute({{t, words(1), words(1), true}, {t, words(1)}, {t, words(1)}, {t, words(1)},
                                             {t, words(1)}, {t, words(1)}, {t, words(1)}, {t, words(1)}});
    EXPECT_EQ(oneOfEight.cleanedPercent, 13);  // 12.5 rounds away from zero
    const InsightsData tenInThree = compute({{t, words(4)}, {t, words(3)}, {t, words(3)}});
    EXPECT_EQ(tenInThree.avgWordsPerDictation, 3);
}

// The badge is the change relative to the earlier thirty days in whole percent, with ties away
// from zero: 8 words down to 1 is 87.5, shown as 88. No change counts as up. If the earlier days
// hold no words there is nothing to divide by, and no badge.
TEST(InsightsData, TrendComparesTheLastThirtyDaysWithTheThirtyBefore)
{
    // A day here is exactly 86,400 seconds and not a calendar day, so daysAgo(30) lands precisely
    // on the boundary that the bounds case needs.
    const auto daysAgo = [](double d) { return kNow - duration_cast<Date::duration>(duration<double, std::ratio<86400>>(d)); };
    const struct {
        const char *name;
        std::vector<RecordSpec> records;
        std::optional<QString> badge;
    } cases[] = {
        {"down", {{daysAgo(1), words(1)}, {daysAgo(45), words(8)}}, QStringLiteral("\u2193 88% this month")},
        {"up", {{daysAgo(1), words(30)}, {daysAgo(45), words(20)}}, QStringLiteral("\u2191 50% this month")},
        {"unchanged", {{daysAgo(2), words(5)}, {daysAgo(31), words(5)}}, QStringLiteral("\u2191 0% this month")},
        {"nothing this month", {{daysAgo(40), words(3)}}, QStringLiteral("\u2193 100% this month")},
        {"nothing before", {{daysAgo(1), words(300)}}, std::nullopt},
        {"no grouping", {{daysAgo(1), words(1001)}, {daysAgo(31), words(1)}}, QStringLiteral("\u2191 100000% this month")},
        // Exactly 30 days old belongs to the month before; exactly 60 to neither; the future to this one.
        {"bounds", {{daysAgo(30), words(2)}, {daysAgo(60), words(50)}, {kNow + hours(5), words(3)}},
         QStringLiteral("\u2191 50% this month")},
        {"only older", {{daysAgo(60), words(4)}, {daysAgo(400), words(4)}}, std::nullopt},
    };
    // In the bounds case the 3 words of the future record stand against 2 from exactly thirty days
    // ago, which gives 50%. Counting the 50 words at sixty days would turn the rise into a fall.
    for (const auto &c : cases)
        EXPECT_EQ(compute(c.records).trendBadge, c.badge) << c.name;
}

// Apps are gathered by name, with the bundle id standing in for an empty one, then ordered by
// words and cut to six. Eight go in; App 2 with 12 words and Fewest with 1 are dropped.
TEST(InsightsData, TopAppsKeepTheSixWithMostWords)
{
    const Date t = kNow - hours(2);
    std::vector<RecordSpec> records;
    // App 1 to App 5 get 11 to 15 words here. App 1 gains 5 twice below and reaches 21, which
    // lifts it to second place.
    for (int i = 1; i <= 5; ++i)
        records.push_back({t, words(10 + i), std::nullopt, false, QStringLiteral("App %1").arg(i), QStringLiteral("app.%1").arg(i)});
    records.push_back({t, words(1), std::nullopt, false, QStringLiteral("Fewest"), QStringLiteral("app.fewest")});
    // Recorded without a name: listed under its bundle id.
    records.push_back({t - hours(1), words(30), std::nullopt, false, QString(), QStringLiteral("org.gnome.gedit")});
    // No name and no id: an app like any other, keyed by the empty string.
    records.push_back({t, words(20), std::nullopt, false, QString(), QString()});
    // The newest record of an app names the bundle id it keeps.
    records.push_back({t + minutes(1), words(5), std::nullopt, false, QStringLiteral("App 1"), QString()});
    records.push_back({t + minutes(2), words(5), std::nullopt, false, QStringLiteral("App 1"), QStringLiteral("app.newest")});

    const std::vector<InsightsData::AppUsage> expected = {
        {QStringLiteral("org.gnome.gedit"), QStringLiteral("org.gnome.gedit"), 30},
        {QStringLiteral("App 1"), QStringLiteral("app.newest"), 21},
        {QString(), QString(), 20},
        {QStringLiteral("App 5"), QStringLiteral("app.5"), 15},
        {QStringLiteral("App 4"), QStringLiteral("app.4"), 14},
        {QStringLiteral("App 3"), QStringLiteral("app.3"), 13},
    };
    EXPECT_EQ(compute(records).topApps, expected);

    // Equal totals come in name order, whatever order the records came in.
    const InsightsData ties = compute({{t, words(2), std::nullopt, false, QStringLiteral("Zed"), QString()},
                                       {t, words(2), std::nullopt, false, QStringLiteral("Alpha"), QString()},
                                       {t, QString(), std::nullopt, false, QStringLiteral("Silent"), QString()}});
    ASSERT_EQ(ties.topApps.size(), 3u);
    EXPECT_EQ(ties.topApps[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ(ties.topApps[1].name, QStringLiteral("Zed"));
    EXPECT_EQ(ties.topApps[2].words, 0);
}

// Of n sorted times the one at index n / 2 is reported, without averaging the middle two.
// Parakeet's 0.4, 0.9, 1.1 and 3.0 give index 2, so 1.1; the system engine's 2.0 and 4.0 give 4.0.
TEST(InsightsData, EnginesAndCleanUpReportTheUpperMiddleDuration)
{
    const Date t = kNow - hours(3);
    const auto engine = [t](const char *name, std::optional<double> seconds) {
        return RecordSpec{t, words(1), std::nullopt, false, QStringLiteral("Kate"), QString(),
                          name ? std::optional<QString>(QString::fromLatin1(name)) : std::nullopt, seconds};
    };
    std::vector<RecordSpec> records = {
        engine("parakeet", 3.0), engine("parakeet", 0.4), engine("parakeet", 1.1), engine("parakeet", 0.9),
        engine("vosk", 0.2),             // a name no engine has is shown as stored
        engine("kbWhisper", std::nullopt),  // an engine without timings
        engine(nullptr, 9.0),            // no engine: its time counts nowhere
        engine("apple", 2.0), engine("pocketsphinx", 4.0),  // the system engine, in an older record and a newer
    };
    // The indexes refer to the list above: 0 is Parakeet's 3.0 and 6 the record without an engine.
    // Reordering that list would move the clean-up times to other records.
    records[0].cleanupSeconds = 1.0;
    records[6].cleanupSeconds = 2.0;  // timed clean-up whatever the engine and the cleaned mark say

    const InsightsData data = compute(records);
    // Most records first. Both names of the system engine are counted together, and an engine
    // without timings keeps its row with 0.0. The counts add up to 8 of the 9 records.
    const std::vector<InsightsData::EngineStat> expected = {
        {QStringLiteral("Parakeet"), 4, 1.1},
        {QStringLiteral("Pocketsphinx"), 2, 4.0},
        {QStringLiteral("KB-Whisper"), 1, 0.0},
        {QStringLiteral("vosk"), 1, 0.2},
    };
    EXPECT_EQ(data.engineStats, expected);
    EXPECT_EQ(data.cleanupTimedCount, 2);
    EXPECT_EQ(data.medianCleanupSeconds, 2.0);
}

// Every day between `from` and `to` (both local dates, inclusive) with `perDay` words.
std::vector<RecordSpec> dailyRecords(year_month_day from, year_month_day to, int perDay = 3)
{
    std::vector<RecordSpec> out;
    // The loop steps through sys_days because year_month_day has no addition of days, and month
    // and year ends have to roll over. Nine in the morning is far from midnight and from the clock
    // changes, so each record falls on the day meant.
    for (sys_days d = sys_days(from); d <= sys_days(to); d += days(1)) {
        const year_month_day ymd(d);
        out.push_back({stockholm(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), 9, 0), words(perDay)});
    }
    return out;
}

// A day is active only if it has words. The current streak may end today or yesterday: with the
// last active day on the 13th and now on the 15th it is 0, while the longest still reports 4.
TEST(InsightsData, StreaksCountConsecutiveActiveDays)
{
    using std::chrono::January;
    using std::chrono::February;
    using std::chrono::December;
    const struct {
        const char *name;
        std::vector<RecordSpec> records;
        Date now;
        std::int64_t current, longest;
    } cases[] = {
        {"yesterday and the day before", dailyRecords(2025y / January / 13, 2025y / January / 14), kNow, 2, 2},
        {"today and two days ago",
         {{stockholm(2025, 1, 15, 8), words(1)}, {stockholm(2025, 1, 13, 8), words(1)}}, kNow, 1, 1},
        {"ended two days ago", dailyRecords(2025y / January / 10, 2025y / January / 13), kNow, 0, 4},
        {"only empty dictations", {{kNow, QString()}, {kNow - days(1), QStringLiteral("  ")}}, kNow, 0, 0},
        {"across a month end", dailyRecords(2025y / January / 30, 2025y / February / 1), stockholm(2025, 2, 1, 23, 30), 3, 3},
        {"across a year end, longer than today's",
         [] {
             // 28 December to 3 January is seven days, 14 to 15 January two. The gap between them
             // keeps the longest streak apart from the current one.
             auto r = dailyRecords(2024y / December / 28, 2025y / January / 3);
             auto now = dailyRecords(2025y / January / 14, 2025y / January / 15);
             r.insert(r.end(), now.begin(), now.end());
             return r;
         }(),
         kNow, 2, 7},
        // Just after midnight the streak that ended yesterday still holds.
        {"a minute into the day", dailyRecords(2025y / January / 12, 2025y / January / 14), stockholm(2025, 1, 15, 0, 1), 3, 3},
    };
    for (const auto &c : cases) {
        const InsightsData data = compute(c.records, c.now);
        EXPECT_EQ(data.currentStreak, c.current) << c.name;
        EXPECT_EQ(data.longestStreak, c.longest) << c.name;
    }
}

TEST(InsightsData, DaysFollowTheClockAcrossDaylightSavingChanges)
{
    const struct {
        const char *name;
        std::vector<RecordSpec> records;
        Date now;
        std::map<int, std::int64_t> wordsOnDay;  // day of the month → words
    } cases[] = {
        // 30 March 2025 has 23 hours: half past midnight on the 31st is still the 30th in UTC.
        {"spring forward",
         {{stockholm(2025, 3, 29, 23, 30), words(1)},
          {stockholm(2025, 3, 30, 0, 15), words(2)},
          {stockholm(2025, 3, 30, 23, 30), words(3)},
          {stockholm(2025, 3, 31, 0, 30), words(4)}},
         stockholm(2025, 3, 31, 12),
         {{29, 1}, {30, 5}, {31, 4}}},
        // 26 October 2025 has 25 hours: half past eleven that night is still the 26th.
        {"fall back",
         {{stockholm(2025, 10, 25, 12), words(1)},
          {stockholm(2025, 10, 26, 0, 30), words(2)},
          {stockholm(2025, 10, 26, 23, 30), words(3)},
          {stockholm(2025, 10, 27, 8), words(4)}},
         stockholm(2025, 10, 27, 12),
         {{25, 1}, {26, 5}, {27, 4}}},
    };
    for (const auto &c : cases) {
        // Oldest first as well: no record may be put on the day of the one before it.
        Records oldestFirst = newestFirst(c.records);
        // Goes straight to the constructor below, since compute() would sort the records newest
        // first again.
        std::reverse(oldestFirst.begin(), oldestFirst.end());
        for (const InsightsData &data : {compute(c.records, c.now), InsightsData(oldestFirst, c.now, stockholmCalendar())}) {
            EXPECT_EQ(data.currentStreak, 3) << c.name;
            EXPECT_EQ(data.longestStreak, 3) << c.name;
            // This is the date in UTC, which works because now is noon in Stockholm, 10:00 or
            // 11:00 UTC on the same date. Only its year and month are used; the day comes from the
            // map, so a case has to stay within one month.
            const year_month_day today(floor<days>(floor<std::chrono::seconds>(c.now)));
            for (const auto &[day, expectedWords] : c.wordsOnDay) {
                const InsightsData::DayCell *cell = cellOn(data, stockholmDay(int(today.year()), unsigned(today.month()), unsigned(day)));
                ASSERT_NE(cell, nullptr) << c.name << " day " << day;
                EXPECT_EQ(cell->words, expectedWords) << c.name << " day " << day;
            }
        }
    }
}

TEST(InsightsData, GridHasTwentyWeeksOfLocalDaysEndingToday)
{
    const struct {
        int firstWeekday;
        const char *firstSymbol;
        int todayRow;  // a Wednesday
    } cases[] = {{2, "Mon", 2}, {1, "Sun", 3}};
    for (const auto &c : cases) {
        const InsightsData data = compute({{kNow, words(1)}}, kNow, c.firstWeekday);
        ASSERT_EQ(data.grid.size(), 20u);
        ASSERT_EQ(data.weekdaySymbols.size(), 7);
        EXPECT_EQ(data.weekdaySymbols.first(), QString::fromLatin1(c.firstSymbol));
        // Every cell before today is there and is the local midnight of the day after the last,
        // through the change of 27 October 2024; the days after today are absent.
        sys_days expected = sys_days(2025y / std::chrono::January / 15) - days(7 * 19 + c.todayRow);
        // The first cell lies nineteen full weeks and the elapsed days of this week before today:
        // 135 days with Monday first, which is 2 September 2024, or 136 with Sunday first, 1
        // September.
        for (int column = 0; column < 20; ++column) {
            // The date moves on in the loop header, so it keeps step with the cells even when
            // continue skips the rest.
            for (int row = 0; row < 7; ++row, expected += days(1)) {
                const auto &cell = data.grid[size_t(column)][size_t(row)];
                if (column == 19 && row > c.todayRow) {
                    EXPECT_FALSE(cell) << "row " << row;
                    continue;
                }
                ASSERT_TRUE(cell) << column << "/" << row;
                const year_month_day ymd(expected);
                // Each midnight is worked out from its date. Adding 24 hours to the one before
                // would be an hour off after the 25-hour day.
                EXPECT_EQ(cell->date, stockholmDay(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())))
                    << column << "/" << row;
            }
        }
    }
}

// A label goes on the first column that begins in a new month: column 4 of the first case begins
// on 30 September and has none, column 5 on 7 October and gets Oct. The first label gives way if
// the second is one or two columns on, and stays at three.
TEST(InsightsData, MonthLabelsNameTheMonthOfEachColumnsFirstDay)
{
    using Labels = std::vector<InsightsData::MonthLabel>;
    const auto label = [](int column, const char *name) { return InsightsData::MonthLabel{column, QString::fromLatin1(name)}; };
    const struct {
        const char *name;
        Date now;
        Labels labels;
    } cases[] = {
        // Weeks from Monday 2 September 2024.
        {"a month to each label", kNow, {label(0, "Sep"), label(5, "Oct"), label(9, "Nov"), label(13, "Dec"), label(18, "Jan")}},
        // From 26 August: September starts in column 1 and August loses its name.
        {"second label in column 1", stockholm(2025, 1, 8), {label(1, "Sep"), label(6, "Oct"), label(10, "Nov"), label(14, "Dec"), label(19, "Jan")}},
        {"second label in column 2", stockholm(2025, 1, 1), {label(2, "Sep"), label(7, "Oct"), label(11, "Nov"), label(15, "Dec")}},
        {"second label in column 3", stockholm(2024, 12, 25), {label(0, "Aug"), label(3, "Sep"), label(8, "Oct"), label(12, "Nov"), label(16, "Dec")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compute({{c.now, words(1)}}, c.now).monthLabels, c.labels) << c.name;
}

TEST(InsightsData, HeatLevelsAreThePercentileAmongAllActiveDays)
{
    const struct {
        const char *name;
        std::vector<int> recentDays;  // words on the days before today, oldest first
        std::vector<int> longAgo;     // words on days outside the grid
        std::vector<int> levels;      // of the recent days
    } cases[] = {
        {"four days", {10, 20, 30, 40}, {}, {2, 3, 4, 4}},
        {"ties share the highest rank", {10, 10, 20}, {}, {3, 3, 4}},
        {"all equal", {7, 7, 7, 7}, {}, {4, 4, 4, 4}},
        {"eight steps", {1, 2, 3, 4, 5, 6, 7, 8}, {}, {1, 2, 2, 3, 3, 4, 4, 4}},
        {"a silent day", {0, 5}, {}, {0, 4}},
        {"days outside the grid count", {10, 20}, {100}, {2, 3}},
    };
    for (const auto &c : cases) {
        std::vector<RecordSpec> records;
        const int n = int(c.recentDays.size());
        // The last entry lands on yesterday and the first n days back, so today stays without
        // words.
        for (int i = 0; i < n; ++i)
            records.push_back({kNow - days(n - i), words(c.recentDays[size_t(i)])});
        // 400 days back is well before the twenty weeks of the grid, yet the 100 words there count
        // in the ranking: 20 is then at 2 of 3 days, level 3 and not 4.
        for (size_t i = 0; i < c.longAgo.size(); ++i)
            records.push_back({kNow - days(400 + int(i)), words(c.longAgo[i])});
        const InsightsData data = compute(records);
        for (int i = 0; i < n; ++i) {
            const sys_days day = sys_days(2025y / std::chrono::January / 15) - days(n - i);
            const year_month_day ymd(day);
            const InsightsData::DayCell *cell = cellOn(data, stockholmDay(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())));
            ASSERT_NE(cell, nullptr) << c.name;
            EXPECT_EQ(cell->words, c.recentDays[size_t(i)]) << c.name;
            EXPECT_EQ(cell->level, c.levels[size_t(i)]) << c.name << " day " << i;
        }
        EXPECT_EQ(data.grid.back()[2]->level, 0) << c.name;  // today, without dictation
    }
}

}  // namespace
}  // namespace sorvin::test
