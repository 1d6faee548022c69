/*
 * Brings up a headless desktop in a fixed order, then drives an editor process on it over pipes.
 * Starting the desktop changes this process's own environment step by step, since the X server,
 * the bus, the window manager and later the editor inherit their folders and display from it. The
 * editor is run as a line protocol: each request goes through one shared routine that writes a
 * line, spins the event loop and takes one line from a buffer kept between calls. Payloads travel
 * as base64 so that they fit on a line.
 */
#include "e2e/DesktopRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sorvin::test {

namespace {

// Applies to each wait separately (bus, window manager, the editor's ready line), so a slow start
// can take several times this long in total.
constexpr int kStartLimitMs = 15000;

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds without running any
// events. It is called again after every round of events and should therefore be cheap and
// repeatable.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

DesktopRig &DesktopRig::instance()
{
    static DesktopRig rig;
    return rig;
}

bool DesktopRig::start(QString *whyNot, DbusAtspiSession::Accessibility accessibility)
{
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    // Root in CI has no session: give every child private runtime and home folders.
    mkdir(qPrintable(runtimeDir()), 0700);
    mkdir(qPrintable(m_dir.path() + QStringLiteral("/home")), 0700);
    // These must be set before the first child starts, because a child gets a copy of the
    // environment as it is at that moment.
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit());
    qputenv("HOME", (m_dir.path() + QStringLiteral("/home")).toLocal8Bit());
    // Without this, a toolkit that prefers Wayland could open its windows on the developer's own
    // desktop instead of the private X server.
    qunsetenv("WAYLAND_DISPLAY");

    if (!m_xvfb.start()) {
        *whyNot = m_xvfb.errorText();
        return false;
    }
    // The display is known only once the X server runs, and both the bus and the window manager
    // need it in their environment.
    qputenv("DISPLAY", m_xvfb.display().toLocal8Bit());
    m_bus = DbusAtspiSession::start(whyNot, kStartLimitMs, accessibility);
    if (!m_bus)
        return false;
    return startWindowManager(whyNot);
}

bool DesktopRig::startWindowManager(QString *whyNot)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        *whyNot = QStringLiteral("openbox is not installed");
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // A process group of its own lets stop() signal the window manager together with its
        // children.
        setpgid(0, 0);
        // This setting survives the exec, so the window manager also ends when the test program
        // dies without reaching stop().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const QByteArray program = openbox.toLocal8Bit();
        execl(program.constData(), program.constData(), "--sm-disable", static_cast<char *>(nullptr));
        // Reached only if the exec failed. _exit skips the parent's exit handlers and buffered
        // output, which the fork duplicated.
        _exit(127);
    }
    m_windowManager = pid;
    // The window manager is up once it names itself on the root window.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartLimitMs) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (xprop.waitForFinished(2000) && xprop.readAllStandardOutput().contains("window id"))
            return true;
        // A window manager that exited early ends the wait at once. The call has reaped it, so its
        // id is cleared to keep stop() from signalling a stranger.
        if (waitpid(m_windowManager, nullptr, WNOHANG) == m_windowManager) {
            m_windowManager = -1;
            break;
        }
        QThread::msleep(50);
    }
    *whyNot = QStringLiteral("openbox did not start");
    return false;
}

void DesktopRig::stop()
{
    // The check matters because kill() with -1 addresses every process it may signal, not one
    // child.
    if (m_windowManager > 0) {
        ::kill(-m_windowManager, SIGTERM);
        ::kill(m_windowManager, SIGTERM);
        for (int i = 0; i < 100 && waitpid(m_windowManager, nullptr, WNOHANG) != m_windowManager; ++i)
            QThread::msleep(20);
        ::kill(m_windowManager, SIGKILL);
        waitpid(m_windowManager, nullptr, WNOHANG);
        m_windowManager = -1;
    }
    // Teardown runs against the start order: the X server goes last, after its clients.
    m_bus.reset();
    m_xvfb.stop();
}

TargetEditor::~TargetEditor()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

bool TargetEditor::start(QString *whyNot, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Drops the platform chosen for the test program itself, so that the overload below falls back
    // to xcb.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return start(whyNot, arguments, env);
}

bool TargetEditor::start(QString *whyNot, const QStringList &arguments, QProcessEnvironment env)
{
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_process.setProcessEnvironment(env);
    // Standard output carries only replies; the editor's diagnostics go to the test's own error
    // stream.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(SORVIN_TARGET_EDITOR), arguments);
    if (!m_process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("the target editor did not start");
        return false;
    }
    // An empty command writes nothing, so this just waits for the line the editor prints unasked.
    // From "ready 4242", mid(6) below yields 4242.
    const auto ready = ask({}, kStartLimitMs);
    if (!ready || !ready->startsWith("ready ")) {
        *whyNot = QStringLiteral("the target editor did not report ready");
        return false;
    }
    m_pid = ready->mid(6).toLongLong();
    return true;
}

// Replies are matched to commands by order alone. Bytes after the first newline stay in the buffer
// for the next call: with "ok\nyes\n" this call returns "ok" and the next one "yes".
std::optional<QByteArray> askLine(QProcess &process, QByteArray &buffer, const QByteArray &command, int timeoutMs)
{
    if (!command.isEmpty())
        process.write(command + '\n');
    std::optional<QByteArray> line;
    waitFor(
        [&] {
            buffer += process.readAllStandardOutput();
            const qsizetype end = buffer.indexOf('\n');
            // Without a full line the wait goes on, unless the process has ended; then it stops
            // early and the result stays empty.
            if (end < 0)
                return process.state() == QProcess::NotRunning;
            line = buffer.left(end);
            buffer.remove(0, end + 1);
            return true;
        },
        timeoutMs);
    return line;
}

std::optional<QByteArray> TargetEditor::ask(const QByteArray &command, int timeoutMs)
{
    return askLine(m_process, m_buffer, command, timeoutMs);
}

QString TargetEditor::text()
{
    const auto reply = ask("text");
    // A missing reply gives a visible marker, while an empty field gives an empty string, as
    // mid(5) past the end is empty.
    if (!reply || !reply->startsWith("text"))
        return QStringLiteral("<no reply>");
    return QString::fromUtf8(QByteArray::fromBase64(reply->mid(5)));
}

// Comparing an empty optional with "ok" is false, so a time-out counts as failure here and in the
// setters below.
bool TargetEditor::setText(const QString &text) { return ask("set " + text.toUtf8().toBase64()) == "ok"; }
bool TargetEditor::focus(const QByteArray &which) { return ask("focus " + which) == "ok"; }
bool TargetEditor::ownClipboardWithText(const QString &text) { return ask("clip-text " + text.toUtf8().toBase64()) == "ok"; }
bool TargetEditor::ownClipboardWithImageAndText(const QString &text)
{
    return ask("clip-image-text " + text.toUtf8().toBase64()) == "ok";
}

std::optional<std::map<QString, QByteArray>> TargetEditor::readClipboard()
{
    const auto reply = ask("clip-dump");
    if (!reply || !reply->startsWith("clip"))
        return std::nullopt;
    std::map<QString, QByteArray> out;
    const QList<QByteArray> parts = reply->split(' ');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Splits at the first equals sign, which leaves base64 padding with the data:
        // "text/plain=aGk=" gives text/plain and "hi". A reply with no entries gives an empty map,
        // unlike the nothing of a failed request.
        const qsizetype eq = parts[i].indexOf('=');
        if (eq > 0)
            out[QString::fromUtf8(parts[i].left(eq))] = QByteArray::fromBase64(parts[i].mid(eq + 1));
    }
    return out;
}

}  // namespace sorvin::test
