#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace sorvin::test {

// A private PulseAudio daemon for one test: its own runtime and home folders in a temporary
// directory, a null sink as the default output and (optionally) a pipe-fed source as the default
// microphone. While the session lives, PULSE_SERVER points this process at it, so libpulse
// clients and the pactl/pacat tools reach this daemon and never a user's. Works as root.
class PulseSession {
public:
    struct Options {
        bool withSink = true;         // module-null-sink "sorvin_null", the default sink
        bool withMicrophone = true;   // module-pipe-source "sorvin_mic", the default source
        int microphoneRate = 16000;   // the microphone's native format: s16le at this rate
        int microphoneChannels = 1;
        int startTimeoutMs = 10000;   // bounded wait for the daemon to answer
    };

    // Starts the daemon and waits until it answers. Null (with the reason in `whyNot`) when
    // pulseaudio is not installed or does not come up in time.
    static std::unique_ptr<PulseSession> start(const Options &options, QString *whyNot = nullptr);
    static std::unique_ptr<PulseSession> start(QString *whyNot = nullptr) { return start(Options{}, whyNot); }

    ~PulseSession();
    PulseSession(const PulseSession &) = delete;
    PulseSession &operator=(const PulseSession &) = delete;

    QString serverAddress() const { return m_server; }  // "unix:/…/native"
    QString sinkName() const { return QStringLiteral("sorvin_null"); }
    QString microphoneName() const { return QStringLiteral("sorvin_mic"); }
    QString microphoneFifo() const { return m_fifo; }
    const Options &options() const { return m_options; }

    // Feeds raw s16le PCM in the microphone's native format into the microphone. The source
    // passes it on as fast as it arrives, to whatever records at that moment. False when there is
    // no microphone or the write fails.
    bool feedMicrophone(const QByteArray &pcm);

    // Runs pactl against this daemon; nullopt when it fails.
    std::optional<QString> pactl(const QStringList &arguments, int timeoutMs = 5000) const;

    // Stops the daemon now (also done on destruction).
    void stop();

private:
    PulseSession() = default;
    bool launch(QString *whyNot);

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_server;
    QString m_fifo;
    std::optional<QByteArray> m_previousServer;
    bool m_envSet = false;
};

}  // namespace sorvin::test
