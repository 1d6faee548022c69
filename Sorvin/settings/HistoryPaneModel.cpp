/*
 * Turns copied record values into the finished texts of the History pane. The inputs, the calendar
 * and the locale are all passed in, and neither the clock nor the store is read while the model is
 * made. With no records the result is just the empty text; otherwise one pass over the records
 * builds the rows, each with its tooltip, and gathers them by day. The pane compares the resulting
 * rows with those it has drawn, so a difference in any text leads to a new row view.
 */
#include "settings/HistoryPaneModel.h"

#include "dictation/AppSettings.h"
#include "platform/Calendar.h"
#include "platform/LocaleServices.h"
#include "platform/NumberFormats.h"
#include "settings/CountText.h"
#include "stores/DictationRecord.h"

namespace sorvin {
namespace {

// Gives nothing both for a record without an engine and for a name that is not recognised; the
// tooltip then leaves that part out.
std::optional<QString> engineLabel(const std::optional<QString> &engine)
{
    const std::optional<TranscriptionBackend> backend = engine ? engineOfRecord(*engine) : std::nullopt;
    if (!backend)
        return std::nullopt;
    switch (*backend) {
    case TranscriptionBackend::systemEngine:
        return QStringLiteral("Pocketsphinx");  // the system engine here
    case TranscriptionBackend::parakeet:
        return QStringLiteral("Parakeet");
    case TranscriptionBackend::kbWhisper:
        return QStringLiteral("KB-Whisper");
    }
    return std::nullopt;
}

}  // namespace

HistoryPaneModel::Record HistoryPaneModel::Record::of(const DictationRecord &r)
{
    // The values are matched by position, so they must follow the order of Record's members.
    // Swapping the two times or the two flags would still compile.
    return {r.rowId(),          r.timestamp(),      r.appName(),         r.engine(),       r.wasCleaned(),
            r.insertionSucceeded(), r.transcribeSeconds(), r.cleanupSeconds(), r.translatedTo(), r.displayText()};
}

QString HistoryPaneModel::shortLabel(DictationKey key)
{
    switch (key) {
    case DictationKey::fn: return QStringLiteral("fn");
    case DictationKey::rightCommand: return QStringLiteral("right Super");
    case DictationKey::rightOption: return QStringLiteral("right Alt");
    case DictationKey::leftOption: return QStringLiteral("left Alt");
    case DictationKey::leftControl: return QStringLiteral("left Ctrl");
    case DictationKey::rightControl: return QStringLiteral("right Ctrl");
    }
    // Reached only by a value outside the listed keys.
    return {};
}

// The key matters only while history is on: with the right Control key the text asks the user to
// hold "right Ctrl". Stored records are still listed when history is off, since this text is used
// only when there are none.
QString HistoryPaneModel::emptyState(bool historyEnabled, DictationKey key)
{
    return historyEnabled ? QStringLiteral("No dictations stored yet \u2014 hold ") + shortLabel(key) + QStringLiteral(" and speak.")
                          : QStringLiteral("Nothing is stored. Turn history on to keep a record of what you dictate.");
}

// Joins the known parts with dots, as in "Editor · Parakeet · Cleaned" followed by the timing. The
// clean-up time is added only to a transcription time, so without the latter no timing is shown at
// all.
QString HistoryPaneModel::tooltip(const Record &r)
{
    QStringList parts{r.appName};
    if (const auto engine = engineLabel(r.engine))
        parts << *engine;
    parts << (r.wasCleaned ? QStringLiteral("Cleaned") : QStringLiteral("Raw"));
    // A time of nothing at all was not measured (a clean-up that never ran): it is left out.
    if (r.transcribeSeconds && *r.transcribeSeconds > 0) {
        QString timing = countText::seconds(*r.transcribeSeconds);
        if (r.cleanupSeconds && *r.cleanupSeconds > 0)
            timing += QStringLiteral(" + ") + countText::seconds(*r.cleanupSeconds) + QStringLiteral(" clean");
        parts << timing;
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Compares each record with the one before it and nothing earlier, so the records must come in
// time order. Days A, A, B give two groups, but A, B, A would give three.
std::vector<HistoryPaneModel::DayGroup> HistoryPaneModel::dayGroups(const std::vector<Record> &records, Date now,
                                                                    const Calendar &calendar, const LocaleServices &locale)
{
    std::vector<DayGroup> groups;
    std::optional<Date> lastDay;
    const QDate today = calendar.day(now);
    for (const Record &r : records) {
        // A record whose start of day cannot be found gets a group of its own, and so does the
        // record after it.
        const std::optional<Date> day = calendar.startOfDay(r.timestamp);
        // Made before the group is chosen, as either branch moves it into place. A translation to
        // "en" gives the badge "→ EN".
        Row row{r.id,
                formats::shortTime(calendar.timeOfDay(r.timestamp)),
                r.displayText,
                r.translatedTo ? std::optional<QString>(QStringLiteral("\u2192 ") + r.translatedTo->toUpper()) : std::nullopt,
                !r.insertionSucceeded,
                tooltip(r)};
        if (lastDay && day == lastDay && !groups.empty()) {
            groups.back().rows.push_back(std::move(row));
            continue;
        }
        lastDay = day;
        groups.push_back({locale.relativeDay(calendar.day(r.timestamp), today), {std::move(row)}});
    }
    return groups;
}

HistoryPaneModel HistoryPaneModel::make(const Inputs &in, const Calendar &calendar, const LocaleServices &locale)
{
    HistoryPaneModel m;
    if (in.records.empty()) {
        m.emptyText = emptyState(in.historyEnabled, in.dictationKey);
        return m;
    }
    m.groups = dayGroups(in.records, in.now, calendar, locale);
    // A full page is the sign that older dictations may exist: 50 records bring the caption, 49 do
    // not.
    if (in.records.size() == std::size_t(kPageSize))
        m.countCaption = QStringLiteral("Showing the ") + formats::plainInteger(kPageSize) + QStringLiteral(" most recent dictations.");
    return m;
}

}  // namespace sorvin
