#pragma once

// The record side of the shared store: a stored value, the description of one record type (its
// table, its properties and the steps that bring its table to the current version) and the base
// class of every persisted record.
//
// Adding a record type: derive from PersistentRecord, describe it with a RecordType whose
// `migrations` create and later alter its table, and list it in storeRecordTypes().

#include "platform/Clock.h"
#include "platform/Published.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace sorvin {

class ModelContext;
class PersistentRecord;

// One stored value: absent, integer (also Bool and Date), real or text.
using StoreValue = std::variant<std::monostate, std::int64_t, double, QString>;

// Dates are stored as nanoseconds since the Unix epoch, so they round-trip exactly.
std::int64_t storedDate(Date date);
Date dateFromStored(std::int64_t nanoseconds);

// Conversions between property types and stored values.
inline StoreValue toStore(const QString &v) { return v; }
inline StoreValue toStore(const char *v) { return QString::fromUtf8(v); }
inline StoreValue toStore(bool v) { return std::int64_t(v ? 1 : 0); }
inline StoreValue toStore(int v) { return std::int64_t(v); }
inline StoreValue toStore(std::int64_t v) { return v; }
inline StoreValue toStore(double v) { return v; }
inline StoreValue toStore(Date v) { return storedDate(v); }
inline StoreValue toStore(std::monostate) { return std::monostate{}; }
template <class T>
StoreValue toStore(const std::optional<T> &v)
{
    return v ? toStore(*v) : StoreValue{};
}

template <class T>
struct FromStore;

template <class T>
T fromStore(const StoreValue &v)
{
    return FromStore<T>::get(v);
}

template <>
struct FromStore<QString> {
    static QString get(const StoreValue &v)
    {
        if (const auto *s = std::get_if<QString>(&v))
            return *s;
        return {};
    }
};
template <>
struct FromStore<double> {
    static double get(const StoreValue &v)
    {
        if (const auto *d = std::get_if<double>(&v))
            return *d;
        if (const auto *i = std::get_if<std::int64_t>(&v))
            return double(*i);
        return 0.0;
    }
};
template <>
struct FromStore<std::int64_t> {
    static std::int64_t get(const StoreValue &v)
    {
        if (const auto *i = std::get_if<std::int64_t>(&v))
            return *i;
        if (const auto *d = std::get_if<double>(&v))
            return std::int64_t(*d);
        return 0;
    }
};
template <>
struct FromStore<int> {
    static int get(const StoreValue &v) { return int(FromStore<std::int64_t>::get(v)); }
};
template <>
struct FromStore<bool> {
    static bool get(const StoreValue &v) { return FromStore<std::int64_t>::get(v) != 0; }
};
template <>
struct FromStore<Date> {
    static Date get(const StoreValue &v) { return dateFromStored(FromStore<std::int64_t>::get(v)); }
};
template <class T>
struct FromStore<std::optional<T>> {
    static std::optional<T> get(const StoreValue &v)
    {
        if (std::holds_alternative<std::monostate>(v))
            return std::nullopt;
        return FromStore<T>::get(v);
    }
};

enum class ColumnType { integer, real, text };

struct PropertyDefinition {
    const char *name;  // property name and column name
    ColumnType type;
    bool optional = false;
    StoreValue defaultValue = {};  // the value of a new record
};

struct RecordType {
    const char *name;   // e.g. "DictationRecord"; the key of its version in the store
    const char *table;  // SQL table, e.g. "dictation_record"
    std::vector<PropertyDefinition> properties;
    // migrations[i] brings the table from version i to version i + 1; migrations[0] creates it.
    // The current version is migrations.size(). Steps run inside the opening transaction.
    std::vector<const char *> migrations;
    std::function<std::shared_ptr<PersistentRecord>()> make;

    int version() const { return int(migrations.size()); }
    int propertyIndex(const QString &name) const;  // -1 when unknown
};

// A persisted record. Records are identities: two compare equal only when they are the same
// object, and a context hands out one object per stored row. Every property write is announced
// through objectWillChange and marks the record changed in its context. Main thread only.
class PersistentRecord : public ObservableObject, public std::enable_shared_from_this<PersistentRecord> {
public:
    PersistentRecord(const PersistentRecord &) = delete;
    PersistentRecord &operator=(const PersistentRecord &) = delete;
    virtual ~PersistentRecord() = default;

    const RecordType &recordType() const { return *m_type; }
    const StoreValue &value(int index) const { return m_values[size_t(index)]; }

    // True once the record has been deleted from its context (saved or not).
    bool isDeleted() const { return m_state == State::pendingDelete || m_state == State::deleted; }
    // The row id once the record has been saved; 0 before.
    std::int64_t rowId() const { return m_rowId; }

protected:
    explicit PersistentRecord(const RecordType &type);

    template <class T>
    T get(int index) const
    {
        return fromStore<T>(m_values[size_t(index)]);
    }
    template <class T>
    void set(int index, const T &value)
    {
        setValue(index, toStore(value));
    }
    void setValue(int index, StoreValue value);

private:
    friend class ModelContext;
    enum class State { detached, pendingInsert, persisted, pendingDelete, deleted };

    const RecordType *m_type;
    std::vector<StoreValue> m_values;
    ModelContext *m_context = nullptr;
    State m_state = State::detached;
    bool m_changed = false;
    std::int64_t m_rowId = 0;
};

}  // namespace sorvin
