#pragma once

#include <QDBusConnection>
#include <QString>

namespace sorvin {

// Notices shown by the desktop's notification server (org.freedesktop.Notifications): where
// Sorvin has no window of its own to say something in, or is not running at all. A desktop
// without a server shows nothing; the callers log the same words.
class DesktopNotifier {
public:
    static constexpr const char *service = "org.freedesktop.Notifications";

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus()) : m_bus(std::move(bus)) {}

    // Sent without waiting for the server's answer.
    void post(const QString &summary, const QString &body) const;
    // Waits up to `waitMs` for the server to take it: for a process about to end. Whether it did.
    bool postAndWait(const QString &summary, const QString &body, int waitMs) const;

private:
    QDBusConnection m_bus;
};

}  // namespace sorvin
