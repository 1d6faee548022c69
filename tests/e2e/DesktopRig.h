#pragma once

#include "support/DbusAtspiSession.h"
#include "support/XvfbSession.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace sorvin::test {

// The headless desktop of the end-to-end tests: a private X server, a window manager (openbox,
// for _NET_ACTIVE_WINDOW), a session D-Bus with the accessibility bus. It starts before the test
// program's QApplication (which then talks to this X server) and stops with the program. Every
// wait is bounded.
class DesktopRig {
public:
    static DesktopRig &instance();

    // `off`: a desktop whose accessibility is switched off (no accessibility bus at all).
    bool start(QString *whyNot, DbusAtspiSession::Accessibility accessibility = DbusAtspiSession::Accessibility::on);
    void stop();

    QString display() const { return m_xvfb.display(); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }

private:
    DesktopRig() = default;
    bool startWindowManager(QString *whyNot);

    QTemporaryDir m_dir;
    XvfbSession m_xvfb;
    std::unique_ptr<DbusAtspiSession> m_bus;
    pid_t m_windowManager = -1;
};

// The target editor (tests/e2e/TargetEditor.cpp), driven over its stdin and stdout. Waiting for a
// reply keeps this process's event loop running, so the editor can read our clipboard meanwhile.
class TargetEditor {
public:
    ~TargetEditor();

    // Starts the editor and waits until its window is up and its accessibility tree is on the bus.
    // `arguments` go to the editor (--top-level).
    bool start(QString *whyNot, const QStringList &arguments = {});
    // The same in an environment of its own (a Wayland desktop's); Qt's platform is xcb unless
    // `environment` names one.
    bool start(QString *whyNot, const QStringList &arguments, QProcessEnvironment environment);
    qint64 pid() const { return m_pid; }

    // One command, one reply line; nothing on a time-out.
    std::optional<QByteArray> ask(const QByteArray &command, int timeoutMs = 5000);
    QString text();
    bool setText(const QString &text);
    bool focus(const QByteArray &which);
    // Whether the compositor's activation has reached the editor: keys typed now go to it.
    bool isActive() { return ask("active") == "yes"; }
    bool ownClipboardWithText(const QString &text);
    bool ownClipboardWithImageAndText(const QString &text);
    // The clipboard as the editor reads it through the X server: MIME type -> data.
    std::optional<std::map<QString, QByteArray>> readClipboard();

private:
    QProcess m_process;
    QByteArray m_buffer;
    qint64 m_pid = 0;
};

// Writes `command` (none: nothing) as a line to a program driven over stdin and stdout and waits
// for its one-line reply while the event loop goes on; nothing on a time-out or its end.
std::optional<QByteArray> askLine(QProcess &process, QByteArray &buffer, const QByteArray &command, int timeoutMs);

// Spins the event loop until `done`, at most `timeoutMs`.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

}  // namespace sorvin::test
