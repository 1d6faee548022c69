/*
 * Multiplies float activations by weight matrices held as packed low-bit codes with a scale and a
 * bias per group, and also builds, checks, stacks and unpacks such matrices. A product first picks
 * an entry of kKernels by the matrix's layout, the token count and what the CPU offers, then calls
 * its run function. The vector entries lay out the activations on the calling thread, in
 * thread-local buffers that the pool's workers read through const references while each chunk of
 * rows writes its own elements of y. Those buffers are reused by the next product on the same
 * thread, so a product has to be finished before that thread starts another. The reference
 * functions redo the same arithmetic one value at a time for comparison.
 */
#include "inference/core/QuantMatmul.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/QuantKernels.h"
#include "inference/core/Safetensors.h"
#include "inference/core/ThreadPool.h"
#include "platform/ModelPasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace sorvin::inference {

namespace {

Error layoutError(const QString &what)
{
    return Error::make(what, QStringLiteral("quantized"));
}

// The index i counts values, not bytes, and p need not be aligned for its type. Whatever is
// neither F32 nor F16 is decoded as bf16, which relies on validate admitting just these three
// types.
float scaleAt(const void *p, DType type, int64_t i)
{
    switch (type) {
    case DType::F32: return loadUnaligned(static_cast<const float *>(p) + i);
    case DType::F16: return f16ToF32(loadUnaligned(static_cast<const uint16_t *>(p) + i));
    default: return bf16ToF32(loadUnaligned(static_cast<const uint16_t *>(p) + i));
    }
}

ThreadPool &poolOr(ThreadPool *pool)
{
    return pool ? *pool : ThreadPool::shared();
}

}  // namespace

// For 16 x 128 at 4 bits in groups of 64 with bf16 scales: 16 rows of 16 words make 1024 bytes of
// codes, and 2 * 16 * 2 values of 2 bytes add 128, so 1152 in all.
int64_t QuantizedMatrix::bytes() const
{
    return rows * wordsPerRow() * 4 + 2 * rows * groupsPerRow() * int64_t(dtypeSize(scaleType));
}

Status QuantizedMatrix::validate() const
{
    if (bits != 2 && bits != 4 && bits != 8)
        return layoutError(QStringLiteral("Unsupported quantisation: %1 bits.").arg(bits));
    if (groupSize != 32 && groupSize != 64 && groupSize != 128)
        return layoutError(QStringLiteral("Unsupported quantisation group size %1.").arg(groupSize));
    // Whole groups also mean whole words: even 32 codes of 2 bits fill exactly two. Each row
    // therefore starts on a word boundary, and the divisions in wordsPerRow and groupsPerRow leave
    // no remainder; the packing and unpacking loops count on both.
    if (rows <= 0 || cols <= 0 || cols % groupSize != 0)
        return layoutError(QStringLiteral("A quantised matrix of %1 x %2 does not fit groups of %3.")
                               .arg(rows).arg(cols).arg(groupSize));
    if (scaleType != DType::F32 && scaleType != DType::F16 && scaleType != DType::BF16)
        return layoutError(QStringLiteral("Quantisation scales must be f32, f16 or bf16."));
    // The view carries no buffer lengths, so presence is the most that can be checked here.
    // Whoever fills the pointers must make sure the arrays are as long as rows, cols and groupSize
    // imply.
    if (!packed || !scales || !biases)
        return layoutError(QStringLiteral("A quantised matrix lacks its codes, scales or biases."));
    return Status::success();
}

Result<QuantizedMatrix> QuantizedMatrix::fromWeights(const WeightSet &weights, const std::string &prefix,
                                                     int groupSize, int bits)
{
    auto w = weights.require(prefix + ".weight", 2);
    if (!w)
        return w.error();
    auto s = weights.require(prefix + ".scales", 2);
    if (!s)
        return s.error();
    auto b = weights.require(prefix + ".biases", 2);
    if (!b)
        return b.error();
    const TensorView &wt = *w.value();
    const TensorView &st = *s.value();
    const TensorView &bt = *b.value();
    const QString name = QString::fromStdString(prefix);
    if (wt.dtype != DType::U32)
        return layoutError(QStringLiteral("The quantised weight \"%1\" is not u32.").arg(name));
    // One scaleType describes both arrays, so a mixed pair could not be represented.
    if (st.dtype != bt.dtype)
        return layoutError(QStringLiteral("The scales and biases of \"%1\" differ in type.").arg(name));
    QuantizedMatrix m;
    m.rows = wt.dim(0);
    // The tensor's second dimension counts 32-bit words, not features: 16 words at 4 bits hold 16
    // * 32 / 4 = 128 inputs.
    m.cols = wt.dim(1) * 32 / bits;
    m.groupSize = groupSize;
    m.bits = bits;
    // These pointers borrow the tensors' data, so that memory has to outlive the matrix and every
    // copy made of it.
    m.packed = wt.as<uint32_t>();
    m.scales = st.data;
    m.biases = bt.data;
    m.scaleType = st.dtype;
    // The shapes are compared while the tensors are at hand; validate sees just the derived
    // numbers and could not tell that an array is too short for them.
    if (st.dim(0) != m.rows || bt.dim(0) != m.rows || st.dim(1) != m.groupsPerRow() || bt.dim(1) != m.groupsPerRow())
        return layoutError(QStringLiteral("The scales or biases of \"%1\" do not match its weight.").arg(name));
    if (auto ok = m.validate(); !ok)
        return ok.error();
    return m;
}

// Expects cols to be a multiple of groupSize and does not call validate itself. Each group is
// handled alone: find its range, fix its scale and bias, then code its values against them.
QuantizedStorage QuantizedStorage::quantize(const float *w, int64_t rows, int64_t cols, int groupSize, int bits)
{
    QuantizedStorage q;
    const int64_t groups = cols / groupSize;
    const int per = 32 / bits;
    const uint32_t maxCode = (1u << bits) - 1;
    // The words must start at zero because the codes are OR-ed into them one by one.
    q.packed.assign(std::size_t(rows * cols / per), 0);
    q.scales.resize(std::size_t(rows * groups));
    q.biases.resize(std::size_t(rows * groups));
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t g = 0; g < groups; ++g) {
            const float *src = w + r * cols + g * groupSize;
            float lo = src[0], hi = src[0];
            for (int i = 1; i < groupSize; ++i) {
                lo = std::min(lo, src[i]);
                hi = std::max(hi, src[i]);
            }
            // Store the bf16-rounded scale and bias, then code against them, so dequantisation
            // reproduces the codes' intent.
            const uint16_t sBits = f32ToBf16(std::max((hi - lo) / float(maxCode), 1e-8f));
            const uint16_t bBits = f32ToBf16(lo);
            const float s = bf16ToF32(sBits), b = bf16ToF32(bBits);
            q.scales[std::size_t(r * groups + g)] = sBits;
            q.biases[std::size_t(r * groups + g)] = bBits;
            for (int i = 0; i < groupSize; ++i) {
                // With lo = -1 and hi = 2.75 at 4 bits, s is 3.75 / 15 = 0.25, and 0.6 becomes 1.6
                // / 0.25 = 6.4, so code 6, which reads back as 0.5. A constant group has hi - lo =
                // 0; the 1e-8 floor on its scale keeps this division defined.
                const float code = std::nearbyint((src[i] - b) / s);
                // Rounding the scale and bias to bf16 can push a code slightly below 0 or above
                // maxCode. Unclamped, a negative one would have no defined unsigned value and a
                // large one would spill into its neighbour's bits.
                const auto c = uint32_t(std::clamp(code, 0.0f, float(maxCode)));
                // The index runs over the whole matrix, not the row, which works because rows fill
                // whole words. At 4 bits, index 13 goes to word 1, shifted by 4 * 5 = 20.
                const int64_t idx = r * cols + g * groupSize + i;
                q.packed[std::size_t(idx / per)] |= c << (bits * (idx % per));
            }
        }
    }
    q.matrix.rows = rows;
    q.matrix.cols = cols;
    q.matrix.groupSize = groupSize;
    q.matrix.bits = bits;
    // The view points into the vectors' heap buffers. Moving q out to the caller hands over those
    // same buffers, so the pointers stay valid.
    q.matrix.packed = q.packed.data();
    q.matrix.scales = q.scales.data();
    q.matrix.biases = q.biases.data();
    q.matrix.scaleType = DType::BF16;
    return q;
}

// Unmaps exactly the range stack kept after trimming. Copies of the matrix view point into it and
// must not be used afterwards; a default-constructed object holds nothing to release.
StackedMatrix::~StackedMatrix()
{
    if (m_memory)
        munmap(m_memory, m_bytes);
}

// Copies the parts' rows in the given order, so row i of part k lands after all rows of parts 0 to
// k - 1. The result owns its memory and the parts may be released once this returns. The parts are
// taken as already validated.
Result<std::unique_ptr<StackedMatrix>> StackedMatrix::stack(const std::vector<QuantizedMatrix> &parts)
{
    if (parts.empty())
        return layoutError(QStringLiteral("Nothing to stack."));
    const QuantizedMatrix &first = parts.front();
    int64_t rows = 0;
    // Equal width, bits, group size and scale type give each row the same byte size in every part,
    // which is what lets the rows be copied verbatim below. Row counts may differ.
    for (const auto &p : parts) {
        if (p.cols != first.cols || p.bits != first.bits || p.groupSize != first.groupSize
            || p.scaleType != first.scaleType)
            return layoutError(QStringLiteral("Only matrices of the same width and layout can be stacked."));
        rows += p.rows;
    }
    const int64_t words = first.wordsPerRow(), groups = first.groupsPerRow();
    const auto scaleBytes = std::size_t(groups) * dtypeSize(first.scaleType);
    // Both sizes are rounded up to 64 bytes so that the scales and the biases, like the codes,
    // begin on a 64-byte boundary: 12 bytes of scales, for example, take up 64.
    const auto codeBytes = (std::size_t(rows * words) * 4 + 63) / 64 * 64;
    const auto valueBytes = (std::size_t(rows) * scaleBytes + 63) / 64 * 64;
    // Mapped on a large-page boundary at its exact size: the last, partial large page stays in
    // small pages, so the copy is never resident beyond its bytes (the model holds 145 of them).
    constexpr std::size_t kLargePage = std::size_t(2) << 20;
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t total = (codeBytes + 2 * valueBytes + page - 1) / page * page;
    // mmap promises small-page alignment only, so one extra large page is requested to be sure
    // that a large-page boundary with total bytes behind it lies inside the range.
    void *mapped = mmap(nullptr, total + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return layoutError(QStringLiteral("Out of memory for a matrix of %1 rows.").arg(rows));
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    // Rounds up to the next 2 MiB boundary. A mapping that starts at 3 MiB is used from 4 MiB: the
    // 1 MiB in front is given back, and so is the 1 MiB left behind the end. If the start is
    // already aligned, the whole spare large page goes from the end.
    const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start)
        munmap(mapped, aligned - start);
    // Both cuts fall on page boundaries, as munmap requires, because mmap returns a page-aligned
    // start and total is a whole number of pages.
    if (const std::size_t tail = start + total + kLargePage - (aligned + total))
        munmap(reinterpret_cast<void *>(aligned + total), tail);
    void *memory = reinterpret_cast<void *>(aligned);
    // Only advice: without large pages the matrix works the same.
    madvise(memory, total, MADV_HUGEPAGE);
    auto s = std::make_unique<StackedMatrix>();
    s->m_memory = memory;
    s->m_bytes = total;
    auto *codes = static_cast<uint8_t *>(memory);
    uint8_t *scales = codes + codeBytes, *biases = scales + valueBytes;
    int64_t at = 0;
    // Here at counts rows, not bytes: it is scaled by words per row for the codes and by
    // scaleBytes for the scales and biases, so the three arrays stay in step.
    for (const auto &p : parts) {
        std::memcpy(codes + std::size_t(at * words) * 4, p.packed, std::size_t(p.rows * words) * 4);
        std::memcpy(scales + std::size_t(at) * scaleBytes, p.scales, std::size_t(p.rows) * scaleBytes);
        std::memcpy(biases + std::size_t(at) * scaleBytes, p.biases, std::size_t(p.rows) * scaleBytes);
        at += p.rows;
    }
    // Takes over the shared layout from the first part; its row count and pointers are replaced
    // right after, so that nothing still refers to the part's memory.
    s->matrix = first;
    s->matrix.rows = rows;
    s->matrix.packed = reinterpret_cast<const uint32_t *>(codes);
    s->matrix.scales = scales;
    s->matrix.biases = biases;
    return s;
}

// Undoes the packing of quantize for one row, with idx counted from the row's start. At 4 bits,
// idx 13 reads bits 20 to 23 of word 1; code 6 with scale 0.25 and bias -1 gives 0.5. The output
// needs room for cols floats.
void dequantizeRow(const QuantizedMatrix &m, int64_t row, float *out)
{
    const int per = 32 / m.bits;
    const uint32_t mask = (1u << m.bits) - 1;
    const uint32_t *words = m.packed + row * m.wordsPerRow();
    const int64_t groups = m.groupsPerRow();
    for (int64_t g = 0; g < groups; ++g) {
        const float s = scaleAt(m.scales, m.scaleType, row * groups + g);
        const float b = scaleAt(m.biases, m.scaleType, row * groups + g);
        for (int i = 0; i < m.groupSize; ++i) {
            const int64_t idx = g * m.groupSize + i;
            const uint32_t code = (words[idx / per] >> (m.bits * (idx % per))) & mask;
            out[idx] = float(code) * s + b;
        }
    }
}

std::vector<float> dequantize(const QuantizedMatrix &m)
{
    std::vector<float> out(std::size_t(m.rows * m.cols));
    for (int64_t r = 0; r < m.rows; ++r)
        dequantizeRow(m, r, out.data() + r * m.cols);
    return out;
}

namespace detail {

// Converts a whole row's scales and biases in bulk where scaleAt takes one value at a time. Both
// outputs need room for groupsPerRow floats.
void rowScales(const QuantizedMatrix &m, int64_t row, float *scales, float *biases)
{
    const int64_t groups = m.groupsPerRow();
    const int64_t base = row * groups;
    switch (m.scaleType) {
    case DType::F32:
        std::memcpy(scales, static_cast<const float *>(m.scales) + base, std::size_t(groups) * 4);
        std::memcpy(biases, static_cast<const float *>(m.biases) + base, std::size_t(groups) * 4);
        break;
    case DType::F16:
        f16ToF32(static_cast<const uint16_t *>(m.scales) + base, scales, std::size_t(groups));
        f16ToF32(static_cast<const uint16_t *>(m.biases) + base, biases, std::size_t(groups));
        break;
    default:
        bf16ToF32(static_cast<const uint16_t *>(m.scales) + base, scales, std::size_t(groups));
        bf16ToF32(static_cast<const uint16_t *>(m.biases) + base, biases, std::size_t(groups));
        break;
    }
}

// The reference: every layout, one value at a time.
void matmulScalar(const QuantizedMatrix &m, const float *x, int64_t tokens, float *y, int64_t r0, int64_t r1)
{
    // Chunks run on several threads at once, so each thread unpacks into its own row; the buffer
    // is kept between calls to avoid allocating for every chunk.
    thread_local std::vector<float> row;
    row.resize(std::size_t(m.cols));
    for (int64_t r = r0; r < r1; ++r) {
        // Rows form the outer loop so that each is unpacked once and then used for every token.
        dequantizeRow(m, r, row.data());
        for (int64_t t = 0; t < tokens; ++t) {
            const float *xt = x + t * m.cols;
            float acc = 0.0f;
            for (int64_t i = 0; i < m.cols; ++i)
                acc += row[std::size_t(i)] * xt[i];
            // The stride is the full row count even when only [r0, r1) is computed, so chunks with
            // disjoint row ranges write disjoint elements of y.
            y[t * m.rows + r] = acc;
        }
    }
}

}  // namespace detail

namespace {

bool fastLayout(const QuantizedMatrix &m)
{
    return m.bits == 4 && m.groupSize == 64;
}

// Rows per chunk handed to a thread: enough to amortise a dispatch, few enough to balance.
int64_t rowGrain(const QuantizedMatrix &m, int64_t tokens)
{
    const int64_t work = m.cols * std::max<int64_t>(tokens, 1);
    // Aims at about 131072 multiplications per chunk, rounded down to a multiple of 4 rows and not
    // below 4. With 4096 columns one token gives 32 rows; 64 tokens would give 0 and are raised to
    // 4. With 3000 columns one token gives 43, cut to 40.
    return std::max<int64_t>(4, (int64_t(1) << 17) / std::max<int64_t>(work, 1)) & ~int64_t(3);
}

// Tokens per block of the matrix-matrix path: a block's activations stay in the core's cache
// while a thread's rows pass over them.
constexpr int64_t kTokenBlock = 64;

// Rows [from, W.rows).
template <class Kernel>
void blocked(ThreadPool &p, const QuantizedMatrix &W, int64_t from, int64_t tokens, Kernel kernel)
{
    // A pass over few tokens streams the matrix from memory: small chunks keep every thread busy
    // to the end of it.
    const int chunksPerThread = tokens < 16 ? 16 : 4;
    // The pool counts from zero, so from is added back to give the kernel absolute rows. Within a
    // chunk the same rows are passed over once per token block: 150 tokens become [0, 64), [64,
    // 128) and [128, 150).
    p.parallelFor(W.rows - from, [&](int64_t b, int64_t e) {
        for (int64_t t0 = 0; t0 < tokens; t0 += kTokenBlock)
            kernel(t0, std::min(tokens, t0 + kTokenBlock), from + b, from + e);
    }, rowGrain(W, tokens), chunksPerThread);
}

// ---- the kernels, each a whole product ----

void scalarFloat(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    poolOr(pool).parallelFor(W.rows, [&](int64_t b, int64_t e) { detail::matmulScalar(W, x, tokens, y, b, e); },
                             rowGrain(W, tokens));
}

void avx2Float(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    // Thread-locals are not captured: the workers must see the caller's buffer by reference.
    thread_local detail::FloatActivations callerAct;
    detail::FloatActivations &act = callerAct;
    detail::prepareFloat(W, x, tokens, act);
    blocked(poolOr(pool), W, 0, tokens, [&](int64_t t0, int64_t t1, int64_t b, int64_t e) {
        detail::matmulAvx2(W, act, t0, t1, y, b, e);
    });
}

// The int8 activations (blocks of 8) of the dot-product kernels, for the caller's products.
detail::Int8Activations &int8Activations(const QuantizedMatrix &W, const float *x, int64_t tokens, bool interleaved)
{
    // The returned reference is to this one buffer per thread, whatever the layout: the next call
    // on the same thread overwrites it, so it may be used for the current product only.
    thread_local detail::Int8Activations callerAct;
    detail::prepareInt8(W, x, tokens, callerAct, interleaved);
    return callerAct;
}

void avx2Int8(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    const detail::Int8Activations &act = int8Activations(W, x, tokens, true);
    // The kernel tiles the tokens itself: every thread's rows meet all of them. Few chunks per
    // thread: each one starts its stream of codes from memory anew.
    poolOr(pool).parallelFor(W.rows, [&](int64_t b, int64_t e) { detail::matmulAvx2Int8(W, act, 0, tokens, y, b, e); },
                             rowGrain(W, tokens), 4);
}

void avxVnniInt8(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    // This kernel is given the token-by-token layout, while the other two users of these
    // activations ask for the interleaved one. The flag moves both codes and scales, so it has to
    // match what the kernel reads.
    const detail::Int8Activations &act = int8Activations(W, x, tokens, false);
    blocked(poolOr(pool), W, 0, tokens, [&](int64_t t0, int64_t t1, int64_t b, int64_t e) {
        detail::matmulAvxVnni(W, act, t0, t1, y, b, e);
    });
}

// Rows [from, W.rows) on 512-bit VNNI: the whole product, or the rows the AMX tiles leave.
void vnni512Rows(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool &p, int64_t from)
{
    // The activations are prepared for every token and the full width even when from leaves just a
    // few rows, since each row needs all inputs.
    const detail::Int8Activations &act = int8Activations(W, x, tokens, true);
    blocked(p, W, from, tokens, [&](int64_t t0, int64_t t1, int64_t b, int64_t e) {
        detail::matmulVnni512(W, act, t0, t1, y, b, e);
    });
}

void avx512VnniInt8(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    vnni512Rows(W, x, tokens, y, poolOr(pool), 0);
}

// Whole tiles of 16 rows on AMX; the rows past the last tile on 512-bit VNNI (AMX implies it).
void amxInt8(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    ThreadPool &p = poolOr(pool);
    thread_local detail::Int8Rows callerRows;
    detail::Int8Rows &rows = callerRows;
    detail::prepareInt8Rows(W, x, tokens, rows);
    // With 100 rows, 96 go to the tiles as 6 units of 16, and rows 96 to 99 remain.
    const int64_t tiled = W.rows / 16 * 16;
    // Work is handed out in units of 16 rows, so no chunk boundary can split a tile and the kernel
    // gets the multiples of 16 it requires.
    p.parallelFor(tiled / 16, [&](int64_t b, int64_t e) { detail::matmulAmxInt8(W, rows, y, b * 16, e * 16); });
    // These rows use activations rounded per block of 8 instead of per group of 64, so one result
    // can mix two roundings. roundedAsOnTiles repeats the same split and has to change along with
    // it.
    if (tiled < W.rows)
        vnni512Rows(W, x, tokens, y, p, tiled);
}

// ---- their references ----

// Rows [r0, r1) with each token's activations rounded to int8 as the kernels round them: per
// block of `block` inputs a scale d = max|x| / 127 and codes round-to-even(x / d), taken in float
// as the kernels take them, so the codes are the kernels' own. The products of codes are exact;
// the biases meet the float inputs' plain sums.
void roundedRows(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, int64_t r0, int64_t r1,
                 int block)
{
    const int64_t groups = W.groupsPerRow();
    std::vector<float> codes(std::size_t(W.cols)), row(std::size_t(W.cols));
    std::vector<int32_t> q(std::size_t(W.cols));
    std::vector<float> d(std::size_t(W.cols / block));
    for (int64_t t = 0; t < tokens; ++t) {
        const float *xt = x + t * W.cols;
        for (int64_t b = 0; b < W.cols / block; ++b) {
            float amax = 0.0f;
            for (int i = 0; i < block; ++i)
                amax = std::max(amax, std::fabs(xt[b * block + i]));
            d[std::size_t(b)] = amax / 127.0f;
            // A block of zeros has d = 0; an inverse of 0 turns its codes into zeros instead of
            // dividing by zero.
            const float inv = d[std::size_t(b)] > 0.0f ? 1.0f / d[std::size_t(b)] : 0.0f;
            // With a largest magnitude of 254, d is 2 and inv 0.5: an input of 5 becomes 2.5,
            // which rounds to the even code 2 and counts as 4 in the product.
            for (int i = 0; i < block; ++i)
                q[std::size_t(b * block + i)] = int32_t(std::nearbyint(xt[b * block + i] * inv));
        }
        for (int64_t r = r0; r < r1; ++r) {
            double acc = 0.0;
            for (int64_t g = 0; g < groups; ++g) {
                const double scale = scaleAt(W.scales, W.scaleType, r * groups + g);
                const double bias = scaleAt(W.biases, W.scaleType, r * groups + g);
                double sum = 0.0, xsum = 0.0;
                // Steps through the group block by block, which needs block to divide groupSize: a
                // block across two groups would mix their scales.
                for (int64_t k = g * W.groupSize; k < (g + 1) * W.groupSize; k += block) {
                    int64_t dot = 0;
                    for (int64_t i = k; i < k + block; ++i) {
                        // Eight codes per word and a mask of 0xf tie this function to 4-bit
                        // matrices.
                        const uint32_t word = W.packed[r * W.wordsPerRow() + i / 8];
                        dot += int64_t((word >> (4 * (i % 8))) & 0xf) * q[std::size_t(i)];
                        xsum += xt[i];
                    }
                    sum += double(d[std::size_t(k / block)]) * double(dot);
                }
                // The sum of (code * scale + bias) * x is split into scale * sum(code * x) + bias
                // * sum(x). Only the first part uses the rounded activations; the bias part stays
                // exact in its inputs.
                acc += scale * sum + bias * xsum;
            }
            y[t * W.rows + r] = float(acc);
        }
    }
}

void roundedInBlocksOf8(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *)
{
    roundedRows(W, x, tokens, y, 0, W.rows, 8);
}

// The AMX tiles round per group of 64 (one tile product each); the rows past the last tile go
// the 512-bit VNNI way.
void roundedAsOnTiles(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *)
{
    const int64_t tiled = W.rows / 16 * 16;
    roundedRows(W, x, tokens, y, 0, tiled, 64);
    roundedRows(W, x, tokens, y, tiled, W.rows, 8);
}

// From the pass that stops giving each token its figures alone, the tiles (rounding per group of
// 64, not per block of 8) may take the product.
const QuantKernel kKernels[] = {
    {.name = "scalar float", .level = KernelLevel::Scalar, .everyLayout = true, .exact = true, .run = scalarFloat,
     .reference = quantizedMatmulExact},
    {.name = "avx2 float", .level = KernelLevel::Avx2, .exact = true, .run = avx2Float,
     .reference = quantizedMatmulExact},
    {.name = "avx2 int8 (maddubs)", .level = KernelLevel::Avx2, .run = avx2Int8, .reference = roundedInBlocksOf8},
    {.name = "avx-vnni int8", .level = KernelLevel::AvxVnni, .run = avxVnniInt8, .reference = roundedInBlocksOf8},
    {.name = "avx512-vnni int8", .level = KernelLevel::Avx512Vnni, .run = avx512VnniInt8,
     .reference = roundedInBlocksOf8},
    {.name = "amx int8 tiles", .level = KernelLevel::Avx512Vnni, .amxTiles = true,
     .minTokens = kPassIndependenceLimit, .run = amxInt8, .reference = roundedAsOnTiles},
};

}  // namespace

// Works for every supported layout and ignores the pool, running on the calling thread. Products
// and sums are taken in double and rounded to float once, at the end.
void quantizedMatmulExact(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *)
{
    std::vector<float> row(std::size_t(W.cols));
    for (int64_t r = 0; r < W.rows; ++r) {
        dequantizeRow(W, r, row.data());
        for (int64_t t = 0; t < tokens; ++t) {
            double acc = 0.0;
            for (int64_t i = 0; i < W.cols; ++i)
                acc += double(row[std::size_t(i)]) * x[t * W.cols + i];
            y[t * W.rows + r] = float(acc);
        }
    }
}

// Levels are ordered, so a kernel also runs at any level above its own. The token limits and
// topLevel are not consulted here: they steer the choice, not the ability to run.
bool QuantKernel::runsHere() const
{
    return level <= activeKernelLevel() && (!amxTiles || amxInt8Available());
}

std::span<const QuantKernel> quantKernels()
{
    return kKernels;
}

const QuantKernel &quantKernelFor(const QuantizedMatrix &W, int64_t tokens, bool exact, KernelOffer offer)
{
    // An exact product may stand in for a rounded one, never the other way round.
    const bool fast = fastLayout(W);
    // An 8-bit matrix leaves only the scalar entry; 4 bits in groups of 64 with exact set leave
    // the scalar and the AVX2 float ones. The scalar entry passes this filter for every request,
    // so the filter alone cannot rule out all kernels.
    return chooseKernel(quantKernels(), offer, tokens,
                        [&](const QuantKernel &k) { return (fast || k.everyLayout) && (k.exact || !exact); });
}

const QuantKernel &quantKernelFor(const QuantizedMatrix &W, int64_t tokens, bool exact)
{
    return quantKernelFor(W, tokens, exact, {activeKernelLevel(), amxInt8Available()});
}

void quantizedMatmul(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    // An empty product returns without touching y. The matrix is not validated here, so it must
    // have passed validate before.
    if (tokens > 0 && W.rows > 0)
        quantKernelFor(W, tokens).run(W, x, tokens, y, pool);
}

void quantizedMatmulFloat(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool)
{
    if (tokens > 0 && W.rows > 0)
        quantKernelFor(W, tokens, true).run(W, x, tokens, y, pool);
}

}  // namespace sorvin::inference
