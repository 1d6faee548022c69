// 4-bit affine products: every kernel of the table against its reference (the same rounding,
// plainly), and each reference against the exact dequantise-then-multiply product.

#include "KernelTables.h"

#include "inference/core/Half.h"
#include "inference/core/QuantMatmul.h"
#include "platform/ModelPasses.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin::inference;
using namespace sorvin::inference::test;

namespace {

using QuantKernels = KernelTableTest<QuantKernel>;
using QuantKernelsOfAFewTokens = KernelTableTest<QuantKernel>;

// One token (decode), a few (tile remainders), many; odd group counts; rows in blocks of 32 with
// token counts around the 16-token tiles.
const std::vector<ProductShape> kShapes = {
    {37, 128, 1}, {64, 192, 1}, {33, 320, 7}, {16, 448, 9}, {20, 256, 32}, {64, 192, 16}, {96, 320, 37},
    {32, 128, 48}, {160, 1088, 40},
    // verify passes: tiles of four tokens and their remainders
    {35, 256, 5}, {18, 192, 8}, {42, 128, 15},
    // an odd row count; biases by eight groups and the rest
    {13, 1088, 1}, {13, 1088, 3},
    // verify passes of two to six tokens; a prompt in tiles of seven and eight tokens over rows
    // beyond blocks of 32 and an odd count of groups beyond a tile's span
    {24, 320, 2}, {40, 1088, 4}, {33, 192, 6}, {70, 1600, 67},
    // tiles of seven and eight tokens over whole blocks of eight groups in two spans (a tile's
    // final sums at once)
    {40, 1536, 15},
    // verify passes over rows too wide for their activations to stay in the first-level cache:
    // rows in pairs, and six tokens in a tile
    {13, 2880, 4}, {9, 4160, 6},
};

// The shapes of a verify pass: two tokens to the longest pass that gives each token its own figures.
std::vector<ProductShape> fewTokenShapes()
{
    std::vector<ProductShape> few;
    for (const ProductShape &shape : kShapes) {
        if (shape.tokens >= 2 && shape.tokens < sorvin::kPassIndependenceLimit)
            few.push_back(shape);
    }
    return few;
}

struct Product {
    QuantizedStorage q;
    std::vector<float> x;
};

Product randomProduct(uint64_t seed, const ProductShape &shape)
{
    Random rng(seed);
    const auto w = randomVector(rng, std::size_t(shape.rows * shape.cols), 1.0f);
    Product p{QuantizedStorage::quantize(w.data(), shape.rows, shape.cols), {}};
    p.x = randomVector(rng, std::size_t(shape.tokens * shape.cols), 2.0f);
    return p;
}

std::vector<float> run(QuantProduct product, const QuantizedMatrix &m, const std::vector<float> &x, int64_t tokens)
{
    std::vector<float> y(std::size_t(tokens * m.rows), NAN);
    product(m, x.data(), tokens, y.data(), nullptr);
    return y;
}

}  // namespace

// A kernel computes what its reference does, up to the order of its float sums (the AMX tiles
// also take the biases and the inputs' sums as pairs of bf16, 16 bits of each); the reference's
// rounding of the activations stays within its bound of the exact product (int8 in blocks of 8:
// about 1/254 of each block's largest input).
TEST_P(QuantKernels, MatchTheirReference)
{
    if (!kernelRunsHere())
        GTEST_SKIP() << skipReason;
    const ProductShape shape = this->shape();
    const auto p = randomProduct(7, shape);
    const auto want = run(kernel().reference, p.q.matrix, p.x, shape.tokens);
    EXPECT_LT(relativeError(run(kernel().run, p.q.matrix, p.x, shape.tokens), want), kernel().amxTiles ? 1e-4 : 2e-6);
    const auto exact = run(quantizedMatmulExact, p.q.matrix, p.x, shape.tokens);
    EXPECT_LT(relativeError(want, exact), kernel().exact ? 1e-7 : 1.2e-2);
}

// A verify pass decides exactly what single steps would: each token's result is the same whatever
// else shares the pass, on every kernel that takes passes of fewer than 16 tokens.
TEST_P(QuantKernelsOfAFewTokens, TokensOfAFewTokenPassComeOutAsAlone)
{
    if (!kernelRunsHere())
        GTEST_SKIP() << skipReason;
    const ProductShape shape = this->shape();
    const auto p = randomProduct(11, shape);
    const auto together = run(kernel().run, p.q.matrix, p.x, shape.tokens);
    std::vector<float> alone(together.size());
    for (int64_t t = 0; t < shape.tokens; ++t)
        kernel().run(p.q.matrix, p.x.data() + t * shape.cols, 1, alone.data() + t * shape.rows, nullptr);
    EXPECT_EQ(together, alone);
}

// Scales and biases stored as f16 or f32 instead of bf16 (the same values) give the same product.
TEST_P(QuantKernels, ScaleTypesOfTheSameValuesGiveTheSameProduct)
{
    if (!kernelRunsHere())
        GTEST_SKIP() << skipReason;
    const ProductShape shape = this->shape();
    const auto p = randomProduct(13, shape);
    const auto &q = p.q;
    const auto want = run(kernel().run, q.matrix, p.x, shape.tokens);
    std::vector<float> scales32(q.scales.size()), biases32(q.biases.size());
    std::vector<uint16_t> scales16(q.scales.size()), biases16(q.biases.size());
    for (std::size_t i = 0; i < q.scales.size(); ++i) {
        scales32[i] = bf16ToF32(q.scales[i]);
        biases32[i] = bf16ToF32(q.biases[i]);
        scales16[i] = f32ToF16(scales32[i]);
        biases16[i] = f32ToF16(biases32[i]);
        ASSERT_EQ(f16ToF32(scales16[i]), scales32[i]);
        ASSERT_EQ(f16ToF32(biases16[i]), biases32[i]);
    }
    const struct {
        DType type;
        const void *scales, *biases;
    } layouts[] = {{DType::F32, scales32.data(), biases32.data()}, {DType::F16, scales16.data(), biases16.data()}};
    for (const auto &layout : layouts) {
        QuantizedMatrix m = q.matrix;
        m.scaleType = layout.type;
        m.scales = layout.scales;
        m.biases = layout.biases;
        EXPECT_EQ(run(kernel().run, m, p.x, shape.tokens), want) << (layout.type == DType::F16 ? "f16" : "f32");
    }
}

INSTANTIATE_TEST_SUITE_P(All, QuantKernels, ::testing::ValuesIn(kernelShapes(quantKernels(), kShapes)),
                         kernelShapeName<QuantKernel>);
INSTANTIATE_TEST_SUITE_P(All, QuantKernelsOfAFewTokens,
                         ::testing::ValuesIn(kernelShapes(quantKernels(), fewTokenShapes())),
                         kernelShapeName<QuantKernel>);

// The products run the kernel of the active level, so capping the level (as the model tests do)
// reaches each kernel of the table; other layouts than 4 bits in groups of 64 take the scalar one.
TEST(QuantKernelChoice, EachLevelTakesItsOwnKernel)
{
    Random rng(5);
    const auto w = randomVector(rng, 32 * 128, 1.0f);
    const auto q = QuantizedStorage::quantize(w.data(), 32, 128);
    for (const QuantKernel &k : quantKernels()) {
        if (!k.runsHere())
            continue;
        setKernelLevelCap(k.level);
        setAmxEnabled(k.amxTiles);
        EXPECT_EQ(quantKernelFor(q.matrix, k.minTokens, k.exact).name, std::string(k.name));
    }
    setKernelLevelCap(KernelLevel::Avx512Vnni);
    setAmxEnabled(true);
    const auto eightBits = QuantizedStorage::quantize(w.data(), 32, 128, 64, 8);
    EXPECT_EQ(quantKernelFor(eightBits.matrix, 1).name, std::string("scalar float"));
}

TEST(QuantKernelChoice, EachRowIsTakenWithinItsLimits)
{
    Random rng(5);
    const auto w = randomVector(rng, 32 * 128, 1.0f);
    const auto q = QuantizedStorage::quantize(w.data(), 32, 128);
    expectEachRowTakenWithinItsLimits(quantKernels(), [&](const QuantKernel &k, int64_t tokens, KernelOffer offer) -> auto & {
        return quantKernelFor(q.matrix, tokens, k.exact, offer);
    });
}

// The choice over what a CPU offers and the pass's length, whatever this CPU is: the edges of the
// tiles, which take no pass shorter than the one that stops giving each token its own figures.
TEST(QuantKernelChoice, ReadsLevelTilesAndPassFromTheRows)
{
    Random rng(5);
    const auto w = randomVector(rng, 32 * 128, 1.0f);
    const auto fourBits = QuantizedStorage::quantize(w.data(), 32, 128);
    const auto eightBits = QuantizedStorage::quantize(w.data(), 32, 128, 64, 8);
    const int64_t limit = sorvin::kPassIndependenceLimit;
    const struct Case {
        KernelLevel level;
        bool tiles;
        int64_t tokens;
        bool exact;
        const char *kernel;
    } cases[] = {
        {KernelLevel::Scalar, false, 1, false, "scalar float"},
        {KernelLevel::Scalar, false, 512, false, "scalar float"},
        {KernelLevel::Avx2, false, 1, false, "avx2 int8 (maddubs)"},
        {KernelLevel::Avx2, false, 512, false, "avx2 int8 (maddubs)"},
        {KernelLevel::Avx2, false, 512, true, "avx2 float"},
        {KernelLevel::AvxVnni, false, 1, false, "avx-vnni int8"},
        {KernelLevel::AvxVnni, true, limit, false, "avx-vnni int8"},  // tiles below their level
        {KernelLevel::Avx512Vnni, false, limit, false, "avx512-vnni int8"},
        {KernelLevel::Avx512Vnni, true, 1, false, "avx512-vnni int8"},
        {KernelLevel::Avx512Vnni, true, limit - 1, false, "avx512-vnni int8"},
        {KernelLevel::Avx512Vnni, true, limit, false, "amx int8 tiles"},
        {KernelLevel::Avx512Vnni, true, 512, false, "amx int8 tiles"},
        {KernelLevel::Avx512Vnni, true, 512, true, "avx2 float"},
    };
    for (const Case &c : cases) {
        const KernelOffer offer{c.level, c.tiles};
        EXPECT_STREQ(quantKernelFor(fourBits.matrix, c.tokens, c.exact, offer).name, c.kernel)
            << kernelLevelName(c.level) << (c.tiles ? " with tiles, " : ", ") << c.tokens << " tokens"
            << (c.exact ? ", exact" : "");
        EXPECT_STREQ(quantKernelFor(eightBits.matrix, c.tokens, c.exact, offer).name, "scalar float");
    }
}

TEST(QuantizedMatrix, DequantisesTheAffineLayoutExactly)
{
    // Two rows of 64: codes 0..15 repeating, lowest nibble first; scale 0.5, bias -1 / scale 2, bias 3.
    std::vector<uint32_t> packed(16);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 64; ++i)
            packed[std::size_t(r * 8 + i / 8)] |= uint32_t(i % 16) << (4 * (i % 8));
    const std::vector<float> scales{0.5f, 2.0f}, biases{-1.0f, 3.0f};
    QuantizedMatrix m;
    m.rows = 2;
    m.cols = 64;
    m.packed = packed.data();
    m.scales = scales.data();
    m.biases = biases.data();
    m.scaleType = DType::F32;
    ASSERT_TRUE(m.validate().ok());
    const auto w = dequantize(m);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(w[std::size_t(i)], float(i % 16) * 0.5f - 1.0f);
        EXPECT_EQ(w[std::size_t(64 + i)], float(i % 16) * 2.0f + 3.0f);
    }
}

TEST(QuantizedMatrix, RejectsLayoutsItCannotRun)
{
    QuantizedMatrix m;
    m.rows = 4;
    m.cols = 100;  // not a multiple of the group
    uint32_t dummy = 0;
    m.packed = &dummy;
    m.scales = m.biases = &dummy;
    EXPECT_FALSE(m.validate().ok());
    m.cols = 128;
    m.bits = 3;
    EXPECT_FALSE(m.validate().ok());
}
