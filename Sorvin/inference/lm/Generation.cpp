#include "inference/lm/Generation.h"

#include "inference/lm/Qwen3Model.h"
#include "inference/lm/Tokenizer.h"

#include <algorithm>
#include <chrono>

namespace sorvin::inference::lm {

namespace {

// Wall time of compute, for the figures a generation reports; deadlines are the caller's.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Error genError(const QString &what)
{
    return Error::make(what, QStringLiteral("generate"));
}

}  // namespace

TokenIterator::TokenIterator(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                             const GenerateParameters &params)
    : m_input(std::move(input)),
      m_model(&model),
      m_caches(&caches),
      m_params(params),
      m_sampler(SamplingParams{params.temperature, params.topP, params.topK}, params.seed)
{
}

Result<TokenIterator> TokenIterator::make(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                                          const GenerateParameters &params)
{
    if (input.empty())
        return genError(QStringLiteral("The prompt holds no tokens."));
    if (params.kvBits)
        return genError(QStringLiteral("Quantised key/value caches are not supported."));
    if (caches.size() != model.makeCaches().size())
        return genError(QStringLiteral("The key/value caches do not match the model."));
    const int64_t offset = caches.front().offset();
    for (const auto &c : caches) {
        if (c.offset() != offset)
            return genError(QStringLiteral("The key/value caches disagree on their offset."));
    }
    const int vocab = model.config().vocabSize;
    for (int32_t t : input) {
        if (t < 0 || t >= vocab)
            return genError(QStringLiteral("Token id %1 is outside the vocabulary.").arg(t));
    }
    return TokenIterator(std::move(input), model, caches, params);
}

int32_t TokenIterator::pick()
{
    const int64_t vocab = int64_t(m_logits.size());
    if (m_params.repetitionPenalty && *m_params.repetitionPenalty != 1.0f) {
        const float penalty = *m_params.repetitionPenalty;
        const std::size_t keep = std::size_t(std::max(m_params.repetitionContextSize, 0));
        const std::size_t from = m_recent.size() > keep ? m_recent.size() - keep : 0;
        for (std::size_t i = from; i < m_recent.size(); ++i) {
            float &l = m_logits[std::size_t(m_recent[i])];
            l = l < 0 ? l * penalty : l / penalty;
        }
    }
    const auto token = int32_t(m_sampler.sample(m_logits.data(), vocab));
    m_recent.push_back(token);
    return token;
}

Result<int32_t> TokenIterator::next()
{
    const int64_t vocab = m_model->config().vocabSize;
    if (m_logits.size() != std::size_t(vocab))
        m_logits.resize(std::size_t(vocab));
    if (!m_started) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t step = std::max(m_params.prefillStepSize, 1);
        const int64_t n = int64_t(m_input.size());
        for (int64_t at = 0; at < n; at += step) {
            const int64_t count = std::min(step, n - at);
            const bool last = at + count == n;
            auto ok = m_model->forward(m_input.data() + at, count, *m_caches, last ? m_logits.data() : nullptr);
            if (!ok)
                return ok.error();
        }
        m_started = true;
        m_recent.assign(m_input.begin(), m_input.end());
        const int32_t token = pick();
        m_promptSeconds = secondsSince(start);
        m_pending = token;
        return token;
    }
    const int32_t prev = *m_pending;
    auto ok = m_model->forward(&prev, 1, *m_caches, m_logits.data());
    if (!ok)
        return ok.error();
    const int32_t token = pick();
    m_pending = token;
    return token;
}

Result<GenerateResult> generate(TokenIterator &iterator, const GenerateParameters &params, const Tokenizer &tokenizer,
                                const std::set<int32_t> &eosTokens,
                                const std::function<GenerateDisposition(const std::vector<int32_t> &)> &didGenerate)
{
    GenerateResult result;
    result.promptTokens = iterator.promptTokens();
    if (params.maxTokens && *params.maxTokens <= 0)
        return result;
    std::chrono::steady_clock::time_point decodeStart;
    bool first = true;
    for (;;) {
        auto token = iterator.next();
        if (!token)
            return token.error();
        if (first) {
            result.promptTime = iterator.promptSeconds();
            decodeStart = std::chrono::steady_clock::now();
            first = false;
        }
        if (eosTokens.count(token.value()))
            break;
        result.tokens.push_back(token.value());
        if (didGenerate && didGenerate(result.tokens) == GenerateDisposition::stop) {
            result.stoppedByCallback = true;
            break;
        }
        if (params.maxTokens && int64_t(result.tokens.size()) >= *params.maxTokens)
            break;
    }
    result.generateTime = secondsSince(decodeStart);
    result.output = tokenizer.decode(result.tokens, true);
    return result;
}

}  // namespace sorvin::inference::lm
