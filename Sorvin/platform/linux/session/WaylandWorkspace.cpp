#include "platform/linux/session/WaylandWorkspace.h"

#include "platform/MainQueue.h"

#include <QFile>
#include <QFileInfo>

#include <set>

namespace sorvin {

namespace {

QString withoutDesktopSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

QString processName(ProcessId pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid <= 0 || !comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// The window's clues with the program its process runs.
WindowClues cluesWithProgram(const ActiveWindow &window)
{
    WindowClues clues = window.clues;
    if (window.pid > 0 && clues.executable.isEmpty())
        clues.executable = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(window.pid))).fileName();
    return clues;
}

}  // namespace

WaylandWorkspace::WaylandWorkspace(EwmhWorkspace &x11, std::vector<std::unique_ptr<ActiveWindowFeed>> feeds)
    : m_x11(x11), m_feeds(std::move(feeds))
{
    for (auto &feed : m_feeds) {
        ActiveWindowFeed *source = feed.get();
        feed->setActivated([this, source](const ActiveWindow &window) { noteActivation(source, window); });
    }
    // X11 windows coming to the front, for when no feed tells.
    m_x11Activations = m_x11.observeActivation([this](const RunningApp &app) {
        if (!leading() && app != m_lastFront) {
            m_lastFront = app;
            m_activated.notify(app);
        }
    });
}

WaylandWorkspace::~WaylandWorkspace()
{
    // A feed going may still tell: the accessibility bus's deregistration waits for its reply
    // and hands out the events that came meanwhile, while the feeds before it are gone.
    for (auto &feed : m_feeds)
        feed->setActivated(nullptr);
}

ActiveWindowFeed *WaylandWorkspace::leading() const
{
    for (const auto &feed : m_feeds) {
        if (feed->isLive())
            return feed.get();
    }
    return nullptr;
}

RunningApp WaylandWorkspace::appOf(const ActiveWindow &window) const
{
    WindowClues clues = cluesWithProgram(window);
    // An XWayland window told by WM_CLASS alone: its desktop file as X knows it, so an app has one
    // id on every desktop (KWin tells the desktop file itself).
    if (window.x11Window != 0 && clues.gtkApplicationId.isEmpty() && clues.kdeDesktopFile.isEmpty()) {
        const WindowClues x11 = m_x11.cluesOf(window.x11Window, 0);
        clues.gtkApplicationId = x11.gtkApplicationId;
        clues.kdeDesktopFile = x11.kdeDesktopFile;
    }
    RunningApp app;
    app.pid = window.pid;
    if (m_catalogue) {
        app.appId = m_catalogue->appIdForWindow(clues);
        if (const auto entry = m_catalogue->app(app.appId))
            app.name = entry->name;
    } else {
        for (const QString &id : {clues.gtkApplicationId, clues.kdeDesktopFile, clues.wmClassClass}) {
            if (app.appId.isEmpty())
                app.appId = withoutDesktopSuffix(id);
        }
    }
    if (app.name.isEmpty())
        app.name = !clues.wmClassClass.isEmpty() ? clues.wmClassClass : processName(window.pid);
    return app;
}

std::optional<RunningApp> WaylandWorkspace::frontmostApplication()
{
    SORVIN_MAIN_THREAD_ONLY();
    // The leading feed's word, or a later one's before the leading one has said anything.
    for (const auto &feed : m_feeds) {
        if (!feed->isLive())
            continue;
        if (const auto window = feed->current())
            return appOf(*window);
    }
    return m_x11.frontmostApplication();
}

std::vector<XdgAppCatalogue::ClientWindow> WaylandWorkspace::regularWindows()
{
    std::vector<XdgAppCatalogue::ClientWindow> out = m_x11.regularWindows();
    // A process once: XWayland's windows are the compositor's too, with fewer clues.
    std::set<ProcessId> listed;
    for (const auto &window : out)
        listed.insert(window.pid);
    for (const auto &feed : m_feeds) {
        const auto windows = feed->isLive() ? feed->openWindows() : std::nullopt;
        if (!windows)
            continue;
        for (const ActiveWindow &window : *windows) {
            if (window.pid > 0 && listed.insert(window.pid).second)
                out.push_back({window.pid, cluesWithProgram(window), window.title});
        }
        break;
    }
    return out;
}

void WaylandWorkspace::noteActivation(ActiveWindowFeed *feed, const ActiveWindow &window)
{
    // A later feed speaks only while the leading one has not.
    ActiveWindowFeed *lead = leading();
    if (feed != lead && lead && lead->current())
        return;
    const RunningApp app = appOf(window);
    if (app == m_lastFront)
        return;
    m_lastFront = app;
    m_activated.notify(app);
}

Subscription WaylandWorkspace::observeActivation(std::function<void(const RunningApp &)> activated)
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_activated.connect(std::move(activated));
}

void WaylandWorkspace::setAppCatalogue(AppCatalogue *catalogue)
{
    m_catalogue = catalogue;
    m_x11.setAppCatalogue(catalogue);
}

}  // namespace sorvin
