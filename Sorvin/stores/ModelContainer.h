#pragma once

// The shared store: one SQLite file "Sorvin.store" (with its "-wal" and "-shm" companions) in
// the private folder "Sorvin" of the user's data folder, holding every persisted record type.
// The folder is 0700 and the files 0600, narrowed again at every open; the file runs in WAL
// mode with secure delete and temporary data kept in memory.
//
// Each record type's table carries its own version. An older table is migrated in place; a file
// that is not a database, is damaged, belongs to something else or was written by a newer
// Sorvin is left exactly as it is, and the program runs on a store in memory instead.

#include "platform/Published.h"
#include "platform/Result.h"
#include "stores/ModelContext.h"
#include "stores/PersistentRecord.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class SqliteDatabase;

class ModelContainer {
public:
    static constexpr const char *storeFileName = "Sorvin.store";

    // Opens or creates the store file at `storePath`. Never deletes or rewrites a file it
    // cannot use.
    static Result<std::unique_ptr<ModelContainer>> open(const QString &storePath,
                                                        const std::vector<const RecordType *> &types);
    static Result<std::unique_ptr<ModelContainer>> inMemory(const std::vector<const RecordType *> &types);

    ~ModelContainer();
    ModelContainer(const ModelContainer &) = delete;
    ModelContainer &operator=(const ModelContainer &) = delete;

    ModelContext &mainContext() { return *m_context; }
    bool isInMemory() const;
    // The store on disk could not be written and was opened for reading: its records show, and
    // what changes now lives only as long as this session.
    bool isReadOnly() const;
    QString storePath() const { return m_storePath; }
    // Why the store on disk is not in use, for a container that fell back to memory.
    const std::optional<Error> &diskFailure() const { return m_diskFailure; }
    // Set while what is dictated now would live only as long as this session: the store on disk
    // is not in use or cannot be written, or its saves fail (cleared once one succeeds again).
    Published<std::optional<QString>> sessionOnlyNotice;

private:
    friend std::unique_ptr<ModelContainer> makeModelContainer(const QString &folder);
    static QString sessionOnlyText();
    void reportSessionOnly(const QString &why);
    void saveFailed(const Error &error);
    void saveSucceeded();
    ModelContainer(std::unique_ptr<SqliteDatabase> database, QString storePath);

    std::unique_ptr<SqliteDatabase> m_database;
    std::unique_ptr<ModelContext> m_context;
    QString m_storePath;
    std::optional<Error> m_diskFailure;
    bool m_sessionOnly = false;   // never saves to disk this session
    bool m_savesFailing = false;  // the last save to disk failed
};

// The data folder's "Sorvin" subfolder (XDG_DATA_HOME/Sorvin), parent of the store and the models.
QString defaultStoreFolder();

// Creates the folder (0700), opens the store in it with every record type, narrows the file
// modes, and falls back to memory when the file cannot be used. Stops the process only when even
// a store in memory cannot be made.
std::unique_ptr<ModelContainer> makeModelContainer(const QString &folder = defaultStoreFolder());

// The container of the process, made on first use (thread-safe) and kept until exit.
ModelContainer &sharedModelContainer();

}  // namespace sorvin
