#include "stores/DictionaryEntry.h"

namespace sorvin {

const RecordType &DictionaryEntry::schema()
{
    static const RecordType type{
        "DictionaryEntry",
        "dictionary_entry",
        {
            {"text", ColumnType::text, false, QStringLiteral("")},
            {"added", ColumnType::integer, false, std::int64_t(0)},
            {"heard", ColumnType::text, true},
            {"isAutoLearned", ColumnType::integer, false, std::int64_t(0)},
            {"sourceRaw", ColumnType::text, true},
        },
        {
            "CREATE TABLE dictionary_entry(id INTEGER PRIMARY KEY, text TEXT NOT NULL, added INTEGER NOT NULL, "
            "heard TEXT, isAutoLearned INTEGER NOT NULL DEFAULT 0, sourceRaw TEXT)",
        },
        [] { return std::make_shared<DictionaryEntry>(); },
    };
    return type;
}

DictionaryEntry::DictionaryEntry() : PersistentRecord(schema()) {}

DictionaryEntry::Source DictionaryEntry::source() const
{
    if (const auto raw = sourceRaw()) {
        if (const auto source = fromRawValue<Source>(*raw))
            return *source;
    }
    return isAutoLearned() ? Source::corrected : Source::manual;
}

void DictionaryEntry::setSource(Source source) { setSourceRaw(rawValue(source)); }

}  // namespace sorvin
