#pragma once

// The one context of the shared store: fetches see the changes not yet saved, and save writes
// all of them in one transaction. A failed save changes nothing on disk and keeps every pending
// change for the next save. Main thread only.

#include "platform/Result.h"
#include "stores/FetchDescriptor.h"
#include "stores/PersistentRecord.h"

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace sorvin {

class SqliteDatabase;
class SqliteStatement;

// The rows of a fetch, or none when it failed: the stores read a failed fetch as an empty list.
template <class T>
T rowsOrNone(Result<T> &&result)
{
    return result.ok() ? std::move(result).value() : T{};
}

class ModelContext {
public:
    explicit ModelContext(SqliteDatabase &database);
    ~ModelContext();
    ModelContext(const ModelContext &) = delete;
    ModelContext &operator=(const ModelContext &) = delete;

    // R is a PersistentRecord with `static const RecordType &schema()`.
    template <class R>
    Result<std::vector<std::shared_ptr<R>>> fetch(const FetchDescriptor &descriptor = {})
    {
        auto records = fetchRecords(R::schema(), descriptor);
        if (!records)
            return records.error();
        std::vector<std::shared_ptr<R>> typed;
        typed.reserve(records->size());
        for (auto &record : records.value())
            typed.push_back(std::static_pointer_cast<R>(std::move(record)));
        return typed;
    }

    template <class R>
    Result<std::int64_t> fetchCount(const Predicate &predicate = {})
    {
        return countRecords(R::schema(), predicate);
    }

    // Deletes every record of type R that matches, in memory at once, on disk at the next save.
    template <class R>
    Status deleteAll(const Predicate &predicate = {})
    {
        return deleteAllRecords(R::schema(), predicate);
    }

    void insert(const std::shared_ptr<PersistentRecord> &record);
    void remove(const std::shared_ptr<PersistentRecord> &record);
    Status save();
    // Told of every failed save (a full disk, a file gone read-only), after the rollback.
    std::function<void(const Error &)> onSaveFailure;
    // Told of every save that succeeded.
    std::function<void()> onSaveSuccess;
    bool hasChanges() const;

    Result<std::vector<std::shared_ptr<PersistentRecord>>> fetchRecords(const RecordType &type,
                                                                        const FetchDescriptor &descriptor);
    Result<std::int64_t> countRecords(const RecordType &type, const Predicate &predicate);
    Status deleteAllRecords(const RecordType &type, const Predicate &predicate);

private:
    Status writeChanges();
    friend class PersistentRecord;

    struct Candidate {
        std::shared_ptr<PersistentRecord> record;
        std::int64_t order;  // row id, or after every stored row in insertion order
    };

    void recordChanged(PersistentRecord &record);
    bool hasPendingChanges(const RecordType &type) const;
    std::shared_ptr<PersistentRecord> materialize(const RecordType &type, std::int64_t rowId, SqliteStatement &row);
    void sweepIdentityMap();
    void detachAll();
    QString selectSql(const RecordType &type, const FetchDescriptor &descriptor, bool withLimit,
                      std::vector<StoreValue> &binds, bool &ok) const;

    SqliteDatabase &m_database;
    std::vector<std::shared_ptr<PersistentRecord>> m_inserted;
    std::vector<std::shared_ptr<PersistentRecord>> m_updated;
    std::vector<std::shared_ptr<PersistentRecord>> m_deletedObjects;
    std::unordered_map<const RecordType *, std::set<std::int64_t>> m_deletedRows;
    std::unordered_map<const RecordType *, std::unordered_map<std::int64_t, std::weak_ptr<PersistentRecord>>> m_live;
    std::size_t m_liveCount = 0;
    std::size_t m_sweepAt = 4096;
};

}  // namespace sorvin
