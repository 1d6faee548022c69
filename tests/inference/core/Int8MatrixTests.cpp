// Int8 weight products: every kernel of the table against its reference (the same rounding,
// plainly), each reference against the exact product, and the rounding of the weights itself.

#include "KernelTables.h"

#include "inference/core/Half.h"
#include "inference/core/Int8Matrix.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin::inference;
using namespace sorvin::inference::test;

namespace {

using Int8Kernels = KernelTableTest<Int8Kernel>;

// How far each reference's rounding of the activations may take it from the exact product.
// Int8 blocks of 64: about 1/254 of each block's largest input, here spoilt in one block by an
// outlier; narrow ones twice that. Bf16 (AMX): 2^-9 of each input.
double roundingBound(const Int8Kernel &k)
{
    if (k.exact)
        return 1e-7;
    if (k.amxTiles)
        return 5e-3;
    return k.minTokens >= 16 ? 6e-2 : 3e-2;
}

// one token, every remainder of six tokens, the wide paths' edges: rows and inputs off the
// multiples of 16, 32 and 64, tokens off 16 and 32, and more tokens than one tile holds with a
// remainder of three, and the narrow kernel's remainders of eight tokens (31: six and one)
const std::vector<ProductShape> kShapes = {{37, 100, 1},   {64, 192, 2},   {50, 320, 7},    {40, 130, 11},
                                           {16, 64, 15},   {20, 240, 16},  {96, 320, 37},   {100, 129, 48},
                                           {160, 1088, 33}, {70, 200, 131}, {48, 96, 31}};

}  // namespace

// A kernel computes what its reference does, up to the order of its float sums (the AMX tiles
// sum in their own order and precision), and writes nothing past its outputs; no bias means none.
TEST_P(Int8Kernels, MatchTheirReference)
{
    if (!kernelRunsHere())
        GTEST_SKIP() << skipReason;
    const ProductShape shape = this->shape();
    Random rng(11);
    const auto w = randomVector(rng, std::size_t(shape.rows * shape.cols), 1.0f);
    auto m = Int8Matrix::quantize(w.data(), shape.rows, shape.cols);
    auto x = randomVector(rng, std::size_t(shape.tokens * shape.cols), 2.0f);
    x[0] = 40.0f;  // an outlier: only its own block of inputs loses precision
    const auto bias = randomVector(rng, std::size_t(shape.rows), 1.0f);
    const std::size_t n = std::size_t(shape.tokens * shape.rows);
    std::vector<float> want(n), exact(n);
    kernel().reference(m, x.data(), shape.tokens, bias.data(), want.data(), nullptr);
    m.applyReference(x.data(), shape.tokens, bias.data(), exact.data());
    EXPECT_LT(relativeError(want, exact), roundingBound(kernel()));

    std::vector<float> got(n + 64, -7.0f);
    kernel().run(m, x.data(), shape.tokens, bias.data(), got.data(), nullptr);
    for (std::size_t i = n; i < got.size(); ++i)
        ASSERT_EQ(got[i], -7.0f);
    got.resize(n);
    const double agreement = kernel().amxTiles ? 1e-5 : 2e-6;
    EXPECT_LT(relativeError(got, want), agreement);

    std::vector<float> plain(n, NAN);
    kernel().run(m, x.data(), shape.tokens, nullptr, plain.data(), nullptr);
    for (int64_t t = 0; t < shape.tokens; ++t)
        for (int64_t r = 0; r < shape.rows; ++r)
            plain[std::size_t(t * shape.rows + r)] += bias[std::size_t(r)];
    EXPECT_LT(relativeError(plain, want), agreement);
}

INSTANTIATE_TEST_SUITE_P(All, Int8Kernels, ::testing::ValuesIn(kernelShapes(Int8Matrix::kernels(), kShapes)),
                         kernelShapeName<Int8Kernel>);

// `apply` runs the kernel of the active level, so capping the level reaches each kernel of the
// table; the narrow activations only where the matrix asks for them.
TEST(Int8KernelChoice, EachLevelTakesItsOwnKernel)
{
    for (const Int8Kernel &k : Int8Matrix::kernels()) {
        if (!k.runsHere())
            continue;
        setKernelLevelCap(k.level);
        setAmxEnabled(k.amxTiles);
        EXPECT_TRUE(&Int8Matrix::kernelFor(k.minTokens, false) == &k || &Int8Matrix::kernelFor(k.minTokens, true) == &k)
            << k.name;
    }
    setKernelLevelCap(KernelLevel::Avx512Vnni);
    setAmxEnabled(true);
}

TEST(Int8KernelChoice, EachRowIsTakenWithinItsLimits)
{
    expectEachRowTakenWithinItsLimits(Int8Matrix::kernels(), [](const Int8Kernel &k, int64_t tokens, KernelOffer offer) -> auto & {
        return Int8Matrix::kernelFor(tokens, k.narrowActivations, offer);
    });
}

// The choice over what a CPU offers and the pass's length, whatever this CPU is: 16 tokens is
// where the tiles and the narrow activations begin and where AVX-512 without tiles leaves its
// own kernel for OpenBLAS.
TEST(Int8KernelChoice, ReadsLevelTilesAndPassFromTheRows)
{
    const char *widened = "rows widened to f32 (OpenBLAS)", *avx2 = "avx2 int8 (maddubs)",
               *narrow = "avx2 int8 (maddubs, activations in [-64, 64])", *vnni = "avx512-vnni int8",
               *tiles = "amx bf16 tiles";
    const struct Case {
        KernelLevel level;
        bool tiles;
        int64_t tokens;
        bool narrowWide;
        const char *kernel;
    } cases[] = {
        {KernelLevel::Scalar, false, 1, false, widened},
        {KernelLevel::Scalar, false, 64, true, widened},
        {KernelLevel::Avx2, false, 1, true, avx2},
        {KernelLevel::Avx2, false, 15, true, avx2},
        {KernelLevel::Avx2, false, 16, true, narrow},
        {KernelLevel::Avx2, false, 16, false, avx2},
        {KernelLevel::AvxVnni, false, 1500, true, narrow},
        {KernelLevel::AvxVnni, true, 1500, false, avx2},  // tiles below their level
        {KernelLevel::Avx512Vnni, false, 1, false, vnni},
        {KernelLevel::Avx512Vnni, false, 15, true, vnni},
        {KernelLevel::Avx512Vnni, false, 16, false, widened},
        {KernelLevel::Avx512Vnni, false, 16, true, widened},
        {KernelLevel::Avx512Vnni, true, 15, false, vnni},
        {KernelLevel::Avx512Vnni, true, 16, true, tiles},
        {KernelLevel::Avx512Vnni, true, 1500, false, tiles},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Int8Matrix::kernelFor(c.tokens, c.narrowWide, {c.level, c.tiles}).name, c.kernel)
            << kernelLevelName(c.level) << (c.tiles ? " with tiles, " : ", ") << c.tokens << " tokens"
            << (c.narrowWide ? ", narrow" : "");
}

TEST(Int8Matrix, RoundsEachRowToItsLargestValue)
{
    // Scale 1 for the first row (largest 127), ties to even; an all-zero row stays zero.
    const std::vector<float> w{127.0f, -63.5f, 0.4f, 2.5f, 0.0f, 0.0f, 0.0f, 0.0f, -2.54f, 1.0f, 0.0f, 0.5f};
    const auto m = Int8Matrix::quantize(w.data(), 3, 4);
    EXPECT_FLOAT_EQ(m.scale(0), 1.0f);
    EXPECT_EQ(m.code(0, 0), 127);
    EXPECT_EQ(m.code(0, 1), -64);
    EXPECT_EQ(m.code(0, 2), 0);
    EXPECT_EQ(m.code(0, 3), 2);
    EXPECT_EQ(m.scale(1), 0.0f);
    EXPECT_EQ(m.code(1, 0), 0);
    EXPECT_EQ(m.code(2, 0), -127);
    EXPECT_EQ(m.code(2, 1), 50);
    std::vector<float> back(12);
    m.dequantizeRows(0, 3, back.data());
    for (std::size_t i = 0; i < w.size(); ++i)
        EXPECT_NEAR(back[i], w[i], m.scale(int64_t(i / 4)) / 2 + 1e-6f) << i;
    // A zero row gives zeros (not NaN) on every path.
    const std::vector<float> x{1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<float> y(3);
    m.apply(x.data(), 1, nullptr, y.data());
    EXPECT_EQ(y[1], 0.0f);
}

TEST(Int8Matrix, HalfPrecisionSourcesRoundAsTheirFloats)
{
    Random rng(3);
    const auto w = randomVector(rng, 48 * 80, 0.5f);
    std::vector<uint16_t> f16(w.size()), bf16(w.size());
    f32ToF16(w.data(), f16.data(), w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        bf16[i] = f32ToBf16(w[i]);
    std::vector<float> wf16(w.size()), wbf16(w.size());
    f16ToF32(f16.data(), wf16.data(), w.size());
    bf16ToF32(bf16.data(), wbf16.data(), w.size());
    struct Case {
        const void *data;
        DType type;
        const std::vector<float> *widened;
    };
    for (const Case c : {Case{f16.data(), DType::F16, &wf16}, Case{bf16.data(), DType::BF16, &wbf16}}) {
        const auto fromHalf = Int8Matrix::quantize(c.data, c.type, 48, 80);
        const auto fromFloat = Int8Matrix::quantize(c.widened->data(), 48, 80);
        for (int64_t r = 0; r < 48; ++r) {
            ASSERT_EQ(fromHalf.scale(r), fromFloat.scale(r));
            for (int64_t k = 0; k < 80; ++k)
                ASSERT_EQ(fromHalf.code(r, k), fromFloat.code(r, k));
        }
    }
}
