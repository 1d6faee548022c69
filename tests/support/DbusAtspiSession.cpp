#include "support/DbusAtspiSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sorvin::test {

namespace {

const char *const kLauncherPaths[] = {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"};

// Variables set for a child, replacing the ones of this process of the same names.
using Overrides = std::vector<std::pair<QByteArray, QByteArray>>;

// Starts `argv` in a process group of its own that dies with us; its stdout goes to `outFd`
// (or /dev/null), stderr to /dev/null, its environment is ours with `overrides`. The environment
// is built before the fork, so the child only execs.
pid_t spawnGroup(const QStringList &args, int outFd, const Overrides &overrides = {})
{
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto &o) { return entry.startsWith(o.first + '='); });
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto &[name, value] : overrides)
        environment.push_back(name + '=' + value);
    std::vector<char *> envp;
    for (QByteArray &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(outFd >= 0 ? outFd : devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

void endGroup(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {  // at most 2 s, then by force
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);  // stragglers of the group
            pid = -1;
            return;
        }
        QThread::msleep(20);
    }
    ::kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Runs dbus-send; its output, or nothing on failure or time-out.
std::optional<QString> dbusSend(const QStringList &arguments, int timeoutMs = 2000)
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"), arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

std::unique_ptr<DbusAtspiSession> DbusAtspiSession::start(QString *whyNot, int timeoutMs, Accessibility accessibility)
{
    std::unique_ptr<DbusAtspiSession> session(new DbusAtspiSession);
    session->m_accessibility = accessibility == Accessibility::on;
    if (!session->launch(whyNot, timeoutMs))
        return nullptr;
    return session;
}

DbusAtspiSession::~DbusAtspiSession() { stop(); }

bool DbusAtspiSession::launch(QString *whyNot, int timeoutMs)
{
    const auto fail = [&](const QString &why) {
        if (whyNot)
            *whyNot = why;
        stop();
        return false;
    };
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        return fail(QStringLiteral("dbus-daemon or dbus-send is not installed"));
    QString launcher;
    for (const char *path : kLauncherPaths) {
        if (QFile::exists(QString::fromLatin1(path)))
            launcher = QString::fromLatin1(path);
    }
    if (launcher.isEmpty() && m_accessibility)
        return fail(QStringLiteral("at-spi-bus-launcher is not installed (at-spi2-core)"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));

    // The session bus: it prints its address once it listens.
    int fds[2];
    if (pipe(fds) != 0)
        return fail(QStringLiteral("pipe failed"));
    const QString socket = m_dir.path() + QStringLiteral("/bus");
    // Without accessibility the bus starts no services on demand either: nothing on it may bring
    // the accessibility bus up behind the test's back.
    QString config = QStringLiteral("--session");
    if (!m_accessibility) {
        QFile file(m_dir.path() + QStringLiteral("/session.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("could not write the bus configuration"));
        file.write("<busconfig><type>session</type><listen>unix:path=" + socket.toUtf8() +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config = QStringLiteral("--config-file=") + file.fileName();
    }
    m_daemon = spawnGroup({daemon, config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                           QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--print-address=1")},
                          fds[1]);
    close(fds[1]);
    QByteArray address;
    QElapsedTimer timer;
    timer.start();
    while (!address.contains('\n') && timer.elapsed() < timeoutMs) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            address.append(buf, n);
        }
    }
    close(fds[0]);
    if (!address.contains('\n'))
        return fail(QStringLiteral("dbus-daemon did not start"));
    m_sessionAddress = QString::fromUtf8(address.trimmed());

    m_previousAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
                            ? std::optional<QByteArray>(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
                            : std::nullopt;
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress.toUtf8());
    qunsetenv("AT_SPI_BUS_ADDRESS");
    m_envSet = true;
    if (!m_accessibility)
        return true;

    // The accessibility bus: the launcher owns org.a11y.Bus and hands out the bus's address.
    // The launcher puts the bus's socket in the runtime folder, which without a display has one
    // name: sessions of tests running side by side would take each other's.
    const QString runtime = m_dir.path() + QStringLiteral("/run");
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail(QStringLiteral("could not make the runtime folder"));
    // The launcher keeps its switch in GSettings: in memory, so no test reads or writes the
    // desktop setting of whoever runs it, and sessions side by side never share one.
    m_launcher = spawnGroup({launcher, QStringLiteral("--launch-immediately")}, -1,
                            {{"XDG_RUNTIME_DIR", runtime.toLocal8Bit()}, {"GSETTINGS_BACKEND", "memory"}});
    // Only the bus itself is asked until the launcher owns its name: a call to org.a11y.Bus before
    // that would have the bus start a launcher of its own, with the runtime folder and settings of
    // this process, and that one could answer every later call.
    while (timer.elapsed() < timeoutMs) {
        const auto owner = dbusSend({QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                     QStringLiteral("string:org.a11y.Bus")});
        if (owner) {
            const QStringList words = owner->simplified().split(QLatin1Char(' '));
            if (words.size() == 2 && words.front() == QLatin1String("uint32") && words.back().toLongLong() == m_launcher)
                break;
            return fail(QStringLiteral("another accessibility bus launcher owns org.a11y.Bus (") + owner->simplified() +
                        QStringLiteral(")"));
        }
        QThread::msleep(50);
    }
    while (timer.elapsed() < timeoutMs) {
        const auto reply = dbusSend({QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                                     QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                     QStringLiteral("org.a11y.Bus.GetAddress")});
        if (reply && reply->trimmed().startsWith(QLatin1String("unix:"))) {
            m_a11yAddress = reply->trimmed();
            break;
        }
        QThread::msleep(50);
    }
    if (m_a11yAddress.isEmpty())
        return fail(QStringLiteral("at-spi-bus-launcher did not come up"));

    // The registry is activated on the accessibility bus by its first caller; make that us.
    while (timer.elapsed() < timeoutMs) {
        if (dbusSend({QStringLiteral("--bus=") + m_a11yAddress, QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                      QStringLiteral("org.freedesktop.DBus.Peer.Ping")}))
            return true;
        QThread::msleep(50);
    }
    return fail(QStringLiteral("at-spi2-registryd did not answer"));
}

void DbusAtspiSession::stop()
{
    endGroup(m_launcher);
    endGroup(m_daemon);
    if (m_envSet) {
        if (m_previousAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *m_previousAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_envSet = false;
    }
}

}  // namespace sorvin::test
