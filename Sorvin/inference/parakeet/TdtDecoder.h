#pragma once

#include "inference/parakeet/ParakeetModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvin::inference::parakeet {

// One recognised token. `token` is the vocabulary piece ("▁" marks a word start); seconds.
struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
};

// The prediction network's state between calls: per layer h and c, and the last token emitted.
struct DecoderState {
    int layers = 0;
    std::vector<float> h, c;
    int lastToken = -1;  // -1: nothing emitted yet
};

// Greedy TDT decoding that takes the encoder's frames as they are made. A decision at frame t
// reads only that frame, so decoding stops where the frames end and goes on from there when more
// come: the tokens are those of one pass over all frames. Frames behind the decoder are dropped.
class TdtDecoder {
public:
    // The model must outlive the decoder; `state` is where decoding starts.
    TdtDecoder(const ParakeetModel &model, DecoderState state);

    // The joint network's projections of the next frames: [count][jointHidden].
    void append(const float *projected, int64_t count);
    // Decodes as far as the frames so far allow.
    void advance();

    int64_t framesAppended() const { return m_firstKept + int64_t(m_kept.size()) / m_width; }
    const std::vector<TokenTiming> &tokens() const { return m_tokens; }
    // The joint network gave values that are not numbers (weights that are not): decoding
    // stopped there, and what it gave before is all there is.
    bool computedNotNumbers() const { return m_notNumbers; }
    // As decoding left it: the state of the last token emitted.
    const DecoderState &state() const { return m_state; }

private:
    void predictFrom(int token);

    const ParakeetModel &m_model;
    DecoderState m_state;
    int64_t m_width = 0;
    std::vector<float> m_kept;  // frames [m_firstKept, framesAppended())
    int64_t m_firstKept = 0;
    int64_t m_t = 0;
    int m_symbols = 0;
    bool m_notNumbers = false;
    // The prediction network's output for the last token, and the state it leads to; the state
    // is taken only when a token is emitted.
    std::vector<float> m_nextH, m_nextC, m_prediction, m_predictionProjection, m_logits;
    std::vector<TokenTiming> m_tokens;
};

}  // namespace sorvin::inference::parakeet
