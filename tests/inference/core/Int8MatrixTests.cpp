// Int8 weight products: every kernel against the plain codes-times-scales reference, and the
// rounding itself.

#include "KernelPaths.h"

#include "inference/core/Half.h"
#include "inference/core/Int8Matrix.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin::inference;
using namespace sorvin::inference::test;

namespace {

// Relative to the reference product. Rows widened to f32 (no AVX2; wide products on AVX-512
// without AMX): float rounding only. Int8 activations (AVX2 at every width, VNNI decoding): about
// 1/254 of each block's largest input, here spoilt in one block by an outlier. Bf16 activations
// (AMX): 2^-9 of each input.
double tolerance(const KernelPath &path, int64_t tokens)
{
    if (tokens >= 16 && path.amx)
        return 5e-3;
    const bool int8 = path.level >= KernelLevel::Avx512Vnni ? tokens < 16 : path.level >= KernelLevel::Avx2;
    return int8 ? 3e-2 : 1e-5;
}

using Int8Kernels = KernelPathTest;

}  // namespace

TEST_P(Int8Kernels, MatchTheReferenceProduct)
{
    const auto [path, shape] = GetParam();
    if (!usePath(path))
        GTEST_SKIP() << skipReason;
    Random rng(11);
    const auto w = randomVector(rng, std::size_t(shape.rows * shape.cols), 1.0f);
    auto m = Int8Matrix::quantize(w.data(), shape.rows, shape.cols);
    auto x = randomVector(rng, std::size_t(shape.tokens * shape.cols), 2.0f);
    x[0] = 40.0f;  // an outlier: only its own block of inputs loses precision
    const auto bias = randomVector(rng, std::size_t(shape.rows), 1.0f);
    std::vector<float> want(std::size_t(shape.tokens * shape.rows));
    m.applyReference(x.data(), shape.tokens, bias.data(), want.data());
    std::vector<float> got(want.size(), NAN);
    m.apply(x.data(), shape.tokens, bias.data(), got.data());
    const double error = relativeError(got, want);
    EXPECT_LT(error, tolerance(path, shape.tokens));
    // Narrow activations, where a kernel takes them: twice the rounding step, so about twice the
    // error (at most 64 * 255 per pair of products: any saturation would show far beyond that).
    m.setNarrowWideActivations(true);
    std::vector<float> narrow(want.size(), NAN);
    m.apply(x.data(), shape.tokens, bias.data(), narrow.data());
    const double narrowError = relativeError(narrow, want);
    EXPECT_LT(narrowError, 2 * tolerance(path, shape.tokens));
    EXPECT_LT(narrowError, 3 * error + 1e-6);
    if (std::string(Int8Matrix::kernelName(shape.tokens, true)) == Int8Matrix::kernelName(shape.tokens))
        EXPECT_EQ(narrow, got);  // the kernel takes no narrow activations
    m.setNarrowWideActivations(false);
    // Nothing is written past the outputs, and no bias means none.
    std::vector<float> plain(want.size() + 64, -7.0f);
    m.apply(x.data(), shape.tokens, nullptr, plain.data());
    for (std::size_t i = want.size(); i < plain.size(); ++i)
        ASSERT_EQ(plain[i], -7.0f);
    for (int64_t t = 0; t < shape.tokens; ++t)
        for (int64_t r = 0; r < shape.rows; ++r) {
            const std::size_t i = std::size_t(t * shape.rows + r);
            plain[i] += bias[std::size_t(r)];
        }
    plain.resize(want.size());
    EXPECT_LT(relativeError(plain, want), tolerance(path, shape.tokens));
}

INSTANTIATE_TEST_SUITE_P(
    All, Int8Kernels,
    ::testing::Combine(::testing::ValuesIn(kEveryKernelPath),
                       // one token, every remainder of six tokens, the wide paths' edges: rows and inputs
                       // off the multiples of 16, 32 and 64, tokens off 16 and 32, and more
                       // tokens than one tile holds with a remainder of three, and the narrow kernel's
                       // remainders of eight tokens (31: six and one)
                       ::testing::Values(ProductShape{37, 100, 1}, ProductShape{64, 192, 2}, ProductShape{50, 320, 7},
                                         ProductShape{40, 130, 11}, ProductShape{16, 64, 15}, ProductShape{20, 240, 16},
                                         ProductShape{96, 320, 37}, ProductShape{100, 129, 48},
                                         ProductShape{160, 1088, 33}, ProductShape{70, 200, 131},
                                         ProductShape{48, 96, 31})),
    kernelPathName);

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
