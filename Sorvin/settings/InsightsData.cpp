/*
 * Turns a list of dictation records into totals, rankings, an activity grid and streaks. The
 * constructor walks the records once, adding to its own fields and to a temporary Tallies, and the
 * helpers then derive the badge, the rankings, the grid and the streaks from those tallies. Days
 * tie the parts together: tallies, grid cells and streaks meet on the calendar's start of a day,
 * so they must all use the same calendar. An empty history leaves the fields at their defaults,
 * which also keeps the divisions by the number of dictations away from zero.
 */
#include "settings/InsightsData.h"

#include "dictation/AppSettings.h"
#include "platform/Calendar.h"
#include "platform/RawEnum.h"
#include "stores/DictationRecord.h"
#include "stores/UnicodeText.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace sorvin {
namespace {

using std::chrono::hours;

constexpr int topAppCount = 6;
// Both are fixed lengths counted back from now, not calendar months, so the earlier period is what
// lies between 30 and 60 days ago.
constexpr auto thisMonthWindow = hours(24 * 30);
constexpr auto previousMonthWindow = hours(24 * 60);

// Days are keyed by the nanosecond count of their start.
using DayKey = Date::rep;
DayKey dayKey(Date dayStart) { return dayStart.time_since_epoch().count(); }

// Below U+0300 every character is a single code unit: no combining marks, no joiners, no
// prefixes, and CR LF are both white space. Such text can be read unit by unit.
bool isPlainText(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

// Covers the white space below U+0300, so it holds only for text that isPlainText has accepted.
// The no-break space U+00A0 separates words too.
bool isPlainWhitespace(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0; }

// The whole must not be zero; both callers rule that out first. Halves round away from zero: 1 of
// 8 is 12.5 and gives 13.
std::int64_t roundedPercent(double part, double whole) { return std::llround(part / whole * 100.0); }

// The element at n / 2 of the sorted durations: for an even count the upper middle.
double upperMedian(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    // Puts just the middle element in its sorted place, which is enough here. It reorders the
    // vector, hence the parameter by value. For 4, 1, 3, 2 the index is 2 and the result 3.
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Most first; equal totals by name, so the order does not depend on hashing.
template <class T>
void sortByTotal(std::vector<T> &items, auto total)
{
    std::sort(items.begin(), items.end(), [&](const T &a, const T &b) {
        if (total(a) != total(b))
            return total(a) > total(b);
        return a.name < b.name;
    });
}

// The start of the day of a date, remembering the last day asked for: the records come newest
// first, so most of them fall on the day of the one before.
class DayFinder {
public:
    explicit DayFinder(const Calendar &calendar) : m_calendar(calendar) {}

    std::optional<Date> startOfDay(Date date)
    {
        if (m_start && date >= *m_start && date < m_end)
            return m_start;
        m_start = m_calendar.startOfDay(date);
        // The end is the start of the next calendar day, not 24 hours on, because a day on which
        // the clocks change is shorter or longer.
        const auto next = m_start ? m_calendar.addingDays(*m_start, 1) : std::nullopt;
        const auto nextStart = next ? m_calendar.startOfDay(*next) : std::nullopt;
        // Without a next day the cache holds nothing beyond the start itself.
        m_end = nextStart ? *nextStart : (m_start ? *m_start : Date{});
        return m_start;
    }

private:
    const Calendar &m_calendar;
    std::optional<Date> m_start;
    Date m_end{};
};

// The sums of one pass over the records. A day whose dictations held no words still has an entry
// in dayWords, so readers test for totals above zero. The two app maps share their keys, and so do
// the two engine maps.
struct Tallies {
    std::unordered_map<DayKey, std::int64_t> dayWords;
    QHash<QString, std::int64_t> wordsByApp;
    QHash<QString, QString> bundleIdByApp;
    QHash<QString, std::int64_t> engineCounts;
    QHash<QString, std::vector<double>> engineTimes;
    std::vector<double> cleanupTimes;
    std::int64_t thisMonthWords = 0;
    std::int64_t previousMonthWords = 0;
};

// The change from the earlier 30 days to the latest, in percent of the earlier: 120 words after
// 150 is -30 / 150, a down arrow and 20%. Without earlier words there is no base to compare with,
// so no badge.
std::optional<QString> trendBadge(std::int64_t thisMonth, std::int64_t previousMonth)
{
    if (previousMonth < 1)
        return std::nullopt;
    const std::int64_t p = roundedPercent(double(thisMonth - previousMonth), double(previousMonth));
    // The arrow alone carries the sign. It follows the rounded value, so a fall of less than half
    // a percent shows as an up arrow and 0%.
    const QString arrow = p >= 0 ? QStringLiteral("\u2191 ") : QStringLiteral("\u2193 ");
    return arrow + QString::number(p >= 0 ? p : -p) + QStringLiteral("% this month");
}

std::vector<InsightsData::AppUsage> topApps(const Tallies &t)
{
    std::vector<InsightsData::AppUsage> apps;
    apps.reserve(size_t(t.wordsByApp.size()));
    for (auto it = t.wordsByApp.cbegin(); it != t.wordsByApp.cend(); ++it)
        apps.push_back({it.key(), t.bundleIdByApp.value(it.key()), it.value()});
    sortByTotal(apps, [](const InsightsData::AppUsage &a) { return a.words; });
    // Cut only after sorting, so that the apps with the most words are the ones kept.
    if (apps.size() > size_t(topAppCount))
        apps.resize(size_t(topAppCount));
    return apps;
}

std::vector<InsightsData::EngineStat> engineStats(const Tallies &t)
{
    std::vector<InsightsData::EngineStat> engines;
    for (auto it = t.engineCounts.cbegin(); it != t.engineCounts.cend(); ++it)
        engines.push_back({it.key(), it.value(), upperMedian(t.engineTimes.value(it.key()))});
    sortByTotal(engines, [](const InsightsData::EngineStat &e) { return e.count; });
    return engines;
}

// The level of a day among the ascending totals of all active days.
int heatLevel(std::int64_t words, bool hasEntry, const std::vector<std::int64_t> &activeTotals)
{
    if (!hasEntry || words < 1 || activeTotals.empty())
        return 0;
    // Counts the days with at most this many words, equal days included; upper_bound needs the
    // totals sorted. With totals 10, 20, 30, 40, 50 a day of 10 words gives 1 / 5 = 0.2 and level
    // 1, a day of 30 gives 0.6 and level 3. A sole active day gives 1 and level 4.
    const auto atOrBelow = std::upper_bound(activeTotals.begin(), activeTotals.end(), words) - activeTotals.begin();
    const double x = double(atOrBelow) / double(activeTotals.size());
    if (x < 0.25)
        return 1;
    if (x < 0.5)
        return 2;
    if (x < 0.75)
        return 3;
    return 4;
}

QStringList weekdaysFromFirst(const Calendar &calendar)
{
    const QStringList symbols = calendar.shortWeekdaySymbols();
    if (symbols.size() != 7)
        return {};
    QStringList rows;
    // firstWeekday counts from 1, the list from 0. A first weekday of 2 reads the indexes 1 to 6
    // and then wraps to 0.
    for (int j = 0; j < 7; ++j)
        rows << symbols[(calendar.firstWeekday() - 1 + j) % 7];
    return rows;
}

void buildGrid(InsightsData &data, const Tallies &t, const Calendar &calendar, Date today)
{
    const std::optional<Date> week = calendar.startOfWeek(today);
    // Steps back one week less than the grid is wide, so the last column is the current week.
    const std::optional<Date> gridStart = week ? calendar.addingWeeks(*week, -(InsightsData::weekCount - 1)) : std::nullopt;
    if (!gridStart)
        return;

    // Taken from the whole history, not just the weeks on the grid, so a level compares a day with
    // every active day there is.
    std::vector<std::int64_t> activeTotals;
    for (const auto &[day, words] : t.dayWords) {
        if (words > 0)
            activeTotals.push_back(words);
    }
    std::sort(activeTotals.begin(), activeTotals.end());

    int lastMonth = -1;
    data.grid.assign(size_t(InsightsData::weekCount), {});
    for (int column = 0; column < InsightsData::weekCount; ++column) {
        for (int row = 0; row < 7; ++row) {
            const std::optional<Date> moved = calendar.addingDays(*gridStart, column * 7 + row);
            // The cell is the day's start, which is what the day tallies are keyed by.
            const std::optional<Date> date = moved ? calendar.startOfDay(*moved) : std::nullopt;
            // Days after today stay absent, unlike past days without dictations, which get a cell
            // with 0 words and level 0.
            if (!date || *date > today)
                continue;
            if (row == 0) {
                const int m = calendar.month(*date);
                if (m != lastMonth) {
                    // A label marks the column whose first day opens a new month. The month first
                    // seen is labelled only at column 0; lastMonth is still set otherwise, so that
                    // later changes are noticed.
                    if (column == 0 || lastMonth != -1)
                        data.monthLabels.push_back({column, calendar.abbreviatedMonth(*date)});
                    lastMonth = m;
                }
            }
            const auto entry = t.dayWords.find(dayKey(*date));
            const bool hasEntry = entry != t.dayWords.end();
            const std::int64_t words = hasEntry ? entry->second : 0;
            data.grid[size_t(column)][size_t(row)] = InsightsData::DayCell{*date, words, heatLevel(words, hasEntry, activeTotals)};
        }
    }
    // A month seen for only a column or two at the left edge has no room for its name.
    if (data.monthLabels.size() >= 2 && data.monthLabels[1].column - data.monthLabels[0].column <= 2)
        data.monthLabels.erase(data.monthLabels.begin());
    data.weekdaySymbols = weekdaysFromFirst(calendar);
}

void computeStreaks(InsightsData &data, const Tallies &t, const Calendar &calendar, Date today)
{
    std::unordered_set<DayKey> activeDays;
    for (const auto &[day, words] : t.dayWords) {
        if (words > 0)
            activeDays.insert(day);
    }
    // Moves by calendar days and returns to the day's start, so the result matches the tally keys
    // across clock changes. A negative offset goes back.
    const auto dayAfter = [&calendar](Date day, int offset) -> std::optional<Date> {
        const std::optional<Date> moved = calendar.addingDays(day, offset);
        return moved ? calendar.startOfDay(*moved) : std::nullopt;
    };

    // A day without words so far does not end the streak: counting then starts from yesterday. If
    // yesterday cannot be found the cursor stays on today, which is inactive, and the streak is 0.
    std::optional<Date> cursor = today;
    if (!activeDays.count(dayKey(today)))
        cursor = dayAfter(today, -1).value_or(today);
    while (cursor && activeDays.count(dayKey(*cursor))) {
        ++data.currentStreak;
        cursor = dayAfter(*cursor, -1);
    }

    std::vector<DayKey> days(activeDays.begin(), activeDays.end());
    std::sort(days.begin(), days.end());
    std::int64_t run = 0;
    for (size_t i = 0; i < days.size(); ++i) {
        // A run goes on when the day after the previous active day is this one, and otherwise
        // restarts at 1. Active days 1, 2, 3 and 5 give runs of 1, 2, 3, 1 and a longest streak of
        // 3.
        const std::optional<Date> next = i > 0 ? dayAfter(Date(Date::duration(days[i - 1])), 1) : std::nullopt;
        run = next && dayKey(*next) == days[i] ? run + 1 : 1;
        data.longestStreak = std::max(data.longestStreak, run);
    }
}

}  // namespace

std::int64_t InsightsData::wordCount(QStringView text)
{
    std::int64_t words = 0;
    bool inWord = false;
    // A word is counted at its first character, on the change from separator to non-separator, so
    // repeated, leading and trailing spaces add nothing.
    const auto step = [&](bool separator) {
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    };
    if (isPlainText(text)) {
        for (QChar c : text)
            step(isPlainWhitespace(c.unicode()));
        return words;
    }
    // Outside plain text a character may span several code units, so each grapheme is tested as a
    // whole.
    for (const unicode::TextRange &g : unicode::graphemes(text))
        step(unicode::isWhitespace(text.mid(g.start, g.length())));
    return words;
}

QString InsightsData::engineDisplayName(const QString &stored)
{
    const std::optional<TranscriptionBackend> backend = engineOfRecord(stored);
    if (!backend)
        return stored;
    switch (*backend) {
    case TranscriptionBackend::systemEngine:
        return QStringLiteral("Pocketsphinx");  // the system recogniser here
    case TranscriptionBackend::parakeet:
        return QStringLiteral("Parakeet");
    case TranscriptionBackend::kbWhisper:
        return QStringLiteral("KB-Whisper");
    }
    return stored;
}

InsightsData::InsightsData(const std::vector<std::shared_ptr<DictationRecord>> &records, Date now, const Calendar &calendar)
{
    if (records.empty())
        return;
    Tallies t;
    DayFinder days(calendar);
    for (const auto &record : records) {
        // The shown text is the cleaned one when there is one (as displayText has it).
        const std::optional<QString> cleaned = record->cleanedText();
        const std::int64_t w = cleaned ? wordCount(*cleaned) : wordCount(record->rawText());
        totalWords += w;
        const Date timestamp = record->timestamp();
        // A record whose day cannot be found still counts in the totals, but not in the grid or
        // the streaks.
        if (const std::optional<Date> day = days.startOfDay(timestamp))
            t.dayWords[dayKey(*day)] += w;

        const QString appName = record->appName();
        const QString bundleId = record->bundleId();
        const QString appKey = appName.isEmpty() ? bundleId : appName;
        t.wordsByApp[appKey] += w;
        // The first bundle id met for a key is kept, which is the newest one as the records come
        // newest first.
        if (!bundleId.isEmpty() && !t.bundleIdByApp.contains(appKey))
            t.bundleIdByApp.insert(appKey, bundleId);

        if (record->wasCleaned()) {
            ++cleanedCount;
            // Each record adds at least 0: 12 raw words cleaned to 9 add 3, while 5 that became 7
            // add nothing instead of lowering the sum.
            if (cleaned)
                wordsTrimmed += std::max<std::int64_t>(wordCount(record->rawText()) - w, 0);
        }
        if (const std::optional<QString> engine = record->engine()) {
            // Tallied by display name, so stored names shown alike share one row.
            const QString name = engineDisplayName(*engine);
            ++t.engineCounts[name];
            if (const std::optional<double> seconds = record->transcribeSeconds())
                t.engineTimes[name].push_back(*seconds);
        }
        if (const std::optional<double> seconds = record->cleanupSeconds())
            t.cleanupTimes.push_back(*seconds);

        const Date::duration age = now - timestamp;
        // An age of exactly 30 days already belongs to the earlier period, and one of 60 days to
        // neither.
        if (age < thisMonthWindow)
            t.thisMonthWords += w;
        else if (age < previousMonthWindow)
            t.previousMonthWords += w;
    }

    totalDictations = std::int64_t(records.size());
    // Integer division drops the fraction: 7 words in 2 dictations give 3.
    avgWordsPerDictation = totalWords / totalDictations;
    cleanedPercent = roundedPercent(double(cleanedCount), double(totalDictations));
    // The qualified names reach the helper functions, which the members of the same name hide
    // here.
    trendBadge = sorvin::trendBadge(t.thisMonthWords, t.previousMonthWords);
    topApps = sorvin::topApps(t);
    engineStats = sorvin::engineStats(t);
    // Must be read before the next statement moves the vector away.
    cleanupTimedCount = std::int64_t(t.cleanupTimes.size());
    medianCleanupSeconds = upperMedian(std::move(t.cleanupTimes));

    const std::optional<Date> today = calendar.startOfDay(now);
    if (!today)
        return;
    buildGrid(*this, t, calendar, *today);
    computeStreaks(*this, t, calendar, *today);
}

}  // namespace sorvin
