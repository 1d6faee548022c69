// The Qwen3 runtime against the MLX reference: a tiny trained model in the real 4-bit layout
// (tools/make_tiny_qwen.py) with logits and greedy continuations computed by mlx-lm. Its greedy
// choices keep a trained model's margins, so every kernel path is held to the reference's tokens.

#include "TinyQwen.h"

#include "inference/core/Cpu.h"
#include "inference/lm/ModelContainer.h"
#include "support/FixtureFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace sorvin::inference;
using namespace sorvin::inference::lm;
using namespace sorvin::inference::lm::tinyqwen;

namespace {

nlohmann::json expected()
{
    std::ifstream in(kTinyFolder + "/expected.json");
    return nlohmann::json::parse(in);
}

struct Kernels {
    KernelLevel level;
    bool amx;  // prompts of 16 tokens and more on AMX int8 tiles
};

// Every kernel family: exact float products (scalar), the int8 products (AVX2, VNNI), and the
// AMX tiles where the CPU has them.
class Qwen3Reference : public ::testing::TestWithParam<Kernels> {
protected:
    void SetUp() override
    {
        if (GetParam().level > detectedKernelLevel())
            GTEST_SKIP() << "CPU lacks " << kernelLevelName(GetParam().level);
        if (GetParam().amx && !amxInt8Available())
            GTEST_SKIP() << "CPU or kernel lacks AMX int8 tiles";
        setKernelLevelCap(GetParam().level);
        setAmxEnabled(GetParam().amx);
    }
    void TearDown() override
    {
        setKernelLevelCap(KernelLevel::Avx512Vnni);
        setAmxEnabled(true);
    }
};

bool exactKernels(const Kernels &k)
{
    return k.level < KernelLevel::Avx2;
}

// Relative RMS error of the last prompt position's logits. Int8 activations (the AVX2 and VNNI
// paths) round every block of 8 inputs to 8 bits at every product of every layer: up to 1.4 %
// measured on AVX2. The AMX tiles round groups of 64, which doubles the error of the same
// rounding in the reference (0.5 % to 0.9 %; not measured here on tiles).
double logitBound(const Kernels &k)
{
    return k.amx ? 0.05 : 0.03;
}

}  // namespace

TEST_P(Qwen3Reference, PromptLogitsAndGreedyTokensMatch)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    const auto exp = expected();
    for (const auto &c : exp["generation"]) {
        SCOPED_TRACE(c["prompt_ids"].size());
        container->perform([&](ModelContext &ctx) {
            const auto input = ctx.prepareUser(c["user"].get<std::string>());
            ASSERT_EQ(input.tokens, c["prompt_ids"].get<std::vector<int32_t>>());

            // Logits of the last prompt position.
            auto caches = ctx.newCaches();
            std::vector<float> logits(std::size_t(ctx.model.config().vocabSize));
            std::vector<int32_t> ids = input.tokens;
            for (std::size_t at = 0; at < ids.size(); at += 512) {
                const auto n = std::min<std::size_t>(512, ids.size() - at);
                ASSERT_TRUE(ctx.model.forward(ids.data() + at, int64_t(n), caches,
                                              at + n == ids.size() ? logits.data() : nullptr).ok());
            }
            const auto ref = c["first_logits"].get<std::vector<float>>();
            ASSERT_EQ(ref.size(), logits.size());
            float worst = 0.0f;
            double err = 0.0, norm = 0.0;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                worst = std::max(worst, std::fabs(ref[i] - logits[i]));
                err += double(ref[i] - logits[i]) * (ref[i] - logits[i]);
                norm += double(ref[i]) * ref[i];
            }
            // Float kernels: every logit (their standard deviation is about 2.7) within 0.02 of the
            // reference: 0.0045 is measured, most of it the f16 key/value cache. Rounded
            // activations: the bound above, and the same most likely token.
            if (exactKernels(GetParam())) {
                EXPECT_LT(worst, 0.02f);
            } else {
                EXPECT_LT(std::sqrt(err / norm), logitBound(GetParam())) << "worst " << worst;
                EXPECT_EQ(std::max_element(logits.begin(), logits.end()) - logits.begin(),
                          std::max_element(ref.begin(), ref.end()) - ref.begin());
            }

            // Greedy continuation through the token iterator (prefill in steps of 512), up to the
            // reference's end of sequence, which the tokens leave out.
            auto fresh = ctx.newCaches();
            auto greedy = c["greedy"].get<std::vector<int32_t>>();
            auto params = greedyParams(int(greedy.size()));
            if (container->eosTokens().count(greedy.back()))
                greedy.pop_back();
            auto it = ctx.makeIterator(input.tokens, fresh, params);
            ASSERT_TRUE(it.ok());
            auto result = ctx.generate(it.value(), params, nullptr);
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.value().tokens, greedy);
            EXPECT_EQ(result.value().promptTokens, int64_t(input.tokens.size()));
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Qwen3Reference,
                         ::testing::Values(Kernels{KernelLevel::Scalar, false}, Kernels{KernelLevel::Avx2, false},
                                           Kernels{KernelLevel::AvxVnni, false}, Kernels{KernelLevel::Avx512Vnni, false},
                                           Kernels{KernelLevel::Avx512Vnni, true}),
                         [](const auto &info) {
                             std::string name = kernelLevelName(info.param.level);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return info.param.amx ? name + "_amx" : name;
                         });

TEST(Qwen3Generation, ReusedPrefixGivesTheSameTokensAsAFreshRun)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        const auto full = ctx.prepareUser("Hello there, how are you today?").tokens;
        // At the CPU's own kernels: a pass of 16 tokens or more may round on other kernels (the
        // AMX tiles) than a shorter one, and the trained model's greedy tokens survive that.
        const auto params = greedyParams(8);

        auto fresh = ctx.newCaches();
        auto it = ctx.makeIterator(full, fresh, params);
        ASSERT_TRUE(it.ok());
        const auto expectedTokens = ctx.generate(it.value(), params, nullptr).value().tokens;

        // Run a prefix, trim what generation added, then feed only the tail.
        const std::size_t prefix = 10;
        auto caches = ctx.newCaches();
        auto warm = ctx.makeIterator(std::vector<int32_t>(full.begin(), full.begin() + prefix), caches, params);
        ASSERT_TRUE(warm.ok());
        ASSERT_TRUE(ctx.generate(warm.value(), params, nullptr).ok());
        for (auto &c : caches) {
            ASSERT_TRUE(c.isTrimmable());
            c.trim(c.offset() - int64_t(prefix));
            ASSERT_EQ(c.offset(), int64_t(prefix));
        }
        auto tail = ctx.makeIterator(std::vector<int32_t>(full.begin() + prefix, full.end()), caches, params);
        ASSERT_TRUE(tail.ok());
        EXPECT_EQ(ctx.generate(tail.value(), params, nullptr).value().tokens, expectedTokens);
    });
}

// A pass skips the last layer's work for the rows it gives no logits for: a prompt fed in steps
// (the first without logits) must still leave every layer's keys and values behind, and the rows
// asked for must be those of a pass that asks for one.
TEST(Qwen3Generation, APromptInStepsGivesTheLogitsOfOnePass)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        const auto prompt = ctx.prepareUser("Hello there, how are you today? Fine, thanks.").tokens;
        const auto n = int64_t(prompt.size());
        ASSERT_GT(n, 8);
        const auto vocab = std::size_t(ctx.model.config().vocabSize);
        auto near = [](const std::vector<float> &a, const float *b) {
            float worst = 0.0f;
            for (std::size_t i = 0; i < a.size(); ++i)
                worst = std::max(worst, std::fabs(a[i] - b[i]));
            return worst;
        };
        setKernelLevelCap(KernelLevel::Scalar);  // float products: only the summation order differs

        auto whole = ctx.newCaches();
        std::vector<float> once(vocab), rows(3 * vocab), stepped(vocab);
        ASSERT_TRUE(ctx.model.forward(prompt.data(), n, whole, once.data()).ok());
        auto again = ctx.newCaches();
        ASSERT_TRUE(ctx.model.forward(prompt.data(), n, again, rows.data(), 3).ok());
        EXPECT_LT(near(once, rows.data() + 2 * vocab), 1e-4f);

        auto steps = ctx.newCaches();
        ASSERT_TRUE(ctx.model.forward(prompt.data(), n - 4, steps, nullptr).ok());
        ASSERT_TRUE(ctx.model.forward(prompt.data() + n - 4, 4, steps, stepped.data()).ok());
        EXPECT_LT(near(once, stepped.data()), 1e-3f);
        setKernelLevelCap(KernelLevel::Avx512Vnni);
    });
}

TEST(Qwen3Generation, StopsAtMaxTokensAtCallbackAndAtEndOfSequence)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        const auto input = ctx.prepareUser("so um I think we should uh go").tokens;
        auto run = [&](GenerateParameters p, std::set<int32_t> eos,
                       std::function<GenerateDisposition(const std::vector<int32_t> &)> cb) {
            auto caches = ctx.newCaches();
            auto it = ctx.makeIterator(input, caches, p);
            EXPECT_TRUE(it.ok());
            return generate(it.value(), p, ctx.tokenizer, eos, cb).value();
        };
        const auto all = run(greedyParams(12), {}, nullptr);
        ASSERT_EQ(all.tokens.size(), 12u);

        const auto three = run(greedyParams(3), {}, nullptr);
        EXPECT_EQ(three.tokens, std::vector<int32_t>(all.tokens.begin(), all.tokens.begin() + 3));

        const auto stopped = run(greedyParams(12), {}, [](const std::vector<int32_t> &t) {
            return t.size() == 2 ? GenerateDisposition::stop : GenerateDisposition::more;
        });
        EXPECT_EQ(stopped.tokens.size(), 2u);
        EXPECT_TRUE(stopped.stoppedByCallback);

        // The fifth token as end of sequence: four tokens come out, the end token is not included.
        const auto eos = run(greedyParams(12), {all.tokens[4]}, nullptr);
        const auto firstEos = std::find(all.tokens.begin(), all.tokens.end(), all.tokens[4]);
        EXPECT_EQ(eos.tokens, std::vector<int32_t>(all.tokens.begin(), firstEos));
        EXPECT_FALSE(eos.stoppedByCallback);
    });
}

TEST(Qwen3Generation, EndTokensComeFromConfigTokenizerAndExtraList)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    const auto ids = expected()["special_ids"];
    const std::set<int32_t> want{ids["<|im_end|>"].get<int32_t>(), ids["<|endoftext|>"].get<int32_t>()};
    EXPECT_EQ(container->eosTokens(), want);
}

TEST(Qwen3Generation, RejectsBadInput)
{
    auto container = loadTiny();
    ASSERT_TRUE(container);
    container->perform([&](ModelContext &ctx) {
        auto caches = ctx.newCaches();
        EXPECT_FALSE(ctx.makeIterator({}, caches, greedyParams(1)).ok());
        EXPECT_FALSE(ctx.makeIterator({ctx.model.config().vocabSize}, caches, greedyParams(1)).ok());
        EXPECT_FALSE(ctx.makeIterator({-1}, caches, greedyParams(1)).ok());
        auto quantisedKV = greedyParams(1);
        quantisedKV.kvBits = 4;
        EXPECT_FALSE(ctx.makeIterator({1}, caches, quantisedKV).ok());
    });
}

// What the settings show as the model's memory: every matrix a decode step reads, held once (each
// rounded up to whole pages), about the size of the file and never twice it.
TEST(Qwen3Load, TheModelsMemoryIsItsWeightsHeldOnce)
{
    auto loaded = Qwen3Model::load(kTinyFolder);
    ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
    const Qwen3Model &model = *loaded.value();
    const auto file = int64_t(std::filesystem::file_size(kTinyFolder + "/model.safetensors"));
    EXPECT_GE(model.memoryBytes(), model.weightBytes());
    EXPECT_LT(model.memoryBytes(), file * 3 / 2);
    auto container = loadTiny();
    EXPECT_EQ(container->memoryBytes(), model.memoryBytes());
}

TEST(Qwen3Load, MissingOrBrokenFilesAreErrorsNotCrashes)
{
    ModelConfiguration config;
    config.directory = "/nonexistent/model";
    auto missing = ModelContainer::load(config);
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().description.isEmpty());

    auto badConfig = Qwen3Config::fromJson(R"({"model_type":"llama"})");
    EXPECT_FALSE(badConfig.ok());
    auto noHeads = Qwen3Config::fromJson(R"({"model_type":"qwen3","hidden_size":64})");
    EXPECT_FALSE(noHeads.ok());
}

// Configs whose fields have the wrong type or no usable value once threw or divided by zero.
TEST(Qwen3Load, ConfigsFuzzingFoundAreRefused)
{
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/qwen3_config"))
        EXPECT_FALSE(Qwen3Config::fromJson(json).ok()) << name;
}
