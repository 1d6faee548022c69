#pragma once

#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/TdtDecoder.h"
#include "inference/parakeet/TranscriptionStream.h"
#include "inference/parakeet/WindowPlan.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvin::inference::parakeet {

// The model set this runtime serves, as published on the model hub.
inline constexpr const char *kModelRepository = "mlx-community/parakeet-tdt-0.6b-v3";

// Every file of the model set; all must be present for the set to count as downloaded.
const std::vector<std::string> &modelFileNames();
// <base>/models/mlx-community/parakeet-tdt-0.6b-v3
std::string defaultModelFolder(const std::string &base);
// True only when every file of the set is a non-empty regular file in `folder`.
bool modelsExist(const std::string &folder);
// Bytes of the set's files present in `folder`.
uint64_t modelBytesOnDisk(const std::string &folder);

struct TranscriptionResult {
    std::string text;  // trimmed
    std::optional<std::vector<TokenTiming>> tokenTimings;
};

struct MergedWord {
    std::string text;
    double start = 0;
    double end = 0;

    bool operator==(const MergedWord &) const = default;
};

// Whether a vocabulary piece steers the model or stands for what it could not tell ("<unk>",
// "<pad>", "<|endoftext|>", a language tag): never text. A model gone wrong (weights that are
// not numbers) gives little else.
bool isControlPiece(const std::string &piece);

// The code (domain "parakeet") of a transcription whose model computed values that are not
// numbers: its weights are damaged, and every recording would fail alike.
inline constexpr int kModelNotNumbersCode = 2;
Error modelNotNumbersError();

// Tokens to words: empty tokens and control pieces are skipped; a token beginning with "▁" or
// a space starts a new word (without that character); any other token continues the current word
// or starts one. Words are trimmed of white space; empty words are dropped.
std::vector<MergedWord> mergeTokenTimings(const std::vector<TokenTiming> &tokens);

struct TranscriberConfiguration {
    int sampleRate = 16000;
    // Recordings are encoded in windows of encoder frames (80 ms each): each keeps `coreFrames`
    // and sees `leftContextFrames` before them and `rightContextFrames` after (WindowPlan). A
    // window can be encoded once the right context has been spoken, so the wait after the end
    // of a recording is the last window's, however long the recording: at most left + core +
    // right + settle frames (4.8 s). 40 frames would halve the stream's CPU but leave more to
    // encode at key-up: on an idle 4-core AVX2 machine the wait rose by 0.04-0.15 s on 4 threads.
    int64_t coreFrames = 20;
    int64_t leftContextFrames = 15;
    int64_t rightContextFrames = 15;
    // A stream encodes a regular window as soon as its frames are whole, and a recording keeps it
    // once it goes on for these frames more; a recording that ends sooner leaves its frames to the
    // last window. The stream has that long to be done with a window, so the end of a recording
    // leaves one window to encode, not two.
    int64_t settleFrames = 10;

    WindowPlan windowPlan() const
    {
        return WindowPlan(coreFrames, leftContextFrames, rightContextFrames, settleFrames);
    }
};

// Transcribes recordings with a loaded model: whole ones, or while they are being made (a
// stream, with the same result). Whole-recording calls are serialised: one at a time per
// transcriber; every stream works on a thread of its own.
class Transcriber {
public:
    explicit Transcriber(TranscriberConfiguration configuration = {});

    Status initialize(std::shared_ptr<const ParakeetModel> model);
    bool isInitialized() const;
    const TranscriberConfiguration &configuration() const { return m_configuration; }
    int decoderLayerCount() const;
    Result<DecoderState> makeDecoderState(int layers) const;
    // `samples`: mono float PCM at the configured rate. The state is read and left as decoding
    // ended, so a next call could continue from it.
    Result<TranscriptionResult> transcribe(const std::vector<float> &samples, DecoderState &state);
    // A stream that starts from `state` (TranscriptionStream::finish gives the state back).
    Result<std::unique_ptr<TranscriptionStream>> startStream(DecoderState state,
                                                             TranscriptionStream::WindowObserver observer = {});

private:
    Status checkState(const DecoderState &state) const;

    TranscriberConfiguration m_configuration;
    mutable std::mutex m_mutex;
    std::shared_ptr<const ParakeetModel> m_model;
};

// Greedy TDT decoding of encoder output [frames][dModel]; token times from frame 0 at 0 s.
std::vector<TokenTiming> greedyDecode(const ParakeetModel &model, const float *encoded, int64_t frames,
                                      DecoderState &state);
// The text of decoded tokens: pieces joined, "▁" read as a space, trimmed.
std::string tokensToText(const std::vector<TokenTiming> &tokens);

}  // namespace sorvin::inference::parakeet
