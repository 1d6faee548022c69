#include "platform/linux/DesktopEntry.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace sorvin;

namespace {

struct AutostartTest : ::testing::Test {
    QTemporaryDir config;
    XdgAutostartLoginItem item{QStringLiteral("se.quentor.sorvin"), QStringLiteral("/usr/bin/sorvin"), config.path()};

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
    EXPECT_TRUE(item.disable());
    EXPECT_FALSE(QFile::exists(item.entryPath())) << "a hidden or broken entry is removed too";
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenGivesTheSystemsReason)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString folder = config.path() + QStringLiteral("/autostart");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const Status enabled = item.enable();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().description.startsWith(QStringLiteral("Could not write ") + item.entryPath()));
    EXPECT_TRUE(enabled.error().description.contains(QStringLiteral("ermission denied")));
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartConfigHome, FollowsXdgConfigHomeWhenItIsAnAbsolutePath)
{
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
