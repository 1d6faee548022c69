// Speculative decoding against the plain pass on the tiny model: the same tokens at temperature 0
// whatever the drafts, the same distribution when sampling, and caches as if nothing was drafted.

#include "TinyQwen.h"

#include "platform/ModelPasses.h"

#include <gtest/gtest.h>

#include <map>

using namespace sorvin::inference;
using namespace sorvin::inference::lm;
using namespace sorvin::inference::lm::tinyqwen;

namespace {

const std::string kUser = "so um I think we should move the release to Thursday";

struct Pass {
    GenerateResult result;
    std::vector<KVCache> caches;
};

Pass run(ModelContext &ctx, const std::vector<int32_t> &input, const GenerateParameters &params,
         std::vector<KVCache> caches)
{
    Pass pass{{}, std::move(caches)};
    auto it = ctx.makeIterator(input, pass.caches, params);
    EXPECT_TRUE(it.ok());
    // No end token: every pass runs to its cap.
    auto result = generate(it.value(), params, ctx.tokenizer, {}, nullptr);
    EXPECT_TRUE(result.ok());
    pass.result = result.value();
    return pass;
}

// Offsets and every stored key and value, bit for bit.
void expectSameCaches(const std::vector<KVCache> &got, const std::vector<KVCache> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t layer = 0; layer < got.size(); ++layer) {
        ASSERT_EQ(got[layer].offset(), want[layer].offset()) << "layer " << layer;
        for (int h = 0; h < got[layer].kvHeads(); ++h) {
            const std::size_t n = std::size_t(got[layer].offset() * got[layer].headDim());
            const uint16_t *gk = got[layer].keys() + h * got[layer].headStride();
            const uint16_t *wk = want[layer].keys() + h * want[layer].headStride();
            const uint16_t *gv = got[layer].values() + h * got[layer].headStride();
            const uint16_t *wv = want[layer].values() + h * want[layer].headStride();
            EXPECT_TRUE(std::equal(gk, gk + n, wk)) << "keys of layer " << layer << ", head " << h;
            EXPECT_TRUE(std::equal(gv, gv + n, wv)) << "values of layer " << layer << ", head " << h;
        }
    }
}

}  // namespace

TEST(Speculation, GreedyTokensAndCachesAreThoseOfThePlainPass)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        const auto input = ctx.prepareUser(kUser).tokens;
        const auto continuation = run(ctx, input, greedyParams(16), ctx.newCaches()).result.tokens;
        auto changed = [&](std::size_t at) {
            auto source = continuation;
            source[at] = (source[at] + 1) % ctx.model.config().vocabSize;
            return source;
        };
        enum class Drafts { allAccepted, someAccepted, noneAccepted, any };
        struct Case {
            const char *name;
            std::vector<int32_t> source;  // empty: the input
            int maxTokens;
            Drafts drafts;
            int draftTokens = 4;
        } cases[] = {
            {"the continuation itself", continuation, 12, Drafts::allAccepted},
            {"a wrong token inside", changed(3), 12, Drafts::someAccepted},
            {"wrong from the first token on", {continuation[0], 1, 2, 3, 4, 5}, 12, Drafts::noneAccepted},
            {"a draft that reaches the cap", continuation, 5, Drafts::allAccepted},
            {"the input", {}, 12, Drafts::any},
            // a verify pass one token short of those whose sums depend on what else they hold
            {"the longest draft a pass allows", continuation, 16, Drafts::allAccepted,
             int(sorvin::kPassIndependenceLimit) - 2},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const Pass plain = run(ctx, input, greedyParams(c.maxTokens), ctx.newCaches());
            GenerateParameters p = greedyParams(c.maxTokens);
            p.draftTokens = c.draftTokens;
            p.draftSource = c.source;
            const Pass speculative = run(ctx, input, p, ctx.newCaches());
            EXPECT_EQ(speculative.result.tokens, plain.result.tokens);
            expectSameCaches(speculative.caches, plain.caches);
            const GenerateResult &r = speculative.result;
            switch (c.drafts) {
            case Drafts::allAccepted:
                EXPECT_GT(r.draftedTokens, 0);
                EXPECT_EQ(r.acceptedTokens, r.draftedTokens);
                break;
            case Drafts::someAccepted:
                EXPECT_GT(r.acceptedTokens, 0);
                EXPECT_LT(r.acceptedTokens, r.draftedTokens);
                break;
            case Drafts::noneAccepted:
                EXPECT_GT(r.draftedTokens, 0);
                EXPECT_EQ(r.acceptedTokens, 0);
                break;
            case Drafts::any:
                break;
            }
            // Each step decides its accepted drafts and one token more.
            EXPECT_EQ(int64_t(r.tokens.size()), 1 + r.decodeSteps + r.acceptedTokens);
        }
        // At the cap of 5 the first draft holds the three tokens that fit, and one step ends it.
        GenerateParameters capped = greedyParams(5);
        capped.draftTokens = 4;
        capped.draftSource = continuation;
        const GenerateResult r = run(ctx, input, capped, ctx.newCaches()).result;
        EXPECT_EQ(r.draftedTokens, 3);
        EXPECT_EQ(r.decodeSteps, 1);
    });
}

TEST(Speculation, DraftsRunOnlyAsFarAsTheirVerifyPassesPay)
{
    struct Case {
        int64_t available;
        double acceptance;
        std::vector<double> costs;  // of passes of 1, 2, ... tokens
        int64_t want;
    } cases[] = {
        {4, 0.8, {}, 4},                         // costs not known yet: taken as paying
        {4, 0.8, {1, 2, 3, 4, 5}, 0},            // a pass of n tokens costs n single steps
        {6, 0.0, {1, 1, 1, 1, 1, 1, 1}, 0},      // nothing is ever accepted
        {6, 0.8, {1, 1.05, 1.1, 1.2, 1.4, 1.8, 2.5}, 3},
        {2, 0.8, {1, 1.05, 1.1, 1.2, 1.4, 1.8, 2.5}, 2},
        {6, 0.95, {1, 1.05, 1.1, 1.2, 1.4, 1.8, 2.5}, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(worthwhileDraftLength(c.available, c.acceptance, c.costs), c.want)
            << c.available << " at " << c.acceptance;

    // Through the iterator: the tokens are the plain pass's either way.
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        const auto input = ctx.prepareUser(kUser).tokens;
        const auto plain = run(ctx, input, greedyParams(12), ctx.newCaches()).result.tokens;
        GenerateParameters p = greedyParams(12);
        p.draftTokens = 4;
        p.draftSource = plain;
        p.passCosts = {1, 2, 3, 4, 5};
        const GenerateResult dear = run(ctx, input, p, ctx.newCaches()).result;
        EXPECT_EQ(dear.tokens, plain);
        EXPECT_EQ(dear.draftedTokens, 0);
        p.passCosts = {1, 1, 1, 1, 1};
        const GenerateResult cheap = run(ctx, input, p, ctx.newCaches()).result;
        EXPECT_EQ(cheap.tokens, plain);
        EXPECT_GT(cheap.acceptedTokens, 0);
        EXPECT_EQ(cheap.acceptedTokens, cheap.draftedTokens);
    });
}

// The token a draft decides, sampled with and without the draft over many seeds: the two
// distributions must agree (a two-sample chi-square test; the seeds are fixed, so is the outcome).
TEST(Speculation, SampledTokensKeepTheirDistribution)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        // The trained model is all but sure of its answer's second to fifth tokens and unsure of
        // the sixth: the prompt takes the first four, so the draft decides the sixth.
        auto prompt = ctx.prepareUser(kUser).tokens;
        const auto answer = run(ctx, prompt, greedyParams(8), ctx.newCaches()).result.tokens;
        prompt.insert(prompt.end(), answer.begin(), answer.begin() + 4);
        const std::vector<int32_t> continuation(answer.begin() + 4, answer.end());
        // Everything but the last prompt token once in the caches; each pass starts from a copy.
        auto prefilled = ctx.newCaches();
        ASSERT_TRUE(ctx.model.forward(prompt.data(), int64_t(prompt.size()) - 1, prefilled, nullptr).ok());
        const std::vector<int32_t> last{prompt.back()};

        // At temperature 1 the first token is nearly always the greedy one, and the second is
        // spread over a few, the greedy one (the draft) taking most.
        GenerateParameters p;
        p.temperature = 1.0f;
        p.topP = 0.98f;
        p.maxTokens = 3;
        const int passes = 3000;
        std::map<int32_t, int> plain, speculative;
        int64_t drafted = 0, accepted = 0;
        for (int i = 0; i < passes; ++i) {
            p.seed = uint64_t(i) + 1;
            p.draftTokens = 0;
            p.draftSource.clear();
            const auto a = run(ctx, last, p, prefilled).result;
            p.draftTokens = 4;
            p.draftSource = continuation;
            const auto b = run(ctx, last, p, prefilled).result;
            if (a.tokens[0] == continuation[0])
                plain[a.tokens[1]]++;
            if (b.tokens[0] == continuation[0]) {
                speculative[b.tokens[1]]++;
                drafted += b.draftedTokens > 0;
                accepted += b.tokens[1] == continuation[1];
            }
        }
        // The fixture: drafts were both kept and refused, often.
        ASSERT_GT(drafted, passes * 9 / 10);
        ASSERT_GT(accepted, drafted / 4);
        ASSERT_LT(accepted, drafted * 9 / 10);

        // Equal-sized samples are not quite equal (the first token is not always the greedy one):
        // each is scaled to the pooled size.
        int na = 0, nb = 0;
        for (auto [t, n] : plain)
            na += n;
        for (auto [t, n] : speculative)
            nb += n;
        std::map<int32_t, int> tokens = plain;
        for (auto [t, n] : speculative)
            tokens[t] += 0;
        double chi2 = 0.0;
        int bins = 0;
        for (auto [t, unused] : tokens) {
            const double x = plain[t], y = speculative[t];
            if (x + y == 0)
                continue;
            const double kx = std::sqrt(double(nb) / na), ky = std::sqrt(double(na) / nb);
            chi2 += (kx * x - ky * y) * (kx * x - ky * y) / (x + y);
            ++bins;
        }
        ASSERT_LE(bins, 6);
        // At most 5 degrees of freedom: 20.5 is the 0.1% tail.
        EXPECT_LT(chi2, 20.5) << bins << " tokens";
    });
}
