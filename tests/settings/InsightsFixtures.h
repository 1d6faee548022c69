#pragma once

// Dates in a pinned zone and small histories for the statistics, heatmap and pane tests.

#include "platform/Calendar.h"
#include "stores/DictationRecord.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin::test {

using Records = std::vector<std::shared_ptr<DictationRecord>>;

// Stockholm: UTC+1, and UTC+2 from the last Sunday of March to the last Sunday of October
// (01:00 UTC both ways). Worked out here without a calendar library, so it checks one.
inline Date stockholm(int y, unsigned m, unsigned d, int hour = 12, int minute = 0)
{
    using namespace std::chrono;
    const auto lastSunday = [](int year, unsigned month) {
        const sys_days end = sys_days(year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))));
        return end - (weekday(end) - Sunday);
    };
    const sys_seconds wall = sys_days(year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d))) +
                             hours(hour) + minutes(minute);
    const sys_seconds summerStarts = lastSunday(y, 3) + hours(2);  // 02:00 winter time
    const sys_seconds summerEnds = lastSunday(y, 10) + hours(3);   // 03:00 summer time
    const bool summer = wall >= summerStarts && wall < summerEnds;
    return Date(wall - hours(summer ? 2 : 1));
}

inline Date stockholmDay(int y, unsigned m, unsigned d) { return stockholm(y, m, d, 0, 0); }

inline Calendar stockholmCalendar(int firstWeekday = 2, const char *locale = "en-US")
{
    return Calendar(CalendarSettings{QStringLiteral("Europe/Stockholm"), QString::fromLatin1(locale), firstWeekday});
}

struct RecordSpec {
    Date when;
    QString raw;
    std::optional<QString> cleaned = std::nullopt;
    bool wasCleaned = false;
    QString app = QStringLiteral("Kate");
    QString bundleId = QStringLiteral("org.kde.kate");
    std::optional<QString> engine = std::nullopt;
    std::optional<double> transcribeSeconds = std::nullopt;
    std::optional<double> cleanupSeconds = std::nullopt;
};

inline std::shared_ptr<DictationRecord> makeRecord(const RecordSpec &s)
{
    auto r = DictationRecord::make(s.when, s.app, s.bundleId, s.raw, s.cleaned, s.wasCleaned, true);
    r->setEngine(s.engine);
    r->setTranscribeSeconds(s.transcribeSeconds);
    r->setCleanupSeconds(s.cleanupSeconds);
    return r;
}

// Newest first, as the history store returns them.
inline Records newestFirst(const std::vector<RecordSpec> &specs)
{
    Records out;
    for (const RecordSpec &s : specs)
        out.push_back(makeRecord(s));
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a->timestamp() > b->timestamp(); });
    return out;
}

// `n` words: "word word word …".
inline QString words(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("word");
    return out.join(u' ');
}

}  // namespace sorvin::test
