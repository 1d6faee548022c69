#pragma once

// What a fetch asks for: a condition on properties, a sort order and a limit. Conditions run
// both as bound SQL and in memory (for changes not yet saved) with the same meaning: a
// comparison with an absent value is false, as in SQL, so "absent or different" is spelled
// with `isNull(...) || notEqual(...)`.

#include "stores/PersistentRecord.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class Predicate {
public:
    enum class Op { always, equal, notEqual, less, lessOrEqual, greater, greaterOrEqual, in, isNull, isNotNull, all, any };

    Predicate() = default;  // matches every record

    static Predicate equal(QString property, StoreValue value) { return compare(Op::equal, std::move(property), std::move(value)); }
    static Predicate notEqual(QString property, StoreValue value) { return compare(Op::notEqual, std::move(property), std::move(value)); }
    static Predicate less(QString property, StoreValue value) { return compare(Op::less, std::move(property), std::move(value)); }
    static Predicate lessOrEqual(QString property, StoreValue value) { return compare(Op::lessOrEqual, std::move(property), std::move(value)); }
    static Predicate greater(QString property, StoreValue value) { return compare(Op::greater, std::move(property), std::move(value)); }
    static Predicate greaterOrEqual(QString property, StoreValue value) { return compare(Op::greaterOrEqual, std::move(property), std::move(value)); }
    static Predicate in(QString property, std::vector<StoreValue> values);
    static Predicate in(QString property, const QStringList &texts);
    static Predicate isNull(QString property);
    static Predicate isNotNull(QString property);

    friend Predicate operator&&(Predicate a, Predicate b) { return combine(Op::all, std::move(a), std::move(b)); }
    friend Predicate operator||(Predicate a, Predicate b) { return combine(Op::any, std::move(a), std::move(b)); }

    bool isAlways() const { return m_op == Op::always; }

    // The SQL condition with `?` for every value, appended to `binds` in order. False when a
    // property is not one of the type's.
    bool toSql(const RecordType &type, QString &sql, std::vector<StoreValue> &binds) const;
    bool matches(const PersistentRecord &record) const;

private:
    static Predicate compare(Op op, QString property, StoreValue value);
    static Predicate combine(Op op, Predicate a, Predicate b);

    Op m_op = Op::always;
    QString m_property;
    std::vector<StoreValue> m_values;
    std::vector<Predicate> m_children;
};

struct SortDescriptor {
    QString property;
    bool ascending = true;
    bool localized = false;  // texts in the locale's file-list order instead of code points

    static SortDescriptor forward(QString property) { return {std::move(property), true, false}; }
    static SortDescriptor reverse(QString property) { return {std::move(property), false, false}; }
    static SortDescriptor localizedStandard(QString property) { return {std::move(property), true, true}; }
};

struct FetchDescriptor {
    Predicate predicate;
    std::vector<SortDescriptor> sortBy;
    std::optional<int> fetchLimit;
};

// The order SQLite gives stored values: absent, then numbers by value, then texts.
int compareStoreValues(const StoreValue &a, const StoreValue &b, bool localized);

}  // namespace sorvin
