#include "stores/FetchDescriptor.h"

#include "stores/UnicodeText.h"

namespace sorvin {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// SQLite's type order: NULL < numbers < text.
int typeRank(const StoreValue &v)
{
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    if (std::holds_alternative<QString>(v))
        return 2;
    return 1;
}

bool isAbsent(const StoreValue &v) { return std::holds_alternative<std::monostate>(v); }

const char *sqlOperator(Predicate::Op op)
{
    switch (op) {
    case Predicate::Op::equal: return " = ?";
    case Predicate::Op::notEqual: return " <> ?";
    case Predicate::Op::less: return " < ?";
    case Predicate::Op::lessOrEqual: return " <= ?";
    case Predicate::Op::greater: return " > ?";
    case Predicate::Op::greaterOrEqual: return " >= ?";
    default: return "";
    }
}

}  // namespace

int compareStoreValues(const StoreValue &a, const StoreValue &b, bool localized)
{
    const int ra = typeRank(a);
    const int rb = typeRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    if (ra == 2) {
        const QString &sa = std::get<QString>(a);
        const QString &sb = std::get<QString>(b);
        if (localized)
            return sign(unicode::compareLocalized(sa, sb));
        return sign(sa.toUtf8().compare(sb.toUtf8()));
    }
    const auto *ia = std::get_if<std::int64_t>(&a);
    const auto *ib = std::get_if<std::int64_t>(&b);
    if (ia && ib)
        return (*ia > *ib) - (*ia < *ib);
    const double da = fromStore<double>(a);
    const double db = fromStore<double>(b);
    return (da > db) - (da < db);
}

Predicate Predicate::compare(Op op, QString property, StoreValue value)
{
    Predicate p;
    p.m_op = op;
    p.m_property = std::move(property);
    p.m_values.push_back(std::move(value));
    return p;
}

Predicate Predicate::in(QString property, std::vector<StoreValue> values)
{
    Predicate p;
    p.m_op = Op::in;
    p.m_property = std::move(property);
    p.m_values = std::move(values);
    return p;
}

Predicate Predicate::in(QString property, const QStringList &texts)
{
    std::vector<StoreValue> values;
    values.reserve(size_t(texts.size()));
    for (const QString &t : texts)
        values.emplace_back(t);
    return in(std::move(property), std::move(values));
}

Predicate Predicate::isNull(QString property)
{
    Predicate p;
    p.m_op = Op::isNull;
    p.m_property = std::move(property);
    return p;
}

Predicate Predicate::isNotNull(QString property)
{
    Predicate p;
    p.m_op = Op::isNotNull;
    p.m_property = std::move(property);
    return p;
}

Predicate Predicate::combine(Op op, Predicate a, Predicate b)
{
    if (a.isAlways() && op == Op::all)
        return b;
    if (b.isAlways() && op == Op::all)
        return a;
    if (a.isAlways() || b.isAlways())
        return Predicate{};  // "anything or x" is anything
    Predicate p;
    p.m_op = op;
    p.m_children.push_back(std::move(a));
    p.m_children.push_back(std::move(b));
    return p;
}

bool Predicate::toSql(const RecordType &type, QString &sql, std::vector<StoreValue> &binds) const
{
    if (m_op == Op::always) {
        sql += QLatin1String("1");
        return true;
    }
    if (m_op == Op::all || m_op == Op::any) {
        sql += QLatin1Char('(');
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (i > 0)
                sql += m_op == Op::all ? QLatin1String(" AND ") : QLatin1String(" OR ");
            if (!m_children[i].toSql(type, sql, binds))
                return false;
        }
        sql += QLatin1Char(')');
        return true;
    }
    // Property names come from code, and only names the type declares reach the SQL.
    if (type.propertyIndex(m_property) < 0)
        return false;
    sql += QLatin1Char('"') + m_property + QLatin1Char('"');
    switch (m_op) {
    case Op::isNull:
        sql += QLatin1String(" IS NULL");
        return true;
    case Op::isNotNull:
        sql += QLatin1String(" IS NOT NULL");
        return true;
    case Op::in:
        if (m_values.empty()) {
            sql += QLatin1String(" IS NULL AND 0");
            return true;
        }
        sql += QLatin1String(" IN (");
        for (size_t i = 0; i < m_values.size(); ++i) {
            sql += i == 0 ? QLatin1String("?") : QLatin1String(",?");
            binds.push_back(m_values[i]);
        }
        sql += QLatin1Char(')');
        return true;
    default:
        sql += QLatin1String(sqlOperator(m_op));
        binds.push_back(m_values.front());
        return true;
    }
}

bool Predicate::matches(const PersistentRecord &record) const
{
    switch (m_op) {
    case Op::always:
        return true;
    case Op::all:
        for (const Predicate &c : m_children) {
            if (!c.matches(record))
                return false;
        }
        return true;
    case Op::any:
        for (const Predicate &c : m_children) {
            if (c.matches(record))
                return true;
        }
        return false;
    default:
        break;
    }
    const int index = record.recordType().propertyIndex(m_property);
    if (index < 0)
        return false;
    const StoreValue &v = record.value(index);
    if (m_op == Op::isNull)
        return isAbsent(v);
    if (m_op == Op::isNotNull)
        return !isAbsent(v);
    if (isAbsent(v))
        return false;
    if (m_op == Op::in) {
        for (const StoreValue &candidate : m_values) {
            if (!isAbsent(candidate) && compareStoreValues(v, candidate, false) == 0)
                return true;
        }
        return false;
    }
    const StoreValue &operand = m_values.front();
    if (isAbsent(operand))
        return false;
    const int order = compareStoreValues(v, operand, false);
    switch (m_op) {
    case Op::equal: return order == 0;
    case Op::notEqual: return order != 0;
    case Op::less: return order < 0;
    case Op::lessOrEqual: return order <= 0;
    case Op::greater: return order > 0;
    case Op::greaterOrEqual: return order >= 0;
    default: return false;
    }
}

}  // namespace sorvin
