/*
 * Checks the login item that starts the program through an autostart desktop entry, and the
 * quoting of the Exec line in it. The item is pointed at a temporary config folder, so enabling,
 * disabling and asking all work on real files, which the tests plant beforehand or read back
 * afterwards. `execValue()` and `program()` are tested as each other's inverse. The adoption tests
 * lay out installed copies and a clone's build side by side, and check when a starting program may
 * rewrite an entry that points elsewhere.
 */
#include "platform/linux/xdg/DesktopEntry.h"
#include "platform/linux/xdg/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

// `config` has to be declared before `item`, because members are initialized in that order and the
// item's initializer asks for the folder's path.
struct AutostartTest : ::testing::Test {
    QTemporaryDir config;
    XdgAutostartLoginItem item{QStringLiteral("se.quentor.sorvin"), QStringLiteral("/usr/bin/sorvin"), config.path()};

    // Opening with WriteOnly truncates, so a row's contents fully replace those of the row before.
    // The file is closed on return, which puts the bytes on disk before the item reads them.
    void writeEntry(const QByteArray &contents)
    {
        QDir().mkpath(config.path() + QStringLiteral("/autostart"));
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

}  // namespace

TEST(DesktopEntryExec, ArgumentsAreQuotedAndEscapedAsTheRulesSay)
{
    struct Case {
        const char *program;
        const char *exec;
    };
    // Two layers of escaping apply: first the quoting of the argument, then the escaping of the
    // value as a string. One backslash in the path becomes two inside the quotes and four in the
    // file, which the C++ literal shows as eight. A percent sign is doubled because a single one
    // starts a field code, and that alone calls for no quotes.
    const std::vector<Case> cases = {
        {"/usr/bin/sorvin", "/usr/bin/sorvin"},
        {"/opt/Sorvin App/sorvin", "\"/opt/Sorvin App/sorvin\""},
        {"/tmp/100%/sorvin", "/tmp/100%%/sorvin"},
        {"/home/a$b/sorvin", "\"/home/a\\\\$b/sorvin\""},       // \$ inside quotes, its backslash escaped again
        {"/home/say \"hi\"/sorvin", "\"/home/say \\\\\"hi\\\\\"/sorvin\""},
        {"/home/back\\slash", "\"/home/back\\\\\\\\slash\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(desktopentry::execValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec));
        EXPECT_EQ(desktopentry::program(QString::fromUtf8(c.exec)), QString::fromUtf8(c.program)) << "read back";
        // Arguments after the program must not leak into it, and the end of a quoted path is its
        // closing quote, not the space inside it.
        EXPECT_EQ(desktopentry::program(QString::fromUtf8(c.exec) + QStringLiteral(" --flag %U")), QString::fromUtf8(c.program));
    }
}

TEST_F(AutostartTest, EnablingWritesAnEntryThatStartsSorvinAndDisablingRemovesIt)
{
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.disable()) << "nothing to remove is no failure";
    ASSERT_TRUE(item.enable());
    EXPECT_TRUE(item.isEnabled());
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto group = desktopentry::mainGroup(file.readAll());
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->at(QStringLiteral("Exec")), QStringLiteral("/usr/bin/sorvin"));
    EXPECT_EQ(group->at(QStringLiteral("TryExec")), QStringLiteral("/usr/bin/sorvin")) << "a removed program is not started";
    EXPECT_EQ(group->at(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files), QStringList{"se.quentor.sorvin.desktop"})
        << "written in place of a temporary file, none left over";

    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
}

TEST_F(AutostartTest, AnEntryCountsOnlyWhenItReadsAndIsNotSwitchedOff)
{
    struct Case {
        const char *name;
        const char *contents;
        bool enabled;
    };
    // The GNOME rows have no Type key, and the one switched on still counts, so a missing Type
    // does not disable an entry. An Exec line outside the `[Desktop Entry]` group does not count.
    const std::vector<Case> cases = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=sorvin\n", true},
        {"hidden", "[Desktop Entry]\nType=Application\nExec=sorvin\nHidden=true\n", false},
        {"switched off by GNOME", "[Desktop Entry]\nExec=sorvin\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched on by GNOME", "[Desktop Entry]\nExec=sorvin\nX-GNOME-Autostart-enabled=true\n", true},
        {"no entry group", "[Something Else]\nExec=sorvin\n", false},
        {"not a desktop file", "\x01\x02garbage", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(QByteArray(c.contents));
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }
    // The file still holds the garbage of the last row and `isEnabled()` has just said false, so
    // `disable()` must go by the file being there and not by the entry being enabled.
    EXPECT_TRUE(item.disable());
    EXPECT_FALSE(QFile::exists(item.entryPath())) << "a hidden or broken entry is removed too";
}

// What a user meets even as root: a file where the autostart folder goes, a folder where the
// entry goes.
TEST_F(AutostartTest, AFolderThatCannotBeWrittenGivesTheSystemsReason)
{
    const QString folder = config.path() + QStringLiteral("/autostart");
    struct Case {
        const char *name;
        QString inTheWay;
        bool asFolder;
        QString said;
    };
    const std::vector<Case> cases = {
        {"a file in the folder's place", folder, false, QStringLiteral("Could not create ") + folder + QStringLiteral(": Not a directory")},
        {"a folder in the entry's place", item.entryPath(), true, QStringLiteral("Could not write ") + item.entryPath() + QStringLiteral(": Filename refers to a directory")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows leave different things behind, so both calls are needed: `removeRecursively()`
        // clears a folder and `QFile::remove()` clears a file at the same path.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (c.asFolder) {
            // This makes the autostart folder too, as the parent of the path, so `enable()` gets
            // past creating the folder and fails on writing the entry.
            ASSERT_TRUE(QDir().mkpath(c.inTheWay));
        } else {
            QFile file(c.inTheWay);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const Status enabled = item.enable();
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().description, c.said);
        EXPECT_FALSE(item.isEnabled());
    }
}

TEST(AutostartConfigHome, FollowsXdgConfigHomeWhenItIsAnAbsolutePath)
{
    // The environment belongs to the whole process, so the old value is put back at the end. A
    // null array means the variable was unset, which differs from set but empty. The checks are
    // EXPECT, not ASSERT, so that a failure cannot skip the restoring.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(XdgAutostartLoginItem::standardConfigHome(), QStringLiteral("/tmp/cfg"));
    qputenv("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(XdgAutostartLoginItem::standardConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

namespace {

// Programs laid out as an installed copy (the launcher entry in the prefix) and as a clone's build.
struct AdoptionTest : ::testing::Test {
    QTemporaryDir root;
    QTemporaryDir config;

    // Makes an empty file in place of the program and returns its path; it is never run. With
    // `installed`, a launcher entry is put under `share/applications` next to `bin`, and that is
    // the one difference between an installed copy and a clone here.
    QString program(const QString &prefix, bool installed)
    {
        QDir().mkpath(root.path() + prefix + QStringLiteral("/bin"));
        QFile(root.path() + prefix + QStringLiteral("/bin/sorvin")).open(QIODevice::WriteOnly);
        if (installed) {
            QDir().mkpath(root.path() + prefix + QStringLiteral("/share/applications"));
            QFile(root.path() + prefix + QStringLiteral("/share/applications/se.quentor.sorvin.desktop")).open(QIODevice::WriteOnly);
        }
        return root.path() + prefix + QStringLiteral("/bin/sorvin");
    }
    // The path goes through `execValue()` because the clone's has a space in it ("My Sorvin").
    // Both arguments are given to a single `arg()` call, so a percent sequence in the path is not
    // taken for the second placeholder. The text ends in a newline, so a caller can append further
    // keys, as the TryExec row does.
    QString entryStarting(const QString &started, const char *extra = "")
    {
        return QStringLiteral("[Desktop Entry]\nType=Application\nExec=%1\n%2").arg(desktopentry::execValue(started), QLatin1String(extra));
    }
};

}  // namespace

TEST_F(AdoptionTest, TheInstalledProgramTakesOverAnEntryOfAClonesBuild)
{
    const QString installed = program(QStringLiteral("/usr"), true);
    const QString clone = program(QStringLiteral("/home/u/My Sorvin/build"), false);
    const QString otherInstall = program(QStringLiteral("/opt/sorvin"), true);
    struct Case {
        const char *name;
        QString self;      // the program starting now
        QString contents;  // the autostart entry found; empty: none
        bool rewritten;
    };
    // An entry is rewritten when three things hold together: the starting program is an installed
    // copy, the entry is not switched off, and its program is a clone's build or no longer exists.
    // A clone named in TryExec is enough, even with a bare `sorvin` in Exec. A starting clone
    // changes nothing, not even its own entry.
    const std::vector<Case> cases = {
        {"an entry of the clone's build", installed, entryStarting(clone), true},
        {"one naming the clone in TryExec", installed, entryStarting(QStringLiteral("sorvin")) + QStringLiteral("TryExec=%1\n").arg(clone), true},
        {"one whose program is gone", installed, entryStarting(root.path() + QStringLiteral("/deleted/bin/sorvin")), true},
        {"one switched off", installed, entryStarting(clone, "Hidden=true\n"), false},
        {"one switched off by GNOME", installed, entryStarting(clone, "X-GNOME-Autostart-enabled=false\n"), false},
        {"one of this program", installed, entryStarting(installed), false},
        {"one of another installed copy", installed, entryStarting(otherInstall), false},
        {"none", installed, QString(), false},
        {"the clone starting, the installed copy's entry", clone, entryStarting(installed), false},
        {"the clone starting, its own entry", clone, entryStarting(clone), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XdgAutostartLoginItem item(QStringLiteral("se.quentor.sorvin"), c.self, config.path());
        // All rows share one config folder. Without this the row "none" would find the entry of
        // the row before it.
        QFile::remove(item.entryPath());
        if (!c.contents.isEmpty()) {
            QDir().mkpath(config.path() + QStringLiteral("/autostart"));
            QFile file(item.entryPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents.toUtf8());
        }
        const Result<bool> adopted = item.adoptEntryOfClone();
        // Leaving an entry alone is a success with the value false, so every row has to be ok,
        // whether or not something was written.
        ASSERT_TRUE(adopted.ok());
        EXPECT_EQ(adopted.value(), c.rewritten);
        QFile file(item.entryPath());
        if (c.contents.isEmpty()) {
            EXPECT_FALSE(file.exists()) << "no entry is made";
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        // The comparison is byte for byte, so a rewritten entry keeps nothing of the old one, such
        // as a TryExec that names the clone.
        if (c.rewritten)
            EXPECT_EQ(now, XdgAutostartLoginItem::entryContents(c.self));
        else
            EXPECT_EQ(now, c.contents.toUtf8()) << "left as it was";
    }
}
