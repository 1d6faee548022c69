#pragma once

#include "platform/linux/ActiveWindowFeed.h"

#include <memory>

namespace sorvin {

// The window in front from the accessibility bus, on any Wayland session: the process of the
// app whose window was last activated or whose element last took the keyboard focus. It knows
// only apps that expose their accessibility tree, and nothing before the first such event.
class AtspiActiveWindow final : public ActiveWindowFeed {
public:
    AtspiActiveWindow();
    ~AtspiActiveWindow() override;

    QString name() const override { return QStringLiteral("accessibility bus"); }
    bool isLive() const override;
    std::optional<ActiveWindow> current() override { return m_current; }
    // The applications on the bus, by process, except this one: what they run says which app
    // each is (some have no window at all, and run nothing an installed app starts).
    std::optional<std::vector<ActiveWindow>> openWindows() override;

    // An event's process became the one in front.
    void noteFront(ProcessId pid);

private:
    struct Listener;
    std::unique_ptr<Listener> m_listener;
    std::optional<ActiveWindow> m_current;
};

}  // namespace sorvin
