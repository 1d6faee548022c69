#include "support/XvfbSession.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sorvin::test {

namespace {

constexpr int kStartLimitMs = 20000;  // a loaded CI machine can take seconds to start a server

}  // namespace

bool XvfbSession::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XvfbSession::start(const QStringList &extraArguments)
{
    stop();
    m_error.clear();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return false;
    }

    int fds[2];
    if (pipe(fds) != 0) {
        m_error = QStringLiteral("pipe failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }

    // The server writes its display number to the pipe once it is ready for clients.
    QStringList args{program, QStringLiteral("-displayfd"), QString::number(fds[1]),
                     QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")};
    args += extraArguments;
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        m_error = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // Keep the server's chatter out of the test output.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        setpgid(0, 0);  // a signal to the test's group must not reach the server mid-test
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // and a crashed test must not leave it running
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_pid = pid;

    QByteArray number;
    int waited = 0;
    while (waited < kStartLimitMs) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;  // the server closed the pipe without a number: it failed
            number.append(buf, n);
            if (number.contains('\n'))
                break;
            continue;
        }
        waited += 100;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
    close(fds[0]);

    const QByteArray trimmed = number.trimmed();
    bool ok = false;
    const int displayNumber = trimmed.toInt(&ok);
    if (!ok || m_pid <= 0) {
        m_error = QStringLiteral("Xvfb did not start");
        stop();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(displayNumber);
    return true;
}

void XvfbSession::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_display.clear();
}

}  // namespace sorvin::test
