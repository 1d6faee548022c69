#include "stores/DictationRecord.h"

namespace sorvin {

const RecordType &DictationRecord::schema()
{
    static const RecordType type{
        "DictationRecord",
        "dictation_record",
        {
            {"timestamp", ColumnType::integer, false, std::int64_t(0)},
            {"appName", ColumnType::text, false, QStringLiteral("")},
            {"bundleId", ColumnType::text, false, QStringLiteral("")},
            {"rawText", ColumnType::text, false, QStringLiteral("")},
            {"cleanedText", ColumnType::text, true},
            {"wasCleaned", ColumnType::integer, false, std::int64_t(0)},
            {"insertionSucceeded", ColumnType::integer, false, std::int64_t(0)},
            {"engine", ColumnType::text, true},
            {"transcribeSeconds", ColumnType::real, true},
            {"cleanupSeconds", ColumnType::real, true},
            {"medianGapSeconds", ColumnType::real, true},
            {"pauseBreakCount", ColumnType::integer, true},
            {"rejectedBreakSites", ColumnType::integer, true},
            {"translatedTo", ColumnType::text, true},
        },
        {
            "CREATE TABLE dictation_record("
            "id INTEGER PRIMARY KEY, timestamp INTEGER NOT NULL, appName TEXT NOT NULL, bundleId TEXT NOT NULL, "
            "rawText TEXT NOT NULL, cleanedText TEXT, wasCleaned INTEGER NOT NULL, insertionSucceeded INTEGER NOT NULL, "
            "engine TEXT, transcribeSeconds REAL, cleanupSeconds REAL, medianGapSeconds REAL, pauseBreakCount INTEGER, "
            "rejectedBreakSites INTEGER, translatedTo TEXT);"
            // The history is always read newest first; the index spares sorting every row.
            "CREATE INDEX dictation_record_timestamp ON dictation_record(timestamp)",
        },
        [] { return std::make_shared<DictationRecord>(); },
    };
    return type;
}

DictationRecord::DictationRecord() : PersistentRecord(schema()) {}

std::shared_ptr<DictationRecord> DictationRecord::make(Date timestamp, const QString &appName, const QString &bundleId,
                                                       const QString &rawText, const std::optional<QString> &cleanedText,
                                                       bool wasCleaned, bool insertionSucceeded)
{
    auto record = std::make_shared<DictationRecord>();
    record->setTimestamp(timestamp);
    record->setAppName(appName);
    record->setBundleId(bundleId);
    record->setRawText(rawText);
    record->setCleanedText(cleanedText);
    record->setWasCleaned(wasCleaned);
    record->setInsertionSucceeded(insertionSucceeded);
    return record;
}

}  // namespace sorvin
