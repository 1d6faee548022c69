// Row operations, attention and sampling against direct formulas.

#include "KernelTables.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/Ops.h"
#include "inference/core/Blas.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numeric>

using namespace sorvin::inference;

namespace {

// Each value is 2u-1 times the scale, so a draw of 0.75 at scale 9 gives 4.5. Every call moves the
// shared generator on, so adding or reordering calls in a test changes all the values drawn after
// them.
std::vector<float> randomVector(Random &r, std::size_t n, float scale = 1.0f)
{
    std::vector<float> v(n);
    for (auto &x : v)
        x = float((r.uniform() * 2.0 - 1.0) * scale);
    return v;
}

// Runs each test under a cap on the kernel level, leaving the AMX switch alone. The cap is state
// outside the fixture, so it has to be lifted after each test or the later ones would run on the
// lower kernels.
class BothLevels : public ::testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp before the cap is set and keeps the test body from running;
        // TearDown still runs, and lifting a cap that was not set does no harm.
        if (GetParam() > detectedKernelLevel())
            GTEST_SKIP() << "CPU lacks " << kernelLevelName(GetParam());
        setKernelLevelCap(GetParam());
    }
    void TearDown() override { setKernelLevelCap(KernelLevel::Avx512Vnni); }
};

// Attention at every kernel path this CPU offers.
class AttentionPaths : public ::testing::TestWithParam<test::KernelPath> {
protected:
    // The path sets both the level cap and the AMX switch, which is why TearDown lifts both. An
    // unsupported path is turned down before either is touched.
    void SetUp() override
    {
        std::string reason;
        if (!test::useKernelPath(GetParam(), reason))
            GTEST_SKIP() << reason;
    }
    void TearDown() override { test::liftKernelCap(); }
};

}  // namespace

// Each operation is recomputed in double from its formula, under both level caps. The 1003 values
// are three past a multiple of 8, so a vector loop has to get its leftover elements right too.
TEST_P(BothLevels, ElementwiseOpsMatchTheirFormulas)
{
    Random rng(1);
    const auto x = randomVector(rng, 1003, 9.0f);
    const auto w = randomVector(rng, 1003);
    std::vector<float> out(x.size());

    rmsNorm(x.data(), w.data(), out.data(), int64_t(x.size()), 1e-6f);
    double ms = 0;
    for (float v : x)
        ms += double(v) * v;
    // The epsilon is added to the mean square inside the root, not to the root itself.
    const double inv = 1.0 / std::sqrt(ms / double(x.size()) + 1e-6);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], x[i] * inv * w[i], 1e-5);

    std::vector<float> up = randomVector(rng, x.size());
    siluMul(x.data(), up.data(), out.data(), int64_t(x.size()));
    // The result grows with x, so the tolerance does as well: 2e-5 up to |x| = 1, and 1.8e-4 at 9.
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], x[i] / (1.0 + std::exp(-double(x[i]))) * up[i], 2e-5 * std::max(1.0f, std::fabs(x[i])));

    std::vector<float> sm = x;
    softmax(sm.data(), int64_t(sm.size()));
    // Softmax is exp(x - logSumExp(x)), so one comparison holds the two functions to each other.
    const double lse = logSumExp(x.data(), int64_t(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(sm[i], std::exp(double(x[i]) - lse), 1e-6);

    // With every entry at minus infinity there is no mass to share out, and a plain division would
    // be 0/0. The result must be zeros, not NaN.
    std::vector<float> neg(5, -INFINITY);
    softmax(neg.data(), 5);
    EXPECT_EQ(neg, std::vector<float>(5, 0.0f));

    std::vector<float> g{-3.0f, -0.5f, 0.0f, 0.5f, 3.0f};
    gelu(g.data(), 5);
    // This is the exact, erf-based GELU: -3 times the normal CDF at -3, about 0.00135. The tanh
    // approximation would give about -0.0036 and fail the tolerance.
    EXPECT_NEAR(g[0], -0.0040496f, 1e-6);
    EXPECT_NEAR(g[4], 2.9959504f, 1e-6);
    EXPECT_EQ(g[2], 0.0f);
    // Every lane and the tail, both signs, into the flat ends.
    std::vector<float> wide = x;
    gelu(wide.data(), int64_t(wide.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(wide[i], 0.5 * x[i] * (1.0 + std::erf(double(x[i]) / std::sqrt(2.0))),
                    1e-6 * std::max(1.0f, std::fabs(x[i])))
            << x[i];

    // Far from zero mean, so that a one-pass variance would lose its digits.
    std::vector<float> shifted = x;
    // The inputs now lie near 1000, with squares near 1e6, where neighbouring floats are 0.0625
    // apart, while the variance is only about 27 (81/3).
    for (float &v : shifted)
        v += 1000.0f;
    const auto b = randomVector(rng, x.size());
    layerNorm(shifted.data(), w.data(), b.data(), out.data(), int64_t(x.size()), 1e-5f);
    // The reference takes two passes, the mean first and then the squared distances from it. It
    // divides by n, not n - 1, and layerNorm must do the same.
    double mean = 0, var = 0;
    for (float v : shifted)
        mean += v;
    mean /= double(x.size());
    for (float v : shifted)
        var += (v - mean) * (v - mean);
    var /= double(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], (shifted[i] - mean) / std::sqrt(var + 1e-5) * w[i] + b[i], 2e-4);
}

INSTANTIATE_TEST_SUITE_P(Levels, BothLevels, ::testing::Values(KernelLevel::Scalar, KernelLevel::Avx2));

// Declared here because the attention test below calls it before its definition.
void checkAttention(int64_t kvLen, int64_t tokens, int64_t offset);

// The float keys and values are replaced by what their f16 copies widen to, so both functions see
// the same numbers and only their arithmetic can differ, not the rounding of the cache.
TEST_P(AttentionPaths, HalfPrecisionCacheGivesTheFloatResultOfItsRoundedValues)
{
    Random rng(8);
    const int heads = 8;
    // A query t sees positions 0 to offset + t, and -1 means no mask. So {40, 1, 12} sees 13 of
    // the 40 cached positions, while the last query of {40, 20, 20} sees all 40.
    struct Case {
        int64_t kvLen, tokens, offset;
    } cases[] = {{40, 1, 39}, {40, 1, 12}, {40, 20, 20}, {33, 33, -1},
                 // few queries over several pieces of positions, merged
                 {600, 1, 599}, {600, 5, 595}, {600, 1, 300}, {600, 3, -1}};
    // Heads of 32, and of 128 for the wide kernel's full blocks of dimensions, 40 for a part of
    // one; grouped heads, and a head of keys per query head (an odd number of queries per head).
    for (const int kvHeads : {2, 8})
    for (const int hd : {32, 40, 128})
        for (const auto &c : cases) {
            SCOPED_TRACE(c.tokens);
            SCOPED_TRACE(hd);
            SCOPED_TRACE(kvHeads);
            const auto q = randomVector(rng, std::size_t(c.tokens * heads * hd));
            // Keys and values are stored head by head, kvLen rows of hd each, so the next head
            // starts kvLen * hd further on. Queries are stored token by token with their heads
            // side by side.
            auto k = randomVector(rng, std::size_t(kvHeads * c.kvLen * hd), 3.0f);
            auto v = randomVector(rng, std::size_t(kvHeads * c.kvLen * hd), 3.0f);
            std::vector<uint16_t> kh(k.size()), vh(v.size());
            f32ToF16(k.data(), kh.data(), k.size());
            f32ToF16(v.data(), vh.data(), v.size());
            // Widens the halves back over the original floats. Without this step the float run
            // would use unrounded values and the 1e-5 comparison would also measure the f16
            // rounding.
            f16ToF32(kh.data(), k.data(), k.size());
            f16ToF32(vh.data(), v.data(), v.size());
            std::vector<float> want(q.size()), got(q.size());
            attention(q.data(), c.tokens, heads * hd, k.data(), v.data(), c.kvLen, c.kvLen * hd, heads, kvHeads, hd,
                      0.2f, c.offset, want.data(), heads * hd);
            attentionF16(q.data(), c.tokens, heads * hd, kh.data(), vh.data(), c.kvLen, c.kvLen * hd, heads, kvHeads,
                         hd, 0.2f, c.offset, got.data(), heads * hd);
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-5) << i;
        }
}

// A verify step runs several queries in one pass; each must come out exactly as it would alone,
// up to the longest pass that promises it.
TEST_P(AttentionPaths, FewQueriesGiveEachQueryItsResultAlone)
{
    Random rng(9);
    const int heads = 8, kvHeads = 2;
    const int64_t kvLen = 700;
    for (const auto &[tokens, hd] :
         {std::pair<int64_t, int>{6, 32}, {6, 128}, {sorvin::kPassIndependenceLimit - 1, 128}}) {
        // Puts the queries at the end of the cache, so the last one sees all of it: with 6 tokens
        // the offset is 694 and the queries see 695 to 700 positions.
        const int64_t offset = kvLen - tokens;
        const auto q = randomVector(rng, std::size_t(tokens * heads * hd));
        const auto k = randomVector(rng, std::size_t(kvHeads * kvLen * hd), 3.0f);
        const auto v = randomVector(rng, std::size_t(kvHeads * kvLen * hd), 3.0f);
        std::vector<uint16_t> kh(k.size()), vh(v.size());
        f32ToF16(k.data(), kh.data(), k.size());
        f32ToF16(v.data(), vh.data(), v.size());
        std::vector<float> together(q.size()), alone(q.size());
        attentionF16(q.data(), tokens, heads * hd, kh.data(), vh.data(), kvLen, kvLen * hd, heads, kvHeads, hd, 0.2f,
                     offset, together.data(), heads * hd);
        // Each lone call is given only the offset + t + 1 positions its query may see, but the
        // distance between key heads stays kvLen * hd, since the second head still lies where the
        // full cache put it.
        for (int64_t t = 0; t < tokens; ++t)
            attentionF16(q.data() + t * heads * hd, 1, heads * hd, kh.data(), vh.data(), offset + t + 1, kvLen * hd,
                         heads, kvHeads, hd, 0.2f, offset + t, alone.data() + t * heads * hd, heads * hd);
        // The comparison has no tolerance: even a different order of float sums between the joint
        // pass and the lone ones would fail it.
        EXPECT_EQ(together, alone) << tokens << " queries of " << hd;
    }
}

// The f16 attention leaves the few-queries way exactly where passes stop promising each query its
// own figures, on every path.
TEST_P(AttentionPaths, LeavesTheFewQueriesWayAtThePassIndependenceLimit)
{
    // Held as a std::string so that the checks below compare the text of the names, not the
    // addresses of two literals.
    const std::string wide = "widened to f32";
    EXPECT_NE(attentionF16KernelName(sorvin::kPassIndependenceLimit - 1, 128), wide);
    EXPECT_EQ(attentionF16KernelName(sorvin::kPassIndependenceLimit, 128), wide);
}

// A window's self-attention (AMX bf16 tiles for heads of 64 where the CPU has them, else
// OpenBLAS) against the one-query-at-a-time attention; row counts off the tiles of 16 and 32.
TEST_P(AttentionPaths, WholeWindowSelfAttentionMatchesPerQueryAttention)
{
    Random rng(5);
    struct Case {
        int64_t rows;
        int heads, headDim;
    };
    // The rows leave remainders of 5, 4 and 13 past multiples of 32, and 16 is exactly one small
    // tile. Heads of 32 take the way without tiles.
    for (const Case c : {Case{37, 2, 64}, Case{100, 3, 64}, Case{16, 1, 64}, Case{45, 2, 32}}) {
        const int64_t stride = int64_t(c.heads) * c.headDim;
        const auto q = randomVector(rng, std::size_t(c.rows * stride), 2.0f);
        const auto k = randomVector(rng, std::size_t(c.rows * stride), 2.0f);
        const auto v = randomVector(rng, std::size_t(c.rows * stride));
        const float scale = 1.0f / std::sqrt(float(c.headDim));
        // The output starts as NaN, so an element left unwritten turns the error into NaN, which
        // fails the final comparison instead of passing as a plausible value.
        std::vector<float> want(q.size()), got(q.size(), NAN);
        // attention() takes each head's keys and values as rows of their own.
        for (int h = 0; h < c.heads; ++h) {
            // In the window's layout a row holds all heads side by side, so head h of row r starts
            // at r * stride + h * headDim. The copy gathers one head into contiguous rows.
            std::vector<float> kh(std::size_t(c.rows * c.headDim)), vh(kh.size());
            for (int64_t r = 0; r < c.rows; ++r)
                for (int i = 0; i < c.headDim; ++i) {
                    kh[std::size_t(r * c.headDim + i)] = k[std::size_t(r * stride + h * c.headDim + i)];
                    vh[std::size_t(r * c.headDim + i)] = v[std::size_t(r * stride + h * c.headDim + i)];
                }
            // One query and one head per call, unmasked. The distance between key heads is passed
            // as 0 because there is no second head to reach.
            for (int64_t t = 0; t < c.rows; ++t)
                attention(q.data() + t * stride + h * c.headDim, 1, stride, kh.data(), vh.data(), c.rows, 0, 1, 1,
                          c.headDim, scale, -1, want.data() + t * stride + h * c.headDim, stride);
        }
        selfAttention(q.data(), k.data(), v.data(), c.rows, stride, c.heads, c.headDim, scale, got.data());
        double err = 0, norm = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            err += double(got[i] - want[i]) * (got[i] - want[i]);
            norm += double(want[i]) * want[i];
        }
        // The bound is on the error of the whole output relative to its norm, and it is loose
        // because bf16 keeps only 8 significant bits of each input.
        EXPECT_LT(std::sqrt(err / norm), 1e-2) << c.rows << " rows, " << c.heads << " heads of " << c.headDim;
    }
}

TEST(Rotary, RotatesHalvesOrAdjacentPairsByPositionTimesFrequency)
{
    const int dims = 8;
    const float base = 10000.0f;
    for (bool traditional : {false, true}) {
        RotaryEmbedding rope(dims, base, traditional);
        std::vector<float> v{1, 2, 3, 4, 5, 6, 7, 8};
        const auto orig = v;
        // Position 7 with base 10000 and 8 dimensions turns the four pairs by 7, 0.7, 0.07 and
        // 0.007 radians, so each pair has an angle of its own and a mix-up of pairs shows.
        rope.apply(v.data(), 1, dims, dims, 7);
        for (int i = 0; i < dims / 2; ++i) {
            const double angle = 7.0 / std::pow(double(base), 2.0 * i / dims);
            // The traditional layout pairs neighbours (0 with 1, 2 with 3); the other pairs the
            // halves (0 with 4, 1 with 5).
            const int a = traditional ? 2 * i : i, b = traditional ? 2 * i + 1 : i + dims / 2;
            EXPECT_NEAR(v[std::size_t(a)], orig[std::size_t(a)] * std::cos(angle) - orig[std::size_t(b)] * std::sin(angle), 1e-5);
            EXPECT_NEAR(v[std::size_t(b)], orig[std::size_t(a)] * std::sin(angle) + orig[std::size_t(b)] * std::cos(angle), 1e-5);
        }
        // At position 0 every angle is 0, with cosine 1 and sine 0, so the vector must come back
        // exactly, not merely closely.
        std::vector<float> zero = orig;
        rope.apply(zero.data(), 1, dims, dims, 0);
        EXPECT_EQ(zero, orig);
    }
}

TEST_P(AttentionPaths, GroupedHeadsWithCausalOffsetMatchNaiveSoftmax)
{
    struct Case {
        int64_t kvLen, tokens, offset;  // offset -1: no mask
    } cases[] = {
        {9, 3, 6},     // a few queries at positions 6, 7, 8 (one dot product at a time)
        {25, 20, 5},   // a prompt step after 5 cached positions (matrix products)
        {17, 17, -1},  // no mask, as in an encoder
        {1, 1, 0},
        {12, 1, 11},   // decoding: one query, the heads of a group as one product
        {12, 1, 5},    // one query that sees only part of the cache
    };
    for (const auto &c : cases) {
        // A failure inside checkAttention is reported at a line of that helper, so the trace is
        // what tells the cases apart.
        SCOPED_TRACE(c.tokens);
        checkAttention(c.kvLen, c.tokens, c.offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Every, AttentionPaths, ::testing::ValuesIn(test::kEveryKernelPath),
                         [](const ::testing::TestParamInfo<test::KernelPath> &info) {
                             // Test names allow no dashes and must be unique. The label turns
                             // dashes into underscores, and its "_amx" ending separates the two
                             // paths that share the AVX-512 level.
                             return test::kernelPathLabel(info.param);
                         });

// Recomputes masked, grouped attention in double, one query and head at a time: scaled dot
// products, softmax, weighted sum of values. Output is laid out as the queries are, by token and
// then head.
void checkAttention(int64_t kvLen, int64_t tokens, int64_t offset)
{
    Random rng(5);
    const int heads = 4, kvHeads = 2, hd = 16;
    const auto q = randomVector(rng, std::size_t(tokens * heads * hd));
    const auto k = randomVector(rng, std::size_t(kvHeads * kvLen * hd));
    const auto v = randomVector(rng, std::size_t(kvHeads * kvLen * hd));
    std::vector<float> out(q.size());
    const float scale = 0.25f;
    attention(q.data(), tokens, heads * hd, k.data(), v.data(), kvLen, kvLen * hd, heads, kvHeads, hd, scale, offset,
              out.data(), heads * hd);
    for (int64_t t = 0; t < tokens; ++t)
        for (int h = 0; h < heads; ++h) {
            // Four query heads share two key heads: 0 and 1 read the first, 2 and 3 the second.
            const int kv = h / (heads / kvHeads);
            // For {25, 20, 5} the first query sees 6 positions and the last 25. Without a mask
            // every query sees all kvLen.
            const int64_t visible = offset >= 0 ? offset + t + 1 : kvLen;
            std::vector<double> s(static_cast<std::size_t>(visible));
            double max = -1e30, sum = 0;
            for (int64_t p = 0; p < visible; ++p) {
                double d = 0;
                for (int i = 0; i < hd; ++i)
                    d += double(q[std::size_t((t * heads + h) * hd + i)]) * k[std::size_t((kv * kvLen + p) * hd + i)];
                s[std::size_t(p)] = d * scale;
                max = std::max(max, s[std::size_t(p)]);
            }
            // Subtracting the largest score keeps exp from overflowing and cancels out in the
            // quotient. Each score is replaced by its weight while the sum is taken.
            for (auto &x : s)
                sum += (x = std::exp(x - max));
            for (int i = 0; i < hd; ++i) {
                double o = 0;
                for (int64_t p = 0; p < visible; ++p)
                    o += s[std::size_t(p)] / sum * v[std::size_t((kv * kvLen + p) * hd + i)];
                EXPECT_NEAR(out[std::size_t((t * heads + h) * hd + i)], o, 1e-5);
            }
        }
}

TEST(Blas, GemmAndLinearAgreeWithLoopsForEveryTransposition)
{
    Random rng(9);
    // Three different sizes, so that swapped dimensions or a wrong row length cannot give the
    // right answer by chance.
    const int64_t M = 37, N = 29, K = 70;
    const auto a = randomVector(rng, std::size_t(M * K));
    const auto b = randomVector(rng, std::size_t(K * N));
    for (bool ta : {false, true})
        for (bool tb : {false, true}) {
            std::vector<float> c(std::size_t(M * N), 1.0f);
            // The same buffers are read either way round: a is M rows of K, or K rows of M when
            // transposed, and its row length follows. As c starts at 1 and is scaled by 0.5, each
            // result is 2 * sum + 0.5.
            gemm(ta, tb, M, N, K, 2.0f, a.data(), ta ? M : K, b.data(), tb ? K : N, 0.5f, c.data(), N);
            for (int64_t i = 0; i < M; ++i)
                for (int64_t j = 0; j < N; ++j) {
                    double acc = 0;
                    for (int64_t p = 0; p < K; ++p)
                        acc += double(ta ? a[std::size_t(p * M + i)] : a[std::size_t(i * K + p)])
                               * (tb ? b[std::size_t(j * K + p)] : b[std::size_t(p * N + j)]);
                    EXPECT_NEAR(c[std::size_t(i * N + j)], 2.0 * acc + 0.5, 1e-4);
                }
        }
    const auto bias = randomVector(rng, std::size_t(N));
    for (int64_t T : {int64_t(1), int64_t(5)}) {
        std::vector<float> y(std::size_t(T * N));
        // The K * N values of b are reread here as N rows of K weights, one row per output, and
        // only the first T rows of a are used.
        linear(a.data(), T, K, b.data(), N, bias.data(), y.data());  // b read as W[N, K]
        for (int64_t t = 0; t < T; ++t)
            for (int64_t j = 0; j < N; ++j) {
                double acc = bias[std::size_t(j)];
                for (int64_t p = 0; p < K; ++p)
                    acc += double(a[std::size_t(t * K + p)]) * b[std::size_t(j * K + p)];
                EXPECT_NEAR(y[std::size_t(t * N + j)], acc, 1e-4);
            }
    }
}

TEST(ThreadPool, CoversEveryIndexOnceAndRunsNestedCallsInline)
{
    ThreadPool pool(4);
    for (int64_t n : {int64_t(1), int64_t(7), int64_t(1000), int64_t(100003)}) {
        // The counters are atomic because ranges run on several threads. Counting hits, not just
        // marking them, catches an index handed out twice as well as one missed. The sizes go from
        // fewer indices than threads to a count that 4 does not divide.
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        pool.parallelFor(n, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i)
                seen[std::size_t(i)].fetch_add(1);
        });
        for (auto &s : seen)
            ASSERT_EQ(s.load(), 1);
    }
    std::atomic<int64_t> total{0};
    // The outer ranges occupy the pool while each index starts another loop on it. Inner loops
    // that waited for free workers could hang; run to the end, they add 8 * 10 = 80.
    pool.parallelFor(8, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            pool.parallelFor(10, [&](int64_t ib, int64_t ie) { total += ie - ib; });
    });
    EXPECT_EQ(total.load(), 80);
    // Plain ints suffice as each thread index has its own slot. Every index from 0 to size - 1
    // must come up exactly once.
    std::vector<int> threads(std::size_t(pool.size()), 0);
    pool.forEachThread([&](int t) { threads[std::size_t(t)]++; });
    EXPECT_EQ(threads, std::vector<int>(std::size_t(pool.size()), 1));
    pool.resize(2);
    EXPECT_EQ(pool.size(), 2);
    std::atomic<int64_t> after{0};
    pool.parallelFor(5000, [&](int64_t b, int64_t e) { after += e - b; });
    EXPECT_EQ(after.load(), 5000);
}

// A process confined to some CPUs sizes its pool to them, not to the machine.
TEST(ThreadPool, CountsOnlyTheCpusTheProcessMayRunOn)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    // CPU 0 may itself be barred to this process, so the first permitted one is looked up.
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Both figures are taken while confined and checked only after the old mask is back, so a
    // failed expectation does not leave the tests after it on one CPU.
    const int confined = ThreadPool::hardwareThreads();
    ThreadPool pool(0);
    const int poolSize = pool.size();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(confined, 1);
    EXPECT_EQ(poolSize, 1);
    // Asking again after the mask is restored shows that the count follows the current mask and is
    // not kept from the first call.
    EXPECT_EQ(ThreadPool::hardwareThreads(), CPU_COUNT(&before));
}

TEST(Sampler, ArgmaxAtZeroTemperatureAndSeededDrawsFromTheNucleus)
{
    const std::vector<float> logits{0.0f, 3.0f, 1.0f, 2.9f, -5.0f};
    Sampler greedy(SamplingParams{0.0f, 1.0f, 0});
    EXPECT_EQ(greedy.sample(logits.data(), 5), 1);

    // top-p 0.8 at temperature 1: tokens 1 and 3 carry 0.84 of the mass, so only they are drawn.
    Sampler nucleus(SamplingParams{1.0f, 0.8f, 0}, 123);
    // Token 1 alone holds about 0.48 of the mass, short of 0.8, so token 3 has to join it. The
    // number of entries is checked before any lookup, since looking up a missing token would add
    // it.
    std::map<int64_t, int> counts;
    for (int i = 0; i < 2000; ++i)
        counts[nucleus.sample(logits.data(), 5)]++;
    EXPECT_EQ(counts.size(), 2u);
    // The two logits differ by only 0.1, about 1050 draws against 950, so this order relies on the
    // fixed seed.
    EXPECT_GT(counts[1], counts[3]);

    Sampler topK(SamplingParams{1.0f, 1.0f, 1}, 5);
    EXPECT_EQ(topK.sample(logits.data(), 5), 1);

    // The same seed gives the same sequence.
    Sampler a(SamplingParams{0.7f, 0.95f, 0}, 42), b(SamplingParams{0.7f, 0.95f, 0}, 42);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(a.sample(logits.data(), 5), b.sample(logits.data(), 5));

    // Unrestricted sampling reaches every token with its share.
    Sampler full(SamplingParams{1.0f, 1.0f, 0}, 7);
    std::map<int64_t, int> all;
    for (int i = 0; i < 20000; ++i)
        all[full.sample(logits.data(), 5)]++;
    double z = 0;
    for (float l : logits)
        z += std::exp(double(l));
    // Token 2's share is about 0.065. Over 20000 draws its standard error is near 0.0017, so 0.01
    // leaves ample room.
    EXPECT_NEAR(all[2] / 20000.0, std::exp(1.0) / z, 0.01);
}

// Speculative sampling: whatever the draft, the token comes out distributed as a plain draw.
TEST(Sampler, VerifiedDraftsAreDistributedAsPlainDraws)
{
    const std::vector<float> logits{0.0f, 3.0f, 1.0f, 2.9f, -5.0f, 2.0f};
    const auto n = int64_t(logits.size());
    const float temperature = 0.7f, topP = 0.9f;
    // The distribution itself: weights at the temperature, the likeliest tokens up to topP.
    std::vector<double> p(logits.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = std::exp(double(logits[i]) / temperature);
    // Indices are sorted rather than the weights, so p and want stay addressed by token.
    std::vector<std::size_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return p[a] > p[b]; });
    const double total = std::accumulate(p.begin(), p.end(), 0.0);
    double mass = 0.0, kept = 0.0;
    std::vector<double> want(p.size(), 0.0);
    for (std::size_t i : order) {
        // The mass is tested before a token is added, so the one that crosses topP is kept. Here
        // tokens 1 and 3 reach about 0.86 of the total, and token 5 joins to pass 0.9.
        if (mass >= topP * total)
            break;
        mass += p[i];
        want[i] = p[i];
        kept += p[i];
    }
    for (auto &w : want)
        w /= kept;
    ASSERT_EQ(want[0], 0.0);  // the fixture keeps some tokens out of the nucleus
    ASSERT_GT(want[5], 0.05);

    // Drafts inside the nucleus (likely and not) and outside it.
    for (int64_t draft : {1, 3, 5, 2, 4}) {
        SCOPED_TRACE(draft);
        // The seed differs by draft, so the five runs do not repeat one random sequence.
        Sampler sampler(SamplingParams{temperature, topP, 0}, 99 + uint64_t(draft));
        const int draws = 40000;
        std::vector<int> counts(logits.size(), 0);
        for (int i = 0; i < draws; ++i)
            counts[std::size_t(sampler.verify(logits.data(), n, draft))]++;
        double chi2 = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // A token of zero probability would divide by zero in the statistic, so it is checked
            // apart: it must not come out at all, even when it was the draft.
            if (want[i] == 0.0) {
                EXPECT_EQ(counts[i], 0) << "token " << i << " lies outside the nucleus";
                continue;
            }
            const double expected = want[i] * draws;
            chi2 += (counts[i] - expected) * (counts[i] - expected) / expected;
        }
        // At most 4 degrees of freedom: 18.5 is the 0.1% tail.
        EXPECT_LT(chi2, 18.5);
    }

    // At temperature zero, verifying comes down to the argmax: draft 1 is confirmed, and draft 3,
    // though close behind, is replaced by 1.
    Sampler greedy(SamplingParams{0.0f, 1.0f, 0});
    EXPECT_EQ(greedy.verify(logits.data(), n, 1), 1);
    EXPECT_EQ(greedy.verify(logits.data(), n, 3), 1);
}
