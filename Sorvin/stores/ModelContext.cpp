#include "stores/ModelContext.h"

#include "platform/MainQueue.h"
#include "stores/SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace sorvin {
namespace {

QString quoted(const char *name) { return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"'); }

QString columnList(const RecordType &type)
{
    QString out;
    for (const PropertyDefinition &p : type.properties) {
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += quoted(p.name);
    }
    return out;
}

// Among equal keys, rows never saved count as newer than every stored row, in insertion order.
constexpr std::int64_t kUnsavedOrderBase = std::numeric_limits<std::int64_t>::max() / 2;

bool lastKeyAscending(const FetchDescriptor &descriptor)
{
    return descriptor.sortBy.empty() || descriptor.sortBy.back().ascending;
}

}  // namespace

ModelContext::ModelContext(SqliteDatabase &database) : m_database(database) {}

ModelContext::~ModelContext() { detachAll(); }

void ModelContext::detachAll()
{
    auto detach = [](PersistentRecord &r) { r.m_context = nullptr; };
    for (auto &[type, rows] : m_live) {
        for (auto &[id, weak] : rows) {
            if (auto r = weak.lock())
                detach(*r);
        }
    }
    for (auto &r : m_inserted)
        detach(*r);
    for (auto &r : m_updated)
        detach(*r);
    for (auto &r : m_deletedObjects)
        detach(*r);
}

bool ModelContext::hasChanges() const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_inserted.empty() || !m_updated.empty())
        return true;
    for (const auto &[type, rows] : m_deletedRows) {
        if (!rows.empty())
            return true;
    }
    return false;
}

bool ModelContext::hasPendingChanges(const RecordType &type) const
{
    auto ofType = [&](const std::shared_ptr<PersistentRecord> &r) { return &r->recordType() == &type; };
    if (std::any_of(m_inserted.begin(), m_inserted.end(), ofType) ||
        std::any_of(m_updated.begin(), m_updated.end(), ofType))
        return true;
    auto it = m_deletedRows.find(&type);
    return it != m_deletedRows.end() && !it->second.empty();
}

void ModelContext::recordChanged(PersistentRecord &record)
{
    if (record.m_state != PersistentRecord::State::persisted || record.m_changed)
        return;
    record.m_changed = true;
    m_updated.push_back(record.shared_from_this());
}

void ModelContext::insert(const std::shared_ptr<PersistentRecord> &record)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!record || record->m_state != PersistentRecord::State::detached)
        return;
    record->m_context = this;
    record->m_state = PersistentRecord::State::pendingInsert;
    m_inserted.push_back(record);
}

void ModelContext::remove(const std::shared_ptr<PersistentRecord> &record)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!record || record->m_context != this)
        return;
    using State = PersistentRecord::State;
    if (record->m_state == State::pendingInsert) {
        std::erase(m_inserted, record);
        record->m_state = State::deleted;
        return;
    }
    if (record->m_state != State::persisted)
        return;
    record->m_state = State::pendingDelete;
    if (record->m_changed) {
        record->m_changed = false;
        std::erase(m_updated, record);
    }
    m_deletedRows[&record->recordType()].insert(record->m_rowId);
    m_deletedObjects.push_back(record);
}

QString ModelContext::selectSql(const RecordType &type, const FetchDescriptor &descriptor, bool withLimit,
                                std::vector<StoreValue> &binds, bool &ok) const
{
    QString sql = QStringLiteral("SELECT id,") + columnList(type) + QStringLiteral(" FROM ") + quoted(type.table);
    ok = true;
    if (!descriptor.predicate.isAlways()) {
        sql += QStringLiteral(" WHERE ");
        ok = descriptor.predicate.toSql(type, sql, binds);
    }
    sql += QStringLiteral(" ORDER BY ");
    for (const SortDescriptor &sort : descriptor.sortBy) {
        const int index = type.propertyIndex(sort.property);
        if (index < 0) {
            ok = false;
            break;
        }
        sql += quoted(type.properties[size_t(index)].name);
        if (sort.localized)
            sql += QStringLiteral(" COLLATE ") + QLatin1String(SqliteDatabase::localizedCollation);
        sql += sort.ascending ? QStringLiteral(" ASC,") : QStringLiteral(" DESC,");
    }
    // Ties go by row id in the direction of the last key, so an index on that key serves the
    // whole order.
    sql += lastKeyAscending(descriptor) ? QStringLiteral("id ASC") : QStringLiteral("id DESC");
    if (withLimit && descriptor.fetchLimit) {
        sql += QStringLiteral(" LIMIT ?");
        binds.push_back(std::int64_t(std::max(0, *descriptor.fetchLimit)));
    }
    return sql;
}

std::shared_ptr<PersistentRecord> ModelContext::materialize(const RecordType &type, std::int64_t rowId,
                                                            SqliteStatement &row)
{
    auto &rows = m_live[&type];
    auto it = rows.find(rowId);
    if (it != rows.end()) {
        // The object in memory is the record: it may carry changes the file does not have yet.
        if (auto existing = it->second.lock())
            return existing;
    }
    std::shared_ptr<PersistentRecord> record = type.make();
    for (size_t i = 0; i < type.properties.size(); ++i)
        record->m_values[i] = row.column(int(i) + 1, type.properties[i].type);
    record->m_rowId = rowId;
    record->m_context = this;
    record->m_state = PersistentRecord::State::persisted;
    if (it != rows.end()) {
        it->second = record;
    } else {
        rows.emplace(rowId, record);
        ++m_liveCount;
    }
    return record;
}

void ModelContext::sweepIdentityMap()
{
    if (m_liveCount < m_sweepAt)
        return;
    m_liveCount = 0;
    for (auto &[type, rows] : m_live) {
        std::erase_if(rows, [](const auto &entry) { return entry.second.expired(); });
        m_liveCount += rows.size();
    }
    m_sweepAt = std::max<std::size_t>(4096, m_liveCount * 2);
}

Result<std::vector<std::shared_ptr<PersistentRecord>>> ModelContext::fetchRecords(const RecordType &type,
                                                                                  const FetchDescriptor &descriptor)
{
    SORVIN_MAIN_THREAD_ONLY();
    const bool pending = hasPendingChanges(type);
    std::vector<StoreValue> binds;
    bool ok = false;
    const QString sql = selectSql(type, descriptor, !pending, binds, ok);
    if (!ok)
        return Error::make(QStringLiteral("unknown property in fetch of ") + QLatin1String(type.name),
                           QStringLiteral("store"));
    auto statement = m_database.cached(sql);
    if (!statement)
        return statement.error();
    for (size_t i = 0; i < binds.size(); ++i) {
        if (!statement->bind(int(i) + 1, binds[i]))
            return m_database.lastError(QStringLiteral("bind"));
    }

    std::vector<Candidate> found;
    const std::set<std::int64_t> *deleted = nullptr;
    if (auto it = m_deletedRows.find(&type); it != m_deletedRows.end())
        deleted = &it->second;
    int rc = SQLITE_ROW;
    while ((rc = statement->step()) == SQLITE_ROW) {
        const std::int64_t rowId = statement->columnInt(0);
        if (deleted && deleted->count(rowId))
            continue;
        auto record = materialize(type, rowId, statement.value());
        if (pending && record->m_changed)
            continue;  // judged below by its values in memory
        found.push_back({std::move(record), rowId});
    }
    if (rc != SQLITE_DONE)
        return m_database.lastError(QStringLiteral("fetch"));
    sweepIdentityMap();

    if (!pending) {
        std::vector<std::shared_ptr<PersistentRecord>> out;
        out.reserve(found.size());
        for (auto &c : found)
            out.push_back(std::move(c.record));
        return out;
    }

    for (const auto &record : m_updated) {
        if (&record->recordType() == &type && descriptor.predicate.matches(*record))
            found.push_back({record, record->m_rowId});
    }
    for (size_t i = 0; i < m_inserted.size(); ++i) {
        const auto &record = m_inserted[i];
        if (&record->recordType() == &type && descriptor.predicate.matches(*record))
            found.push_back({record, kUnsavedOrderBase + std::int64_t(i)});
    }
    std::vector<std::pair<int, const SortDescriptor *>> keys;
    for (const SortDescriptor &sort : descriptor.sortBy)
        keys.emplace_back(type.propertyIndex(sort.property), &sort);
    const bool ascendingTies = lastKeyAscending(descriptor);
    std::stable_sort(found.begin(), found.end(), [&](const Candidate &a, const Candidate &b) {
        for (const auto &[index, sort] : keys) {
            const int order = compareStoreValues(a.record->value(index), b.record->value(index), sort->localized);
            if (order != 0)
                return sort->ascending ? order < 0 : order > 0;
        }
        return ascendingTies ? a.order < b.order : a.order > b.order;
    });
    if (descriptor.fetchLimit && found.size() > size_t(std::max(0, *descriptor.fetchLimit)))
        found.resize(size_t(std::max(0, *descriptor.fetchLimit)));
    std::vector<std::shared_ptr<PersistentRecord>> out;
    out.reserve(found.size());
    for (auto &c : found)
        out.push_back(std::move(c.record));
    return out;
}

Result<std::int64_t> ModelContext::countRecords(const RecordType &type, const Predicate &predicate)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (hasPendingChanges(type)) {
        auto records = fetchRecords(type, FetchDescriptor{predicate, {}, {}});
        if (!records)
            return records.error();
        return std::int64_t(records->size());
    }
    QString sql = QStringLiteral("SELECT count(*) FROM ") + quoted(type.table);
    std::vector<StoreValue> binds;
    if (!predicate.isAlways()) {
        sql += QStringLiteral(" WHERE ");
        if (!predicate.toSql(type, sql, binds))
            return Error::make(QStringLiteral("unknown property in count"), QStringLiteral("store"));
    }
    auto statement = m_database.cached(sql);
    if (!statement)
        return statement.error();
    for (size_t i = 0; i < binds.size(); ++i)
        statement->bind(int(i) + 1, binds[i]);
    if (statement->step() != SQLITE_ROW)
        return m_database.lastError(QStringLiteral("count"));
    return statement->columnInt(0);
}

Status ModelContext::deleteAllRecords(const RecordType &type, const Predicate &predicate)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (hasPendingChanges(type)) {
        auto records = fetchRecords(type, FetchDescriptor{predicate, {}, {}});
        if (!records)
            return records.error();
        for (const auto &record : records.value())
            remove(record);
        return Status::success();
    }
    // Nothing in memory differs from the file: the row ids are enough, no record is loaded.
    QString sql = QStringLiteral("SELECT id FROM ") + quoted(type.table);
    std::vector<StoreValue> binds;
    if (!predicate.isAlways()) {
        sql += QStringLiteral(" WHERE ");
        if (!predicate.toSql(type, sql, binds))
            return Error::make(QStringLiteral("unknown property in delete"), QStringLiteral("store"));
    }
    auto statement = m_database.cached(sql);
    if (!statement)
        return statement.error();
    for (size_t i = 0; i < binds.size(); ++i)
        statement->bind(int(i) + 1, binds[i]);
    std::vector<std::int64_t> ids;
    int rc = SQLITE_ROW;
    while ((rc = statement->step()) == SQLITE_ROW)
        ids.push_back(statement->columnInt(0));
    if (rc != SQLITE_DONE)
        return m_database.lastError(QStringLiteral("delete"));
    auto &live = m_live[&type];
    auto &deleted = m_deletedRows[&type];
    for (std::int64_t id : ids) {
        auto it = live.find(id);
        if (auto record = it == live.end() ? nullptr : it->second.lock())
            remove(record);
        else
            deleted.insert(id);
    }
    return Status::success();
}

Status ModelContext::save()
{
    SORVIN_MAIN_THREAD_ONLY();
    Status saved = writeChanges();
    if (!saved.ok() && onSaveFailure)
        onSaveFailure(saved.error());
    else if (saved.ok() && onSaveSuccess)
        onSaveSuccess();
    return saved;
}

Status ModelContext::writeChanges()
{
    if (!hasChanges())
        return Status::success();
    if (Status begun = m_database.execute(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return begun;
    auto fail = [&](Error error) -> Status {
        (void)m_database.execute(QStringLiteral("ROLLBACK"));
        return error;
    };

    bool deletedAny = false;
    for (const auto &[type, rows] : m_deletedRows) {
        if (rows.empty())
            continue;
        auto statement = m_database.cached(QStringLiteral("DELETE FROM ") + quoted(type->table) +
                                           QStringLiteral(" WHERE id = ?"));
        if (!statement)
            return fail(statement.error());
        for (std::int64_t id : rows) {
            statement->bind(1, id);
            if (statement->step() != SQLITE_DONE)
                return fail(m_database.lastError(QStringLiteral("delete")));
            statement->reset();
        }
        deletedAny = true;
    }

    for (const auto &record : m_updated) {
        const RecordType &type = record->recordType();
        QString sql = QStringLiteral("UPDATE ") + quoted(type.table) + QStringLiteral(" SET ");
        for (size_t i = 0; i < type.properties.size(); ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += quoted(type.properties[i].name) + QStringLiteral(" = ?");
        }
        sql += QStringLiteral(" WHERE id = ?");
        auto statement = m_database.cached(sql);
        if (!statement)
            return fail(statement.error());
        for (size_t i = 0; i < type.properties.size(); ++i)
            statement->bind(int(i) + 1, record->m_values[i]);
        statement->bind(int(type.properties.size()) + 1, record->m_rowId);
        if (statement->step() != SQLITE_DONE)
            return fail(m_database.lastError(QStringLiteral("update")));
    }

    std::vector<std::int64_t> newIds;
    newIds.reserve(m_inserted.size());
    for (const auto &record : m_inserted) {
        const RecordType &type = record->recordType();
        QString sql = QStringLiteral("INSERT INTO ") + quoted(type.table) + QLatin1Char('(') + columnList(type) +
                      QStringLiteral(") VALUES (");
        for (size_t i = 0; i < type.properties.size(); ++i)
            sql += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
        sql += QLatin1Char(')');
        auto statement = m_database.cached(sql);
        if (!statement)
            return fail(statement.error());
        for (size_t i = 0; i < type.properties.size(); ++i)
            statement->bind(int(i) + 1, record->m_values[i]);
        if (statement->step() != SQLITE_DONE)
            return fail(m_database.lastError(QStringLiteral("insert")));
        newIds.push_back(m_database.lastInsertRowId());
    }

    if (Status committed = m_database.execute(QStringLiteral("COMMIT")); !committed)
        return fail(committed.error());

    // Only now that the file holds the changes do the records take their new states.
    // Deleted rows leave the identity map first: an insert of the same save may reuse their ids.
    using State = PersistentRecord::State;
    for (const auto &record : m_deletedObjects)
        record->m_state = State::deleted;
    for (const auto &[type, rows] : m_deletedRows) {
        auto &live = m_live[type];
        for (std::int64_t id : rows)
            live.erase(id);
    }
    for (size_t i = 0; i < m_inserted.size(); ++i) {
        const auto &record = m_inserted[i];
        record->m_rowId = newIds[i];
        record->m_state = State::persisted;
        m_live[&record->recordType()][newIds[i]] = record;
        ++m_liveCount;
    }
    for (const auto &record : m_updated)
        record->m_changed = false;
    m_inserted.clear();
    m_updated.clear();
    m_deletedObjects.clear();
    m_deletedRows.clear();

    if (deletedAny) {
        // Secure delete zeroes the freed pages; copying them home and truncating the log keeps
        // deleted text from lingering in the write-ahead log.
        (void)m_database.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return Status::success();
}

}  // namespace sorvin
