#pragma once

#include "platform/Workspace.h"
#include "platform/linux/system/ProcessHandle.h"
#include "platform/linux/xdg/XdgAppCatalogue.h"

#include <QObject>

#include <map>
#include <set>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace sorvin {

// The front app from the window manager's _NET_ACTIVE_WINDOW (EWMH) on the X server of $DISPLAY:
// its _NET_WM_PID, its desktop-file id (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE) or else
// WM_CLASS, and activation notices from property changes on the root window. Running copies are
// this user's processes of the same executable in the same session (display and session bus),
// held through pidfds from the moment they are found: only those are ever signalled, and never
// after they have ended. Main thread only.
class EwmhWorkspace final : public Workspace {
public:
    EwmhWorkspace();
    ~EwmhWorkspace() override;

    std::optional<RunningApp> frontmostApplication() override;
    Subscription observeActivation(std::function<void(const RunningApp &)> activated) override;

    std::vector<ProcessId> otherRunningCopies() override;
    void requestQuit(ProcessId pid) override;
    void forceQuit(ProcessId pid) override;
    bool isTerminated(ProcessId pid) override;

    Status openUrl(const QUrl &url) override;

    // From now on a window's app id and name come from `catalogue` (desktop entries by
    // StartupWMClass, id or program); without it, from the window's own properties.
    void setAppCatalogue(AppCatalogue *catalogue);

    // The windows of _NET_CLIENT_LIST that are normal and not kept off the taskbar.
    std::vector<XdgAppCatalogue::ClientWindow> regularWindows();

    // What an X window's own properties say of its app (nothing without an X server).
    WindowClues cluesOf(std::uint32_t window, ProcessId pid) const;

    // Whether the X server went away under a connection that was open (XWayland ends with its
    // compositor): Qt then ends the program, saying so on standard error only.
    bool displayLost() const;

private:
    struct X;
    void readEvents();
    void noteActiveWindowChange();
    const ProcessHandle *copy(ProcessId pid) const;

    std::unique_ptr<X> m_x;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Signal<RunningApp> m_activated;
    std::optional<RunningApp> m_lastFront;
    AppCatalogue *m_catalogue = nullptr;
    // Kept after their processes end, so a pid that is reused later still reads as ended.
    std::map<ProcessId, ProcessHandle> m_copies;
    std::set<ProcessId> m_otherSessions;  // copies found in other sessions, logged once
};

}  // namespace sorvin
