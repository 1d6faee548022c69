#include "StoreTestSupport.h"

#include "support/LogCapture.h"
#include "stores/DictationRecord.h"
#include "stores/DictionaryEntry.h"
#include "stores/DirectorySize.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/SqliteDatabase.h"
#include "stores/StoreSchema.h"

#include <QCryptographicHash>

#include <cstdio>
#include <cstdlib>
#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvin::test {
namespace {

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 0777;
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A record type of the tests' own, in two versions of its table.
class ProbeV1 final : public PersistentRecord {
public:
    static const RecordType &schema()
    {
        static const RecordType type{"Probe",
                                     "probe",
                                     {{"name", ColumnType::text, false, QStringLiteral("")}},
                                     {"CREATE TABLE probe(id INTEGER PRIMARY KEY, name TEXT NOT NULL)"},
                                     [] { return std::make_shared<ProbeV1>(); }};
        return type;
    }
    ProbeV1() : PersistentRecord(schema()) {}
    QString name() const { return get<QString>(0); }
    void setName(const std::optional<QString> &v) { set(0, v); }  // absent breaks NOT NULL
};

class ProbeV2 final : public PersistentRecord {
public:
    static const RecordType &schema()
    {
        static const RecordType type{
            "Probe",
            "probe",
            {{"name", ColumnType::text, false, QStringLiteral("")}, {"score", ColumnType::integer, false, std::int64_t(0)}},
            {"CREATE TABLE probe(id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
             "ALTER TABLE probe ADD COLUMN score INTEGER NOT NULL DEFAULT 7"},
            [] { return std::make_shared<ProbeV2>(); }};
        return type;
    }
    ProbeV2() : PersistentRecord(schema()) {}
    QString name() const { return get<QString>(0); }
    std::int64_t score() const { return get<std::int64_t>(1); }
};

std::shared_ptr<ProbeV1> probe(const QString &name)
{
    auto p = std::make_shared<ProbeV1>();
    p->setName(name);
    return p;
}

QStringList names(const std::vector<std::shared_ptr<ProbeV1>> &probes)
{
    QStringList out;
    for (const auto &p : probes)
        out << p->name();
    return out;
}

using SharedStoreTest = TemporaryStoreTest;

TEST_F(SharedStoreTest, FirstOpenMakesAPrivateFolderAndPrivateFiles)
{
    ModelContainer &container = open();
    ASSERT_FALSE(container.isInMemory()) << container.diskFailure()->description.toStdString();
    context().insert(DictionaryEntry::schema().make());
    ASSERT_TRUE(context().save());

    EXPECT_EQ(modeOf(folder()), 0700u);
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(modeOf(storePath() + QLatin1String(suffix)), 0600u) << suffix;
}

TEST_F(SharedStoreTest, WidenedModesAreNarrowedAtTheNextOpen)
{
    open();
    close();
    ASSERT_EQ(::chmod(folder().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(storePath().toLocal8Bit().constData(), 0644), 0);

    open();
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(storePath()), 0600u);
    EXPECT_EQ(modeOf(storePath() + QStringLiteral("-wal")), 0600u);
}

struct UnusableFile {
    const char *name;
    std::function<void(const QString &storePath)> make;
};

void makeStoreThen(const QString &storePath, const QString &sql)
{
    {
        auto container = ModelContainer::open(storePath, storeRecordTypes());
        ASSERT_TRUE(container.ok());
        for (int i = 0; i < 300; ++i)
            container.value()->mainContext().insert(
                DictationRecord::make(Date{}, QStringLiteral("app"), QStringLiteral("id"), QString(200, QChar(u'x')),
                                      std::nullopt, false, true));
        ASSERT_TRUE(container.value()->mainContext().save());
    }
    if (sql.isEmpty())
        return;
    auto db = SqliteDatabase::open(storePath);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.value()->execute(sql));
    ASSERT_TRUE(db.value()->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

// A store that stops taking writes (a full disk, a file gone read-only) is not silent: the
// first failure is logged and the menu is told; the changes stay pending for a later save.
TEST_F(TemporaryStoreTest, AFailedSaveIsReportedOnceAndKeepsTheChange)
{
    ModelContainer &container = open();
    ASSERT_FALSE(container.isInMemory());
    EXPECT_FALSE(container.sessionOnlyNotice.get());
    {
        auto db = SqliteDatabase::open(storePath());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db.value()->execute(QStringLiteral(
            "CREATE TRIGGER full BEFORE INSERT ON dictionary_entry BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    }
    LogCapture logs;
    for (const char *word : {"Kubernetes", "Grafana"}) {
        auto entry = std::make_shared<DictionaryEntry>();
        entry->setText(QString::fromLatin1(word));
        context().insert(entry);
        EXPECT_FALSE(context().save());
    }
    EXPECT_TRUE(container.sessionOnlyNotice.get().has_value());
    QStringList told = logs.messages(QStringLiteral("store"));
    ASSERT_EQ(told.size(), 1) << "reported once, not on every save";
    EXPECT_TRUE(told[0].contains(QStringLiteral("kept in memory"))) << told[0].toStdString();
    EXPECT_FALSE(told[0].contains(QStringLiteral("session only"))) << "nothing is lost yet";
    EXPECT_EQ(context().fetch<DictionaryEntry>().value().size(), 2u);

    // The space comes back: the waiting changes are saved, and the log says so.
    {
        auto db = SqliteDatabase::open(storePath());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db.value()->execute(QStringLiteral("DROP TRIGGER full")));
    }
    EXPECT_TRUE(context().save());
    EXPECT_FALSE(container.sessionOnlyNotice.get());
    told = logs.messages(QStringLiteral("store"));
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].contains(QStringLiteral("saved"))) << told[1].toStdString();
    close();
    EXPECT_EQ(logs.messages(QStringLiteral("store")).size(), 2) << "nothing was lost at the end";
    open();
    EXPECT_EQ(context().fetch<DictionaryEntry>().value().size(), 2u) << "both words reached the disk";
}

// A store the user cannot write (a read-only file, or its folder too) still shows what it holds;
// what changes now is kept for this session only, and the file stays as it was. Root writes
// anything, so the store is opened by an unprivileged user in a child process.
TEST_F(SharedStoreTest, AStoreThatCannotBeWrittenShowsItsHistory)
{
    QDir().mkpath(folder());
    {
        auto container = ModelContainer::open(storePath(), storeRecordTypes());
        ASSERT_TRUE(container.ok());
        for (const char *text : {"first", "second", "third"})
            container.value()->mainContext().insert(DictationRecord::make(
                Date{}, QStringLiteral("app"), QStringLiteral("id"), QLatin1String(text), std::nullopt, false, true));
        ASSERT_TRUE(container.value()->mainContext().save());
    }
    const QByteArray before = fileHash(storePath());
    const auto setMode = [](const QString &path, unsigned mode) { ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0); };
    for (const QString &path : {m_dir.path(), m_dir.path() + QStringLiteral("/data")})
        setMode(path, 0755);

    const struct {
        const char *name;
        unsigned folderMode;
    } cases[] = {{"a read-only file", 0777}, {"a read-only file in a read-only folder", 0555}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        for (const char *companion : {"-wal", "-shm"})  // empty ones an earlier reader left
            QFile::remove(storePath() + QLatin1String(companion));
        setMode(storePath(), 0444);
        setMode(folder(), row.folderMode);
        EXPECT_EXIT(
            {
                const auto fail = [](const char *why) {
                    std::fprintf(stderr, "%s\n", why);
                    std::_Exit(1);
                };
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                    fail("cannot become an unprivileged user");
                LogCapture logs;
                auto container = makeModelContainer(folder());
                if (container->isInMemory() || !container->isReadOnly())
                    fail("the store was not opened for reading");
                const auto shown = [&] {
                    QStringList texts;
                    const auto records = container->mainContext().fetch<DictationRecord>();
                    for (const auto &r : records.value())
                        texts << r->rawText();
                    texts.sort();
                    return texts;
                };
                if (shown() != QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
                    fail("the history it holds is not shown");
                if (!container->sessionOnlyNotice.get())
                    fail("no notice");
                if (logs.messages(QStringLiteral("store")).filter(QStringLiteral("cannot be written")).size() != 1)
                    fail("not logged as a store that cannot be written");
                container->mainContext().insert(DictationRecord::make(Date{}, QStringLiteral("app"), QStringLiteral("id"),
                                                                      QStringLiteral("fourth"), std::nullopt, false, true));
                if (container->mainContext().save())
                    fail("a save went through");
                if (shown().size() != 4)
                    fail("the new dictation is not kept for the session");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        setMode(folder(), 0700);
        setMode(storePath(), 0600);
        EXPECT_EQ(fileHash(storePath()), before) << "the store file is left as it was";
    }
}

class UnusableStoreFileTest : public TemporaryStoreTest, public ::testing::WithParamInterface<UnusableFile> {};

TEST_P(UnusableStoreFileTest, RunsInMemoryAndLeavesTheFileAsItWas)
{
    QDir().mkpath(folder());
    GetParam().make(storePath());
    const QByteArray before = fileHash(storePath());
    ASSERT_FALSE(before.isEmpty());

    LogCapture logs;
    ModelContainer &container = open();
    EXPECT_TRUE(container.isInMemory());
    EXPECT_TRUE(container.diskFailure().has_value());
    EXPECT_TRUE(container.sessionOnlyNotice.get().has_value());
    EXPECT_EQ(logs.messages(QStringLiteral("store")).filter(QStringLiteral("this session only")).size(), 1);
    auto entry = std::make_shared<DictionaryEntry>();
    entry->setText(QStringLiteral("Kubernetes"));
    context().insert(entry);
    EXPECT_TRUE(context().save());
    EXPECT_EQ(context().fetch<DictionaryEntry>().value().size(), 1u);
    close();

    EXPECT_EQ(fileHash(storePath()), before);
    EXPECT_TRUE(open().isInMemory());  // the next launch tries the disk again
    EXPECT_TRUE(context().fetch<DictionaryEntry>().value().empty()) << "nothing outlives a session in memory";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableStoreFileTest,
    ::testing::Values(
        UnusableFile{"Garbage",
                     [](const QString &p) { writeFile(p, QByteArray("this is not a database\n").repeated(300)); }},
        UnusableFile{"ForeignDatabase",
                     [](const QString &p) {
                         writeFile(p, {});
                         auto db = SqliteDatabase::open(p);
                         ASSERT_TRUE(db.ok());
                         ASSERT_TRUE(db.value()->execute(QStringLiteral("CREATE TABLE notes(body TEXT)")));
                     }},
        UnusableFile{"NewerTableVersion",
                     [](const QString &p) {
                         makeStoreThen(p, QStringLiteral("UPDATE sorvin_schema SET version = 99 "
                                                         "WHERE record_type = 'DictionaryEntry'"));
                     }},
        UnusableFile{"NewerRecordType",
                     [](const QString &p) {
                         makeStoreThen(p, QStringLiteral("INSERT INTO sorvin_schema VALUES('FutureRecord', 1)"));
                     }},
        UnusableFile{"NewerFormat", [](const QString &p) { makeStoreThen(p, QStringLiteral("PRAGMA user_version = 2")); }},
        UnusableFile{"DamagedPages",
                     [](const QString &p) {
                         makeStoreThen(p, {});
                         QFile f(p);
                         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                         for (int page = 1; page < 6; ++page) {  // b-tree page headers
                             f.seek(4096 * page);
                             f.write(QByteArray(8, '\xA5'));
                         }
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SharedStoreTest, AnOlderTableIsMigratedInPlaceWithItsRows)
{
    QDir().mkpath(folder());
    {
        auto v1 = ModelContainer::open(storePath(), {&ProbeV1::schema()});
        ASSERT_TRUE(v1.ok());
        v1.value()->mainContext().insert(probe(QStringLiteral("first")));
        v1.value()->mainContext().insert(probe(QStringLiteral("second")));
        ASSERT_TRUE(v1.value()->mainContext().save());
    }
    auto v2 = ModelContainer::open(storePath(), {&ProbeV2::schema()});
    ASSERT_TRUE(v2.ok()) << v2.error().description.toStdString();
    FetchDescriptor byName;
    byName.sortBy.push_back(SortDescriptor::forward(QStringLiteral("name")));
    auto rows = v2.value()->mainContext().fetch<ProbeV2>(byName).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->name(), QStringLiteral("first"));
    EXPECT_EQ(rows[1]->score(), 7);
}

TEST_F(SharedStoreTest, AStoreWithoutALaterRecordTypeGainsItsTable)
{
    QDir().mkpath(folder());
    {
        auto old = ModelContainer::open(storePath(), {&DictationRecord::schema()});
        ASSERT_TRUE(old.ok());
        old.value()->mainContext().insert(DictationRecord::make(Date{}, QStringLiteral("a"), QStringLiteral("b"),
                                                                QStringLiteral("kept"), std::nullopt, false, true));
        ASSERT_TRUE(old.value()->mainContext().save());
    }
    ModelContainer &container = open();
    ASSERT_FALSE(container.isInMemory()) << container.diskFailure()->description.toStdString();
    EXPECT_EQ(context().fetch<DictationRecord>().value().front()->rawText(), QStringLiteral("kept"));
    context().insert(LearnedPairTombstone::make(QStringLiteral("h"), QStringLiteral("t"), Date{}));
    EXPECT_TRUE(context().save());
}

TEST_F(SharedStoreTest, AFailedSaveWritesNothingAndKeepsEveryChangePending)
{
    QDir().mkpath(folder());
    auto container = ModelContainer::open(storePath(), {&ProbeV1::schema()});
    ASSERT_TRUE(container.ok());
    ModelContext &ctx = container.value()->mainContext();
    ctx.insert(probe(QStringLiteral("saved")));
    ASSERT_TRUE(ctx.save());
    auto saved = ctx.fetch<ProbeV1>().value().front();

    auto good = probe(QStringLiteral("good"));
    auto bad = std::make_shared<ProbeV1>();
    bad->setName(std::nullopt);
    ctx.insert(good);
    ctx.insert(bad);
    ctx.remove(saved);
    EXPECT_FALSE(ctx.save());
    EXPECT_TRUE(ctx.hasChanges());

    bad->setName(QStringLiteral("mended"));
    ASSERT_TRUE(ctx.save());
    container.value().reset();

    auto reopened = ModelContainer::open(storePath(), {&ProbeV1::schema()});
    ASSERT_TRUE(reopened.ok());
    FetchDescriptor byName;
    byName.sortBy.push_back(SortDescriptor::forward(QStringLiteral("name")));
    EXPECT_EQ(names(reopened.value()->mainContext().fetch<ProbeV1>(byName).value()),
              (QStringList{QStringLiteral("good"), QStringLiteral("mended")}));
}

TEST_F(SharedStoreTest, FetchesSeeUnsavedInsertsDeletesAndChanges)
{
    QDir().mkpath(folder());
    auto container = ModelContainer::open(storePath(), {&ProbeV1::schema()});
    ASSERT_TRUE(container.ok());
    ModelContext &ctx = container.value()->mainContext();
    for (const char *n : {"b", "d", "f"})
        ctx.insert(probe(QLatin1String(n)));
    ASSERT_TRUE(ctx.save());
    auto stored = ctx.fetch<ProbeV1>().value();
    EXPECT_EQ(ctx.fetch<ProbeV1>().value().front(), stored.front()) << "one object per row";

    ctx.insert(probe(QStringLiteral("a")));
    ctx.remove(stored[1]);                   // "d"
    stored[2]->setName(QStringLiteral("c"));  // "f" becomes "c"

    FetchDescriptor firstThree;
    firstThree.sortBy.push_back(SortDescriptor::forward(QStringLiteral("name")));
    firstThree.fetchLimit = 3;
    EXPECT_EQ(names(ctx.fetch<ProbeV1>(firstThree).value()),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    FetchDescriptor cOrLater{Predicate::greaterOrEqual(QStringLiteral("name"), QStringLiteral("c")), {}, {}};
    EXPECT_EQ(names(ctx.fetch<ProbeV1>(cOrLater).value()), QStringList{QStringLiteral("c")});
    EXPECT_EQ(ctx.fetchCount<ProbeV1>().value(), 3);
    EXPECT_TRUE(stored[1]->isDeleted());
}

TEST_F(SharedStoreTest, ARowIdFreedAndTakenInOneSaveStillHasOneObject)
{
    QDir().mkpath(folder());
    auto container = ModelContainer::open(storePath(), {&ProbeV1::schema()});
    ASSERT_TRUE(container.ok());
    ModelContext &ctx = container.value()->mainContext();
    ctx.insert(probe(QStringLiteral("a")));
    auto last = probe(QStringLiteral("b"));
    ctx.insert(last);
    ASSERT_TRUE(ctx.save());

    auto replacement = probe(QStringLiteral("c"));
    ctx.remove(last);
    ctx.insert(replacement);  // SQLite hands out the freed largest id again
    ASSERT_TRUE(ctx.save());
    ASSERT_EQ(replacement->rowId(), last->rowId());
    auto fetched = ctx.fetch<ProbeV1>(FetchDescriptor{Predicate::equal(QStringLiteral("name"), QStringLiteral("c")), {}, {}});
    ASSERT_EQ(fetched.value().size(), 1u);
    EXPECT_EQ(fetched.value().front(), replacement);
}

// Every text field keeps SQL metacharacters, format directives, NULs, combining marks and emoji.
TEST_F(SharedStoreTest, HostileAndUnusualTextRoundTripsInEveryTextField)
{
    const QStringList texts{
        QStringLiteral("'; DROP TABLE dictation_record; --"),
        QStringLiteral("Robert'); DELETE FROM dictionary_entry WHERE ('1'='1"),
        QStringLiteral("\"quoted\" `ticks` %s %n %% \\ ? ?1 :name @p $q [x] *"),
        QString::fromUtf8("👩‍💻 🇸🇪 e\u0301 ß Å ﬁ \u200d"),
        QString::fromUtf16(u"nul\u0000inside\ttab\nline"),
        QString(),
    };
    open();
    for (const QString &t : texts) {
        auto record = DictationRecord::make(Date(std::chrono::nanoseconds(123456789)), t, t, t, t, true, false);
        record->setEngine(t);
        record->setTranslatedTo(t);
        context().insert(record);
        auto entry = std::make_shared<DictionaryEntry>();
        entry->setText(t);
        entry->setHeard(t);
        entry->setSourceRaw(t);
        context().insert(entry);
        context().insert(LearnedPairTombstone::make(t, t, Date{}));
    }
    ASSERT_TRUE(context().save());
    open();

    auto records = context().fetch<DictationRecord>().value();
    auto entries = context().fetch<DictionaryEntry>().value();
    auto tombstones = context().fetch<LearnedPairTombstone>().value();
    ASSERT_EQ(records.size(), size_t(texts.size()));
    ASSERT_EQ(entries.size(), size_t(texts.size()));
    ASSERT_EQ(tombstones.size(), size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString &t = texts[i];
        const auto &r = records[size_t(i)];
        for (const QString &v : {r->appName(), r->bundleId(), r->rawText(), r->cleanedText().value(),
                                 r->engine().value(), r->translatedTo().value(), entries[size_t(i)]->text(),
                                 entries[size_t(i)]->heard().value(), entries[size_t(i)]->sourceRaw().value(),
                                 tombstones[size_t(i)]->heard(), tombstones[size_t(i)]->text()})
            EXPECT_EQ(v, t) << i;
        EXPECT_EQ(r->timestamp().time_since_epoch(), std::chrono::nanoseconds(123456789));
        // The same texts as conditions are bound values too.
        FetchDescriptor byText{Predicate::equal(QStringLiteral("text"), t) &&
                                   Predicate::in(QStringLiteral("heard"), QStringList{t, QStringLiteral("'")}),
                               {}, {}};
        EXPECT_EQ(context().fetch<DictionaryEntry>(byText).value().size(), 1u) << i;
    }
}

// A child process saves in a loop and is killed outright; what it had saved must be intact.
TEST_F(SharedStoreTest, KillingTheProcessInTheMiddleOfASaveLosesNothingSaved)
{
    constexpr int kRowsPerSave = 25;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        auto container = makeModelContainer(folder());
        if (container->isInMemory())
            ::_exit(3);
        ModelContext &ctx = container->mainContext();
        for (int saveIndex = 1;; ++saveIndex) {
            for (int r = 0; r < kRowsPerSave; ++r)
                ctx.insert(DictationRecord::make(Date(std::chrono::seconds(saveIndex)), QStringLiteral("app"),
                                                 QStringLiteral("id"), QString(2000, QChar(u'a' + r)), std::nullopt,
                                                 false, true));
            if (!ctx.save())
                ::_exit(4);
            if (::write(fds[1], &saveIndex, sizeof saveIndex) != sizeof saveIndex)
                ::_exit(5);
        }
    }
    ::close(fds[1]);
    int lastReported = 0;
    while (lastReported < 40) {
        ASSERT_EQ(::read(fds[0], &lastReported, sizeof lastReported), ssize_t(sizeof lastReported));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself with " << WEXITSTATUS(status);
    int value = 0;
    while (::read(fds[0], &value, sizeof value) == ssize_t(sizeof value))
        lastReported = value;
    ::close(fds[0]);

    {
        auto db = SqliteDatabase::open(storePath());
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(db.value()->queryText(QStringLiteral("PRAGMA integrity_check")).valueOr({}), QStringLiteral("ok"));
    }
    ModelContainer &container = open();
    ASSERT_FALSE(container.isInMemory());
    const auto rows = context().fetch<DictationRecord>().value();
    EXPECT_GE(rows.size(), size_t(lastReported * kRowsPerSave));
    EXPECT_LE(rows.size(), size_t((lastReported + 1) * kRowsPerSave));
    EXPECT_EQ(rows.size() % kRowsPerSave, 0u) << "a save is all or nothing";
    for (const auto &row : rows)
        ASSERT_EQ(row->rawText().size(), 2000);
}

struct SizeCase {
    const char *name;
    std::vector<std::pair<const char *, int>> files;  // relative path, size; size < 0 makes a folder
    std::optional<std::int64_t> expected;
};

class DirectorySizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DirectorySizeTest, CountsRegularFilesBelowTheFolder)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/model");
    if (!GetParam().files.empty() || std::string(GetParam().name) != "Missing")
        QDir().mkpath(root);
    for (const auto &[path, size] : GetParam().files) {
        const QString full = root + QLatin1Char('/') + QLatin1String(path);
        if (size < 0)
            QDir().mkpath(full);
        else
            writeFile(full, QByteArray(size, 'x'));
    }
    EXPECT_EQ(directorySize(root), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DirectorySizeTest,
    ::testing::Values(SizeCase{"Missing", {}, std::nullopt}, SizeCase{"Empty", {}, std::nullopt},
                      SizeCase{"OnlySubfolders", {{"a/b", -1}, {"c", -1}}, std::nullopt},
                      SizeCase{"OneEmptyFile", {{"empty.bin", 0}}, 0},
                      SizeCase{"NestedFiles", {{"one/three.bin", 3}, {"two/deeper/five.bin", 5}}, 8},
                      SizeCase{"HiddenAndPackaged", {{".hidden", 4}, {"Model.mlpackage/weights", 6}}, 10}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvin::test
