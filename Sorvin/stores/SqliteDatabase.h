#pragma once

// A thin owner of one SQLite connection and its prepared statements. Every value reaches SQL
// through a bound parameter; statement texts are built only from names declared in code.

#include "platform/Result.h"
#include "stores/PersistentRecord.h"

#include <QString>

#include <map>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace sorvin {

class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt *statement, bool owned) : m_statement(statement), m_owned(owned) {}
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    bool bind(int position, const StoreValue &value);  // 1-based
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset();  // ready to bind and step again
    StoreValue column(int index, ColumnType type) const;
    std::int64_t columnInt(int index) const;
    QString columnText(int index) const;

private:
    void release();

    sqlite3_stmt *m_statement = nullptr;
    bool m_owned = true;
};

class SqliteDatabase {
public:
    enum class Access {
        readWrite,  // falls back to reading only where the file cannot be written
        readOnly,   // never writes, not even its shared-memory index where that can be made
        immutable,  // reads the file alone: for a folder where no index can be made
    };
    // Opens (never creates) the file at `path`, or a private in-memory database for an empty path.
    static Result<std::unique_ptr<SqliteDatabase>> open(const QString &path, Access access = Access::readWrite);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    bool isInMemory() const { return m_inMemory; }
    // True when the connection cannot write to the file (opened so, or the file refused writing).
    bool isReadOnly() const;

    Status execute(const QString &sql);
    Result<SqliteStatement> prepare(const QString &sql);
    // A statement kept for reuse, reset and cleared for the caller.
    Result<SqliteStatement> cached(const QString &sql);
    // The single text or integer result of a statement without parameters.
    Result<QString> queryText(const QString &sql);
    Result<std::int64_t> queryInt(const QString &sql);
    std::int64_t lastInsertRowId() const;

    Error lastError(const QString &what) const;

    // Name of the collation giving the locale's file-list order.
    static constexpr const char *localizedCollation = "sorvin_localized";

private:
    SqliteDatabase(sqlite3 *db, bool inMemory) : m_db(db), m_inMemory(inMemory) {}
    template <class T>
    Result<T> querySingle(const QString &sql, T (SqliteStatement::*read)(int) const);

    sqlite3 *m_db;
    bool m_inMemory;
    std::map<QString, sqlite3_stmt *> m_cache;
};

}  // namespace sorvin
