#include "platform/linux/x11/EwmhWorkspace.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/x11/XResClients.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace sorvin {

struct EwmhWorkspace::X {
    xcb_connection_t *connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    xcb_window_t root = 0;
    xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
    xcb_atom_t kdeDesktopFile = XCB_ATOM_NONE;

    ~X()
    {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection)
            xcb_disconnect(connection);
    }

    // Created when missing: a window that sets the property later must still be read.
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

    // A string property of a window (STRING or UTF8_STRING), raw bytes.
    QByteArray property(xcb_window_t window, xcb_atom_t property) const
    {
        if (property == XCB_ATOM_NONE)
            return {};
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QByteArray out;
        if (reply && reply->format == 8)
            out = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        free(reply);
        return out;
    }
};

namespace {

QString ewmhProcessName(ProcessId pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

QString desktopFileId(QByteArray raw)
{
    QString id = QString::fromUtf8(raw).trimmed();
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

}  // namespace

EwmhWorkspace::EwmhWorkspace() : m_x(std::make_unique<X>())
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    m_x->connection = c;
    m_x->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    m_x->ewmhReady = xcb_ewmh_init_atoms_replies(&m_x->ewmh, xcb_ewmh_init_atoms(c, &m_x->ewmh), nullptr) != 0;
    m_x->gtkApplicationId = m_x->atom("_GTK_APPLICATION_ID");
    m_x->kdeDesktopFile = m_x->atom("_KDE_NET_WM_DESKTOP_FILE");

    // Activation notices: the window manager rewrites _NET_ACTIVE_WINDOW on the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_x->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    m_lastFront = frontmostApplication();
}

EwmhWorkspace::~EwmhWorkspace() = default;

std::optional<RunningApp> EwmhWorkspace::frontmostApplication()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_x->connection || !m_x->ewmhReady || xcb_connection_has_error(m_x->connection))
        return std::nullopt;
    xcb_window_t window = 0;
    if (!xcb_ewmh_get_active_window_reply(&m_x->ewmh, xcb_ewmh_get_active_window(&m_x->ewmh, 0), &window, nullptr)
        || window == XCB_WINDOW_NONE)
        return std::nullopt;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&m_x->ewmh, xcb_ewmh_get_wm_pid(&m_x->ewmh, window), &pid, nullptr))
        pid = 0;
    // Many X clients (xterm, old toolkits) set no _NET_WM_PID; the server knows their process.
    if (pid == 0)
        pid = std::uint32_t(clientProcessOf(m_x->connection, window).value_or(0));

    RunningApp app;
    app.pid = ProcessId(pid);
    const WindowClues clues = cluesOf(window, app.pid);
    if (m_catalogue) {
        app.appId = m_catalogue->appIdForWindow(clues);
        if (const auto entry = m_catalogue->app(app.appId))
            app.name = entry->name;
    } else {
        app.appId = desktopFileId(clues.gtkApplicationId.toUtf8());
        if (app.appId.isEmpty())
            app.appId = desktopFileId(clues.kdeDesktopFile.toUtf8());
        if (app.appId.isEmpty())
            app.appId = clues.wmClassClass;
    }
    if (app.name.isEmpty())
        app.name = !clues.wmClassClass.isEmpty() ? clues.wmClassClass : ewmhProcessName(app.pid);

    // Replies may have queued events the socket notifier will not announce.
    QMetaObject::invokeMethod(m_notifier.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    return app;
}

void EwmhWorkspace::setAppCatalogue(AppCatalogue *catalogue)
{
    m_catalogue = catalogue;
    m_lastFront = frontmostApplication();
}

std::vector<XdgAppCatalogue::ClientWindow> EwmhWorkspace::regularWindows()
{
    std::vector<XdgAppCatalogue::ClientWindow> out;
    if (!m_x->connection || !m_x->ewmhReady || xcb_connection_has_error(m_x->connection))
        return out;
    xcb_ewmh_get_windows_reply_t clients{};
    if (!xcb_ewmh_get_client_list_reply(&m_x->ewmh, xcb_ewmh_get_client_list(&m_x->ewmh, 0), &clients, nullptr))
        return out;
    for (std::uint32_t i = 0; i < clients.windows_len; ++i) {
        const xcb_window_t window = clients.windows[i];
        bool normal = true, skipped = false;
        xcb_ewmh_get_atoms_reply_t types{};
        if (xcb_ewmh_get_wm_window_type_reply(&m_x->ewmh, xcb_ewmh_get_wm_window_type(&m_x->ewmh, window), &types, nullptr)) {
            normal = types.atoms_len == 0 || types.atoms[0] == m_x->ewmh._NET_WM_WINDOW_TYPE_NORMAL;
            xcb_ewmh_get_atoms_reply_wipe(&types);
        }
        xcb_ewmh_get_atoms_reply_t states{};
        if (xcb_ewmh_get_wm_state_reply(&m_x->ewmh, xcb_ewmh_get_wm_state(&m_x->ewmh, window), &states, nullptr)) {
            for (std::uint32_t s = 0; s < states.atoms_len; ++s)
                skipped = skipped || states.atoms[s] == m_x->ewmh._NET_WM_STATE_SKIP_TASKBAR;
            xcb_ewmh_get_atoms_reply_wipe(&states);
        }
        if (!normal || skipped)
            continue;
        std::uint32_t pid = 0;
        if (!xcb_ewmh_get_wm_pid_reply(&m_x->ewmh, xcb_ewmh_get_wm_pid(&m_x->ewmh, window), &pid, nullptr))
            pid = 0;
        XdgAppCatalogue::ClientWindow client;
        client.pid = ProcessId(pid);
        client.clues = cluesOf(window, client.pid);
        out.push_back(std::move(client));
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return out;
}

bool EwmhWorkspace::displayLost() const
{
    if (!m_x->connection)
        return false;
    // A connection learns that its server went away only when it next talks to it.
    if (!xcb_connection_has_error(m_x->connection))
        free(xcb_get_input_focus_reply(m_x->connection, xcb_get_input_focus(m_x->connection), nullptr));
    return xcb_connection_has_error(m_x->connection) != 0;
}

WindowClues EwmhWorkspace::cluesOf(std::uint32_t window, ProcessId pid) const
{
    WindowClues clues;
    if (!m_x->connection)
        return clues;
    clues.gtkApplicationId = QString::fromUtf8(m_x->property(window, m_x->gtkApplicationId)).trimmed();
    clues.kdeDesktopFile = QString::fromUtf8(m_x->property(window, m_x->kdeDesktopFile)).trimmed();
    // WM_CLASS holds "instance\0Class\0".
    const QList<QByteArray> wmClass = m_x->property(window, XCB_ATOM_WM_CLASS).split('\0');
    clues.wmClassInstance = !wmClass.isEmpty() ? QString::fromUtf8(wmClass[0]) : QString();
    clues.wmClassClass = wmClass.size() > 1 ? QString::fromUtf8(wmClass[1]) : QString();
    if (pid != 0)
        clues.executable = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
    return clues;
}

Subscription EwmhWorkspace::observeActivation(std::function<void(const RunningApp &)> activated)
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_activated.connect(std::move(activated));
}

void EwmhWorkspace::readEvents()
{
    if (!m_x->connection)
        return;
    bool activeChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_x->connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (m_x->ewmhReady && notify->window == m_x->root && notify->atom == m_x->ewmh._NET_ACTIVE_WINDOW)
                activeChanged = true;
        }
        free(event);
    }
    if (activeChanged)
        noteActiveWindowChange();
}

void EwmhWorkspace::noteActiveWindowChange()
{
    std::optional<RunningApp> front = frontmostApplication();
    if (!front || front == m_lastFront)
        return;
    // Another window of the same process is not another app.
    const bool sameApp = m_lastFront && m_lastFront->pid == front->pid && front->pid != 0;
    m_lastFront = front;
    if (!sameApp)
        m_activated.notify(*front);
}

namespace {

// A process of this user running the executable at `self`.
bool runsAsCopy(ProcessId pid, const QString &self)
{
    // Root can read every /proc entry, but must never stop another user's Sorvin.
    if (QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId() != ::getuid())
        return false;
    // A copy whose file an upgrade replaced runs a deleted file: it is still a copy.
    QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (exe.endsWith(QStringLiteral(" (deleted)")))
        exe.chop(10);
    return exe == self;
}

// Where a process's windows and commands go: the X display and the session bus its environment
// named at its start. A copy in another session of the same user (a second X login, a nested
// desktop) has its own of both and is none of this copy's business.
struct SessionPlace {
    QByteArray display;
    QByteArray bus;
    bool operator==(const SessionPlace &) const = default;
};

// ":0" and ":0.0" are one display.
QByteArray displayOf(QByteArray display)
{
    if (const qsizetype colon = display.lastIndexOf(':'), dot = display.lastIndexOf('.'); colon >= 0 && dot > colon)
        display.truncate(dot);
    return display;
}

SessionPlace ownSession() { return {displayOf(qgetenv("DISPLAY")), qgetenv("DBUS_SESSION_BUS_ADDRESS")}; }

// Another process's, from the environment it started with.
std::optional<SessionPlace> sessionOf(int pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    SessionPlace place;
    for (const QByteArray &entry : file.readAll().split('\0')) {
        if (entry.startsWith("DISPLAY="))
            place.display = displayOf(entry.mid(8));
        else if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
            place.bus = entry.mid(25);
    }
    return place;
}

}  // namespace

std::vector<ProcessId> EwmhWorkspace::otherRunningCopies()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const ProcessId own = ProcessId(getpid());
    std::vector<ProcessId> copies;
    const SessionPlace here = ownSession();
    if (self.isEmpty())
        return copies;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid == own || !runsAsCopy(pid, self))
            continue;
        std::optional<ProcessHandle> handle = ProcessHandle::open(pid);
        // Looked at again through the handle: while it has not ended, the process it holds is the
        // one at this pid, and that one runs as a copy.
        if (!handle || !runsAsCopy(pid, self) || handle->hasEnded())
            continue;
        if (sessionOf(pid) != here) {
            if (m_otherSessions.insert(pid).second)
                Logger("takeover").info("Sorvin %d runs in another session (another display or bus): left running", pid);
            continue;
        }
        m_copies.insert_or_assign(pid, std::move(*handle));
        copies.push_back(pid);
    }
    return copies;
}

const ProcessHandle *EwmhWorkspace::copy(ProcessId pid) const
{
    const auto it = m_copies.find(pid);
    return it == m_copies.end() ? nullptr : &it->second;
}

void EwmhWorkspace::requestQuit(ProcessId pid)
{
    if (const ProcessHandle *handle = copy(pid))
        handle->signal(SIGTERM);
}

void EwmhWorkspace::forceQuit(ProcessId pid)
{
    if (const ProcessHandle *handle = copy(pid))
        handle->signal(SIGKILL);
}

bool EwmhWorkspace::isTerminated(ProcessId pid)
{
    // Not a copy found here: there is nothing of ours to wait for.
    const ProcessHandle *handle = copy(pid);
    return !handle || handle->hasEnded();
}

Status EwmhWorkspace::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return Error::make(QStringLiteral("Not a valid location."), QStringLiteral("workspace"));
    // Handed over as one argument, never through a shell.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
        return Error::make(QStringLiteral("No program to open locations with (xdg-open) was found."),
                           QStringLiteral("workspace"));
    return {};
}

}  // namespace sorvin
