#pragma once

#include "inference/parakeet/ParakeetModel.h"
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

// One recognised token. `token` is the vocabulary piece ("▁" marks a word start); seconds.
struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
};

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

// Tokens to words: empty tokens, "<blank>" and "<pad>" are skipped; a token beginning with "▁" or
// a space starts a new word (without that character); any other token continues the current word
// or starts one. Words are trimmed of white space; empty words are dropped.
std::vector<MergedWord> mergeTokenTimings(const std::vector<TokenTiming> &tokens);

// The prediction network's state between calls: per layer h and c, and the last token emitted.
struct DecoderState {
    int layers = 0;
    std::vector<float> h, c;
    int lastToken = -1;  // -1: nothing emitted yet
};

struct TranscriberConfiguration {
    int sampleRate = 16000;
    // Recordings longer than window + 2 * context encoder frames (70 s) are encoded in windows.
    int64_t windowFrames = 750;
    int64_t contextFrames = 64;
};

// Transcribes whole recordings with a loaded model. Calls are serialised: one transcription at a
// time per transcriber.
class Transcriber {
public:
    explicit Transcriber(TranscriberConfiguration configuration = {});

    Status initialize(std::shared_ptr<const ParakeetModel> model);
    bool isInitialized() const;
    int decoderLayerCount() const;
    Result<DecoderState> makeDecoderState(int layers) const;
    // `samples`: mono float PCM at the configured rate. The state is read and left as decoding
    // ended, so a next call could continue from it.
    Result<TranscriptionResult> transcribe(const std::vector<float> &samples, DecoderState &state);

private:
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
