#pragma once

// What the runs of the real Sorvin program share: the program started as a child with its own
// home, settings and store; the store read back read-only; the private microphone's streams
// watched; and the X server driven and inspected the way a person and a window manager would.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {
class XcbKeymap;
}

namespace sorvin::test {

// One Sorvin process on the headless desktop: private HOME and XDG folders, a typed defaults
// file written before it starts, its log read from standard error.
class SorvinRun {
public:
    SorvinRun();
    ~SorvinRun();  // kills a run the test did not stop
    SorvinRun(const SorvinRun &) = delete;
    SorvinRun &operator=(const SorvinRun &) = delete;

    // Defaults of the plain road: onboarding done, English on the system engine, no clean-up,
    // no sounds, no muting, right Ctrl as the key.
    void usePlainRoad();
    void setDefault(const QString &key, bool value);
    void setDefault(const QString &key, const QString &value);
    void setDefault(const QString &key, const QStringList &value);
    void setDefaultData(const QString &key, const QByteArray &value);

    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString storePath() const { return dataHome() + QStringLiteral("/Sorvin/Sorvin.store"); }

    // Runs it on another X server than the desktop's; set before start().
    void setDisplay(const QString &display) { m_display = display; }

    // The program to run: the build tree's, or the one SORVIN_PROGRAM_UNDER_TEST names (the
    // package's test runs the installed copy), unless set.
    void setProgram(const QString &path) { m_program = path; }
    const QString &program() const { return m_program; }
    // The files the running program has mapped: its libraries, plugins and fonts.
    QStringList mappedFiles() const;
    // Writes the defaults and starts the program; false with the reason when it did not start.
    bool start(QString *whyNot);
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Bounded wait for a log line containing `needle`; the event loop runs meanwhile.
    bool waitForLog(const QString &needle, int timeoutMs);
    bool hasLogged(const QString &needle);
    QString log();

    // SIGTERM, then a bounded wait: true when it quit by itself with exit code 0.
    bool stop(int timeoutMs = 5000);
    int exitCode() const { return m_process.exitCode(); }
    // Bounded wait for the program to end by itself: its exit code, or nothing when it did not
    // exit (still running, or ended by a signal).
    std::optional<int> waitForExit(int timeoutMs);

private:
    void readLog();

    QString m_program;
    QTemporaryDir m_dir;
    QJsonObject m_values;
    QProcess m_process;
    QString m_log;
    QString m_display;
};

// Rows of a query on a store file opened read-only; column name -> value.
using StoreRow = std::map<QString, QVariant>;
std::optional<std::vector<StoreRow>> queryStore(const QString &path, const QString &sql, QString *whyNot = nullptr);

// The recording streams of the private PulseAudio, followed through `pactl subscribe`.
class RecordingWatch {
public:
    ~RecordingWatch();
    bool start(QString *whyNot);

    int created() { return pump(), m_created; }
    int removed() { return pump(), m_removed; }
    // Playback streams (sounds) started since start.
    int playbacks() { return pump(), m_playbacks; }
    // Bounded waits for the count of streams created / removed since start to reach `n`.
    bool waitForCreated(int n, int timeoutMs = 10000);
    bool waitForRemoved(int n, int timeoutMs = 10000);

private:
    void pump();

    QProcess m_process;
    QByteArray m_buffer;
    int m_created = 0;
    int m_removed = 0;
    int m_playbacks = 0;
};

// Debian's recording of "go forward ten meters" (16 kHz s16le mono), `repeats` times, with
// silence around it; empty when the test data is not installed.
QByteArray recordedSpeech(int repeats = 1, double silenceBeforeSeconds = 0.5, double silenceAfterSeconds = 1.0);
QString recordedSpeechPath();

// Writes the speech into the microphone's pipe as fast as a person speaks it (the pipe itself
// passes on whatever arrives at once), so the recogniser hears it as it would live.
bool feedAtSpeakingPace(const QString &fifo, const QByteArray &pcm);

// Waits until the daemon has read everything written into the microphone's pipe.
bool waitForMicrophoneDrained(const QString &fifo, int timeoutMs = 15000);

// A client of the X server for what the user and the window manager do: presses keys and
// buttons through XTest, brings windows to the front, and lists windows by their owner's pid.
class DesktopDriver {
public:
    DesktopDriver();
    explicit DesktopDriver(const QString &display);  // the X server of another display
    ~DesktopDriver();
    bool ok() const;

    struct Window {
        xcb_window_t id = 0;
        xcb_window_t parent = 0;
        bool viewable = false;
        bool overrideRedirect = false;
        int rootX = 0, rootY = 0, width = 0, height = 0;
    };

    // Key events by key symbol; `delayMs` makes the server take the event in that much later.
    void press(unsigned keysym, std::uint32_t delayMs = 0);
    void release(unsigned keysym, std::uint32_t delayMs = 0);
    void click(int rootX, int rootY);
    // Moves the pointer to the point; whether `window` is then under it (it or a window inside it).
    bool pointAt(int rootX, int rootY, xcb_window_t window);
    void clickHere();  // the first button pressed and released where the pointer is
    void sync();  // every request sent so far has been taken in

    // Every window, at any depth, that names `pid` as its owner (_NET_WM_PID).
    std::vector<Window> windowsOf(qint64 pid);
    // Whether a window of `pid` contains `window`.
    bool isInsideWindowOf(xcb_window_t window, qint64 pid);
    bool hasSelectionOwner(const char *selection);
    // Whether the window's _NET_WM_WINDOW_TYPE lists `type` (e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU").
    bool hasWindowType(xcb_window_t window, const char *type);
    // The window's _NET_WM_NAME (UTF-8), as a task bar shows it.
    QString title(xcb_window_t window);
    // Asks the window manager to activate the managed window of `pid`, as a pager would.
    bool activate(qint64 pid);

private:
    void fakeKey(std::uint8_t type, unsigned keysym, std::uint32_t delayMs);
    xcb_atom_t atom(const char *name);
    std::optional<qint64> pidOf(xcb_window_t window);
    void walk(xcb_window_t window, qint64 pid, std::vector<Window> &out);

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    std::unique_ptr<XcbKeymap> m_keymap;
    std::map<std::string, xcb_atom_t> m_atoms;
};

// Debian's trayer as the desktop's tray host, along the top edge; stopped with the object.
class TrayHost {
public:
    ~TrayHost();
    static bool isInstalled();
    // Starts it and waits until it holds the tray selection.
    bool start(DesktopDriver &driver, QString *whyNot);
    void stop();
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// The viewable windows of `pid`, and the one of them docked in the tray host `hostPid`.
std::vector<DesktopDriver::Window> viewableWindowsOf(DesktopDriver &driver, qint64 pid);
std::optional<DesktopDriver::Window> dockedIcon(DesktopDriver &driver, qint64 pid, qint64 hostPid);
// Clicks the icon of `pid` docked in `hostPid` once the pointer is over it: the tray host lays an
// icon out after docking it, and on a busy machine a click where it was first seen can land beside
// it and open nothing. The icon as clicked; nothing when it never came under the pointer.
std::optional<DesktopDriver::Window> clickDockedIcon(DesktopDriver &driver, qint64 pid, qint64 hostPid,
                                                     int timeoutMs = 20000);

namespace keysym {
constexpr unsigned controlR = 0xffe4, up = 0xff52, returnKey = 0xff0d, tab = 0xff09, space = 0x20;
}  // namespace keysym

}  // namespace sorvin::test
