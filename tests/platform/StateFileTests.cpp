#include "platform/linux/system/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace sorvin;

namespace {

struct Place {
    QString state;    // the folder above Sorvin's own
    QString folder;   // Sorvin's own
    QString file;     // the file in it
    QString outside;  // a file of the user's elsewhere, which nothing may touch
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Case {
    const char *name;
    std::function<void(const Place &)> plant;
    std::optional<QByteArray> read;  // none: an error
    bool replaced;
};

}  // namespace

// What may stand at a state file's place: reading never follows a link nor waits on a FIFO, and
// takes only a regular file; writing replaces whatever stands at the name with a private file,
// never writing through a link. What is neither (a folder, a folder that is a link) is an error,
// and nothing of the user's elsewhere changes.
TEST(StateFile, OpensOnlyRegularFilesOfItsOwnFolderAndReplacesThemWhole)
{
    const Case cases[] = {
        {"nothing yet", [](const Place &p) { QDir(p.folder).removeRecursively(); }, QByteArray(), true},
        {"the file", [](const Place &p) { write(p.file, "grant-1\n"); }, QByteArray("grant-1\n"), true},
        {"a FIFO", [](const Place &p) { ::mkfifo(QFile::encodeName(p.file).constData(), 0600); }, std::nullopt, true},
        {"a link to the user's file", [](const Place &p) { QFile::link(p.outside, p.file); }, std::nullopt, true},
        {"a dangling link", [](const Place &p) { QFile::link(p.state + QStringLiteral("/nowhere"), p.file); }, std::nullopt, true},
        {"a folder", [](const Place &p) { QDir().mkpath(p.file + QStringLiteral("/inside")); }, std::nullopt, false},
        {"a FIFO at the temporary name",
         [](const Place &p) { ::mkfifo(QFile::encodeName(p.file + QStringLiteral(".new")).constData(), 0600); }, QByteArray(), true},
        {"Sorvin's folder a link elsewhere",
         [](const Place &p) {
             QDir(p.folder).removeRecursively();
             QFile::link(QFileInfo(p.outside).absolutePath(), p.folder);
         },
         std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const Place place{home.filePath(QStringLiteral("state")), home.filePath(QStringLiteral("state/sorvin")),
                          home.filePath(QStringLiteral("state/sorvin/token")), home.filePath(QStringLiteral("mine/token"))};
        ASSERT_TRUE(QDir().mkpath(place.folder));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(place.outside).absolutePath()));
        write(place.outside, "the user's own");
        c.plant(place);
        const StateFile file(place.file);

        const auto read = file.read(64);
        EXPECT_EQ(read.ok(), c.read.has_value());
        if (read.ok() && c.read) {
            EXPECT_EQ(read.value().value_or(QByteArray()), *c.read);
        }

        const Status replaced = file.replace("grant-2");
        EXPECT_EQ(replaced.ok(), c.replaced) << (replaced.ok() ? "" : qPrintable(replaced.error().description));
        if (c.replaced) {
            const QFileInfo info(place.file);
            EXPECT_TRUE(info.isFile() && !info.isSymLink());
            EXPECT_EQ(contents(place.file), "grant-2");
            EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
            EXPECT_EQ(QFileInfo(place.folder).permissions() & (QFile::ExeGroup | QFile::ExeOther), QFile::Permissions());
            EXPECT_EQ(file.read(64).value().value_or(QByteArray()), "grant-2");
        }
        EXPECT_FALSE(QFileInfo::exists(place.file + QStringLiteral(".new")));
        EXPECT_EQ(contents(place.outside), "the user's own");
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(place.outside).absolutePath() + QStringLiteral("/token.new")));
    }
}

TEST(StateFile, ReadsAtMostItsLimitAndRemovesALinkNotItsTarget)
{
    QTemporaryDir home;
    const QString outside = home.filePath(QStringLiteral("mine"));
    write(outside, "the user's own");
    QDir().mkpath(home.filePath(QStringLiteral("sorvin")));
    const StateFile file(home.filePath(QStringLiteral("sorvin/token")));
    ASSERT_TRUE(file.replace(QByteArray(100, 'x')).ok());
    EXPECT_EQ(file.read(10).value().value_or(QByteArray()), QByteArray(10, 'x'));

    ASSERT_TRUE(file.remove().ok());
    EXPECT_FALSE(file.read(10).value().has_value());
    EXPECT_TRUE(file.remove().ok()) << "nothing there is removed already";
    ASSERT_TRUE(QFile::link(outside, file.path()));
    ASSERT_TRUE(file.remove().ok());
    EXPECT_FALSE(QFileInfo(file.path()).isSymLink());
    EXPECT_EQ(contents(outside), "the user's own");
}
