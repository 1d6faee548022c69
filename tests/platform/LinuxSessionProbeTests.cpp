#include "platform/linux/LinuxSessionProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace sorvin;
using Eavesdrops = SessionFacts::Eavesdrops;

namespace {

void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

TEST(LinuxSessionProbe, ReadsKWinsXWaylandKeySettingTheUsersOwnFirst)
{
    struct Case {
        const char *name;
        QByteArray user;    // empty: no kwinrc of the user's
        QByteArray system;  // empty: none in /etc/xdg
        Eavesdrops expected;
    };
    const std::vector<Case> cases = {
        {"no kwinrc anywhere", "", "", Eavesdrops::unset},
        {"modifiers", "[Xwayland]\nXwaylandEavesdrops=Modifiers\n", "", Eavesdrops::modifiers},
        {"written in lower case, spaces around", "[Xwayland]\n XwaylandEavesdrops = all \n", "", Eavesdrops::all},
        {"combinations after other groups and keys",
         "[Windows]\nXwaylandEavesdrops=All\n[Xwayland]\nScale=1\nXwaylandEavesdrops=Combinations\n[Wayland]\n", "",
         Eavesdrops::combinations},
        {"the key in another group only", "[Windows]\nXwaylandEavesdrops=All\n", "", Eavesdrops::unset},
        {"none said outright", "[Xwayland]\nXwaylandEavesdrops=None\n", "[Xwayland]\nXwaylandEavesdrops=All\n", Eavesdrops::none},
        {"the system's when the user sets none", "[Xwayland]\nScale=2\n", "[Xwayland]\nXwaylandEavesdrops=Modifiers\n",
         Eavesdrops::modifiers},
        {"a value KWin does not know", "[Xwayland]\nXwaylandEavesdrops=Sometimes\n", "", Eavesdrops::unset},
        {"an expanded key", "[Xwayland]\nXwaylandEavesdrops[$e]=All\n", "", Eavesdrops::all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString user = dir.path() + QStringLiteral("/home/.config");
        const QString system = dir.path() + QStringLiteral("/etc/xdg");
        if (!c.user.isEmpty())
            write(user + QStringLiteral("/kwinrc"), c.user);
        if (!c.system.isEmpty())
            write(system + QStringLiteral("/kwinrc"), c.system);
        EXPECT_EQ(LinuxSessionProbe::readXwaylandEavesdrops({user, system}), c.expected);
    }
}

TEST(LinuxSessionProbe, NamesTheDesktopsInTheirOrder)
{
    QTemporaryDir dir;
    const std::map<std::string, QString> x11 = {
        {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}};
    LinuxSessionProbe probe(
        QDBusConnection(QStringLiteral("no bus")),
        [&](const char *name) {
            const auto it = x11.find(name);
            return it == x11.end() ? QString() : it->second;
        },
        QStringList{dir.path()});
    const SessionFacts facts = probe.probe();
    EXPECT_FALSE(facts.isWayland());
    EXPECT_EQ(facts.desktops, (QStringList{"ubuntu", "GNOME"}));
    EXPECT_TRUE(facts.isDesktop("gnome"));
    EXPECT_FALSE(facts.isDesktop("KDE"));
    EXPECT_TRUE(facts.waylandGlobals.empty());
    EXPECT_TRUE(facts.portals.empty());
}

TEST(LinuxSessionProbe, ACompositorThatIsNotThereOffersNothing)
{
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    EXPECT_TRUE(LinuxSessionProbe::waylandGlobals(QStringLiteral("wayland-none")).empty());
}
