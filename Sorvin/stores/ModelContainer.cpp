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

}  // namespace

ModelContainer::ModelContainer(std::unique_ptr<SqliteDatabase> database, QString storePath)
    : m_database(std::move(database)), m_context(std::make_unique<ModelContext>(*m_database)),
      m_storePath(std::move(storePath))
{
    m_context->onSaveFailure = [this](const Error &error) {
        reportSessionOnly(QStringLiteral("a save failed (%1)").arg(error.description));
    };
}

void ModelContainer::reportSessionOnly(const QString &why)
{
    if (sessionOnlyNotice.get())
        return;
    kStoreLog.error("history and dictionary kept for this session only: %s", qPrintable(why));
    sessionOnlyNotice = QStringLiteral("History is kept for this session only: Sorvin cannot save to its store");
}

ModelContainer::~ModelContainer()
{
    m_context.reset();  // detaches live records before the connection closes
}

bool ModelContainer::isInMemory() const { return m_database->isInMemory(); }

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
    if (Status s = prepareStore(*db.value(), types); !s)
        return s.error();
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
