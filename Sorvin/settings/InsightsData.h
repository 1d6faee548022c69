#pragma once

#include "platform/Clock.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class Calendar;
class DictationRecord;

// The statistics of the whole dictation history at one moment: a pure function of the records,
// the date and the user's calendar, recomputed on every drawing and never stored.
struct InsightsData {
    struct DayCell {
        Date date;  // the start of that day in the calendar
        std::int64_t words = 0;
        int level = 0;  // 0 … 4, the day's percentile among all active days
        bool operator==(const DayCell &) const = default;
    };
    struct EngineStat {
        QString name;
        std::int64_t count = 0;
        double medianSeconds = 0;
        bool operator==(const EngineStat &) const = default;
    };
    struct AppUsage {
        QString name;
        QString bundleId;
        std::int64_t words = 0;
        bool operator==(const AppUsage &) const = default;
    };
    struct MonthLabel {
        int column = 0;
        QString label;
        bool operator==(const MonthLabel &) const = default;
    };
    static constexpr int weekCount = 20;
    using Week = std::array<std::optional<DayCell>, 7>;  // row 0 = the first weekday; absent = after today

    std::int64_t totalWords = 0;
    std::int64_t totalDictations = 0;
    std::int64_t avgWordsPerDictation = 0;
    std::int64_t cleanedCount = 0;
    std::int64_t cleanedPercent = 0;
    std::int64_t wordsTrimmed = 0;
    std::optional<QString> trendBadge;
    std::vector<AppUsage> topApps;        // at most 6, most words first
    std::vector<EngineStat> engineStats;  // most dictations first
    std::int64_t cleanupTimedCount = 0;
    double medianCleanupSeconds = 0;
    std::vector<Week> grid;  // oldest week first; empty for an empty history
    std::vector<MonthLabel> monthLabels;
    QStringList weekdaySymbols;  // in grid-row order
    std::int64_t currentStreak = 0;
    std::int64_t longestStreak = 0;

    InsightsData() = default;
    // `records` newest first, as the history store returns them.
    InsightsData(const std::vector<std::shared_ptr<DictationRecord>> &records, Date now, const Calendar &calendar);

    // The runs of characters between Unicode white space: a comma joins the word it follows, a
    // dash between spaces is a word.
    static std::int64_t wordCount(QStringView text);
    // "Parakeet" for "parakeet", "PocketSphinx" for the system recogniser ("apple"); a name no
    // engine has is shown as stored.
    static QString engineDisplayName(const QString &stored);
};

}  // namespace sorvin
