#include "stores/LearnedPairTombstone.h"

namespace sorvin {

const RecordType &LearnedPairTombstone::schema()
{
    static const RecordType type{
        "LearnedPairTombstone",
        "learned_pair_tombstone",
        {
            {"heard", ColumnType::text, false, QStringLiteral("")},
            {"text", ColumnType::text, false, QStringLiteral("")},
            {"added", ColumnType::integer, false, std::int64_t(0)},
        },
        {
            "CREATE TABLE learned_pair_tombstone(id INTEGER PRIMARY KEY, heard TEXT NOT NULL, text TEXT NOT NULL, "
            "added INTEGER NOT NULL)",
        },
        [] { return std::make_shared<LearnedPairTombstone>(); },
    };
    return type;
}

LearnedPairTombstone::LearnedPairTombstone() : PersistentRecord(schema()) {}

std::shared_ptr<LearnedPairTombstone> LearnedPairTombstone::make(const QString &heard, const QString &text, Date added)
{
    auto tombstone = std::make_shared<LearnedPairTombstone>();
    tombstone->setHeard(heard);
    tombstone->setText(text);
    tombstone->setAdded(added);
    return tombstone;
}

}  // namespace sorvin
