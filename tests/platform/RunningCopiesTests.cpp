// Other running copies through the real /proc: processes forked from this test program run its
// executable, so they are copies of it.

#include "platform/linux/x11/EwmhWorkspace.h"
#include "support/Prerequisite.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvin;

namespace {

// Started again with this set, the test program idles as a copy of itself would, in whatever
// session its environment names.
const bool g_idleCopy = [] {
    if (!std::getenv("SORVIN_TEST_IDLE_COPY"))
        return false;
    for (;;)
        ::pause();
}();

// This program started anew on `display` and `bus`; returns once it runs (its exec is done).
pid_t startCopyIn(const char *display, const char *bus)
{
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display, 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
        ::setenv("SORVIN_TEST_IDLE_COPY", "1", 1);
        char name[] = "copy";
        char *argv[] = {name, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    ::close(done[1]);
    char byte;
    while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(done[0]);
    return pid;
}

pid_t forkIdleChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);  // as a Sorvin that takes a quit request
        for (;;)
            ::pause();
    }
    return pid;
}

// Ends the process with SIGUSR1 and gives the signal it ended by. A fatal signal sent earlier
// has already decided that inside its kill(), so this shows whether anything else hit it.
int endedBy(pid_t pid)
{
    ::kill(pid, SIGUSR1);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status))
        return 0;
    return WTERMSIG(status);
}

void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Whether this process may choose the next pid the kernel gives out (root).
bool canChooseNextPid()
{
    QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    return last.open(QIODevice::WriteOnly);
}

// A new child on `pid`, which has ended and been collected; nothing when another process keeps
// taking that pid first (tests running side by side fork too).
std::optional<pid_t> forkIdleChildOn(pid_t pid)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) < 0 || !last.flush())
            return std::nullopt;
        last.close();
        const pid_t child = forkIdleChild();
        if (child == pid)
            return child;
        killAndReap(child);
    }
    return std::nullopt;
}

bool contains(const std::vector<ProcessId> &pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), ProcessId(pid)) != pids.end();
}

}  // namespace

TEST(RunningCopies, AnEndedCopyIsNeverSignalledEvenWhenItsPidIsReused)
{
    EwmhWorkspace workspace;
    const pid_t old = forkIdleChild();
    ASSERT_GT(old, 0);
    ASSERT_TRUE(contains(workspace.otherRunningCopies(), old));
    EXPECT_FALSE(workspace.isTerminated(old));

    killAndReap(old);
    if (!canChooseNextPid())
        SORVIN_MISSING_PREREQUISITE() << "choosing the next pid takes root";
    const std::optional<pid_t> newcomer = forkIdleChildOn(old);
    if (!newcomer)
        GTEST_SKIP() << "another process took pid " << old << " first, 200 times";
    workspace.requestQuit(old);
    workspace.forceQuit(old);
    EXPECT_TRUE(workspace.isTerminated(old));
    EXPECT_EQ(endedBy(*newcomer), SIGUSR1) << "the process that took over the pid was hit";
}

TEST(RunningCopies, ACopyThatEndedUncollectedCountsAsEndedAndOnlyFoundOnesAreSignalled)
{
    EwmhWorkspace workspace;
    const pid_t found = forkIdleChild();
    ASSERT_TRUE(contains(workspace.otherRunningCopies(), found));
    const pid_t unseen = forkIdleChild();  // started after the look: not a copy this workspace knows

    workspace.requestQuit(unseen);
    workspace.forceQuit(unseen);

    workspace.forceQuit(found);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(found), &info, WEXITED | WNOWAIT), 0);  // a zombie now
    EXPECT_TRUE(workspace.isTerminated(found));
    EXPECT_FALSE(contains(workspace.otherRunningCopies(), found));
    killAndReap(found);
    EXPECT_EQ(endedBy(unseen), SIGUSR1);
}

// One start ends only the copy of its own session: a copy on another display and bus (a second X
// login of the same user) goes on dictating there.
TEST(RunningCopies, OnlyCopiesOfTheSameSessionAreFound)
{
    // This session's, for the test's length: the other tests' copies start with the program's own.
    struct Session {
        QByteArray display = qgetenv("DISPLAY"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        Session()
        {
            qputenv("DISPLAY", ":41");
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/sorvin-this-session/bus");
        }
        ~Session()
        {
            for (const auto &[name, value] : {std::pair{"DISPLAY", display}, std::pair{"DBUS_SESSION_BUS_ADDRESS", bus}})
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    } session;
    const QByteArray display = ":41", bus = "unix:path=/tmp/sorvin-this-session/bus";
    const QByteArray screen = display + ".0";
    struct Place {
        const char *name;
        QByteArray display, bus;
        bool found;
    };
    const Place places[] = {
        {"this session", display, bus, true},
        {"this session, its screen named", screen, bus, true},
        {"another display and bus", ":97", "unix:path=/tmp/sorvin-other-session/bus", false},
        {"another display on the same bus", ":97", bus, false},
        {"this display, another bus", display, "unix:path=/tmp/sorvin-other-session/bus", false},
    };
    EwmhWorkspace workspace;
    for (const Place &place : places) {
        const pid_t copy = startCopyIn(place.display.constData(), place.bus.constData());
        ASSERT_GT(copy, 0);
        EXPECT_EQ(contains(workspace.otherRunningCopies(), copy), place.found) << place.name;
        workspace.requestQuit(copy);
        EXPECT_EQ(endedBy(copy), place.found ? SIGTERM : SIGUSR1) << place.name;
    }
}
