/*
 * Generates tokens from a prompt, optionally several per model pass by guessing ahead from a
 * source text. The loop in generate pulls tokens from the iterator, whose first call prefills the
 * caches and whose later calls run a step when no decided token is waiting. A step looks up a
 * draft, runs it behind the pending token, keeps what the sampler confirms and trims the rest from
 * the caches. Between calls the caches hold the input and all decided tokens but the last, and
 * settle brings them back to what was really yielded.
 */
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

// Compares the decided tokens per cost for each length with the plain pass, whose rate is 1. With
// acceptance 0.6 and costs 1, 1.2, 1.8, one draft token gives 1.6 / 1.2 = 1.33 and two give 1.96 /
// 1.8 = 1.09, so the answer is 1.
int64_t worthwhileDraftLength(int64_t available, double acceptance, const std::vector<double> &passCosts)
{
    // A pass with j draft tokens decides 1 + a + a^2 + ... + a^j tokens on average.
    int64_t best = 0;
    double bestRate = 1.0, decided = 1.0, run = 1.0;
    for (int64_t j = 1; j <= available; ++j) {
        run *= acceptance;
        decided += run;
        const auto at = std::size_t(j);
        // A pass with j drafts runs j + 1 tokens, which is index j. A cost that is absent or zero
        // counts as 1, so such a length looks attractive and gets tried.
        const double cost = at < passCosts.size() && passCosts[at] > 0 ? passCosts[at] : 1.0;
        // Strictly greater, so on a tie the shorter draft wins.
        if (decided / cost > bestRate) {
            bestRate = decided / cost;
            best = j;
        }
    }
    return best;
}

// The model and the caches are held by pointer and must outlive the iterator.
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
    // One cache is expected for each that the model would make itself; a fresh set is built here
    // just to compare the number.
    if (caches.size() != model.makeCaches().size())
        return genError(QStringLiteral("The key/value caches do not match the model."));
    // The shared offset need not be zero: the input may continue what the caches already hold.
    const int64_t offset = caches.front().offset();
    for (const auto &c : caches) {
        if (c.offset() != offset)
            return genError(QStringLiteral("The key/value caches disagree on their offset."));
    }
    const int vocab = model.config().vocabSize;
    // Input ids later index the logits when repetitions are penalised, so one out of range would
    // write outside the row.
    for (int32_t t : input) {
        if (t < 0 || t >= vocab)
            return genError(QStringLiteral("Token id %1 is outside the vocabulary.").arg(t));
    }
    return TokenIterator(std::move(input), model, caches, params);
}

void TokenIterator::penalise(float *logits) const
{
    if (!m_params.repetitionPenalty || *m_params.repetitionPenalty == 1.0f)
        return;
    const float penalty = *m_params.repetitionPenalty;
    const std::size_t keep = std::size_t(std::max(m_params.repetitionContextSize, 0));
    // Start of the window: with 100 recent tokens and a context size of 20, entries 80 to 99 are
    // penalised.
    const std::size_t from = m_recent.size() > keep ? m_recent.size() - keep : 0;
    for (std::size_t i = from; i < m_recent.size(); ++i) {
        float &l = logits[std::size_t(m_recent[i])];
        // The sign decides the operation so that a penalty above 1 lowers the score either way: at
        // 1.25, a logit of 2 becomes 1.6 and one of -2 becomes -2.5.
        l = l < 0 ? l * penalty : l / penalty;
    }
}

// The histories and the queue grow together here, which lets settle cut the same number of tokens
// from the end of both histories.
void TokenIterator::decide(int32_t token)
{
    m_recent.push_back(token);
    m_generated.push_back(token);
    m_ready.push_back(token);
    m_pending = token;
}

std::vector<int32_t> TokenIterator::lookUpDraft(int64_t limit)
{
    // Runs of up to three tokens: long enough to find the place again, short enough to match
    // right after the first generated token.
    constexpr int64_t kLongestRun = 3;
    // Source 5 6 7 8 9 with 6 7 generated so far: the run 6 7 is found at index 1, the draft is 8
    // 9, and the next search starts at index 2.
    const std::vector<int32_t> &source = m_params.draftSource.empty() ? m_input : m_params.draftSource;
    const auto size = int64_t(source.size());
    const auto generated = int64_t(m_generated.size());
    // The longest run goes first as the most specific; a shorter one is tried only when it has no
    // match.
    for (int64_t n = std::min(kLongestRun, generated); n >= 1; --n) {
        const int32_t *run = m_generated.data() + generated - n;
        auto matchesAt = [&](int64_t i) { return std::equal(run, run + n, source.begin() + i); };
        // The answer follows its source in order: the first match after the last one, else the
        // latest (in a prompt the text to rewrite comes after the instructions).
        int64_t found = -1;
        // The bound i + n < size demands at least one token after the match, as otherwise there
        // would be nothing to draft. The search is skipped until a first match has set the start.
        for (int64_t i = m_lookupFrom; m_lookupFrom >= 0 && i + n < size && found < 0; ++i) {
            if (matchesAt(i))
                found = i;
        }
        for (int64_t i = size - n - 1; i >= 0 && found < 0; --i) {
            if (matchesAt(i))
                found = i;
        }
        if (found < 0)
            continue;
        const int64_t from = found + n;
        const int64_t count = std::min(limit, size - from);
        m_lookupFrom = found + 1;
        return std::vector<int32_t>(source.begin() + from, source.begin() + from + count);
    }
    return {};
}

// Needs a pending token, so the prefill must have come first. Decides between one token and the
// draft length plus one.
Status TokenIterator::step()
{
    const int64_t vocab = m_model->config().vocabSize;
    int64_t limit = std::max(m_params.draftTokens, 0);
    // A step decides its accepted drafts and one token more; none of them beyond the cap.
    if (m_params.maxTokens)
        limit = std::min<int64_t>(limit, int64_t(*m_params.maxTokens) - int64_t(m_generated.size()) - 1);
    std::vector<int32_t> draft = limit > 0 ? lookUpDraft(limit) : std::vector<int32_t>();
    if (!m_params.passCosts.empty() && !draft.empty()) {
        // The acceptance so far, starting from three in five: a clean-up mostly repeats its source.
        const double acceptance = (double(m_accepted) + 3.0) / (double(m_judged) + 5.0);
        // May cut the draft to nothing, which makes this an ordinary pass of one token.
        draft.resize(std::size_t(worthwhileDraftLength(int64_t(draft.size()), acceptance, m_params.passCosts)));
    }
    const auto k = int64_t(draft.size());
    // The pending token leads because the caches lack it. Row i of the logits then scores what
    // follows batch[i], so row 0 judges the first draft token.
    std::vector<int32_t> batch{*m_pending};
    batch.insert(batch.end(), draft.begin(), draft.end());
    if (m_logits.size() < std::size_t((k + 1) * vocab))
        m_logits.resize(std::size_t((k + 1) * vocab));
    if (auto ok = m_model->forward(batch.data(), k + 1, *m_caches, m_logits.data(), k + 1); !ok)
        return ok;
    ++m_steps;
    m_drafted += k;
    int64_t accepted = 0;
    for (; accepted < k; ++accepted) {
        float *row = m_logits.data() + accepted * vocab;
        // Penalised row by row, after the earlier tokens were decided, so each row sees the same
        // recent window it would have without a draft.
        penalise(row);
        const auto token = int32_t(m_sampler.verify(row, vocab, draft[std::size_t(accepted)]));
        // The sampler's token is kept even when it differs from the draft: it takes the refused
        // one's place, and the drafts after it no longer fit.
        decide(token);
        if (token != draft[std::size_t(accepted)])
            break;
    }
    // With the whole draft confirmed, the last row yields one token more. This is also the whole
    // of a step without a draft.
    if (accepted == k) {
        float *row = m_logits.data() + k * vocab;
        penalise(row);
        decide(int32_t(m_sampler.sample(row, vocab)));
    }
    m_accepted += accepted;
    // Tokens after the first refusal were not judged: of four drafted with two accepted, three
    // count here, so the acceptance estimate is 2 of 3 rather than 2 of 4.
    m_judged += accepted < k ? accepted + 1 : accepted;
    // The rejected draft tokens were run: their positions go again.
    for (auto &c : *m_caches)
        c.trim(k - accepted);
    return Status::success();
}

Result<int32_t> TokenIterator::next()
{
    const int64_t vocab = m_model->config().vocabSize;
    if (m_logits.size() < std::size_t(vocab))
        m_logits.resize(std::size_t(vocab));
    if (m_ready.empty() && !m_started) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t step = std::max(m_params.prefillStepSize, 1);
        const int64_t n = int64_t(m_input.size());
        for (int64_t at = 0; at < n; at += step) {
            const int64_t count = std::min(step, n - at);
            // Logits are requested for the final chunk alone, as only the last input position
            // predicts a new token. An input of 1200 with a step of 512 runs as 512, 512 and 176.
            const bool last = at + count == n;
            auto ok = m_model->forward(m_input.data() + at, count, *m_caches, last ? m_logits.data() : nullptr);
            if (!ok)
                return ok.error();
        }
        m_started = true;
        // The prompt enters the repetition window too, so the first token is already penalised
        // against it.
        m_recent.assign(m_input.begin(), m_input.end());
        penalise(m_logits.data());
        decide(int32_t(m_sampler.sample(m_logits.data(), vocab)));
        m_promptSeconds = secondsSince(start);
    } else if (m_ready.empty()) {
        if (auto ok = step(); !ok)
            return ok.error();
    }
    const int32_t token = m_ready.front();
    m_ready.pop_front();
    return token;
}

// Suppose A B C D are decided and A B yielded: the caches hold the input and A B C. Trimming two
// leaves the input and A, and B becomes the pending token again. A token has been yielded whenever
// some are waiting, so the history is not empty afterwards.
void TokenIterator::settle()
{
    const auto extra = int64_t(m_ready.size());
    if (extra == 0)
        return;
    for (auto &c : *m_caches)
        c.trim(extra);
    m_generated.resize(m_generated.size() - std::size_t(extra));
    m_recent.resize(m_recent.size() - std::size_t(extra));
    m_ready.clear();
    m_pending = m_generated.back();
}

Result<GenerateResult> generate(TokenIterator &iterator, const GenerateParameters &params, const Tokenizer &tokenizer,
                                const std::set<int32_t> &eosTokens,
                                const std::function<GenerateDisposition(const std::vector<int32_t> &)> &didGenerate)
{
    GenerateResult result;
    result.promptTokens = iterator.promptTokens();
    // A cap of zero or less returns before the model runs, leaving the caches as they were.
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
        // The end token is neither reported nor shown to the callback, but it was yielded, so
        // after settling it is the pending token and not in the caches.
        if (eosTokens.count(token.value()))
            break;
        result.tokens.push_back(token.value());
        if (didGenerate && didGenerate(result.tokens) == GenerateDisposition::stop) {
            result.stoppedByCallback = true;
            break;
        }
        // Checked after the append, so the result holds exactly the capped number of tokens when
        // this ends the loop.
        if (params.maxTokens && int64_t(result.tokens.size()) >= *params.maxTokens)
            break;
    }
    // A stop can fall in the middle of a verified draft, so the caches are cut back here before
    // the caller may use them again. A model error returns earlier, without this.
    iterator.settle();
    // Counts from the arrival of the first token, whose own cost is in promptTime.
    result.generateTime = secondsSince(decodeStart);
    result.decodeSteps = iterator.decodeSteps();
    result.draftedTokens = iterator.draftedTokens();
    result.acceptedTokens = iterator.acceptedTokens();
    result.output = tokenizer.decode(result.tokens, true);
    return result;
}

}  // namespace sorvin::inference::lm
