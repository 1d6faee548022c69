#include "stores/TermProposal.h"

namespace sorvin {

const RecordType &TermProposal::schema()
{
    static const RecordType type{
        "TermProposal",
        "term_proposal",
        {
            {"heard", ColumnType::text, false, QStringLiteral("")},
            {"text", ColumnType::text, false, QStringLiteral("")},
            {"language", ColumnType::text, false, QStringLiteral("")},
            {"tone", ColumnType::text, false, QStringLiteral("other")},
            {"evidenceCount", ColumnType::integer, false, std::int64_t(0)},
            {"created", ColumnType::integer, false, std::int64_t(0)},
            {"clusterKey", ColumnType::text, false, QStringLiteral("")},
        },
        {
            "CREATE TABLE term_proposal(id INTEGER PRIMARY KEY, heard TEXT NOT NULL, text TEXT NOT NULL, "
            "language TEXT NOT NULL, tone TEXT NOT NULL, evidenceCount INTEGER NOT NULL, created INTEGER NOT NULL, "
            "clusterKey TEXT NOT NULL)",
        },
        [] { return std::make_shared<TermProposal>(); },
    };
    return type;
}

TermProposal::TermProposal() : PersistentRecord(schema()) {}

}  // namespace sorvin
