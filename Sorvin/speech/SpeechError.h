#pragma once

#include <QString>

#include <exception>

namespace sorvin {

// The speech side's failures: the only errors in Sorvin that are thrown. Each carries its
// localized description; the dictation controller turns one into a notice and a pill message.
class SpeechError : public std::exception {
public:
    enum class Kind {
        localeNotInstalled,  // the system engine
        noAudioFormat,       // the system engine
        noInputDevice,       // audio capture
        modelNotDownloaded,  // the Parakeet and KB-Whisper services
        other,
    };

    // Which side raised it, where the kind alone does not tell (a model that is not downloaded).
    enum class Origin { unknown, systemEngine, audioCapture, parakeet, kbWhisper };

    SpeechError(Kind kind, QString description, Origin origin = Origin::unknown)
        : m_kind(kind), m_origin(origin), m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

    Kind kind() const { return m_kind; }
    Origin origin() const { return m_origin; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    Origin m_origin;
    QString m_description;
    QByteArray m_utf8;
};

}  // namespace sorvin
