#pragma once

#include "platform/linux/desktops/ActiveWindowFeed.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <memory>

namespace sorvin {

// The window in front on sway (and i3-compatible wlroots compositors) from its IPC socket
// ($SWAYSOCK): the focused node of the tree at start, then the "focus" window events. Each
// carries the window's pid and its Wayland app id or, for XWayland windows, its WM_CLASS.
class SwayIpcActiveWindow final : public ActiveWindowFeed {
public:
    explicit SwayIpcActiveWindow(QString socketPath);
    ~SwayIpcActiveWindow() override;

    QString name() const override { return QStringLiteral("sway IPC"); }
    bool isLive() const override;
    std::optional<ActiveWindow> current() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_current;
    }
    // Every window of the tree, asked of sway each time.
    std::optional<std::vector<ActiveWindow>> openWindows() override;

    // A node of sway's tree or a window event's container -> the window it describes.
    static std::optional<ActiveWindow> windowOf(const QJsonObject &node);
    // The focused window of a get_tree reply.
    static std::optional<ActiveWindow> focusedIn(const QJsonObject &tree);
    // Every window of a get_tree reply, the scratchpad's among them.
    static std::vector<ActiveWindow> windowsIn(const QJsonObject &tree);

private:
    void readEvents();

    QString m_socketPath;
    int m_events = -1;  // the subscription's connection
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    std::optional<ActiveWindow> m_current;
};

}  // namespace sorvin
