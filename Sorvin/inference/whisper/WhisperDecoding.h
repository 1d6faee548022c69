#pragma once

#include "inference/whisper/LogMel.h"
#include "inference/whisper/WhisperModel.h"
#include "inference/whisper/WhisperTokenizer.h"
#include "platform/Result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvin::inference::whisper {

// The options of one transcription call. Timestamps, word timings, prompts and language
// detection are not offered: the callers never use them.
struct DecodingOptions {
    enum class Task { transcribe, translate };
    Task task = Task::transcribe;
    std::string language = "sv";          // forced; no detection
    float temperature = 0.0f;
    float temperatureIncrement = 0.2f;    // added per fallback
    int maxFallbacks = 1;
    int sampleLength = 224;               // most sampled tokens per window
    int topK = 5;                         // candidates when sampling above temperature 0
    bool suppressBlank = true;            // no blank or end as the first sampled token
    bool skipSpecialTokens = true;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    uint64_t seed = 0x5eed;               // of the sampler above temperature 0
    // Encode only the audio of a short window and 1 s after it instead of all 30 s. Off unless
    // a model is shown to give the same text both ways.
    bool fitEncoderToAudio = false;
};

// One decoding attempt of one window.
struct WindowAttempt {
    std::vector<int> tokens;              // sampled tokens, without the prefix and the end token
    float temperature = 0.0f;
    double avgLogProb = 0.0;              // sum of sampled log-probabilities / (tokens + 1)
    double firstTokenLogProb = 0.0;
    double noSpeechProb = 0.0;
    double compressionRatio = 0.0;
    int loops = 0;                        // decoder steps, one per sampled token
    bool notNumbers = false;              // a logit was NaN or infinite: the weights are damaged
};

// The code (domain "whisper") of a transcription whose model computed values that are not
// numbers: its weights are damaged, and every recording would fail alike. Such a model decoded
// the same control token at every step (U+0004 224 times), which must never be pasted.
inline constexpr int kModelNotNumbersCode = 2;
Error modelNotNumbersError();

// What the fallback rule makes of an attempt.
struct AttemptVerdict {
    bool needsFallback = false;
    bool silent = false;  // the no-speech rule: the window yields no text
};
AttemptVerdict judgeAttempt(const WindowAttempt &attempt, const DecodingOptions &options);

// UTF-8 length over zlib-compressed length: high for repeated text.
double compressionRatio(const std::string &text);

struct TranscriptionTimings {
    double melSeconds = 0.0;
    double encoderSeconds = 0.0;
    int decodingLoops = 0;                // over every window and attempt
    double decodingLoopSeconds = 0.0;
    int fallbacks = 0;
};

struct TranscriptionResult {
    std::string text;                     // the windows' texts in order, as decoded
    std::vector<int> tokens;
    TranscriptionTimings timings;
    double noSpeechProb = 0.0;            // of the first window
    double avgLogProb = 0.0;              // of the first window
};

// A loaded model with its tokenizer: transcribes whole recordings window by window (30 s each,
// without timestamps, so a window is never cut short). Not thread-safe: one call at a time.
class WhisperTranscriber {
public:
    // folder: config.json, tokenizer.json and the weights.
    static Result<std::unique_ptr<WhisperTranscriber>> load(const std::string &folder,
                                                            WeightPrecision precision = WeightPrecision::Int8);
    WhisperTranscriber(std::shared_ptr<const WhisperModel> model, WhisperTokenizer tokenizer);

    const WhisperModel &model() const { return *m_model; }
    const WhisperTokenizer &tokenizer() const { return m_tokenizer; }

    // samples: 16 kHz mono. Fails on options the model cannot honour (unknown language), and
    // with `modelNotNumbersError` where the model computes values that are not numbers.
    Result<TranscriptionResult> transcribe(const std::vector<float> &samples, const DecodingOptions &options);

    // One attempt over an encoded window (exposed for the tests of the decoding rules).
    WindowAttempt decodeWindow(const std::vector<float> &encoded, const std::vector<int> &prefix, float temperature,
                               const DecodingOptions &options);

    Result<std::vector<int>> prefixTokens(const DecodingOptions &options) const;

private:
    std::shared_ptr<const WhisperModel> m_model;
    WhisperTokenizer m_tokenizer;
    LogMelSpectrogram m_mel;
    WhisperModel::DecoderState m_state;
    std::vector<float> m_features, m_encoded, m_logits;
    std::vector<bool> m_neverSampled;
};

}  // namespace sorvin::inference::whisper
