#include "stores/PhoneticNGram.h"

namespace sorvin {

const RecordType &PhoneticNGram::schema()
{
    static const RecordType type{
        "PhoneticNGram",
        "phonetic_ngram",
        {
            {"key", ColumnType::text, false, QStringLiteral("")},
            {"language", ColumnType::text, false, QStringLiteral("")},
            {"exampleForm", ColumnType::text, false, QStringLiteral("")},
            {"wordCount", ColumnType::integer, false, std::int64_t(1)},
            {"tone", ColumnType::text, false, QStringLiteral("other")},
            {"count", ColumnType::integer, false, std::int64_t(1)},
            {"firstSeen", ColumnType::integer, false, std::int64_t(0)},
            {"lastSeen", ColumnType::integer, false, std::int64_t(0)},
            {"resolvedRaw", ColumnType::text, true},
        },
        {
            "CREATE TABLE phonetic_ngram(id INTEGER PRIMARY KEY, key TEXT NOT NULL, language TEXT NOT NULL, "
            "exampleForm TEXT NOT NULL, wordCount INTEGER NOT NULL, tone TEXT NOT NULL, count INTEGER NOT NULL, "
            "firstSeen INTEGER NOT NULL, lastSeen INTEGER NOT NULL, resolvedRaw TEXT);"
            // Every record looks rows up by language and key; pruning and the cap go by lastSeen.
            "CREATE INDEX phonetic_ngram_language_key ON phonetic_ngram(language, key);"
            "CREATE INDEX phonetic_ngram_last_seen ON phonetic_ngram(lastSeen)",
        },
        [] { return std::make_shared<PhoneticNGram>(); },
    };
    return type;
}

PhoneticNGram::PhoneticNGram() : PersistentRecord(schema()) {}

std::optional<PhoneticNGram::Resolution> PhoneticNGram::resolution() const
{
    if (const auto raw = resolvedRaw())
        return fromRawValue<Resolution>(*raw);
    return std::nullopt;
}

}  // namespace sorvin
