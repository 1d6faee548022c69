#include "platform/ProgramLocation.h"

#include <QFile>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

// What a desktop reads back from Exec= is the path itself: quoting only where a character is
// reserved, and the key file's backslash escape on top of it.
TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules)
{
    const struct {
        const char *argument;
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
    for (const auto &c : cases)
        EXPECT_EQ(desktopExecArgument(QString::fromUtf8(c.argument)).toStdString(), c.exec) << c.argument;
}

TEST(ProgramLocation, TheResourcesAreInShareBesideBin)
{
    const ProgramLocation location(QStringLiteral("/opt/tools/bin/sorvin"));
    EXPECT_EQ(location.resourceFolder(), QStringLiteral("/opt/tools/share/sorvin"));
    EXPECT_EQ(location.desktopExec(), QStringLiteral("/opt/tools/bin/sorvin"));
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
