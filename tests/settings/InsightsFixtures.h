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

namespace sorvin::test {

// A made-up but steady user: `days` days back from `now`, most days a few dictations into a
// handful of apps, with engines, clean-up and its timings varying from day to day.
inline std::vector<RecordSpec> historyOfUse(Date now, int days, int appCount)
{
    static const char *const apps[][2] = {{"Thunderbird", "org.mozilla.Thunderbird"}, {"Kate", "org.kde.kate"},
                                          {"Firefox", "org.mozilla.firefox"},         {"Slack", "com.slack.Slack"},
                                          {"Terminal", "org.gnome.Terminal"},         {"Signal", "org.signal.Signal"},
                                          {"Writer", "libreoffice-writer"}};
    static const char *const engines[] = {"parakeet", "kbWhisper", "apple"};
    std::vector<RecordSpec> out;
    for (int day = 0; day < days; ++day) {
        if ((day * 7) % 11 == 3)  // days off
            continue;
        const int dictations = 1 + (day * 5) % 4;
        for (int i = 0; i < dictations; ++i) {
            const int n = day * 4 + i;
            const int app = (n * 3 + day) % appCount;
            const int length = 4 + (n * 13) % 37;
            const bool cleaned = n % 3 != 0;
            RecordSpec r{now - std::chrono::hours(24 * day + 2 * i + 1), words(length + (cleaned ? 2 : 0)),
                         cleaned ? std::optional<QString>(words(length)) : std::nullopt, cleaned,
                         QString::fromLatin1(apps[app][0]), QString::fromLatin1(apps[app][1]),
                         QString::fromLatin1(engines[n % 3 == 2 && day % 2 ? 2 : n % 2]), 0.3 + 0.05 * (n % 17)};
            if (cleaned)
                r.cleanupSeconds = 0.9 + 0.1 * (n % 9);
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace sorvin::test
