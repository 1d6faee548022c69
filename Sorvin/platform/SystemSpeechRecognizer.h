#pragma once

// The system's on-device speech recogniser (pocketsphinx on Linux): its locales, the
// installation of a locale's model, and recognition sessions that listen while audio arrives.

#include "platform/AudioBuffer.h"
#include "platform/Result.h"
#include "platform/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

struct SpeechRecognitionResult {
    QString text;
    bool isFinal = false;  // false: a volatile hypothesis that a later result replaces
};

// One locale model's installation. Progress is readable from any thread.
class SpeechModelInstallation {
public:
    virtual ~SpeechModelInstallation() = default;
    virtual double fractionCompleted() const = 0;  // 0…1
    virtual Task<Status> downloadAndInstall() = 0;
};

// The write end of a session's audio input. Any thread; never blocks and never drops a buffer.
// Buffers after finish() are ignored.
class SpeechAudioInput {
public:
    virtual ~SpeechAudioInput() = default;
    virtual void yield(const AudioBuffer &buffer) = 0;
    virtual void finish() = 0;
};

// One recogniser for one locale: a stream of audio in, volatile and final results out.
class SpeechRecognitionSession {
public:
    using ResultHandler = std::function<void(const SpeechRecognitionResult &)>;
    using EndHandler = std::function<void()>;

    virtual ~SpeechRecognitionSession() = default;

    // The format the recogniser wants its audio in; nullopt when it offers none.
    virtual std::optional<AudioFormat> bestAudioFormat() = 0;
    virtual std::shared_ptr<SpeechAudioInput> input() = 0;

    // Starts analysis of the input. Results reach `onResult` on the main thread in order; `onEnd`
    // runs once on the main thread after the last result (end of input, cancellation or failure).
    virtual Task<Status> start(ResultHandler onResult, EndHandler onEnd) = 0;
    // Ends when all input (up to the input's finish) has been analysed and its final results
    // handed to the main queue ahead of the end.
    virtual Task<Status> finalizeThroughEndOfInput() = 0;
    // Stops analysis at once.
    virtual Task<void> cancelAndFinishNow() = 0;
};

class SystemSpeechRecognizer {
public:
    virtual ~SystemSpeechRecognizer() = default;

    // BCP-47 identifiers of the locales the recogniser can have a model for / has one for.
    virtual std::vector<QString> supportedLocales() = 0;
    virtual std::vector<QString> installedLocales() = 0;

    // What installing the locale's model takes: null when there is nothing to install, an error
    // when it cannot be installed from here.
    virtual Task<Result<std::shared_ptr<SpeechModelInstallation>>> installationRequest(const QString &locale) = 0;

    // Where the system's package manager, not the recogniser, provides the models: how to install
    // one for the locale's language, as a clause to follow a dash ("install the package …").
    // nullopt where the recogniser installs its own or no package has one.
    virtual std::optional<QString> modelInstallHint(const QString &locale)
    {
        (void)locale;
        return std::nullopt;
    }

    // A session for an installed locale (BCP-47); null when the locale has no model.
    virtual std::shared_ptr<SpeechRecognitionSession> makeSession(const QString &locale) = 0;

    // The recogniser the program uses, set once by main() or by a test; one without any locale
    // until then.
    static SystemSpeechRecognizer &current();
    static void setCurrent(SystemSpeechRecognizer *recognizer);
};

namespace detail {
class NoSpeechRecognizer final : public SystemSpeechRecognizer {
public:
    std::vector<QString> supportedLocales() override { return {}; }
    std::vector<QString> installedLocales() override { return {}; }
    Task<Result<std::shared_ptr<SpeechModelInstallation>>> installationRequest(const QString &) override
    {
        co_return Error::make(QStringLiteral("No system speech recogniser is available."), QStringLiteral("speech"));
    }
    std::shared_ptr<SpeechRecognitionSession> makeSession(const QString &) override { return nullptr; }
};
inline SystemSpeechRecognizer *currentSpeechRecognizer = nullptr;
}  // namespace detail

inline SystemSpeechRecognizer &SystemSpeechRecognizer::current()
{
    static detail::NoSpeechRecognizer none;
    return detail::currentSpeechRecognizer ? *detail::currentSpeechRecognizer : none;
}
inline void SystemSpeechRecognizer::setCurrent(SystemSpeechRecognizer *recognizer)
{
    detail::currentSpeechRecognizer = recognizer;
}

}  // namespace sorvin
