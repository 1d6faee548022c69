#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace sorvin::test {

// A private X server for one test program: Xvfb on a free display (chosen by the server itself
// through -displayfd), stopped when the session is destroyed. Nothing else on the machine sees it.
class XvfbSession {
public:
    XvfbSession() = default;
    XvfbSession(const XvfbSession &) = delete;
    XvfbSession &operator=(const XvfbSession &) = delete;
    ~XvfbSession() { stop(); }

    // Whether an Xvfb executable is on the PATH; tests skip with a message when it is not.
    static bool isInstalled();

    // Starts the server and waits until it accepts connections. False (with `errorText()`) when
    // it could not start. Extra arguments are appended to the server's command line.
    bool start(const QStringList &extraArguments = {});
    void stop();

    bool isRunning() const { return m_pid > 0; }
    QString display() const { return m_display; }  // ":N"
    QString errorText() const { return m_error; }

private:
    pid_t m_pid = -1;
    QString m_display;
    QString m_error;
};

}  // namespace sorvin::test
