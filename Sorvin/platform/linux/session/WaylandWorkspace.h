#pragma once

#include "platform/Workspace.h"
#include "platform/linux/desktops/ActiveWindowFeed.h"
#include "platform/linux/x11/EwmhWorkspace.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace sorvin {

// The app in front on a Wayland session, where the X server (XWayland) sees only its own windows:
// from the first live feed of `feeds` (the compositor's, then the accessibility bus's focus),
// else from the window manager's _NET_ACTIVE_WINDOW. Running copies, quitting them and opening
// locations go to `x11` as on X11. Main thread only.
class WaylandWorkspace final : public Workspace {
public:
    WaylandWorkspace(EwmhWorkspace &x11, std::vector<std::unique_ptr<ActiveWindowFeed>> feeds);
    ~WaylandWorkspace() override;

    std::optional<RunningApp> frontmostApplication() override;
    Subscription observeActivation(std::function<void(const RunningApp &)> activated) override;

    std::vector<ProcessId> otherRunningCopies() override { return m_x11.otherRunningCopies(); }
    void requestQuit(ProcessId pid) override { m_x11.requestQuit(pid); }
    void forceQuit(ProcessId pid) override { m_x11.forceQuit(pid); }
    bool isTerminated(ProcessId pid) override { return m_x11.isTerminated(pid); }
    Status openUrl(const QUrl &url) override { return m_x11.openUrl(url); }

    void setAppCatalogue(AppCatalogue *catalogue);
    // The X server's normal windows, then those of the first feed that can list its windows
    // (the compositor's, else the accessibility bus's applications) whose process has none there.
    std::vector<XdgAppCatalogue::ClientWindow> regularWindows();

    // A window told by a feed -> the app, its id and name as the catalogue knows them.
    RunningApp appOf(const ActiveWindow &window) const;

private:
    ActiveWindowFeed *leading() const;
    void noteActivation(ActiveWindowFeed *feed, const ActiveWindow &window);

    EwmhWorkspace &m_x11;
    std::vector<std::unique_ptr<ActiveWindowFeed>> m_feeds;
    Signal<RunningApp> m_activated;
    Subscription m_x11Activations;
    std::optional<RunningApp> m_lastFront;
    AppCatalogue *m_catalogue = nullptr;
};

}  // namespace sorvin
