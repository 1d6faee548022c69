#pragma once

// The Whisper-family speech recogniser: what the KB-Whisper service passes to it and relies on.
// Operations that fail throw (SpeechError or another std::exception with a readable what()).

#include "platform/DownloadProgress.h"
#include "platform/Task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace sorvin {

// The options of one transcription call. Unset thresholds are not applied.
struct WhisperDecodingOptions {
    bool verbose = false;
    bool translate = false;               // task: transcribe unless set
    QString language;                     // forced language code
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 1;
    int sampleLength = 224;               // most sampled tokens
    int topK = 5;
    bool usePrefillPrompt = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    float windowClipTime = 1.0f;
    bool suppressBlank = true;
    std::optional<float> compressionRatioThreshold;
    std::optional<float> logProbThreshold;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold;

    bool operator==(const WhisperDecodingOptions &) const = default;
};

// Thrown by a transcription whose model computed values that are not numbers: the weights on
// disk are damaged, and every recording would fail alike until they are downloaded again.
class WhisperModelDamagedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WhisperTimings {
    double encoderSeconds = 0.0;
    double decodingLoops = 0.0;           // one per token
    double decodingLoopSeconds = 0.0;
};

struct WhisperResult {
    QString text;
    WhisperTimings timings;
};

// A loaded, prewarmed recogniser. Serialises its own work off the main thread.
class WhisperRecognizer {
public:
    virtual ~WhisperRecognizer() = default;
    // The whole recording, 16 kHz mono.
    virtual Task<std::vector<WhisperResult>> transcribe(std::vector<float> samples, WhisperDecodingOptions options) = 0;
};

struct WhisperRecognizerConfig {
    QString modelFolder;
    QString tokenizerFolder;
    bool verbose = false;
    QString logLevel = QStringLiteral("error");
    bool prewarm = true;
    bool load = true;
    bool download = false;

    bool operator==(const WhisperRecognizerConfig &) const = default;
};

// Where recognisers come from: the model download and the creation of a recogniser.
class WhisperRuntime {
public:
    virtual ~WhisperRuntime() = default;
    // Brings the listed files of `repository` at `revision` into
    // <downloadBase>/models/<repository>/; files already complete are kept. `progress`
    // (how far, of how many bytes) may be called on any thread. A stop through `stop` ends the transfer, which
    // then fails. Yields the folder.
    virtual Task<QString> download(QString downloadBase, QString repository, QString revision, QStringList files,
                                   DownloadProgressHandler progress, std::stop_token stop) = 0;
    virtual Task<std::shared_ptr<WhisperRecognizer>> create(WhisperRecognizerConfig config) = 0;
};

}  // namespace sorvin
