#pragma once

#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"

#include <QByteArray>
#include <QProcess>
#include <QSocketNotifier>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace sorvin::test {

// A headless Wayland desktop for one test program, started and stopped by the test itself, as
// root with no display and no services: the compositor with its XWayland, a private session bus
// with the accessibility bus, and for KWin the desktop portal. Every wait is bounded by readiness,
// never by time alone.
//   KWin    kwin_wayland --virtual --xwayland, run from a plain copy of the binary (a container
//           may refuse to run one carrying a file capability); keys through org_kde_kwin_fake_input.
//   sway    WLR_BACKENDS=headless WLR_RENDERER=pixman as the unprivileged user "nobody" (sway will
//           not run as root); keys through zwp_virtual_keyboard_v1; bindings that run commands.
//   mutter  mutter --headless --virtual-monitor 1280x800 --wayland with its XWayland, its
//           RemoteDesktop on the bus (MutterRemoteDesktop).
//   GNOME Shell  what a user's GNOME session has: gnome-shell --wayland --headless with its
//           XWayland, gsd-media-keys for the custom shortcuts, xdg-desktop-portal with GNOME's
//           backend and its consent dialog (answered over the accessibility bus), a stand-in
//           system bus, and a rig extension that lets the tests ask the shell (Eval). The shell
//           takes /run/systemd, /tmp and two X display numbers as if the machine were its own:
//           the program must run in a mount and network namespace of its own
//           (unshare --mount --net), where the rig lays empty ones over them.
class WaylandDesktop {
public:
    enum class Compositor { kwin, sway, mutter, gnomeShell };
    // A sway key binding: `keys` as sway names them ("Control_R", "Mod4+d"), on press or on
    // release. Its command runs as this process's user with the desktop's environment: sway runs
    // only as another user here, and a real session's bindings run as the session's user.
    //   On GNOME Shell: a custom shortcut, `keys` as GNOME names them ("<Control><Alt>y"), run by
    //   gsd-media-keys on the press.
    struct Binding {
        QString keys;
        bool onRelease = false;
        QStringList command;
    };
    struct Options {
        bool portal = false;            // KWin: xdg-desktop-portal with xdg-desktop-portal-kde
        QByteArray kwinrc;              // KWin: its configuration file, as written before it starts
        std::vector<Binding> bindings;  // sway, GNOME Shell
    };

    static std::unique_ptr<WaylandDesktop> start(Compositor compositor, QString *whyNot, const Options &options);
    static std::unique_ptr<WaylandDesktop> start(Compositor compositor, QString *whyNot) { return start(compositor, whyNot, Options()); }
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop &) = delete;
    WaylandDesktop &operator=(const WaylandDesktop &) = delete;

    static QString nameOf(Compositor compositor);

    Compositor compositor() const { return m_compositor; }
    QString waylandDisplay() const { return m_waylandDisplay; }  // a name in runtimeDir()
    QString x11Display() const { return m_x11Display; }          // XWayland's ":N"
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
    QString desktopName() const;                                 // XDG_CURRENT_DESKTOP
    QString swaySocket() const { return m_swaySocket; }

    // The environment of a program in this session: the compositor's socket, XWayland's display,
    // the session bus, XDG_CURRENT_DESKTOP, and Qt on `qtPlatform` ("wayland" or "xcb").
    QProcessEnvironment environment(const QString &qtPlatform = QStringLiteral("wayland")) const;
    // Points this process at the session (the same variables, Qt's platform left alone).
    void enter() const;

    // Brings the window of process `pid` to the front (KWin through a script, sway through its
    // IPC); false when the compositor refused or has no such window.
    bool activate(qint64 pid);

    // GNOME Shell's Eval (the rig's extension allows it): its JavaScript's answer, nothing on
    // failure.
    std::optional<QString> shellEval(const QString &script) const;
    // The process of GNOME's portal backend, whose consent dialog the tests answer.
    qint64 portalBackendPid() const { return m_portalBackend; }
    // Ends the desktop's portal backend (KDE's, GNOME's) as a crash or an update would, and
    // returns once it has ended; the bus starts it again when someone asks for it.
    bool endPortalBackend();

    // sway's IPC: a command ("focus left", "[pid=42] focus"); its reply, nothing on failure.
    std::optional<QByteArray> swayCommand(const QString &command) const;

    // The bindings' commands run one after the other from this process's event loop (waitFor
    // spins it); how many have ended so far.
    int bindingsRun() const { return m_bindingsRun; }

private:
    explicit WaylandDesktop(Compositor compositor) : m_compositor(compositor) {}
    bool launch(QString *whyNot, const Options &options);
    bool launchKwin(QString *whyNot, const Options &options);
    bool launchSway(QString *whyNot, const Options &options);
    bool launchMutter(QString *whyNot);
    bool launchGnomeShell(QString *whyNot, const Options &options);
    bool launchPortal(QString *whyNot, const QString &backend, const QString &backendName);
    bool waitForSession(QString *whyNot, const QString &what);
    bool waitForBusName(const QString &name, QString *whyNot, const QString &what);
    pid_t spawn(const QStringList &argv, const QProcessEnvironment &environment, const QString &logName, uid_t user = 0);

    Compositor m_compositor;
    QTemporaryDir m_dir;
    std::unique_ptr<DbusAtspiSession> m_bus;
    std::vector<pid_t> m_processes;  // process groups, stopped last first
    QString m_waylandDisplay;
    QString m_x11Display;
    QString m_xauthority;  // XWayland's cookie file where the compositor makes one
    QString m_swaySocket;
    QString m_systemBus;    // GNOME Shell's stand-in system bus
    qint64 m_portalBackend = 0;
    void readBindings();
    void runNextBinding();

    std::vector<Binding> m_bindings;
    int m_bindingsFd = -1;
    std::unique_ptr<QSocketNotifier> m_bindingsNotifier;
    QByteArray m_bindingsRead;
    std::deque<int> m_bindingsDue;
    std::unique_ptr<QProcess> m_bindingRunning;
    int m_bindingsRun = 0;
};

// Runs one of the session's tools (wl-copy, wl-paste) to its end, spinning the event loop
// meanwhile (this process may be the one answering it); its output, nothing when it failed.
// `input`, where not null, goes to its standard input.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

class MutterRemoteDesktop;

// The tests' keyboard on a desktop (tests/wayland/KeyDriver.cpp): keys by evdev code, each call
// returning once the compositor has them.
class WaylandKeyboard {
public:
    WaylandKeyboard();
    ~WaylandKeyboard();
    // KWin: fake input; sway: a virtual keyboard with the full keymap of `layout`; mutter: a
    // session of its RemoteDesktop of the tests' own (mutter's keymap).
    bool start(const WaylandDesktop &desktop, QString *whyNot, const QString &layout = QStringLiteral("us"));
    bool down(int code) { return send("down", code); }
    bool up(int code) { return send("up", code); }
    bool tap(int code) { return send("tap", code); }

private:
    bool send(const char *verb, int code);
    std::optional<QByteArray> readLine(int timeoutMs);
    QProcess m_process;
    QByteArray m_buffer;
    std::unique_ptr<MutterRemoteDesktop> m_mutter;
};

}  // namespace sorvin::test

// Starts a desktop into `var`; one that cannot start here skips the test, except in CI, where it
// fails.
#define START_DESKTOP_OR_SKIP(var, compositor, ...)                                                                   \
    QString var##Why;                                                                                                 \
    auto var = ::sorvin::test::WaylandDesktop::start(compositor, &var##Why, ##__VA_ARGS__);                          \
    if (!var) {                                                                                                       \
        SORVIN_MISSING_PREREQUISITE() << var##Why.toStdString();                                                      \
    }
