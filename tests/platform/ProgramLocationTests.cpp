#include "platform/ProgramLocation.h"
#include "platform/linux/xdg/DesktopEntry.h"

#include <QFile>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

// What a desktop reads back from Exec= is the program's path itself, wherever the clone or the
// prefix is: quoting only where a character is reserved, the key file's backslash escape on top.
TEST(ProgramInAnEntry, IsQuotedAndEscapedByTheDesktopEntryRules)
{
    const struct {
        const char *program;
        const char *exec;
    } cases[] = {
        {"/usr/bin/sorvin", "/usr/bin/sorvin"},
        {"/home/me/My Code/build/bin/sorvin", "\"/home/me/My Code/build/bin/sorvin\""},
        {"/home/me/it's/sorvin", "\"/home/me/it's/sorvin\""},
        {"/home/me/\"q\"/sorvin", "\"/home/me/\\\\\"q\\\\\"/sorvin\""},
        {"/home/me/a\\b/sorvin", "\"/home/me/a\\\\\\\\b/sorvin\""},
        {"/home/me/$HOME/sorvin", "\"/home/me/\\\\$HOME/sorvin\""},
        {"/home/me/100%/sorvin", "/home/me/100%%/sorvin"},
        {"/home/me/tab\there", "\"/home/me/tab\\there\""},
    };
    for (const auto &c : cases) {
        const ProgramLocation location(QString::fromUtf8(c.program));
        EXPECT_EQ(desktopentry::execValue(location.executable()).toStdString(), c.exec) << c.program;
    }
}

TEST(ProgramLocation, TheResourcesAreInShareBesideBin)
{
    EXPECT_EQ(ProgramLocation(QStringLiteral("/opt/tools/bin/sorvin")).resourceFolder(),
              QStringLiteral("/opt/tools/share/sorvin"));
}

// The build tree is laid out as an install: the program built there finds the sounds and the
// glossaries there.
TEST(ProgramLocation, TheBuiltProgramFindsItsResourcesInTheBuildTree)
{
    const ProgramLocation location(QStringLiteral(SORVIN_BUILT_PROGRAM));
    for (const char *file : {"sounds/Pop.wav", "sounds/Morse.wav", "sounds/Bottle.wav", "Glossaries/developer.json"})
        EXPECT_TRUE(QFile::exists(location.resourceFolder() + u'/' + QLatin1String(file))) << file;
}

}  // namespace
}  // namespace sorvin::test
