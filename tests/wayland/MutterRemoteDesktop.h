#pragma once

#include "support/FakeRemoteDesktopPortal.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace sorvin::test {

// mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop on the desktop's bus) behind the
// fake portal, as GNOME's portal backend uses it once the user has allowed the session in GNOME
// Shell's dialog (which a desktop without the shell cannot show): one mutter session per portal
// session, on a connection of its own that lives as long as the session (mutter ends the sessions
// of a client that leaves the bus), the keys passed on by evdev code.
class MutterRemoteDesktop final : public QObject, public FakeRemoteDesktopPortal::Compositor {
    Q_OBJECT
public:
    // `closed` runs when mutter ends the session by itself.
    MutterRemoteDesktop(const QString &busAddress, std::function<void()> closed);
    ~MutterRemoteDesktop() override;

    bool start() override;
    void key(int evdevCode, bool pressed) override;
    void stop() override;
    // The key, back once mutter has taken it in; false when it did not.
    bool keyAndWait(int evdevCode, bool pressed);

    bool isOpen() const { return !m_session.isEmpty(); }
    QString lastError() const { return m_lastError; }

private slots:
    void sessionClosed();

private:
    QDBusConnection m_bus;
    std::function<void()> m_closed;
    QString m_session;
    QString m_lastError;
};

}  // namespace sorvin::test
