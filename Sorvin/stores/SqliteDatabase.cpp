#include "stores/SqliteDatabase.h"

#include "stores/UnicodeText.h"

#include <sqlite3.h>

#include <QUrl>

namespace sorvin {
namespace {

int localizedCompare(void *, int aLength, const void *a, int bLength, const void *b)
{
    return unicode::compareLocalizedUtf8(static_cast<const char *>(a), aLength, static_cast<const char *>(b), bLength);
}

}  // namespace

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)), m_owned(other.m_owned)
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        release();
        m_statement = std::exchange(other.m_statement, nullptr);
        m_owned = other.m_owned;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() { release(); }

void SqliteStatement::release()
{
    if (!m_statement)
        return;
    if (m_owned) {
        sqlite3_finalize(m_statement);
    } else {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    m_statement = nullptr;
}

bool SqliteStatement::bind(int position, const StoreValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(m_statement, position);
    } else if (const auto *i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(m_statement, position, *i);
    } else if (const auto *d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_statement, position, *d);
    } else {
        const QByteArray utf8 = std::get<QString>(value).toUtf8();
        rc = sqlite3_bind_text64(m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return rc == SQLITE_OK;
}

int SqliteStatement::step() { return sqlite3_step(m_statement); }

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

StoreValue SqliteStatement::column(int index, ColumnType type) const
{
    if (sqlite3_column_type(m_statement, index) == SQLITE_NULL)
        return {};
    switch (type) {
    case ColumnType::integer: return std::int64_t(sqlite3_column_int64(m_statement, index));
    case ColumnType::real: return sqlite3_column_double(m_statement, index);
    case ColumnType::text: return columnText(index);
    }
    return {};
}

std::int64_t SqliteStatement::columnInt(int index) const { return sqlite3_column_int64(m_statement, index); }

QString SqliteStatement::columnText(int index) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
    const int bytes = sqlite3_column_bytes(m_statement, index);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const QString &path, Access access)
{
    const bool inMemory = path.isEmpty();
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    QByteArray name;
    if (inMemory) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_CREATE;
        name = QByteArrayLiteral(":memory:");
    } else if (access == Access::readWrite) {
        flags |= SQLITE_OPEN_READWRITE;
        name = path.toUtf8();
    } else {
        // A URI, so the path's own characters are percent-encoded and the mode is a parameter.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = QUrl::fromLocalFile(path).toEncoded() +
               (access == Access::immutable ? QByteArrayLiteral("?immutable=1") : QByteArrayLiteral("?mode=ro"));
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error = Error::make(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                                  QStringLiteral("sqlite"), rc);
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    // The previous copy of the program may still be closing the file when this one starts.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_create_collation_v2(db, localizedCollation, SQLITE_UTF8, nullptr, localizedCompare, nullptr);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, inMemory));
}

bool SqliteDatabase::isReadOnly() const { return sqlite3_db_readonly(m_db, "main") == 1; }

SqliteDatabase::~SqliteDatabase()
{
    for (auto &[sql, statement] : m_cache)
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

Error SqliteDatabase::lastError(const QString &what) const
{
    return Error::make(what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db)), QStringLiteral("sqlite"),
                       sqlite3_extended_errcode(m_db));
}

Status SqliteDatabase::execute(const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return Status::success();
    Error error = Error::make(QString::fromUtf8(message ? message : sqlite3_errstr(rc)), QStringLiteral("sqlite"), rc);
    sqlite3_free(message);
    return error;
}

Result<SqliteStatement> SqliteDatabase::prepare(const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
        return lastError(QStringLiteral("prepare"));
    return SqliteStatement(statement, true);
}

Result<SqliteStatement> SqliteDatabase::cached(const QString &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                               nullptr) != SQLITE_OK)
            return lastError(QStringLiteral("prepare"));
        it = m_cache.emplace(sql, statement).first;
    }
    return SqliteStatement(it->second, false);
}

template <class T>
Result<T> SqliteDatabase::querySingle(const QString &sql, T (SqliteStatement::*read)(int) const)
{
    auto statement = prepare(sql);
    if (!statement)
        return statement.error();
    const int rc = statement->step();
    if (rc == SQLITE_ROW)
        return (statement.value().*read)(0);
    if (rc == SQLITE_DONE)
        return T{};
    return lastError(QStringLiteral("query"));
}

Result<QString> SqliteDatabase::queryText(const QString &sql) { return querySingle(sql, &SqliteStatement::columnText); }

Result<std::int64_t> SqliteDatabase::queryInt(const QString &sql) { return querySingle(sql, &SqliteStatement::columnInt); }

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

}  // namespace sorvin
