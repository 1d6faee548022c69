/*
 * Checks what the session probe concludes from config files, environment variables and a Wayland
 * socket, without needing a real desktop. Files go into temporary directories, variables come from
 * a map handed to the probe, and the compositor is either a local socket that says nothing or a
 * scripted list of replies. The compositor tests keep two failures apart: an absent one is given
 * up at once, a silent one is asked again up to a limit. Log lines are compared as well, word for
 * word.
 */
#include "platform/linux/session/LinuxSessionProbe.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace sorvin;
using Eavesdrops = SessionFacts::Eavesdrops;

namespace {

// Creates the missing parent directories first, since QFile does not. A failed ASSERT leaves only
// this helper, not the test that called it.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A session's environment of these variables alone.
LinuxSessionProbe::Environment environmentOf(std::map<std::string, QString> variables)
{
    // The map moves into the lambda, so it lives as long as the probe's copy of the function. A
    // variable that is not listed reads as an empty string, never as the real environment's value.
    return [variables = std::move(variables)](const char *name) {
        const auto it = variables.find(name);
        return it == variables.end() ? QString() : it->second;
    };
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
    // A value of the user's own settles it, even None, which is why none and unset are different
    // results. The system file counts when the user's lacks the key: Scale=2 there and Modifiers
    // in the system's gives modifiers. An unknown word gives unset.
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
        // A new directory for each case, so that no kwinrc is left over from the case before.
        QTemporaryDir dir;
        const QString user = dir.path() + QStringLiteral("/home/.config");
        const QString system = dir.path() + QStringLiteral("/etc/xdg");
        if (!c.user.isEmpty())
            write(user + QStringLiteral("/kwinrc"), c.user);
        if (!c.system.isEmpty())
            write(system + QStringLiteral("/kwinrc"), c.system);
        // The order of the list is the precedence: the user's directory comes before the system's.
        EXPECT_EQ(LinuxSessionProbe::readXwaylandEavesdrops({user, system}), c.expected);
    }
}

TEST(LinuxSessionProbe, NamesTheDesktopsInTheirOrder)
{
    QTemporaryDir dir;
    // No connection was opened under this name, so the object is a disconnected one and the probe
    // has to manage without a bus.
    LinuxSessionProbe probe(QDBusConnection(QStringLiteral("no bus")),
                            environmentOf({{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}}),
                            QStringList{dir.path()});
    const SessionFacts facts = probe.probe();
    EXPECT_FALSE(facts.isWayland());
    // The colon separates the names, and their order and spelling are kept. isDesktop ignores
    // case: "gnome" finds "GNOME".
    EXPECT_EQ(facts.desktops, (QStringList{"ubuntu", "GNOME"}));
    EXPECT_TRUE(facts.isDesktop("gnome"));
    EXPECT_FALSE(facts.isDesktop("KDE"));
    EXPECT_TRUE(facts.waylandGlobals.empty());
    EXPECT_TRUE(facts.portals.empty());
}

TEST(LinuxSessionProbe, TellsACompositorThatIsNotThereFromOneThatDoesNotAnswer)
{
    QTemporaryDir dir;
    // askCompositor is static and takes no environment, so the directory of the sockets has to be
    // set in the process itself.
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    using Kind = LinuxSessionProbe::CompositorReply::Kind;
    EXPECT_EQ(LinuxSessionProbe::askCompositor(QStringLiteral("wayland-none"), 50).kind, Kind::absent);
    EXPECT_TRUE(LinuxSessionProbe::waylandGlobals(QStringLiteral("wayland-none")).empty());
    // A compositor busy elsewhere: the socket takes the connection and nothing answers.
    QLocalServer busy;
    // The system completes connections to a listening socket by itself. The event loop does not
    // run here, so the server never reads or writes: connected, but silent.
    ASSERT_TRUE(busy.listen(dir.path() + QStringLiteral("/wayland-busy")));
    EXPECT_EQ(LinuxSessionProbe::askCompositor(QStringLiteral("wayland-busy"), 50).kind, Kind::silent);

    // The whole probe of a Wayland session on that compositor ends after its tries, says so, and
    // finds the rest of the session as ever.
    LinuxSessionProbe probe(
        QDBusConnection(QStringLiteral("no bus")),
        environmentOf({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-busy"}}),
        QStringList{dir.path()}, CompositorWait{50, 2});
    sorvin::test::LogCapture logs;
    const SessionFacts facts = probe.probe();
    EXPECT_TRUE(facts.isWayland());
    EXPECT_TRUE(facts.isDesktop("sway"));
    EXPECT_TRUE(facts.waylandGlobals.empty());
    // value(1) is the second line logged. Had there been fewer, it would give an empty string and
    // a failed comparison rather than a read past the end.
    EXPECT_EQ(logs.messages(QStringLiteral("session-probe")).value(1),
              QStringLiteral("the compositor did not answer in 2 tries: the backends are chosen without its globals"));
}

TEST(LinuxSessionProbe, AsksACompositorThatDoesNotAnswerAgainUntilItDoes)
{
    using Reply = LinuxSessionProbe::CompositorReply;
    using Kind = Reply::Kind;
    const Reply answered{Kind::answered, {{QStringLiteral("zwlr_data_control_manager_v1"), 2}, {QStringLiteral("wl_seat"), 7}}};
    const Reply silent{Kind::silent, {}};
    const Reply absent{Kind::absent, {}};
    struct Case {
        const char *name;
        std::vector<Reply> replies;  // the last repeats
        int asked;
        bool globals;
        QStringList said;
    };
    // However many tries follow, "asking again" is said once: silent, silent, answered makes three
    // calls and two lines, the second naming try 3. An absent reply ends the asking at once and
    // adds no line, even after a silent one. Only running out of tries, here 4, logs that the
    // backends are chosen without the globals.
    const std::vector<Case> cases = {
        {"answers at once", {answered}, 1, true, {}},
        {"busy for two seconds",
         {silent, silent, answered},
         3,
         true,
         {QStringLiteral("the compositor did not answer within a second; asking again"),
          QStringLiteral("the compositor answered at try 3: 2 globals, where the first try had none")}},
        {"no compositor listens", {absent}, 1, false, {}},
        {"gone while being asked", {silent, absent}, 2, false,
         {QStringLiteral("the compositor did not answer within a second; asking again")}},
        {"never answers",
         {silent},
         4,
         false,
         {QStringLiteral("the compositor did not answer within a second; asking again"),
          QStringLiteral("the compositor did not answer in 4 tries: the backends are chosen without its globals")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sorvin::test::LogCapture logs;
        int asked = 0;
        // The index stops at the last reply while asked goes on counting: with the single reply
        // silent, calls 0 to 3 all read index 0 and asked ends at 4.
        const auto globals = LinuxSessionProbe::waylandGlobals(
            [&] { return c.replies[std::min<size_t>(size_t(asked++), c.replies.size() - 1)]; }, 4);
        EXPECT_EQ(asked, c.asked);
        const std::map<QString, quint32> none;
        EXPECT_EQ(globals, c.globals ? answered.globals : none);
        EXPECT_EQ(logs.messages(QStringLiteral("session-probe")), c.said);
    }
}

TEST(LinuxSessionProbe, TakesTheMajorNumberOfTheShellsVersion)
{
    // Only the part before the first full stop has to be a number, so "48.beta" gives 48 and
    // "beta" nothing. Eleven nines do not fit an int and give nothing too, rather than a wrapped
    // number.
    const std::vector<std::pair<QString, std::optional<int>>> cases = {
        {"43.9", 43}, {"48.beta", 48}, {"3.38.4", 3}, {"49", 49}, {"", std::nullopt}, {"beta", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto &[text, major] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(LinuxSessionProbe::majorVersion(text), major);
    }
}
