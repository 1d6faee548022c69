/*
 * Runs a headless Wayland compositor (KWin, sway, mutter or GNOME Shell) for tests and lets them
 * focus windows, run shortcut commands and press keys in it. start() builds the object and
 * launch() takes the compositor's own path: write its configuration, spawn() it, wait for a sign
 * that it is up, and record its display names. environment() turns those names into variables for
 * the clients, so what it returns changes as the launch proceeds. Children are kept in start order
 * and the destructor ends them in reverse. WaylandKeyboard works on a started desktop, through a
 * helper process and, on mutter, a remote desktop session too.
 */
#include "wayland/WaylandDesktop.h"

#include "wayland/MutterRemoteDesktop.h"

#include "e2e/DesktopRig.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/input-event-codes.h>

namespace sorvin::test {

namespace {

constexpr int kStartLimitMs = 20000;  // a loaded CI machine takes seconds to start a compositor
constexpr int kShellStartLimitMs = 90000;  // GNOME Shell's start with its extensions, on two busy cores
constexpr uid_t kNobody = 65534;      // Debian's unprivileged user, present on every machine

// Fails when the file cannot be opened or takes fewer bytes than given. Empty permissions leave
// the mode the file was created with; sway's files pass explicit ones, because sway reads them as
// another user.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// The last lines of a program's log, for the reason a desktop did not come up.
QString tailOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Six lines at most: a log of 10 lines starts at index 4, while one of 3 lines gives -3, which
    // the limit of 0 turns into the whole log.
    return QString::fromUtf8(lines.mid(std::max<qsizetype>(0, lines.size() - 6)).join("\n"));
}

// Strings as exec takes them: a null-terminated array of C strings, made before the fork.
class CStrings {
public:
    explicit CStrings(const QStringList &strings)
    {
        for (const QString &s : strings)
            m_storage.push_back(s.toLocal8Bit());
        // A second loop, run once m_storage is complete: the pointers lead into its byte arrays,
        // so those must neither change nor go away before exec has used them.
        for (QByteArray &s : m_storage)
            m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
    }
    char **data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

// Debian keeps the desktop's services in libexec, some in the architecture's folder.
QString libexec(const QString &name)
{
    for (const QString &folder : {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec"),
                                  QStringLiteral("/usr/lib/aarch64-linux-gnu/libexec")}) {
        if (QFile::exists(folder + QLatin1Char('/') + name))
            return folder + QLatin1Char('/') + name;
    }
    // Callers take the empty string to mean that the program is not installed.
    return QString();
}

bool sameNamespaceAsInit(const char *kind)
{
    const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/") + QLatin1String(kind));
    const QString init = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/") + QLatin1String(kind));
    return own.isEmpty() || own == init;
}

// GNOME Shell's process takes what a machine's own session would: it reads /run/systemd for
// logind (and dies in its login manager without one), and XWayland takes two display numbers
// with their lock files in /tmp. In this program's own namespaces, empty folders over those
// keep other tests' X servers and the machine's logind out of its way and it out of theirs.
bool takeTheMachinesFoldersPrivately(QString *whyNot)
{
    // The mounts last as long as the process, so a second GNOME Shell desktop in the same run uses
    // them again. Another tmpfs over /tmp would hide the files of everything started before.
    static bool taken = false;
    if (taken)
        return true;
    if (geteuid() != 0) {
        *whyNot = QStringLiteral("GNOME Shell's rig runs as root");
        return false;
    }
    if (sameNamespaceAsInit("mnt") || sameNamespaceAsInit("net")) {
        *whyNot = QStringLiteral("GNOME Shell's rig runs only in a mount and network namespace of its own (unshare --mount --net)");
        return false;
    }
    // The root is made private first: with shared propagation the new mounts could show up in the
    // namespace this one was split from. The chain stops at the first failure, so errno still
    // belongs to that call. Where /run/systemd does not exist there is nothing to cover.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 ||
        (QFile::exists(QStringLiteral("/run/systemd")) && mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)) {
        *whyNot = QStringLiteral("could not lay private folders over /tmp and /run/systemd: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    mkdir("/tmp/.X11-unix", 01777);
    // The umask cuts the mode given to mkdir (01777 becomes 01755 under a umask of 022); chmod
    // sets the sticky and write bits in full.
    chmod("/tmp/.X11-unix", 01777);
    taken = true;
    return true;
}

// A string in GVariant's text form, as a keyfile of settings holds it.
QByteArray gvariantString(const QString &text)
{
    QByteArray out = text.toUtf8();
    // Backslashes go first. Escaping a quote adds a backslash, and in the other order that one
    // would be doubled too. The text it's comes out as 'it\'s'.
    out.replace("\\", "\\\\").replace("'", "\\'");
    return "'" + out + "'";
}

// Works only for children of this process. waitpid gives 0 while the child runs; the first call
// after its end reaps it and later ones give -1, so the answer stays false from then on.
bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// The negative pid addresses the whole process group, which spawn() makes the child the leader of,
// so programs started by the compositor end with it. The closing SIGKILL is sent even when the
// leader went by itself, for members of the group it left behind.
void endGroup(pid_t pid)
{
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {  // at most 2 s, then by force
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            break;
        QThread::msleep(20);
    }
    ::kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
}

// One sway IPC message (i3's framing: "i3-ipc", length, type, payload); the reply's payload.
std::optional<QByteArray> swayMessage(const QString &socket, quint32 type, const QByteArray &payload)
{
    QLocalSocket s;
    // No connection within 2 s gives nullopt, and so does a reply that is not complete after 5 s
    // or a socket that closes early.
    s.connectToServer(socket);
    if (!s.waitForConnected(2000))
        return std::nullopt;
    QByteArray message("i3-ipc");
    // The header is 14 bytes: 6 of magic, then length and type as 4-byte integers in the machine's
    // own byte order, which is what sway's IPC uses.
    const quint32 header[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(payload);
    s.write(message);
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        // The reply has the same frame, with its length at offset 6, and may arrive in pieces. A
        // payload of 20 bytes is returned once 34 bytes are there; until then the loop reads on.
        if (reply.size() >= 14) {
            quint32 length = 0;
            std::memcpy(&length, reply.constData() + 6, sizeof length);
            if (reply.size() >= 14 + qsizetype(length))
                return reply.mid(14, length);
        }
        // A wait of 200 ms without data is no failure while the socket is connected; only a closed
        // one ends the loop before its time.
        if (!s.waitForReadyRead(200) && s.state() != QLocalSocket::ConnectedState)
            break;
        reply += s.readAll();
    }
    return std::nullopt;
}

}  // namespace

QString WaylandDesktop::nameOf(Compositor compositor)
{
    switch (compositor) {
    case Compositor::kwin: return QStringLiteral("KWin");
    case Compositor::sway: return QStringLiteral("sway");
    case Compositor::mutter: return QStringLiteral("mutter");
    case Compositor::gnomeShell: return QStringLiteral("GNOME Shell");
    }
    return {};
}

// Goes into XDG_CURRENT_DESKTOP through environment(), by which xdg-desktop-portal chooses its
// backend. Plain mutter passes for GNOME as well.
QString WaylandDesktop::desktopName() const
{
    switch (m_compositor) {
    case Compositor::kwin: return QStringLiteral("KDE");
    case Compositor::sway: return QStringLiteral("sway");
    case Compositor::mutter:
    case Compositor::gnomeShell: return QStringLiteral("GNOME");
    }
    return {};
}

// Returns null on failure, with the reason prefixed by the compositor's name if whyNot is given. A
// desktop that came up halfway is destroyed on return, which ends the children it had started.
std::unique_ptr<WaylandDesktop> WaylandDesktop::start(Compositor compositor, QString *whyNot, const Options &options)
{
    QString why;
    // Done before the object exists: the mount over /tmp hides whatever was made there earlier,
    // which would include a temporary folder of the desktop.
    if (compositor == Compositor::gnomeShell && !takeTheMachinesFoldersPrivately(&why)) {
        if (whyNot)
            *whyNot = nameOf(compositor) + QStringLiteral(": ") + why;
        return nullptr;
    }
    std::unique_ptr<WaylandDesktop> desktop(new WaylandDesktop(compositor));
    if (!desktop->launch(&why, options)) {
        if (whyNot)
            *whyNot = nameOf(compositor) + QStringLiteral(": ") + why;
        return nullptr;
    }
    return desktop;
}

WaylandDesktop::~WaylandDesktop()
{
    // The notifier goes before the pipe it watches is closed, and no further binding is read from
    // here on.
    m_bindingsNotifier.reset();
    if (m_bindingRunning) {
        m_bindingRunning->kill();
        m_bindingRunning->waitForFinished(1000);
    }
    if (m_bindingsFd >= 0)
        close(m_bindingsFd);
    // The last started goes first, so services and portals end while the compositor they are
    // clients of still runs.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
        endGroup(*it);
    // The rig's own connection, shared by name among the methods here, leaves before the bus is
    // taken down. The folder in its name keeps two desktops of one process apart.
    if (m_bus)
        QDBusConnection::disconnectFromBus(QStringLiteral("sorvin-wayland-rig ") + m_dir.path());
    m_bus.reset();
}

// From here down whyNot must not be null: the launch methods write to it without a check. start()
// passes a string of its own and copies it out for callers that want it.
bool WaylandDesktop::launch(QString *whyNot, const Options &options)
{
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    for (const char *sub : {"/run", "/home", "/config", "/cache", "/share/applications"})
        QDir().mkpath(m_dir.path() + QLatin1String(sub));
    // XDG's rules want the runtime folder open to its owner alone, whatever the umask made of it.
    chmod(qPrintable(runtimeDir()), 0700);
    // The session bus with the accessibility bus; this process and its children use it.
    m_bus = DbusAtspiSession::start(whyNot, kStartLimitMs);
    if (!m_bus)
        return false;
    // Only KWin's portal depends on options.portal. GNOME Shell's path starts its portal on each
    // launch, and the paths of sway and plain mutter start none.
    switch (m_compositor) {
    case Compositor::kwin:
        return launchKwin(whyNot, options) &&
               (!options.portal || launchPortal(whyNot, QStringLiteral("xdg-desktop-portal-kde"),
                                                QStringLiteral("org.freedesktop.impl.portal.desktop.kde")));
    case Compositor::sway: return launchSway(whyNot, options);
    case Compositor::mutter: return launchMutter(whyNot);
    case Compositor::gnomeShell: return launchGnomeShell(whyNot, options);
    }
    return false;
}

// args must begin with the program's full path, since execve does not search PATH. A user of 0
// means no change of user. Returns the child's pid, or -1 when fork failed; a failed exec shows
// only later, as a child that has ended.
pid_t WaylandDesktop::spawn(const QStringList &args, const QProcessEnvironment &environment, const QString &logName, uid_t user)
{
    // The argument and environment arrays and the log's name are made before the fork: the child
    // of a process with several threads may call only async-signal-safe functions, and allocating
    // memory is not one of them.
    CStrings argv(args);
    CStrings envp(environment.toStringList());
    const QByteArray log = (m_dir.path() + QLatin1Char('/') + logName + QStringLiteral(".log")).toLocal8Bit();
    const pid_t pid = fork();
    if (pid != 0) {
        // Recorded in start order, which the destructor relies on and waitForSession() too when it
        // looks at the last entry.
        if (pid > 0)
            m_processes.push_back(pid);
        return pid;
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    // Opened before the change of user, so a child running as nobody still logs into our folder.
    // O_CLOEXEC applies to this descriptor only; the copies that dup2 makes stay open across exec.
    const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(devnull, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // Makes the child the leader of a new process group, which endGroup() signals as a whole.
    // Without it a kill of -pid would find no such group.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Groups, then group id, then user id: once setuid has given up root, the process may no
    // longer change its groups. _exit leaves without running the exit handlers copied from the
    // parent.
    if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
        _exit(126);
    execve(argv.data()[0], argv.data(), envp.data());
    _exit(127);
}

// Starts from this process's own environment and overrides or removes what belongs to the desktop.
// Names that a launch has yet to learn are still missing, so the launch methods ask again after
// each stage.
QProcessEnvironment WaylandDesktop::environment(const QString &qtPlatform) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktopName());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus ? m_bus->sessionAddress() : QString());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    // An unknown display is removed rather than left as inherited; otherwise a client could open
    // its window on the X server of whoever runs the tests.
    if (m_x11Display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), m_x11Display);
    if (!m_xauthority.isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    if (m_swaySocket.isEmpty())
        env.remove(QStringLiteral("SWAYSOCK"));
    else
        env.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    // An inherited address would lead clients to another session's accessibility bus; without it
    // they ask for the address on the session bus set above.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    if (!m_systemBus.isEmpty())
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus);
    if (m_compositor == Compositor::gnomeShell) {
        // One settings file for the shell, its services and its apps, as dconf is in a session.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    }
    if (!qtPlatform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), qtPlatform);
    return env;
}

// Changes this process's variables for good, so that clients created in the process itself reach
// the desktop. Only the names listed are carried over; settings such as GSETTINGS_BACKEND go to
// child processes alone.
void WaylandDesktop::enter() const
{
    const QProcessEnvironment env = environment(QString());
    for (const char *name : {"XDG_RUNTIME_DIR", "HOME", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY",
                             "DISPLAY", "XAUTHORITY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"}) {
        const QString value = env.value(QLatin1String(name));
        // Absent and empty are kept apart: a name that environment() has removed is unset here.
        // SWAYSOCK from an earlier sway desktop thus does not linger when a mutter one is entered.
        if (env.contains(QLatin1String(name)))
            qputenv(name, value.toLocal8Bit());
        else
            qunsetenv(name);
    }
}

bool WaylandDesktop::waitForBusName(const QString &name, QString *whyNot, const QString &what)
{
    // connectToBus() hands back the existing connection when this name is already in use, so the
    // first call connects and later ones, here and in the other methods, share it.
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("sorvin-wayland-rig ") + m_dir.path());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartLimitMs) {
        // The connection is checked first, because interface() is null on one that is not
        // connected.
        if (bus.isConnected() && bus.interface()->isServiceRegistered(name))
            return true;
        QThread::msleep(50);
    }
    *whyNot = what + QStringLiteral(" never took ") + name + QStringLiteral(" on the session bus");
    return false;
}

// The compositor's session script writes its environment to <dir>/out/session; the desktop is
// ready once that file is there and the Wayland socket listens.
bool WaylandDesktop::waitForSession(QString *whyNot, const QString &what)
{
    const QString session = m_dir.path() + QStringLiteral("/out/session");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartLimitMs) {
        QFile file(session);
        if (file.open(QIODevice::ReadOnly)) {
            // The script writes four lines: DISPLAY, SWAYSOCK, WAYLAND_DISPLAY, XAUTHORITY. The
            // newline at the end makes split() return a fifth, empty entry. The file is moved into
            // place whole, so it is not seen half written.
            const QList<QByteArray> lines = file.readAll().split('\n');
            if (lines.size() >= 3) {
                m_x11Display = QString::fromLocal8Bit(lines[0]);
                m_xauthority = lines.size() > 3 ? QString::fromLocal8Bit(lines[3]) : QString();  // mutter's XWayland asks for it
                if (m_compositor == Compositor::sway)
                    m_swaySocket = QString::fromLocal8Bit(lines[1]);
                return true;
            }
        }
        // The compositor has to be the last process spawned when this is called, and what has to
        // be the log name given to spawn(). An early end is then reported at once, with the tail
        // of its log, instead of after the full 20 s.
        if (!m_processes.empty() && !alive(m_processes.back())) {
            *whyNot = what + QStringLiteral(" ended at start: ") + tailOf(m_dir.path() + QLatin1Char('/') + what + QStringLiteral(".log"));
            return false;
        }
        QThread::msleep(20);
    }
    *whyNot = what + QStringLiteral(" did not come up: ") + tailOf(m_dir.path() + QLatin1Char('/') + what + QStringLiteral(".log"));
    return false;
}

namespace {

// sessionScript() names this user to xhost. A uid without a passwd entry falls back to root.
QByteArray ownUserName()
{
    const passwd *entry = getpwuid(getuid());
    return entry ? QByteArray(entry->pw_name) : QByteArray("root");
}

// Run by the compositor once it is up: its environment for the clients, atomically.
QByteArray sessionScript(const QString &out)
{
    // sway's XWayland admits only sway's user: let this process's user in as well.
    return "#!/bin/sh\n[ -z \"$SWAYSOCK\" ] || xhost +si:localuser:" + ownUserName() + " >/dev/null 2>&1\nprintf '%s\\n%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$SWAYSOCK\" \"$WAYLAND_DISPLAY\" \"$XAUTHORITY\" > " + out.toLocal8Bit() +
           "/session.part && mv " + out.toLocal8Bit() + "/session.part " + out.toLocal8Bit() + "/session\n";
}

}  // namespace

bool WaylandDesktop::launchKwin(QString *whyNot, const Options &options)
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    // The test for the program comes first, so a machine without it gets a clear reason to skip
    // before files are laid out.
    if (installed.isEmpty()) {
        *whyNot = QStringLiteral("kwin_wayland is not installed (kwin-wayland)");
        return false;
    }
    // The installed binary carries cap_sys_resource, which a container may refuse to exec; a
    // copy has none.
    const QString kwin = m_dir.path() + QStringLiteral("/kwin_wayland");
    const QString out = m_dir.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    if (!QFile::copy(installed, kwin) || chmod(qPrintable(kwin), 0755) != 0 ||
        !writeFile(m_dir.path() + QStringLiteral("/session.sh"), sessionScript(out)) ||
        !writeFile(m_dir.path() + QStringLiteral("/config/kwinrc"), options.kwinrc)) {
        *whyNot = QStringLiteral("could not lay out KWin's files");
        return false;
    }
    // KWin offers fake input only to a program whose desktop file asks for it, found by Exec.
    writeFile(m_dir.path() + QStringLiteral("/share/applications/sorvin-test-keys.desktop"),
              "[Desktop Entry]\nType=Application\nName=Sorvin test keys\nNoDisplay=true\nExec=" SORVIN_WAYLAND_KEYS
              "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    m_waylandDisplay = QStringLiteral("wayland-kwin");
    QProcessEnvironment env = environment(QString());
    // KWin is to open these displays, not to connect to them. QT_QPA_PLATFORM goes as well: KWin
    // is a Qt program with a platform plugin of its own, and a value meant for the tests' clients
    // would reach it.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.path() + QStringLiteral("/cache"));
    // Our share folder comes first so that the desktop file written above is found; the system's
    // folders follow for everything else.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir.path() + QStringLiteral("/share:/usr/local/share:/usr/share"));
    env.insert(QStringLiteral("KWIN_XKB_DEFAULT_KEYMAP"), QStringLiteral("1"));
    // The last argument is one string holding a whole command, which KWin runs as its session
    // program once its displays exist. That script then writes the file waitForSession() looks
    // for.
    if (spawn({kwin, QStringLiteral("--virtual"), QStringLiteral("--xwayland"), QStringLiteral("--socket"), m_waylandDisplay,
               QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("800"),
               QStringLiteral("--no-lockscreen"), QStringLiteral("/bin/sh ") + m_dir.path() + QStringLiteral("/session.sh")},
              env, QStringLiteral("kwin")) <= 0) {
        *whyNot = QStringLiteral("fork failed");
        return false;
    }
    // The session file proves the displays; the bus name is waited for as well because activate()
    // talks to org.kde.KWin.
    return waitForSession(whyNot, QStringLiteral("kwin")) && waitForBusName(QStringLiteral("org.kde.KWin"), whyNot, QStringLiteral("KWin"));
}

// The bus learns the session's variables first, then the backend starts, and the portal follows
// only once the backend owns its name. Started earlier, the portal would have the bus activate a
// backend that this rig neither tracks nor can end.
bool WaylandDesktop::launchPortal(QString *whyNot, const QString &backendProgram, const QString &backendName)
{
    const QString portal = libexec(QStringLiteral("xdg-desktop-portal"));
    const QString backend = libexec(backendProgram);
    if (portal.isEmpty() || backend.isEmpty()) {
        *whyNot = QStringLiteral("xdg-desktop-portal or %1 is not installed").arg(backendProgram);
        return false;
    }
    QProcessEnvironment env = environment(QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    // Services the bus starts on demand get the session too.
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("sorvin-wayland-rig ") + m_dir.path());
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("UpdateActivationEnvironment"));
    // Teaches QtDBus to write the map as a{ss}, the type UpdateActivationEnvironment takes.
    // Without the registration the argument could not be marshalled.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> activation;
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
        activation.insert(QLatin1String(name), env.value(QLatin1String(name)));
    if (m_compositor == Compositor::gnomeShell) {
        for (const char *name : {"XAUTHORITY", "DBUS_SYSTEM_BUS_ADDRESS", "GSETTINGS_BACKEND", "XDG_CONFIG_HOME", "HOME"})
            activation.insert(QLatin1String(name), env.value(QLatin1String(name)));
    }
    update << QVariant::fromValue(activation);
    bus.call(update, QDBus::Block, 2000);
    // Its pid is kept apart from the list so that endPortalBackend() can end just this one.
    m_portalBackend = spawn({backend}, env, backendProgram);
    return m_portalBackend > 0 && waitForBusName(backendName, whyNot, backendProgram) &&
           spawn({portal}, env, QStringLiteral("xdg-desktop-portal")) > 0 &&
           waitForBusName(QStringLiteral("org.freedesktop.portal.Desktop"), whyNot, QStringLiteral("xdg-desktop-portal"));
}

// Ends only the portal's backend and leaves the portal itself running. False when none was started
// or it could not be signalled; true once it is reaped, whether it obeyed SIGTERM or had to be
// killed.
bool WaylandDesktop::endPortalBackend()
{
    if (m_portalBackend <= 0 || ::kill(pid_t(m_portalBackend), SIGTERM) != 0)
        return false;
    // The rig's own child: reaped here, so nothing stops it twice later.
    const pid_t pid = pid_t(m_portalBackend);
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    pid_t reaped = 0;
    // waitpid gives 0 while the backend still runs, its pid once it has ended and been reaped, and
    // -1 on an error, which also leaves the loop and makes the result false.
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && timer.elapsed() < kStartLimitMs)
        QThread::msleep(20);
    if (reaped == 0) {
        ::kill(pid, SIGKILL);
        // May block: after SIGKILL the end is only a matter of time.
        reaped = ::waitpid(pid, &status, 0);
    }
    const bool ended = reaped == pid;
    // A reaped pid can be given to another process. Left in the list, it would have the destructor
    // signal a group that is no longer ours.
    m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), pid_t(m_portalBackend)), m_processes.end());
    m_portalBackend = 0;
    return ended;
}

bool WaylandDesktop::launchSway(QString *whyNot, const Options &options)
{
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    if (sway.isEmpty()) {
        *whyNot = QStringLiteral("sway is not installed");
        return false;
    }
    // sway runs as nobody: its folder is nobody's, the rest of ours readable to it.
    const QString own = m_dir.path() + QStringLiteral("/sway");
    const QString out = m_dir.path() + QStringLiteral("/out");
    QDir().mkpath(own);
    QDir().mkpath(out);
    // A temporary folder is made for its owner alone. Nobody must be able to pass through it to
    // reach its own folder, the configuration and the script.
    chmod(qPrintable(m_dir.path()), 0755);
    if (chown(qPrintable(own), kNobody, kNobody) != 0 || chmod(qPrintable(own), 0700) != 0 ||
        chown(qPrintable(out), kNobody, kNobody) != 0) {
        *whyNot = QStringLiteral("could not hand sway its folders (not root?)");
        return false;
    }
    // Bindings write their number to a pipe this process reads; it runs their commands.
    const QString fifo = out + QStringLiteral("/bindings");
    // Nobody may write to the pipe but not read it. The umask cuts the mode given to mkfifo (0622
    // becomes 0600 under 022), so chmod sets it again. O_RDWR keeps a writer on the pipe at all
    // times: a read then finds it empty rather than at its end each time an echo closes it.
    if (mkfifo(qPrintable(fifo), 0622) != 0 || chmod(qPrintable(fifo), 0622) != 0 ||
        (m_bindingsFd = ::open(qPrintable(fifo), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        *whyNot = QStringLiteral("could not make the bindings' pipe");
        return false;
    }
    m_bindings = options.bindings;
    m_bindingsNotifier = std::make_unique<QSocketNotifier>(m_bindingsFd, QSocketNotifier::Read);
    // Bindings are picked up only while this process runs its event loop; until then their numbers
    // wait in the pipe.
    QObject::connect(m_bindingsNotifier.get(), &QSocketNotifier::activated, [this] { readBindings(); });

    QByteArray config = "output HEADLESS-1 resolution 1280x800\nxwayland force\n"
                        "focus_follows_mouse no\nseat * hide_cursor 0\n";
    // The position in m_bindings is the number that travels through the pipe: the second binding
    // becomes a bindsym line ending in exec echo 1 > and the pipe's path. readBindings() turns the
    // 1 back into the command, so m_bindings must not change while sway runs.
    for (size_t i = 0; i < m_bindings.size(); ++i)
        config += "bindsym --no-repeat " + QByteArray(m_bindings[i].onRelease ? "--release " : "") + m_bindings[i].keys.toUtf8() +
                  " exec echo " + QByteArray::number(qulonglong(i)) + " > " + fifo.toLocal8Bit() + "\n";
    config += "exec /bin/sh " + m_dir.path().toLocal8Bit() + "/session.sh\n";
    if (!writeFile(m_dir.path() + QStringLiteral("/sway.config"), config, QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup) ||
        !writeFile(m_dir.path() + QStringLiteral("/session.sh"), sessionScript(out), QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup)) {
        *whyNot = QStringLiteral("could not write sway's configuration");
        return false;
    }
    // Built from nothing rather than from environment(): sway runs as another user and could not
    // use our home or runtime folder. The headless backend and the pixman renderer let it run
    // without a screen or a GPU.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), own);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), own);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    if (spawn({sway, QStringLiteral("-c"), m_dir.path() + QStringLiteral("/sway.config")}, env, QStringLiteral("sway"), kNobody) <= 0) {
        *whyNot = QStringLiteral("fork failed");
        return false;
    }
    if (!waitForSession(whyNot, QStringLiteral("sway")))
        return false;
    // Our clients find sway's socket in our own runtime folder, as in a session of one user.
    QFile session(out + QStringLiteral("/session"));
    session.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = session.readAll().split('\n');
    m_waylandDisplay = QStringLiteral("wayland-sway");
    // The third line is the socket name sway chose, inside its own runtime folder. If it is
    // wayland-1, our runtime folder gets a link wayland-sway to sway's wayland-1, and clients find
    // it by the name in m_waylandDisplay.
    if (lines.size() < 3 || lines[2].isEmpty() ||
        !QFile::link(own + QLatin1Char('/') + QString::fromLocal8Bit(lines[2]), runtimeDir() + QLatin1Char('/') + m_waylandDisplay)) {
        *whyNot = QStringLiteral("sway named no Wayland socket");
        return false;
    }
    return true;
}

void WaylandDesktop::readBindings()
{
    char buf[256];
    ssize_t n;
    // Reads until the pipe is empty, where the non-blocking read returns -1. The notifier would
    // fire again for bytes left over, but this takes them in one go.
    while ((n = ::read(m_bindingsFd, buf, sizeof buf)) > 0)
        m_bindingsRead.append(buf, n);
    qsizetype end;
    // Only whole lines are taken. From 0, newline, 1, newline, 2 the first two numbers are queued,
    // and the 2 stays in m_bindingsRead until its newline comes.
    while ((end = m_bindingsRead.indexOf('\n')) >= 0) {
        bool ok = false;
        const int index = m_bindingsRead.left(end).trimmed().toInt(&ok);
        m_bindingsRead.remove(0, end + 1);
        // Text that is no number, or a number without a binding, is dropped here, so the queue
        // holds valid indexes only and runNextBinding() can index without a check.
        if (ok && index >= 0 && size_t(index) < m_bindings.size())
            m_bindingsDue.push_back(index);
    }
    // While a command runs nothing is started here; the handler of its end takes the next one from
    // the queue.
    if (!m_bindingRunning)
        runNextBinding();
}

// One at a time, in the order sway ran them: a release never overtakes its press.
void WaylandDesktop::runNextBinding()
{
    if (m_bindingsDue.empty() || m_bindingRunning)
        return;
    const QStringList command = m_bindings[size_t(m_bindingsDue.front())].command;
    m_bindingsDue.pop_front();
    // A binding without a command counts as run at once, and the queue moves on.
    if (command.isEmpty()) {
        ++m_bindingsRun;
        runNextBinding();
        return;
    }
    m_bindingRunning = std::make_unique<QProcess>();
    m_bindingRunning->setProcessEnvironment(environment(QString()));
    m_bindingRunning->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(m_bindingRunning.get(), &QProcess::finished, [this] {
        // This runs inside a signal of the very process it disposes of, so the deletion is put off
        // until control is back in the event loop. release() also empties m_bindingRunning,
        // without which runNextBinding() would return at once and the queue would stand still.
        m_bindingRunning.release()->deleteLater();
        ++m_bindingsRun;
        runNextBinding();
    });
    QObject::connect(m_bindingRunning.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        // A process that failed to start emits no finished signal, so the queue is moved on here.
        // Other errors, such as a crash, are followed by finished and must not be counted twice.
        if (error == QProcess::FailedToStart) {
            m_bindingRunning.release()->deleteLater();
            ++m_bindingsRun;
            runNextBinding();
        }
    });
    // The program and its arguments go over as they are, without a shell, so the words of the
    // command need no quoting.
    m_bindingRunning->start(command.front(), command.mid(1));
}

std::optional<QByteArray> WaylandDesktop::swayCommand(const QString &command) const
{
    if (m_swaySocket.isEmpty())
        return std::nullopt;
    // Type 0 is RUN_COMMAND in the i3 and sway IPC. The reply is JSON, with a result for each
    // command in the string.
    return swayMessage(m_swaySocket, 0, command.toUtf8());
}

// Gives the focus to a window of the process pid, each compositor in its own way, and returns
// false on plain mutter. On sway and GNOME Shell true means that the focus was given; on KWin it
// means only that the script ran.
bool WaylandDesktop::activate(qint64 pid)
{
    if (m_compositor == Compositor::sway) {
        // A window that has just reported ready may not be mapped yet.
        QElapsedTimer timer;
        timer.start();
        std::optional<QByteArray> reply;
        while (timer.elapsed() < kStartLimitMs) {
            reply = swayCommand(QStringLiteral("[pid=%1] focus").arg(pid));
            // A pid that matches no window yet yields success false, and a missing reply parses to
            // an empty array; both lead to another try until the limit of 20 s.
            const QJsonArray results = QJsonDocument::fromJson(reply.value_or(QByteArray())).array();
            if (!results.isEmpty() && results.first().toObject().value(QLatin1String("success")).toBool())
                return true;
            // Lets this process's own events run between tries, so windows and binding commands
            // that belong to it are not held up.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        qWarning("sway did not focus %lld: %s", pid, reply.value_or("no reply").constData());
        return false;
    }
    if (m_compositor == Compositor::gnomeShell) {
        // A window that has just reported ready may not be mapped yet. The keys go to the window
        // only while no actor of the shell holds the keyboard (the overview's search, a menu).
        const QString script = QStringLiteral("(() => { if (Main.overview.visible) Main.overview.hide(); "
                                              "const w = global.get_window_actors().map(a => a.meta_window)"
                                              ".find(w => w.get_pid() == %1); if (!w) return false; "
                                              "w.activate(global.get_current_time()); const k = global.stage.get_key_focus(); "
                                              "return global.display.focus_window == w && (k === null || k === global.stage); })()")
                                   .arg(pid);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStartLimitMs) {
            // Each pass asks for the focus and reports whether the window has it, so a first false
            // is normal and a later pass sees the effect. Eval returns its result as JSON text,
            // hence the comparison with a word.
            if (shellEval(script) == QLatin1String("true"))
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return false;
    }
    if (m_compositor != Compositor::kwin)
        return false;
    const QString path = m_dir.path() + QStringLiteral("/activate-%1.js").arg(pid);
    // KWin 6 has windowList and activeWindow where KWin 5 has clientList and activeClient; the
    // script tests which one exists. A pid that matches no window changes nothing and raises no
    // error.
    const QByteArray script = "var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                              "for (var i = 0; i < list.length; ++i)\n"
                              "    if (list[i].pid == " + QByteArray::number(pid) + ") {\n"
                              "        if (workspace.windowList) workspace.activeWindow = list[i];\n"
                              "        else workspace.activeClient = list[i];\n"
                              "    }\n";
    if (!writeFile(path, script))
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("sorvin-wayland-rig ") + m_dir.path());
    const QString plugin = QStringLiteral("sorvin-rig-activate-%1").arg(pid);
    const auto call = [&](const QString &objectPath, const QString &interface, const QString &method, const QVariantList &arguments) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), objectPath, interface, method);
        m.setArguments(arguments);
        return bus.call(m, QDBus::Block, 5000);
    };
    const QString scripting = QStringLiteral("org.kde.kwin.Scripting");
    // KWin refuses to load a script under a name that is still loaded, so one left from an earlier
    // call for the same pid goes first.
    call(QStringLiteral("/Scripting"), scripting, QStringLiteral("unloadScript"), {plugin});
    const QDBusMessage loaded = call(QStringLiteral("/Scripting"), scripting, QStringLiteral("loadScript"), {path, plugin});
    // A negative number in a proper reply is also a refusal, not a script id.
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty() || loaded.arguments().front().toInt() < 0) {
        qWarning("KWin did not load the script: %s", qPrintable(loaded.errorMessage()));
        return false;
    }
    const int id = loaded.arguments().front().toInt();
    // KWin 5.27 keeps a loaded script at /<id>, later ones at /Scripting/Script<id>.
    QDBusMessage ran = call(QStringLiteral("/%1").arg(id), QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {});
    if (ran.type() != QDBusMessage::ReplyMessage)
        ran = call(QStringLiteral("/Scripting/Script%1").arg(id), QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {});
    call(QStringLiteral("/Scripting"), scripting, QStringLiteral("unloadScript"), {plugin});
    if (ran.type() != QDBusMessage::ReplyMessage)
        qWarning("KWin did not run the script: %s", qPrintable(ran.errorMessage()));
    // Says that KWin ran the script, not that it found the window; a caller that needs the focus
    // has to check for it.
    return ran.type() == QDBusMessage::ReplyMessage;
}

bool WaylandDesktop::launchMutter(QString *whyNot)
{
    const QString mutter = QStandardPaths::findExecutable(QStringLiteral("mutter"));
    if (mutter.isEmpty()) {
        *whyNot = QStringLiteral("mutter is not installed");
        return false;
    }
    const QString out = m_dir.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    // mutter ends with its command: the script stays, in mutter's process group.
    if (!writeFile(m_dir.path() + QStringLiteral("/session.sh"), sessionScript(out) + "exec sleep infinity\n")) {
        *whyNot = QStringLiteral("could not write mutter's session script");
        return false;
    }
    m_waylandDisplay = QStringLiteral("wayland-mutter");
    QProcessEnvironment env = environment(QString());
    // mutter is to create both displays under names of its own, so it must not inherit any to
    // connect to.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // No key repeat: on a loaded machine a key's release can reach the client long after its
    // press, and the client repeats the key meanwhile.
    const QString settings = m_dir.path() + QStringLiteral("/config/glib-2.0/settings");
    QDir().mkpath(settings);
    writeFile(settings + QStringLiteral("/keyfile"), "[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    // The keyfile backend reads glib-2.0/settings/keyfile below XDG_CONFIG_HOME, which is where
    // the line above was written. Both variables go to mutter alone; on this compositor
    // environment() does not pass them to clients.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // With its XWayland, as in a GNOME session: X11 clients, and the keymap read through X. The
    // session script runs once both sockets listen.
    if (spawn({mutter, QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800"),
               QStringLiteral("--wayland"), QStringLiteral("--wayland-display"), m_waylandDisplay, QStringLiteral("--"),
               QStringLiteral("/bin/sh"), m_dir.path() + QStringLiteral("/session.sh")},
              env, QStringLiteral("mutter")) <= 0) {
        *whyNot = QStringLiteral("fork failed");
        return false;
    }
    // The displays can be up before the RemoteDesktop service is, and WaylandKeyboard needs that
    // service to press keys.
    return waitForSession(whyNot, QStringLiteral("mutter")) &&
           waitForBusName(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), whyNot, QStringLiteral("mutter"));
}

namespace {

// The rig's extension: GNOME Shell 43 has no --unsafe-mode, and without it the shell answers
// neither Eval nor its screenshots. For the tests' shell only.
const QByteArray kRigExtensionId = "sorvin-rig@sorvin.test";
const QByteArray kRigExtension = "function init() {\n"
                                 "    return {\n"
                                 "        enable() { global.context.unsafe_mode = true; },\n"
                                 "        disable() { global.context.unsafe_mode = false; },\n"
                                 "    };\n"
                                 "}\n";

}  // namespace

// The order matters: the system bus before the shell, the settings and the extension before the
// shell reads them, the X display before the services that receive it, and the portal last.
// Shortcut commands are run by gsd-media-keys, not by the queue in runNextBinding(), and onRelease
// has no effect here.
bool WaylandDesktop::launchGnomeShell(QString *whyNot, const Options &options)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("gnome-shell"));
    const QString mediaKeys = libexec(QStringLiteral("gsd-media-keys"));
    const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (shell.isEmpty() || mediaKeys.isEmpty() || busDaemon.isEmpty()) {
        *whyNot = QStringLiteral("gnome-shell, gnome-settings-daemon or dbus-daemon is not installed");
        return false;
    }
    // The shell asks the system bus for its status icons and gives up without one: an empty
    // one, which answers that nothing is there.
    const QString systemSocket = m_dir.path() + QStringLiteral("/system_bus");
    const QByteArray systemConfig =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>system</type><listen>unix:path=" + systemSocket.toUtf8() + "</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    if (!writeFile(m_dir.path() + QStringLiteral("/system.conf"), systemConfig) ||
        spawn({busDaemon, QStringLiteral("--nofork"), QStringLiteral("--config-file=") + m_dir.path() + QStringLiteral("/system.conf")},
              environment(QString()), QStringLiteral("system-bus")) <= 0) {
        *whyNot = QStringLiteral("the stand-in system bus did not start");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // The socket's file appears when the daemon listens. The loop also ends on time running out,
    // so the file is tested once more below.
    while (!QFile::exists(systemSocket) && timer.elapsed() < kStartLimitMs)
        QThread::msleep(20);
    if (!QFile::exists(systemSocket)) {
        *whyNot = QStringLiteral("the stand-in system bus did not come up: ") + tailOf(m_dir.path() + QStringLiteral("/system-bus.log"));
        return false;
    }
    // Set only now that the bus answers; from here on environment() gives its address to the
    // shell, the services and the clients.
    m_systemBus = QStringLiteral("unix:path=") + systemSocket;

    // The session's settings: no key repeat (a release late on a loaded machine would repeat the
    // key), the rig's extension, no first-login overview tour, the custom shortcuts.
    const QString extension = m_dir.path() + QStringLiteral("/home/.local/share/gnome-shell/extensions/") + QString::fromUtf8(kRigExtensionId);
    QDir().mkpath(extension);
    QDir().mkpath(m_dir.path() + QStringLiteral("/config/glib-2.0/settings"));
    QByteArray paths;
    QByteArray shortcuts;
    for (size_t i = 0; i < options.bindings.size(); ++i) {
        const QByteArray path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom" + QByteArray::number(qulonglong(i)) + "/";
        // Builds the inside of a GVariant list: the first path is added as 'path', each later one
        // after a comma. Without bindings it stays empty and the key below becomes [].
        paths += (i ? ", '" : "'") + path + "'";
        QStringList quoted;
        // The command is stored as one line that is split into words again when the shortcut is
        // pressed; the quotes keep a word with spaces whole. A word must not hold a double quote
        // itself.
        for (const QString &word : options.bindings[i].command)
            quoted << QLatin1Char('"') + word + QLatin1Char('"');
        // A group of the keyfile names its path without the slashes at either end, so mid() drops
        // the first and last character: /org/.../custom0/ becomes [org/.../custom0].
        shortcuts += "[" + path.mid(1, path.size() - 2) + "]\nname=" + gvariantString(QStringLiteral("Shortcut %1").arg(i)) +
                     "\ncommand=" + gvariantString(quoted.join(QLatin1Char(' '))) + "\nbinding=" + gvariantString(options.bindings[i].keys) + "\n";
    }
    const QByteArray settings = "[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n"
                                "[org/gnome/desktop/interface]\ntoolkit-accessibility=true\nenable-animations=false\n"
                                "[org/gnome/shell]\ndisable-user-extensions=false\nenabled-extensions=['" + kRigExtensionId + "']\n"
                                "welcome-dialog-last-shown-version='999'\n"
                                "[org/gnome/settings-daemon/plugins/media-keys]\ncustom-keybindings=[" + paths + "]\n" + shortcuts;
    if (!writeFile(m_dir.path() + QStringLiteral("/config/glib-2.0/settings/keyfile"), settings) ||
        !writeFile(extension + QStringLiteral("/metadata.json"),
                   "{\"uuid\": \"" + kRigExtensionId + "\", \"name\": \"Sorvin rig\", \"description\": \"The tests' access to the shell\", "
                   "\"shell-version\": [\"43\", \"44\", \"45\", \"46\", \"47\", \"48\"]}\n") ||
        !writeFile(extension + QStringLiteral("/extension.js"), kRigExtension)) {
        *whyNot = QStringLiteral("could not write the shell's settings");
        return false;
    }

    m_waylandDisplay = QStringLiteral("wayland-gnome");
    QProcessEnvironment env = environment(QString());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    if (spawn({shell, QStringLiteral("--wayland"), QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"),
               QStringLiteral("1280x800"), QStringLiteral("--wayland-display"), m_waylandDisplay},
              env, QStringLiteral("gnome-shell")) <= 0) {
        *whyNot = QStringLiteral("fork failed");
        return false;
    }
    // Kept here because the list grows as further services are spawned, and the wait below asks
    // about the shell alone.
    const pid_t shellPid = m_processes.back();
    // Up once its extensions are: the rig's lets Eval answer.
    timer.restart();
    // What counts is that there is an answer, not what it says: shellEval() returns nullopt as
    // long as the shell is not on the bus or refuses Eval, and the refusal ends when the extension
    // sets unsafe_mode.
    while (!shellEval(QStringLiteral("global.context.unsafe_mode"))) {
        // A shell that has died is reported at once. Asking alive() again for the message gives
        // the same answer, even after the first call has reaped it.
        if (!alive(shellPid) || timer.elapsed() > kShellStartLimitMs) {
            *whyNot = QStringLiteral("gnome-shell %1: %2")
                          .arg(alive(shellPid) ? QStringLiteral("did not come up") : QStringLiteral("ended at start"),
                               tailOf(m_dir.path() + QStringLiteral("/gnome-shell.log")));
            return false;
        }
        QThread::msleep(100);
    }
    // XWayland's public display is the lower of the two it took; its cookie is mutter's.
    timer.restart();
    while (m_x11Display.isEmpty() || m_xauthority.isEmpty()) {
        // QDir lists sockets only with the System filter. The folder lies on this program's own
        // /tmp, so other X servers of the machine do not show up in it.
        const QStringList sockets = QDir(QStringLiteral("/tmp/.X11-unix")).entryList({QStringLiteral("X*")}, QDir::System | QDir::Hidden);
        int lowest = -1;
        for (const QString &socket : sockets) {
            bool ok = false;
            const int number = socket.mid(1).toInt(&ok);
            // With X0 and X1 in the folder the lowest is 0 and the display becomes :0. Names whose
            // rest is no number are passed over.
            if (ok && (lowest < 0 || number < lowest))
                lowest = number;
        }
        const QStringList cookies = QDir(runtimeDir()).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
        // Display and cookie are taken together: clients need both to get in, so one without the
        // other means another round.
        if (lowest >= 0 && !cookies.isEmpty()) {
            m_x11Display = QStringLiteral(":%1").arg(lowest);
            m_xauthority = runtimeDir() + QLatin1Char('/') + cookies.front();
        } else if (timer.elapsed() > kStartLimitMs) {
            *whyNot = QStringLiteral("gnome-shell made no XWayland display");
            return false;
        } else {
            QThread::msleep(50);
        }
    }
    // The overview a session starts in would keep windows from the focus.
    shellEval(QStringLiteral("Main.overview.hide(); true"));
    // Started only now because environment() has just learned the X display and its cookie. This
    // service grabs the custom shortcuts and runs their commands.
    if (spawn({mediaKeys}, environment(QString()), QStringLiteral("gsd-media-keys")) <= 0 ||
        !waitForBusName(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys"), whyNot, QStringLiteral("gsd-media-keys")))
        return false;
    return launchPortal(whyNot, QStringLiteral("xdg-desktop-portal-gnome"), QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
}

// Runs JavaScript inside the shell and returns its result as JSON text. The nullopt covers several
// cases alike: no shell on the bus, no reply within 5 s, Eval refused, or a script that threw, as
// Eval's first value is false for the last two.
std::optional<QString> WaylandDesktop::shellEval(const QString &script) const
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("sorvin-wayland-rig ") + m_dir.path());
    QDBusMessage eval = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                       QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
    eval << script;
    // While the shell is still starting, a question to it must not make the bus start another one.
    eval.setAutoStartService(false);
    const QDBusMessage reply = bus.call(eval, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2 || !reply.arguments().at(0).toBool())
        return std::nullopt;
    return reply.arguments().at(1).toString();
}

WaylandKeyboard::WaylandKeyboard() = default;

WaylandKeyboard::~WaylandKeyboard()
{
    // The end of its input tells the driver to finish; one that has not done so after 2 s is
    // killed, so that the QProcess is not destroyed with its program still running.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

// Chooses how keys get in: fake input on KWin, a virtual keyboard on sway, and a remote desktop
// session on mutter and GNOME Shell. layout matters only on sway. whyNot must not be null.
bool WaylandKeyboard::start(const WaylandDesktop &desktop, QString *whyNot, const QString &layout)
{
    QStringList arguments;
    if (desktop.compositor() == WaylandDesktop::Compositor::kwin)
        arguments = {QStringLiteral("fake-input")};
    else if (desktop.compositor() == WaylandDesktop::Compositor::sway)
        arguments = {QStringLiteral("virtual-keyboard"), layout};
    else {
        // A device of the seat for as long as the keyboard lives. mutter adds it to the seat at
        // its first key, which is lost: a harmless Shift tap goes first, and the driver says when
        // the seat has a keyboard for its clients.
        m_mutter = std::make_unique<MutterRemoteDesktop>(desktop.environment(QString()).value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                                         nullptr);
        if (!m_mutter->start() || !tap(KEY_LEFTSHIFT)) {
            *whyNot = QStringLiteral("mutter's RemoteDesktop gave no session: ") + m_mutter->lastError();
            return false;
        }
        arguments = {QStringLiteral("seat-keyboard")};
    }
    m_process.setProcessEnvironment(desktop.environment(QString()));
    // Standard error goes to the test's own output, while standard output stays with readLine(),
    // which takes the driver's answers from it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(SORVIN_WAYLAND_KEYS), arguments);
    const auto ready = readLine(kStartLimitMs);
    // An empty optional is unequal to the text as well, so a driver that timed out or ended lands
    // here too.
    if (ready != "ready") {
        *whyNot = QStringLiteral("the key driver did not start: ") + QString::fromUtf8(ready.value_or("no reply"));
        return false;
    }
    return true;
}

// Returns one line without its newline and keeps the rest for the next call: from ok, newline, ok,
// newline the first call takes one ok and the second finds the other without waiting.
std::optional<QByteArray> WaylandKeyboard::readLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!m_buffer.contains('\n')) {
        // Waits in slices of 100 ms. A slice without output ends the wait only if the process has
        // stopped; otherwise the total limit decides.
        if (timer.elapsed() > timeoutMs || (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning))
            break;
        m_buffer += m_process.readAllStandardOutput();
    }
    // Catches a last line that the process wrote just before it ended, when the loop was left
    // without reading it.
    m_buffer += m_process.readAllStandardOutput();
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    return line;
}

bool WaylandKeyboard::send(const char *verb, int code)
{
    if (m_mutter) {
        const QByteArray what(verb);
        // up skips the press and down skips the release, so any other verb does both in turn. A
        // press that mutter did not take is not followed by a release.
        return (what == "up" || m_mutter->keyAndWait(code, true)) && (what == "down" || m_mutter->keyAndWait(code, false));
    }
    m_process.write(QByteArray(verb) + ' ' + QByteArray::number(code) + '\n');
    // The driver's answer is read after each command, which keeps the two in step; an answer left
    // unread would be taken for that of the next key.
    return readLine(5000) == "ok";
}

// Returns what the tool printed, or nullopt when it did not start, took over 20 s, crashed or
// exited with an error. Empty output of a successful run is therefore distinct from a failure.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(3000))
        return std::nullopt;
    // A null array means no input, and the channel stays open. An empty array that is not null
    // closes it, so a tool that reads its input sees the end at once.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // wl-copy stays behind owning the selection; its parent returns at once.
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 20000))
        return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

}  // namespace sorvin::test
