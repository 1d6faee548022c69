#pragma once

#include "dictation/DictationKey.h"
#include "platform/Clock.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvin {

class Calendar;
class DictationRecord;
class LocaleServices;

// What the History pane shows for a snapshot of the newest dictations, as texts: the days with
// their rows, or the empty state. The snapshot holds copies of the shown values, so a record the
// store has removed since is never read again.
struct HistoryPaneModel {
    static constexpr int kPageSize = 50;

    struct Record {
        std::int64_t id = 0;  // the record's identity in the store
        Date timestamp;
        QString appName;
        std::optional<QString> engine;
        bool wasCleaned = false;
        bool insertionSucceeded = true;
        std::optional<double> transcribeSeconds;
        std::optional<double> cleanupSeconds;
        std::optional<QString> translatedTo;
        QString displayText;

        static Record of(const DictationRecord &record);
    };
    struct Inputs {
        std::vector<Record> records;  // newest first
        bool historyEnabled = true;
        DictationKey dictationKey = DictationKey::fn;
        Date now;
    };

    struct Row {
        std::int64_t id = 0;
        QString time;  // the time of day, "14:05"
        QString text;
        std::optional<QString> translationBadge;  // "→ EN"
        bool notPasted = false;
        QString tooltip;
        bool operator==(const Row &) const = default;
    };
    struct DayGroup {
        QString label;  // "Today", "Yesterday", "Mar 12, 2026"
        std::vector<Row> rows;
        bool operator==(const DayGroup &) const = default;
    };

    std::optional<QString> emptyText;  // set exactly when there are no records
    std::vector<DayGroup> groups;
    std::optional<QString> countCaption;  // when a whole page is shown

    static HistoryPaneModel make(const Inputs &in, const Calendar &calendar, const LocaleServices &locale);
    // Consecutive records of one day in the user's calendar form a group.
    static std::vector<DayGroup> dayGroups(const std::vector<Record> &records, Date now, const Calendar &calendar,
                                           const LocaleServices &locale);
    static QString tooltip(const Record &record);
    static QString emptyState(bool historyEnabled, DictationKey key);
    // "right Ctrl": the dictation key as the empty history names it.
    static QString shortLabel(DictationKey key);
};

}  // namespace sorvin
