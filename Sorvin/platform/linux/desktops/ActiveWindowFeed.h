#pragma once

#include "platform/AppCatalogue.h"
#include "platform/Accessibility.h"
#include "platform/MainQueue.h"

#include <QString>

#include <cstdint>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin {

// What one source says of the window in front on a Wayland session: its process and the clues
// to its app (a Wayland app id reads as a GTK application id: both name the desktop file).
struct ActiveWindow {
    ProcessId pid = 0;
    WindowClues clues;
    QString title;  // where the source tells it; not part of the window's identity
    // An XWayland window's X id where the source tells it (sway): the window's own properties
    // name its desktop file where the source tells only WM_CLASS.
    std::uint32_t x11Window = 0;

    bool operator==(const ActiveWindow &other) const
    {
        return pid == other.pid && clues.gtkApplicationId == other.clues.gtkApplicationId &&
               clues.kdeDesktopFile == other.clues.kdeDesktopFile && clues.wmClassClass == other.clues.wmClassClass;
    }
};

// A source of the window in front: the compositor's (a KWin script, sway's IPC) or the
// accessibility bus's focus. Main thread only.
class ActiveWindowFeed {
public:
    virtual ~ActiveWindowFeed() = default;
    // For the log line of the choice: "KWin script", "sway IPC", "accessibility bus".
    virtual QString name() const = 0;
    // Whether it is connected and can tell the window in front.
    virtual bool isLive() const = 0;
    // The window in front as last told; none before the first word.
    virtual std::optional<ActiveWindow> current() = 0;
    // The normal windows open now, X11 and Wayland alike, for the running apps; none where the
    // source cannot list them.
    virtual std::optional<std::vector<ActiveWindow>> openWindows() { return std::nullopt; }
    // Called whenever the source tells of another window in front.
    void setActivated(std::function<void(const ActiveWindow &)> activated)
    {
        SORVIN_MAIN_THREAD_ONLY();
        m_activated = std::move(activated);
    }

protected:
    void tell(const ActiveWindow &window)
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (m_activated)
            m_activated(window);
    }

private:
    std::function<void(const ActiveWindow &)> m_activated;
};

}  // namespace sorvin
