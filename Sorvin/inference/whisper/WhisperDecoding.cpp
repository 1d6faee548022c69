#include "inference/whisper/WhisperDecoding.h"

#include "inference/core/Ops.h"
#include "inference/core/Sampler.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace sorvin::inference::whisper {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double logSoftmaxAt(const float *logits, int n, int index)
{
    return double(logits[index]) - double(logSumExp(logits, n));
}

bool allNumbers(const float *values, std::size_t n)
{
    return std::all_of(values, values + n, [](float x) { return std::isfinite(x); });
}

}  // namespace

Error modelNotNumbersError()
{
    return Error::make(QStringLiteral("The Whisper model computes values that are not numbers: its weights are damaged."),
                       QStringLiteral("whisper"), kModelNotNumbersCode);
}

double compressionRatio(const std::string &text)
{
    if (text.empty())
        return 0.0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return 0.0;
    return double(text.size()) / double(size);
}

AttemptVerdict judgeAttempt(const WindowAttempt &a, const DecodingOptions &o)
{
    AttemptVerdict v;
    if (o.compressionRatioThreshold && a.compressionRatio > *o.compressionRatioThreshold)
        v.needsFallback = true;
    if (o.logProbThreshold && a.avgLogProb < *o.logProbThreshold)
        v.needsFallback = true;
    if (o.firstTokenLogProbThreshold && !a.tokens.empty() && a.firstTokenLogProb < *o.firstTokenLogProbThreshold)
        v.needsFallback = true;
    // Likely silence: the no-speech probability is high and the text is not confidently told.
    if (o.noSpeechThreshold && a.noSpeechProb > *o.noSpeechThreshold
        && !(o.logProbThreshold && a.avgLogProb > *o.logProbThreshold)) {
        v.silent = true;
        v.needsFallback = false;
    }
    return v;
}

Result<std::unique_ptr<WhisperTranscriber>> WhisperTranscriber::load(const std::string &folder,
                                                                     WeightPrecision precision)
{
    auto model = WhisperModel::load(folder, precision);
    if (!model)
        return model.error();
    auto tokenizer = WhisperTokenizer::load((std::filesystem::path(folder) / "tokenizer.json").string());
    if (!tokenizer)
        return tokenizer.error();
    if (tokenizer.value().vocabSize() > model.value()->config().vocabSize)
        return Error::make(QStringLiteral("Whisper tokenizer.json: more tokens than the model's vocabulary"),
                           QStringLiteral("whisper"));
    return std::make_unique<WhisperTranscriber>(model.value(), std::move(tokenizer).value());
}

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<const WhisperModel> model, WhisperTokenizer tokenizer)
    : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)), m_mel(m_model->config().numMelBins)
{
    // Without timestamps only text tokens and the end token are ever sampled.
    const int vocab = m_model->config().vocabSize;
    m_neverSampled.assign(std::size_t(vocab), false);
    for (int id = 0; id < vocab; ++id)
        m_neverSampled[std::size_t(id)] =
            id >= m_tokenizer.vocabSize() || (m_tokenizer.isSpecial(id) && id != m_tokenizer.endOfText());
}

Result<std::vector<int>> WhisperTranscriber::prefixTokens(const DecodingOptions &o) const
{
    const auto language = m_tokenizer.languageToken(o.language);
    if (!language)
        return Error::make(QString::fromStdString("Whisper: no language token for \"" + o.language + "\""),
                           QStringLiteral("whisper"));
    return std::vector<int>{m_tokenizer.startOfTranscript(), *language,
                            o.task == DecodingOptions::Task::transcribe ? m_tokenizer.transcribe()
                                                                        : m_tokenizer.translate(),
                            m_tokenizer.noTimestamps()};
}

WindowAttempt WhisperTranscriber::decodeWindow(const std::vector<float> &encoded, const std::vector<int> &prefix,
                                               float temperature, const DecodingOptions &o)
{
    const int vocab = m_model->config().vocabSize;
    const int eot = m_tokenizer.endOfText();
    const auto blank = m_tokenizer.tokenId("\xC4\xA0");  // "Ġ", the lone space
    const int cap = std::max(0, std::min(o.sampleLength, m_model->config().maxTargetPositions - int(prefix.size())));

    WindowAttempt a;
    a.temperature = temperature;
    m_model->beginDecoding(encoded, m_state);
    // The prefix in one pass; the start-of-transcript row gives the no-speech probability.
    m_model->decode(m_state, prefix.data(), int(prefix.size()), {0, int(prefix.size()) - 1}, m_logits);
    if (!allNumbers(m_logits.data(), std::size_t(2 * vocab))) {
        a.notNumbers = true;
        return a;
    }
    if (m_tokenizer.noSpeech() >= 0) {
        const double p = std::exp(logSoftmaxAt(m_logits.data(), vocab, m_tokenizer.noSpeech()));
        a.noSpeechProb = p;
    }
    std::vector<float> step(m_logits.begin() + vocab, m_logits.begin() + 2 * vocab);

    Sampler sampler(SamplingParams{temperature, 1.0f, o.topK}, o.seed);
    double sumLogProb = 0.0;
    for (int i = 0; i < cap; ++i) {
        for (int id = 0; id < vocab; ++id)
            if (m_neverSampled[std::size_t(id)])
                step[std::size_t(id)] = -std::numeric_limits<float>::infinity();
        if (i == 0 && o.suppressBlank) {
            if (blank)
                step[std::size_t(*blank)] = -std::numeric_limits<float>::infinity();
            step[std::size_t(eot)] = -std::numeric_limits<float>::infinity();
        }
        const int token = temperature > 0.0f ? int(sampler.sample(step.data(), vocab)) : int(argmax(step.data(), vocab));
        ++a.loops;
        if (token == eot)
            break;
        const double logProb = logSoftmaxAt(step.data(), vocab, token);
        if (i == 0)
            a.firstTokenLogProb = logProb;
        sumLogProb += logProb;
        a.tokens.push_back(token);
        if (i + 1 == cap)
            break;
        m_model->decode(m_state, &token, 1, {0}, m_logits);
        step.assign(m_logits.begin(), m_logits.begin() + vocab);
        if (!allNumbers(step.data(), step.size())) {
            a.notNumbers = true;
            return a;
        }
    }
    a.avgLogProb = sumLogProb / double(a.tokens.size() + 1);
    a.compressionRatio = compressionRatio(m_tokenizer.decode(a.tokens, true));
    return a;
}

Result<TranscriptionResult> WhisperTranscriber::transcribe(const std::vector<float> &samples,
                                                           const DecodingOptions &o)
{
    auto prefix = prefixTokens(o);
    if (!prefix)
        return prefix.error();

    TranscriptionResult result;
    const int64_t window = LogMelSpectrogram::windowSamples;
    const int64_t total = int64_t(samples.size());
    for (int64_t offset = 0, index = 0; offset < total; offset += window, ++index) {
        auto start = SteadyClock::now();
        m_mel.compute(samples.data() + offset, std::min(window, total - offset), m_features);
        result.timings.melSeconds += secondsSince(start);

        start = SteadyClock::now();
        const int64_t count = std::min(window, total - offset);
        const int positions = o.fitEncoderToAudio ? int((count + 319) / 320) + 50 : 0;
        m_model->encode(m_features.data(), m_encoded, positions);
        result.timings.encoderSeconds += secondsSince(start);
        if (!allNumbers(m_encoded.data(), m_encoded.size()))
            return modelNotNumbersError();

        start = SteadyClock::now();
        WindowAttempt chosen;
        AttemptVerdict verdict;
        for (int attempt = 0; attempt <= std::max(0, o.maxFallbacks); ++attempt) {
            const float t = o.temperature + o.temperatureIncrement * float(attempt);
            chosen = decodeWindow(m_encoded, prefix.value(), t, o);
            if (chosen.notNumbers)
                return modelNotNumbersError();
            result.timings.decodingLoops += chosen.loops;
            result.timings.fallbacks += attempt > 0 ? 1 : 0;
            verdict = judgeAttempt(chosen, o);
            if (!verdict.needsFallback)
                break;
        }
        result.timings.decodingLoopSeconds += secondsSince(start);
        if (index == 0) {
            result.noSpeechProb = chosen.noSpeechProb;
            result.avgLogProb = chosen.avgLogProb;
        }
        if (verdict.silent)
            continue;
        result.tokens.insert(result.tokens.end(), chosen.tokens.begin(), chosen.tokens.end());
    }
    result.text = m_tokenizer.decode(result.tokens, o.skipSpecialTokens);
    return result;
}

}  // namespace sorvin::inference::whisper
