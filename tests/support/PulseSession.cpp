#include "support/PulseSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sorvin::test {

namespace {

QProcessEnvironment sessionEnvironment(const QString &root, const QString &server)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/run/pulse"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/home/state"));
    env.insert(QStringLiteral("PULSE_SERVER"), server);
    env.remove(QStringLiteral("PULSE_SINK"));
    env.remove(QStringLiteral("PULSE_SOURCE"));
    return env;
}

}  // namespace

std::unique_ptr<PulseSession> PulseSession::start(const Options &options, QString *whyNot)
{
    std::unique_ptr<PulseSession> session(new PulseSession());
    session->m_options = options;
    if (!session->launch(whyNot))
        return nullptr;
    return session;
}

bool PulseSession::launch(QString *whyNot)
{
    auto fail = [whyNot](const QString &reason) {
        if (whyNot)
            *whyNot = reason;
        return false;
    };
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty())
        return fail(QStringLiteral("pulseaudio is not installed"));
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return fail(QStringLiteral("pactl is not installed"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary directory"));

    const QString root = m_dir.path();
    for (const char *sub : {"run", "run/pulse", "home", "home/.config", "home/state"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    const QString socket = root + QStringLiteral("/run/native");
    m_server = QStringLiteral("unix:") + socket;
    m_fifo = root + QStringLiteral("/mic.fifo");

    QStringList script;
    script << QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket);
    if (m_options.withSink) {
        script << QStringLiteral("load-module module-null-sink sink_name=sorvin_null");
        script << QStringLiteral("set-default-sink sorvin_null");
    }
    if (m_options.withMicrophone) {
        script << QStringLiteral("load-module module-pipe-source source_name=sorvin_mic file=%1 format=s16le rate=%2 channels=%3")
                      .arg(m_fifo)
                      .arg(m_options.microphoneRate)
                      .arg(m_options.microphoneChannels);
        script << QStringLiteral("set-default-source sorvin_mic");
    }
    const QString scriptPath = root + QStringLiteral("/session.pa");
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the daemon script"));
    file.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();

    m_daemon.setProcessEnvironment(sessionEnvironment(root, m_server));
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(root + QStringLiteral("/daemon.log"));
    m_daemon.start(daemon, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                            QStringLiteral("--log-target=stderr"), QStringLiteral("-n"),
                            QStringLiteral("-F"), scriptPath});
    if (!m_daemon.waitForStarted(m_options.startTimeoutMs))
        return fail(QStringLiteral("pulseaudio did not start: %1").arg(m_daemon.errorString()));

    // The daemon answers once it has run its script; poll it within the bounded start-up time.
    QDeadlineTimer limit(m_options.startTimeoutMs);
    bool up = false;
    while (!limit.hasExpired() && m_daemon.state() == QProcess::Running) {
        if (QFile::exists(socket) && pactl({QStringLiteral("info")}, 2000)) {
            up = true;
            break;
        }
        QThread::msleep(20);
    }
    if (!up) {
        QFile log(root + QStringLiteral("/daemon.log"));
        QString tail;
        if (log.open(QIODevice::ReadOnly))
            tail = QString::fromLocal8Bit(log.readAll().right(600));
        stop();
        return fail(QStringLiteral("pulseaudio did not answer in time: %1").arg(tail));
    }

    if (const char *previous = std::getenv("PULSE_SERVER"))
        m_previousServer = QByteArray(previous);
    qputenv("PULSE_SERVER", m_server.toLocal8Bit());
    m_envSet = true;
    return true;
}

PulseSession::~PulseSession() { stop(); }

void PulseSession::stop()
{
    if (m_envSet) {
        if (m_previousServer)
            qputenv("PULSE_SERVER", *m_previousServer);
        else
            qunsetenv("PULSE_SERVER");
        m_envSet = false;
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

bool PulseSession::feedMicrophone(const QByteArray &pcm)
{
    if (!m_options.withMicrophone || m_daemon.state() != QProcess::Running)
        return false;
    // The daemon holds the read end open; a non-blocking open fails only when it does not.
    const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    qint64 written = 0;
    while (written < pcm.size()) {
        const ssize_t n = ::write(fd, pcm.constData() + written, static_cast<size_t>(pcm.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == pcm.size();
}

std::optional<QString> PulseSession::pactl(const QStringList &arguments, int timeoutMs) const
{
    QProcess tool;
    tool.setProcessEnvironment(sessionEnvironment(m_dir.path(), m_server));
    tool.start(QStringLiteral("pactl"), arguments);
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished(1000);
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace sorvin::test
