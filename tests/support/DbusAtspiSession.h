#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace sorvin::test {

// A private session D-Bus with the accessibility bus on it: dbus-daemon --session, then
// at-spi-bus-launcher (which runs the accessibility bus) and at-spi2-registryd, each started with
// bounded waits. While the session lives DBUS_SESSION_BUS_ADDRESS points this process (and every
// child it starts) at it; the previous value comes back on stop. Works as root, with no services
// on the machine. Start it after the X server when toolkits should find the bus through X too.
class DbusAtspiSession {
public:
    // `off`: the session bus alone, starting no services on demand, as on a desktop with
    // accessibility switched off.
    enum class Accessibility { on, off };
    static std::unique_ptr<DbusAtspiSession> start(QString *whyNot = nullptr, int timeoutMs = 10000,
                                                   Accessibility accessibility = Accessibility::on);
    ~DbusAtspiSession();
    DbusAtspiSession(const DbusAtspiSession &) = delete;
    DbusAtspiSession &operator=(const DbusAtspiSession &) = delete;

    QString sessionAddress() const { return m_sessionAddress; }
    QString accessibilityAddress() const { return m_a11yAddress; }

    void stop();

private:
    DbusAtspiSession() = default;
    bool launch(QString *whyNot, int timeoutMs);

    QTemporaryDir m_dir;
    pid_t m_daemon = -1;
    pid_t m_launcher = -1;
    QString m_sessionAddress;
    QString m_a11yAddress;
    std::optional<QByteArray> m_previousAddress;
    bool m_envSet = false;
    bool m_accessibility = true;
};

}  // namespace sorvin::test
