#include "inference/parakeet/TdtDecoder.h"

#include <algorithm>
#include <cmath>

namespace sorvin::inference::parakeet {

namespace {

int64_t argmaxOf(const float *x, int64_t n)
{
    return std::max_element(x, x + n) - x;
}

}  // namespace

TdtDecoder::TdtDecoder(const ParakeetModel &model, DecoderState state)
    : m_model(model),
      m_state(std::move(state)),
      m_width(model.config().joint.jointHidden),
      m_nextH(m_state.h),
      m_nextC(m_state.c),
      m_prediction(std::size_t(model.config().decoder.predHidden)),
      m_predictionProjection(std::size_t(m_width)),
      m_logits(std::size_t(model.jointOutputs()))
{
    predictFrom(m_state.lastToken);
}

void TdtDecoder::predictFrom(int token)
{
    m_model.predict(token, m_nextH, m_nextC, m_prediction.data());
    m_model.projectPrediction(m_prediction.data(), m_predictionProjection.data());
}

void TdtDecoder::append(const float *projected, int64_t count)
{
    m_kept.insert(m_kept.end(), projected, projected + count * m_width);
}

void TdtDecoder::advance()
{
    const ParakeetConfig &config = m_model.config();
    const int blank = config.blank();
    const auto &durations = config.durations;
    const double frameSeconds = config.frameDuration();
    const int64_t frames = framesAppended();
    // Bounded whatever the config says, so decoding ends within a time proportional to the frames.
    const int maxSymbols = std::clamp(config.maxSymbols, 1, kMaxSymbolsPerFrame);
    while (m_t < frames && !m_notNumbers) {
        m_model.joint(m_kept.data() + (m_t - m_firstKept) * m_width, m_predictionProjection.data(), m_logits.data());
        const float *tokenLogits = m_logits.data();
        // A NaN loses every comparison, so the argmax would answer the first piece ("<unk>") at
        // every step: no text, and no sign of why.
        const auto outputs = std::size_t(blank + 1) + durations.size();
        if (!std::all_of(tokenLogits, tokenLogits + outputs, [](float x) { return std::isfinite(x); })) {
            m_notNumbers = true;
            break;
        }
        const int token = int(argmaxOf(tokenLogits, blank + 1));
        const int duration = durations[std::size_t(argmaxOf(tokenLogits + blank + 1, int64_t(durations.size())))];
        if (token == blank) {
            // A blank that does not move on would ask the same question again.
            m_t += std::max(duration, 1);
            m_symbols = 0;
            continue;
        }
        double sum = 0.0;
        for (int i = 0; i <= blank; ++i)
            sum += std::exp(double(tokenLogits[i] - tokenLogits[token]));
        m_tokens.push_back(TokenTiming{config.joint.vocabulary[std::size_t(token)], token, double(m_t) * frameSeconds,
                                       double(m_t + duration) * frameSeconds, float(1.0 / sum)});
        m_state.h = m_nextH;
        m_state.c = m_nextC;
        m_state.lastToken = token;
        predictFrom(token);
        if (duration > 0) {
            m_t += duration;
            m_symbols = 0;
        } else if (++m_symbols >= maxSymbols) {
            ++m_t;
            m_symbols = 0;
        }
    }
    // Decoding never looks back: the frames behind it are dropped.
    if (const int64_t behind = std::min(m_t, frames) - m_firstKept; behind > 0) {
        m_kept.erase(m_kept.begin(), m_kept.begin() + behind * m_width);
        m_firstKept += behind;
    }
}

}  // namespace sorvin::inference::parakeet
