#pragma once

#include "platform/linux/desktops/ActiveWindowFeed.h"

#include <chrono>
#include <memory>

namespace sorvin {

// The window in front from the accessibility bus, on any Wayland session: the process of the
// app whose window was last activated or whose element last took the keyboard focus. Events
// tell only of changes: what is in front already is asked of the bus at start, again while
// nothing is known (toolkits expose their trees only once the session's accessibility is on,
// which may be after Sorvin started), and when asked after an app joined the bus (its first
// window takes the focus before the app can tell). It knows only apps that expose their
// accessibility tree.
class AtspiActiveWindow final : public ActiveWindowFeed {
public:
    // `asksBus`: whether to ask what is in front; not where a compositor's feed leads, which
    // tells it at start (a word from here before that one's would name a bare process).
    explicit AtspiActiveWindow(bool asksBus = true);
    ~AtspiActiveWindow() override;

    QString name() const override { return QStringLiteral("accessibility bus"); }
    bool isLive() const override;
    std::optional<ActiveWindow> current() override;
    // The applications on the bus, by process, except this one: what they run says which app
    // each is (some have no window at all, and run nothing an installed app starts).
    std::optional<std::vector<ActiveWindow>> openWindows() override;

    // An event's process became the one in front.
    void noteFront(ProcessId pid);

private:
    // The app whose window has the active state, told as an event's would be; only among the
    // apps that joined after the one of process `seenUpTo` where that is not 0: the others told
    // of their windows, and a state an older one left active is no word.
    void askFront(unsigned seenUpTo);

    struct Listener;
    std::unique_ptr<Listener> m_listener;
    std::optional<ActiveWindow> m_current;
    bool m_asksBus;
    std::chrono::steady_clock::time_point m_nextAsk;
    unsigned m_newest = 0;   // the process of the app that joined the bus last
    std::chrono::steady_clock::time_point m_newestSince;  // when it was first seen
    unsigned m_settled = 0;  // the newest app whose windows were asked for once they showed their state
};

}  // namespace sorvin
