#pragma once

// The speech package that runs Parakeet TDT 0.6B v3: what the Parakeet service passes to the model
// runtime and relies on from it. Every operation that can fail throws (SpeechError or another
// std::exception whose what() reads as a sentence).

#include "platform/DownloadProgress.h"
#include "platform/Task.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace sorvin {

// Thrown by a transcription whose model computed values that are not numbers: the weights on
// disk are damaged, and every recording would fail alike until they are downloaded again.
class ParakeetModelDamagedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParakeetTokenTiming {
    QString token;  // vocabulary piece; "▁" or a space at its start begins a word
    int tokenId = 0;
    double startTime = 0;  // seconds
    double endTime = 0;
    float confidence = 0;
};

struct ParakeetRecognition {
    QString text;
    std::optional<std::vector<ParakeetTokenTiming>> tokenTimings;
};

struct ParakeetMergedWord {
    QString text;
    double start = 0;
    double end = 0;
};

// A loaded model set (opaque to the service).
class ParakeetModels {
public:
    virtual ~ParakeetModels() = default;
};

// A fresh or used decoder state of one transcriber (opaque to the service).
class ParakeetDecoderState {
public:
    virtual ~ParakeetDecoderState() = default;
};

// The transcription of a recording while it is being made: the samples are handed over as they
// arrive and the model works on them at once, off the main thread, so that finishing leaves
// only the end of the recording to do.
class ParakeetStream {
public:
    virtual ~ParakeetStream() = default;
    // Any thread (the audio thread): the samples that follow those before (16 kHz mono); never
    // waits for the model.
    virtual void append(const float *samples, std::size_t count) = 0;
    // What the recording's samples so far say; it begins the final text. Any thread.
    virtual QString textSoFar() const = 0;
    // The same text with its tokens' timings, which the final ones begin with (none where the
    // stream cannot tell). Any thread.
    virtual ParakeetRecognition recognitionSoFar() const { return ParakeetRecognition{textSoFar(), std::nullopt}; }
    // `grew` is called on the model's thread whenever textSoFar has grown (never, where the
    // stream cannot tell).
    virtual void observeText(std::function<void()> grew) { (void)grew; }
    // The same result as `transcribe` of every sample appended, with the same state; once.
    virtual Task<ParakeetRecognition> finish() = 0;
    // Drops the work; returns once none runs.
    virtual Task<void> cancel() = 0;
};

// The loaded, initialised model. It serialises its own work off the main thread.
class ParakeetTranscriber {
public:
    virtual ~ParakeetTranscriber() = default;
    virtual Task<void> initialize(std::shared_ptr<ParakeetModels> models) = 0;
    virtual Task<int> decoderLayerCount() = 0;
    virtual Task<std::shared_ptr<ParakeetDecoderState>> makeDecoderState(int layers) = 0;
    // The whole recording (16 kHz mono), no language hint; the state is read and updated.
    virtual Task<ParakeetRecognition> transcribe(std::vector<float> samples,
                                                 std::shared_ptr<ParakeetDecoderState> state) = 0;
    // A recording to be transcribed as it is made, from `state` (read, and updated at the end).
    virtual Task<std::shared_ptr<ParakeetStream>> startStream(std::shared_ptr<ParakeetDecoderState> state) = 0;
};

class ParakeetSpeechPackage {
public:
    virtual ~ParakeetSpeechPackage() = default;
    // Where the package keeps the version-3 set.
    virtual QString defaultModelFolder() const = 0;
    // True only when every file of the set is present in `folder`.
    virtual bool modelsExist(const QString &folder) const = 0;
    // Into the default folder, no forced re-download; a complete set is returned without a
    // transfer. `progress` (how far, of how many bytes) may be called on any thread. A stop through `stop`
    // ends the transfer, which then fails. Yields the folder.
    virtual Task<QString> downloadModels(DownloadProgressHandler progress, std::stop_token stop) = 0;
    // Removes the set's files from the default folder (a damaged set, before it is fetched
    // again); a link there is removed, not what it points to.
    virtual void removeModels() = 0;
    virtual Task<std::shared_ptr<ParakeetModels>> loadModels(QString folder) = 0;
    virtual Task<std::shared_ptr<ParakeetModels>> loadModelsFromDefaultFolder() = 0;
    // With the package's default configuration (16 kHz input).
    virtual std::shared_ptr<ParakeetTranscriber> createTranscriber() = 0;
    virtual std::vector<ParakeetMergedWord> mergeTokenTimings(const std::vector<ParakeetTokenTiming> &tokens) const = 0;
};

}  // namespace sorvin
