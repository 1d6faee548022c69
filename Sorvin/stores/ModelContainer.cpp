#include "stores/ModelContainer.h"

#include "platform/Log.h"

#include "stores/SqliteDatabase.h"
#include "stores/StoreSchema.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace sorvin {

namespace {

const Logger kStoreLog("store");

// "SoRv": tells our file from any other SQLite database.
constexpr std::int64_t kApplicationId = 0x536F5276;
// Layout of the version table itself; each record type versions its own table.
constexpr std::int64_t kFormatVersion = 1;

Error storeError(const QString &what, int code = 0) { return Error::make(what, QStringLiteral("store"), code); }

void setMode(const QString &path, std::filesystem::perms mode)
{
    std::error_code ignored;
    if (std::filesystem::exists(path.toStdString(), ignored))
        std::filesystem::permissions(path.toStdString(), mode, std::filesystem::perm_options::replace, ignored);
}

QStringList storeFiles(const QString &storePath)
{
    return {storePath, storePath + QStringLiteral("-wal"), storePath + QStringLiteral("-shm")};
}

// Before opening only take rights away: a file the user made unreadable stays unreadable.
void withdrawSharedAccess(const QString &storePath)
{
    using std::filesystem::perms;
    for (const QString &path : storeFiles(storePath)) {
        std::error_code ignored;
        if (std::filesystem::exists(path.toStdString(), ignored))
            std::filesystem::permissions(path.toStdString(), perms::group_all | perms::others_all,
                                         std::filesystem::perm_options::remove, ignored);
    }
}

void narrowStoreFiles(const QString &storePath)
{
    using std::filesystem::perms;
    for (const QString &path : storeFiles(storePath))
        setMode(path, perms::owner_read | perms::owner_write);
}

Status checkHealthy(SqliteDatabase &db)
{
    auto check = db.queryText(QStringLiteral("PRAGMA quick_check"));
    if (!check)
        return check.error();
    if (check.value() != QLatin1String("ok"))
        return storeError(QStringLiteral("the store file is damaged"));
    return Status::success();
}

// Reads what kind of file this is without writing to it.
Result<bool> isFreshFile(SqliteDatabase &db)
{
    auto appId = db.queryInt(QStringLiteral("PRAGMA application_id"));
    if (!appId)
        return appId.error();
    auto format = db.queryInt(QStringLiteral("PRAGMA user_version"));
    if (!format)
        return format.error();
    auto objects = db.queryInt(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!objects)
        return objects.error();
    if (appId.value() == 0 && format.value() == 0 && objects.value() == 0)
        return true;
    if (appId.value() != kApplicationId)
        return storeError(QStringLiteral("the file is not a Sorvin store"));
    if (format.value() > kFormatVersion)
        return storeError(QStringLiteral("the store was written by a newer Sorvin"));
    return false;
}

Status configureConnection(SqliteDatabase &db)
{
    if (!db.isInMemory()) {
        auto mode = db.queryText(QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!mode)
            return mode.error();
        if (mode->compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return storeError(QStringLiteral("the store cannot use a write-ahead log"));
    }
    // FULL: a saved dictation or dictionary word survives a power cut, not only a crash.
    for (const char *pragma : {"PRAGMA synchronous=FULL", "PRAGMA temp_store=MEMORY", "PRAGMA secure_delete=ON",
                               "PRAGMA journal_size_limit=1048576"}) {
        if (Status s = db.execute(QLatin1String(pragma)); !s)
            return s;
    }
    return Status::success();
}

Result<std::map<QString, std::int64_t>> storedVersions(SqliteDatabase &db)
{
    std::map<QString, std::int64_t> versions;
    auto statement = db.prepare(QStringLiteral("SELECT record_type, version FROM sorvin_schema"));
    if (!statement)
        return statement.error();
    int rc = 0;
    while ((rc = statement->step()) == SQLITE_ROW)
        versions[statement->columnText(0)] = statement->columnInt(1);
    if (rc != SQLITE_DONE)
        return db.lastError(QStringLiteral("read versions"));
    return versions;
}

Status checkColumns(SqliteDatabase &db, const RecordType &type)
{
    auto statement = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    if (!statement)
        return statement.error();
    statement->bind(1, QString::fromLatin1(type.table));
    std::set<QString> columns;
    while (statement->step() == SQLITE_ROW)
        columns.insert(statement->columnText(0));
    for (const PropertyDefinition &p : type.properties) {
        if (!columns.count(QLatin1String(p.name)))
            return storeError(QStringLiteral("the store lacks a column of ") + QLatin1String(type.name));
    }
    return Status::success();
}

Status migrate(SqliteDatabase &db, bool fresh, const std::vector<const RecordType *> &types)
{
    if (fresh) {
        for (const QString &sql :
             {QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId),
              QStringLiteral("PRAGMA user_version=%1").arg(kFormatVersion),
              QStringLiteral("CREATE TABLE sorvin_schema(record_type TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL)")}) {
            if (Status s = db.execute(sql); !s)
                return s;
        }
    }
    auto versions = storedVersions(db);
    if (!versions)
        return versions.error();
    std::set<QString> known;
    for (const RecordType *type : types)
        known.insert(QLatin1String(type->name));
    for (const auto &[name, version] : versions.value()) {
        if (!known.count(name))
            return storeError(QStringLiteral("the store was written by a newer Sorvin"));
    }
    auto upsert = db.prepare(QStringLiteral(
        "INSERT INTO sorvin_schema(record_type, version) VALUES(?, ?) "
        "ON CONFLICT(record_type) DO UPDATE SET version = excluded.version"));
    if (!upsert)
        return upsert.error();
    for (const RecordType *type : types) {
        const auto it = versions->find(QLatin1String(type->name));
        const std::int64_t from = it == versions->end() ? 0 : it->second;
        if (from > type->version())
            return storeError(QStringLiteral("the store was written by a newer Sorvin"));
        for (std::int64_t step = from; step < type->version(); ++step) {
            if (Status s = db.execute(QLatin1String(type->migrations[size_t(step)])); !s)
                return s;
        }
        if (from != type->version()) {
            upsert->bind(1, QString::fromLatin1(type->name));
            upsert->bind(2, std::int64_t(type->version()));
            if (upsert->step() != SQLITE_DONE)
                return db.lastError(QStringLiteral("record version"));
            upsert->reset();
        }
        if (Status s = checkColumns(db, *type); !s)
            return s;
    }
    return Status::success();
}

Status prepareStore(SqliteDatabase &db, const std::vector<const RecordType *> &types)
{
    if (Status s = checkHealthy(db); !s)
        return s;
    auto fresh = isFreshFile(db);
    if (!fresh)
        return fresh.error();
    if (Status s = configureConnection(db); !s)
        return s;
    if (Status s = db.execute(QStringLiteral("BEGIN IMMEDIATE")); !s)
        return s;
    if (Status s = migrate(db, fresh.value(), types); !s) {
        (void)db.execute(QStringLiteral("ROLLBACK"));
        return s;
    }
    return db.execute(QStringLiteral("COMMIT"));
}

// What a store that cannot be written needs to be read: sound, ours, and every table it holds at
// the version this Sorvin reads (nothing can be migrated). A record type whose table is missing
// reads as empty.
Status checkReadable(SqliteDatabase &db, const std::vector<const RecordType *> &types)
{
    if (Status s = checkHealthy(db); !s)
        return s;
    auto fresh = isFreshFile(db);
    if (!fresh)
        return fresh.error();
    if (fresh.value())
        return storeError(QStringLiteral("the store file is empty"));
    auto versions = storedVersions(db);
    if (!versions)
        return versions.error();
    std::map<QString, const RecordType *> known;
    for (const RecordType *type : types)
        known[QLatin1String(type->name)] = type;
    for (const auto &[name, version] : versions.value()) {
        const auto it = known.find(name);
        if (it == known.end() || version > it->second->version())
            return storeError(QStringLiteral("the store was written by a newer Sorvin"));
        if (version < it->second->version())
            return storeError(QStringLiteral("the store needs an update that only a writable store can take"));
        if (Status s = checkColumns(db, *it->second); !s)
            return s;
    }
    return Status::success();
}

// Whether a failed open came from a file or folder that refuses writing.
bool refusedWriting(const Error &error, const SqliteDatabase &db)
{
    const int primary = error.code & 0xFF;
    return db.isReadOnly() || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
}

// The store as it stands, never written: with its index where one can be made, else the file alone.
Result<std::unique_ptr<SqliteDatabase>> openForReading(const QString &storePath,
                                                       const std::vector<const RecordType *> &types)
{
    std::optional<Error> firstError;
    for (auto access : {SqliteDatabase::Access::readOnly, SqliteDatabase::Access::immutable}) {
        auto db = SqliteDatabase::open(storePath, access);
        Status readable = db ? checkReadable(*db.value(), types) : Status(db.error());
        if (readable)
            return std::move(db.value());
        if (!firstError)
            firstError = readable.error();
    }
    return *firstError;
}

}  // namespace

ModelContainer::ModelContainer(std::unique_ptr<SqliteDatabase> database, QString storePath)
    : m_database(std::move(database)), m_context(std::make_unique<ModelContext>(*m_database)),
      m_storePath(std::move(storePath))
{
    m_context->onSaveFailure = [this](const Error &error) { saveFailed(error); };
    m_context->onSaveSuccess = [this] { saveSucceeded(); };
}

QString ModelContainer::sessionOnlyText()
{
    return QStringLiteral("History is kept for this session only: Sorvin cannot save to its store");
}

void ModelContainer::reportSessionOnly(const QString &why)
{
    if (m_sessionOnly)
        return;
    m_sessionOnly = true;
    kStoreLog.error("history and dictionary kept for this session only: %s", qPrintable(why));
    sessionOnlyNotice = sessionOnlyText();
}

void ModelContainer::saveFailed(const Error &error)
{
    // A store that never takes writes has said so once; a failure of a store that did is told
    // as what it is so far: the changes wait for a save that works (space may come back).
    if (m_sessionOnly || m_savesFailing)
        return;
    m_savesFailing = true;
    kStoreLog.error("a save to the store failed (%s); the changes are kept in memory and saved by the next save "
                    "that succeeds",
                    qPrintable(error.description));
    sessionOnlyNotice = sessionOnlyText();
}

void ModelContainer::saveSucceeded()
{
    if (!m_savesFailing)
        return;
    m_savesFailing = false;
    kStoreLog.info("the store takes saves again: the changes kept since the failed save are saved");
    sessionOnlyNotice = std::nullopt;
}

ModelContainer::~ModelContainer()
{
    if (m_savesFailing && m_context->hasChanges())
        kStoreLog.error("changes the store could not save are lost with this session");
    m_context.reset();  // detaches live records before the connection closes
}

bool ModelContainer::isInMemory() const { return m_database->isInMemory(); }
bool ModelContainer::isReadOnly() const { return !m_database->isInMemory() && m_database->isReadOnly(); }

Result<std::unique_ptr<ModelContainer>> ModelContainer::open(const QString &storePath,
                                                             const std::vector<const RecordType *> &types)
{
    // Create the file private from the first byte; an existing file is opened as it is.
    if (!QFileInfo::exists(storePath)) {
        QFile file(storePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return storeError(QStringLiteral("cannot create the store file: ") + file.errorString());
        file.close();
    }
    // Before SQLite creates its companions: they take the store file's mode.
    withdrawSharedAccess(storePath);
    auto db = SqliteDatabase::open(storePath);
    if (!db)
        return db.error();
    Status prepared = prepareStore(*db.value(), types);
    if (!prepared || db.value()->isReadOnly()) {
        // SQLite falls back to reading a file it may not write, and a store that needs no
        // migration then opens without a single write.
        if (prepared)
            prepared = storeError(QStringLiteral("the file is read-only"));
        else if (!refusedWriting(prepared.error(), *db.value()))
            return prepared.error();
        // A store the user cannot write (a read-only file, folder or disk) still shows what it holds.
        db.value().reset();
        auto reading = openForReading(storePath, types);
        if (!reading)
            return prepared.error();
        auto container = std::unique_ptr<ModelContainer>(new ModelContainer(std::move(reading.value()), storePath));
        container->reportSessionOnly(QStringLiteral("the store file cannot be written (%1); what it holds is shown")
                                         .arg(prepared.error().description));
        return container;
    }
    narrowStoreFiles(storePath);
    return std::unique_ptr<ModelContainer>(new ModelContainer(std::move(db.value()), storePath));
}

Result<std::unique_ptr<ModelContainer>> ModelContainer::inMemory(const std::vector<const RecordType *> &types)
{
    auto db = SqliteDatabase::open(QString());
    if (!db)
        return db.error();
    if (Status s = prepareStore(*db.value(), types); !s)
        return s.error();
    return std::unique_ptr<ModelContainer>(new ModelContainer(std::move(db.value()), QString()));
}

QString defaultStoreFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Sorvin");
}

std::unique_ptr<ModelContainer> makeModelContainer(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    QDir().mkpath(QFileInfo(clean).absolutePath());
    QDir().mkdir(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    using std::filesystem::perms;
    setMode(clean, perms::owner_all);

    const QString storePath = clean + QLatin1Char('/') + QLatin1String(ModelContainer::storeFileName);
    auto onDisk = ModelContainer::open(storePath, storeRecordTypes());
    if (onDisk)
        return std::move(onDisk.value());

    // The file stays exactly where and as it is; the next launch tries it again.
    auto memory = ModelContainer::inMemory(storeRecordTypes());
    if (!memory)
        qFatal("Sorvin cannot create its store in memory: %s", qPrintable(memory.error().description));
    memory.value()->m_diskFailure = onDisk.error();
    memory.value()->m_storePath = storePath;
    memory.value()->reportSessionOnly(QStringLiteral("the store file cannot be used (%1)").arg(onDisk.error().description));
    return std::move(memory.value());
}

ModelContainer &sharedModelContainer()
{
    static std::unique_ptr<ModelContainer> container = makeModelContainer();
    return *container;
}

}  // namespace sorvin
