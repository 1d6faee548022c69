#include "inference/whisper/WhisperModel.h"

#include "inference/whisper/HalfGemv.h"

#include "inference/core/Blas.h"
#include "inference/core/Half.h"
#include "inference/core/Ops.h"
#include "inference/core/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace sorvin::inference::whisper {

namespace {

constexpr float layerNormEps = 1e-5f;

Error modelError(const std::string &what)
{
    return Error::make(QString::fromStdString("Whisper model: " + what), QStringLiteral("whisper"));
}

// Weights rounded to int8 lose a NaN or an infinity: the load says so instead.
Error notNumbersError(const std::string &what)
{
    return modelError(what + " holds values that are not numbers: the weights are damaged");
}

std::string shapeText(const std::vector<int64_t> &shape)
{
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

void layerNormRows(const float *x, const WhisperModel::Norm &n, float *out, int rows, int width)
{
    ThreadPool::shared().parallelFor(rows, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r)
            layerNorm(x + r * width, n.weight, n.bias, out + r * width, width, layerNormEps);
    }, 32);
}

// y += x over a window's rows, split over the pool.
void addRows(float *y, const float *x, int rows, int width)
{
    ThreadPool::shared().parallelFor(rows, [&](int64_t r0, int64_t r1) {
        add(y + r0 * width, x + r0 * width, (r1 - r0) * width);
    }, 32);
}

void applyLinear(const WhisperModel::Linear &l, const float *in, int rows, float *out)
{
    if (!l.int8.empty()) {
        l.int8.apply(in, rows, l.bias, out);
        return;
    }
    if (!l.half) {
        linear(in, rows, l.in, l.weight, l.out, l.bias, out);
        return;
    }
    for (int r = 0; r < rows; ++r)
        gemvHalf(l.half, l.out, l.in, in + int64_t(r) * l.in, l.bias, out + int64_t(r) * l.out);
}

// [rows, heads * headDim] rows into [heads, stride rows, headDim], starting at row `at`.
void scatterHeads(const float *in, int rows, int heads, int headDim, int64_t strideRows, int64_t at, float *out)
{
    for (int r = 0; r < rows; ++r)
        for (int h = 0; h < heads; ++h)
            std::memcpy(out + (int64_t(h) * strideRows + at + r) * headDim, in + (int64_t(r) * heads + h) * headDim,
                        sizeof(float) * std::size_t(headDim));
}

// [rows, heads * headDim] rows as f16 in [heads, rows, headDim].
void halfHeads(const float *in, int rows, int heads, int headDim, uint16_t *out)
{
    ThreadPool::shared().parallelFor(rows, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r)
            for (int h = 0; h < heads; ++h)
                f32ToF16(in + (r * heads + h) * headDim, out + (int64_t(h) * rows + r) * headDim, std::size_t(headDim));
    }, 64);
}

}  // namespace

const char *weightPrecisionName(WeightPrecision precision)
{
    return precision == WeightPrecision::Int8 ? "int8" : "float";
}

Result<std::shared_ptr<const WhisperModel>> WhisperModel::load(const std::string &folder, WeightPrecision precision)
{
    auto config = WhisperConfig::load((std::filesystem::path(folder) / "config.json").string());
    if (!config)
        return config.error();
    auto weights = WeightSet::openFolder(folder);
    if (!weights)
        return weights.error();
    std::shared_ptr<WhisperModel> model(new WhisperModel);
    model->m_config = config.value();
    model->m_precision = precision;
    model->m_weights = std::move(weights).value();
    if (auto bound = model->bind(); !bound) {
        // A file that ended early while it was read says so, rather than naming the tensor.
        if (Status read = model->m_weights.readFailure(); !read)
            return read.error();
        return bound.error();
    }
    return std::shared_ptr<const WhisperModel>(std::move(model));
}

Result<const float *> WhisperModel::tensor(const std::string &name, std::vector<int64_t> shape)
{
    const TensorView *view = m_weights.find(name);
    if (!view)
        return modelError("missing tensor " + name);
    if (view->shape != shape)
        return modelError(name + " has shape " + shapeText(view->shape) + ", expected " + shapeText(shape));
    if (view->dtype == DType::F32)
        return view->as<float>();
    std::vector<float> widened(std::size_t(view->numel()));
    if (!toFloat(*view, widened.data()))
        return modelError(name + " is not a float tensor");
    m_converted.push_back(std::move(widened));
    return static_cast<const float *>(m_converted.back().data());
}

const uint16_t *WhisperModel::halfCopy(const float *weights, int64_t count)
{
    std::vector<uint16_t> half(static_cast<std::size_t>(count));
    f32ToF16(weights, half.data(), half.size());
    m_halves.push_back(std::move(half));
    return m_halves.back().data();
}

Result<WhisperModel::Linear> WhisperModel::linear(const std::string &prefix, int in, int out, bool bias)
{
    Linear l{nullptr, nullptr, in, out};
    if (m_precision == WeightPrecision::Int8) {
        // Rounded straight from the file's values, without a float copy.
        const TensorView *view = m_weights.find(prefix + ".weight");
        if (!view)
            return modelError("missing tensor " + prefix + ".weight");
        const std::vector<int64_t> shape{out, in};
        if (view->shape != shape)
            return modelError(prefix + ".weight has shape " + shapeText(view->shape) + ", expected " + shapeText(shape));
        if (view->dtype != DType::F32 && view->dtype != DType::F16 && view->dtype != DType::BF16)
            return modelError(prefix + ".weight is not a float tensor");
        l.int8 = Int8Matrix::quantize(view->data, view->dtype, out, in);
        if (l.int8.heldNotNumbers())
            return notNumbersError(prefix + ".weight");
        l.int8.setNarrowWideActivations(kNarrowWindowActivations);
        m_weights.releasePages(*view);
    } else {
        auto w = tensor(prefix + ".weight", {out, in});
        if (!w)
            return w.error();
        l.weight = w.value();
    }
    if (bias) {
        auto b = tensor(prefix + ".bias", {out});
        if (!b)
            return b.error();
        l.bias = b.value();
    }
    return l;
}

Result<WhisperModel::Norm> WhisperModel::norm(const std::string &prefix)
{
    auto w = tensor(prefix + ".weight", {m_config.dModel});
    if (!w)
        return w.error();
    auto b = tensor(prefix + ".bias", {m_config.dModel});
    if (!b)
        return b.error();
    return Norm{w.value(), b.value()};
}

Result<WhisperModel::Attention> WhisperModel::attention(const std::string &prefix)
{
    const int d = m_config.dModel;
    Attention a;
    struct Part {
        const char *name;
        Linear *slot;
        bool bias;
    };
    const Part parts[] = {{"q_proj", &a.q, true}, {"k_proj", &a.k, false}, {"v_proj", &a.v, true},
                          {"out_proj", &a.out, true}};
    for (const auto &p : parts) {
        auto l = linear(prefix + "." + p.name, d, d, p.bias);
        if (!l)
            return l.error();
        *p.slot = l.value();
    }
    return a;
}

Status WhisperModel::bind()
{
    const WhisperConfig &c = m_config;
    const int d = c.dModel;
// Binds one weight or returns its error.
#define SORVIN_BIND(target, expr)      \
    do {                               \
        auto bound_ = (expr);          \
        if (!bound_)                   \
            return bound_.error();     \
        target = bound_.value();       \
    } while (false)

    SORVIN_BIND(m_conv1.weight, tensor("model.encoder.conv1.weight", {d, c.numMelBins, 3}));
    SORVIN_BIND(m_conv1.bias, tensor("model.encoder.conv1.bias", {d}));
    m_conv1.in = c.numMelBins * 3;
    m_conv1.out = d;
    SORVIN_BIND(m_conv2.weight, tensor("model.encoder.conv2.weight", {d, d, 3}));
    SORVIN_BIND(m_conv2.bias, tensor("model.encoder.conv2.bias", {d}));
    m_conv2.in = d * 3;
    m_conv2.out = d;
    SORVIN_BIND(m_encoderPositions, tensor("model.encoder.embed_positions.weight", {c.maxSourcePositions, d}));
    for (int i = 0; i < c.encoderLayers; ++i) {
        const std::string p = "model.encoder.layers." + std::to_string(i);
        EncoderLayer l;
        SORVIN_BIND(l.attentionNorm, norm(p + ".self_attn_layer_norm"));
        SORVIN_BIND(l.attention, attention(p + ".self_attn"));
        SORVIN_BIND(l.ffnNorm, norm(p + ".final_layer_norm"));
        SORVIN_BIND(l.fc1, linear(p + ".fc1", d, c.encoderFfnDim, true));
        SORVIN_BIND(l.fc2, linear(p + ".fc2", c.encoderFfnDim, d, true));
        m_encoderLayers.push_back(std::move(l));
    }
    SORVIN_BIND(m_encoderNorm, norm("model.encoder.layer_norm"));

    SORVIN_BIND(m_tokenEmbedding, tensor("model.decoder.embed_tokens.weight", {c.vocabSize, d}));
    SORVIN_BIND(m_decoderPositions, tensor("model.decoder.embed_positions.weight", {c.maxTargetPositions, d}));
    for (int i = 0; i < c.decoderLayers; ++i) {
        const std::string p = "model.decoder.layers." + std::to_string(i);
        DecoderLayer l;
        SORVIN_BIND(l.selfNorm, norm(p + ".self_attn_layer_norm"));
        SORVIN_BIND(l.self, attention(p + ".self_attn"));
        SORVIN_BIND(l.crossNorm, norm(p + ".encoder_attn_layer_norm"));
        SORVIN_BIND(l.cross, attention(p + ".encoder_attn"));
        SORVIN_BIND(l.ffnNorm, norm(p + ".final_layer_norm"));
        SORVIN_BIND(l.fc1, linear(p + ".fc1", d, c.decoderFfnDim, true));
        SORVIN_BIND(l.fc2, linear(p + ".fc2", c.decoderFfnDim, d, true));
        m_decoderLayers.push_back(std::move(l));
    }
    SORVIN_BIND(m_decoderNorm, norm("model.decoder.layer_norm"));
    m_outputProjection = m_tokenEmbedding;
    if (m_weights.contains("proj_out.weight"))
        SORVIN_BIND(m_outputProjection, tensor("proj_out.weight", {c.vocabSize, d}));

    if (m_precision == WeightPrecision::Int8) {
        m_conv1.int8 = Int8Matrix::quantize(m_conv1.weight, d, m_conv1.in);
        m_conv2.int8 = Int8Matrix::quantize(m_conv2.weight, d, m_conv2.in);
        m_conv1.int8.setNarrowWideActivations(kNarrowWindowActivations);
        m_conv2.int8.setNarrowWideActivations(kNarrowWindowActivations);
        m_outputInt8 = Int8Matrix::quantize(m_outputProjection, c.vocabSize, d);
        for (const Int8Matrix *rounded : {&m_conv1.int8, &m_conv2.int8, &m_outputInt8}) {
            if (rounded->heldNotNumbers())
                return notNumbersError(rounded == &m_outputInt8 ? "the output projection" : "an encoder convolution");
        }
    } else {
        // Decoding a token reads every decoder weight once: half floats halve that traffic. The
        // cross-attention keys and values are products over the whole window and stay f32.
        for (DecoderLayer &l : m_decoderLayers) {
            for (Linear *lin : {&l.self.q, &l.self.k, &l.self.v, &l.self.out, &l.cross.q, &l.cross.out, &l.fc1, &l.fc2})
                lin->half = halfCopy(lin->weight, int64_t(lin->in) * lin->out);
        }
        m_outputHalf = halfCopy(m_outputProjection, int64_t(c.vocabSize) * d);
    }
#undef SORVIN_BIND
    return Status::success();
}

void WhisperModel::attentionBlock(const Attention &a, const float *input, int rows, const KeysValues &kv, int heads,
                                  int64_t causalOffset, float *q, float *attended, float *residual) const
{
    const int d = m_config.dModel;
    const int headDim = d / heads;
    const float scale = 1.0f / std::sqrt(float(headDim));
    applyLinear(a.q, input, rows, q);
    if (kv.halfKeys)
        attentionF16(q, rows, d, kv.halfKeys, kv.halfValues, kv.length, kv.headStride, heads, heads, headDim, scale,
                     causalOffset, attended, d);
    else
        inference::attention(q, rows, d, kv.keys, kv.values, kv.length, kv.headStride, heads, heads, headDim, scale,
                             causalOffset, attended, d);
    // The queries are spent: their rows take the output projection.
    applyLinear(a.out, attended, rows, q);
    addRows(residual, q, rows, d);
}

void WhisperModel::feedForward(const Linear &fc1, const Linear &fc2, const Norm &n, int rows, float *x, float *h,
                               float *hidden) const
{
    const int d = m_config.dModel;
    layerNormRows(x, n, h, rows, d);
    applyLinear(fc1, h, rows, hidden);
    ThreadPool::shared().parallelFor(
        int64_t(rows), [&](int64_t b, int64_t e) { gelu(hidden + b * fc1.out, (e - b) * fc1.out); }, 16);
    applyLinear(fc2, hidden, rows, h);
    addRows(x, h, rows, d);
}

void WhisperModel::encode(const float *mel, std::vector<float> &encoded, int wanted) const
{
    const WhisperConfig &c = m_config;
    const int d = c.dModel;
    const int melStride = 2 * c.maxSourcePositions;
    const int positions = wanted > 0 ? std::min(wanted, c.maxSourcePositions) : c.maxSourcePositions;
    const int frames = 2 * positions;
    const int melBins = c.numMelBins;
    ThreadPool &pool = ThreadPool::shared();

    // The window's buffers stay with the thread between windows: fresh ones cost their pages
    // again on every window, each first touch a fault.
    thread_local struct {
        std::vector<float> cols, first, h, q, k, v, attended, hidden;
    } scratch;
    std::vector<float> &cols = scratch.cols, &first = scratch.first;

    // conv1 (kernel 3, padding 1) as one product over unfolded columns cols[t, bin * 3 + k].
    cols.resize(std::size_t(frames) * std::size_t(std::max(melBins, d)) * 3);
    pool.parallelFor(
        frames,
        [&](int64_t b, int64_t e) {
            for (int64_t t = b; t < e; ++t)
                for (int m = 0; m < melBins; ++m)
                    for (int k = 0; k < 3; ++k) {
                        const int64_t src = t + k - 1;
                        cols[std::size_t(t * melBins * 3 + m * 3 + k)] =
                            src < 0 || src >= frames ? 0.0f : mel[int64_t(m) * melStride + src];
                    }
        },
        64);
    first.resize(std::size_t(frames) * std::size_t(d));
    applyLinear(m_conv1, cols.data(), frames, first.data());
    pool.parallelFor(int64_t(frames), [&](int64_t b, int64_t e) { gelu(first.data() + b * d, (e - b) * d); }, 64);

    // conv2 (kernel 3, stride 2, padding 1) over the time-major rows of conv1.
    pool.parallelFor(
        positions,
        [&](int64_t b, int64_t e) {
            for (int64_t t = b; t < e; ++t)
                for (int ch = 0; ch < d; ++ch)
                    for (int k = 0; k < 3; ++k) {
                        const int64_t src = 2 * t + k - 1;
                        cols[std::size_t(t * d * 3 + ch * 3 + k)] =
                            src < 0 || src >= frames ? 0.0f : first[std::size_t(src * d + ch)];
                    }
        },
        16);
    std::vector<float> &x = encoded;
    x.resize(std::size_t(positions) * std::size_t(d));
    applyLinear(m_conv2, cols.data(), positions, x.data());
    pool.parallelFor(
        int64_t(positions),
        [&](int64_t b, int64_t e) {
            gelu(x.data() + b * d, (e - b) * d);
            add(x.data() + b * d, m_encoderPositions + b * d, (e - b) * d);
        },
        16);

    const int heads = c.encoderHeads;
    std::vector<float> &h = scratch.h, &q = scratch.q, &k = scratch.k, &v = scratch.v, &attended = scratch.attended,
                       &hidden = scratch.hidden;
    for (std::vector<float> *rows : {&h, &q, &k, &v, &attended})
        rows->resize(x.size());
    hidden.resize(std::size_t(positions) * std::size_t(c.encoderFfnDim));
    for (const EncoderLayer &l : m_encoderLayers) {
        layerNormRows(x.data(), l.attentionNorm, h.data(), positions, d);
        applyLinear(l.attention.q, h.data(), positions, q.data());
        applyLinear(l.attention.k, h.data(), positions, k.data());
        applyLinear(l.attention.v, h.data(), positions, v.data());
        selfAttention(q.data(), k.data(), v.data(), positions, d, heads, d / heads, 1.0f / std::sqrt(float(d / heads)),
                      attended.data(), m_precision == WeightPrecision::Int8);
        applyLinear(l.attention.out, attended.data(), positions, h.data());
        addRows(x.data(), h.data(), positions, d);
        feedForward(l.fc1, l.fc2, l.ffnNorm, positions, x.data(), h.data(), hidden.data());
    }
    layerNormRows(x.data(), m_encoderNorm, x.data(), positions, d);
}

void WhisperModel::beginDecoding(const std::vector<float> &encoded, DecoderState &state) const
{
    const WhisperConfig &c = m_config;
    const int d = c.dModel;
    const int heads = c.decoderHeads;
    const int headDim = d / heads;
    const int source = int(encoded.size() / std::size_t(d));
    const std::size_t layers = m_decoderLayers.size();
    state.sourceLength = source;
    state.length = 0;
    state.selfKeys.resize(layers);
    state.selfValues.resize(layers);
    state.crossKeys.resize(layers);
    state.crossValues.resize(layers);
    thread_local std::vector<float> rows;
    rows.resize(encoded.size());
    for (std::size_t i = 0; i < layers; ++i) {
        const DecoderLayer &l = m_decoderLayers[i];
        // Positions are written before any token reads them: no clearing between windows.
        state.selfKeys[i].resize(std::size_t(c.maxTargetPositions) * std::size_t(d));
        state.selfValues[i].resize(std::size_t(c.maxTargetPositions) * std::size_t(d));
        state.crossKeys[i].resize(encoded.size());
        state.crossValues[i].resize(encoded.size());
        applyLinear(l.cross.k, encoded.data(), source, rows.data());
        halfHeads(rows.data(), source, heads, headDim, state.crossKeys[i].data());
        applyLinear(l.cross.v, encoded.data(), source, rows.data());
        halfHeads(rows.data(), source, heads, headDim, state.crossValues[i].data());
    }
}

void WhisperModel::decode(DecoderState &s, const int *tokens, int count, const std::vector<int> &logitRows,
                          std::vector<float> &logits) const
{
    const WhisperConfig &c = m_config;
    const int d = c.dModel;
    const int heads = c.decoderHeads;
    const int headDim = d / heads;
    const std::size_t rowsD = std::size_t(count) * std::size_t(d);
    s.x.resize(rowsD);
    s.h.resize(rowsD);
    s.q.resize(rowsD);
    s.k.resize(rowsD);
    s.v.resize(rowsD);
    s.attended.resize(rowsD);
    s.ffn.resize(std::size_t(count) * std::size_t(c.decoderFfnDim));

    const float embedScale = c.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    for (int t = 0; t < count; ++t) {
        const int token = std::clamp(tokens[t], 0, c.vocabSize - 1);
        const int position = std::min(s.length + t, c.maxTargetPositions - 1);
        float *row = s.x.data() + int64_t(t) * d;
        for (int i = 0; i < d; ++i)
            row[i] = m_tokenEmbedding[int64_t(token) * d + i] * embedScale + m_decoderPositions[int64_t(position) * d + i];
    }

    const int64_t selfStride = int64_t(c.maxTargetPositions) * headDim;
    for (std::size_t i = 0; i < m_decoderLayers.size(); ++i) {
        const DecoderLayer &l = m_decoderLayers[i];
        layerNormRows(s.x.data(), l.selfNorm, s.h.data(), count, d);
        applyLinear(l.self.k, s.h.data(), count, s.k.data());
        applyLinear(l.self.v, s.h.data(), count, s.v.data());
        scatterHeads(s.k.data(), count, heads, headDim, c.maxTargetPositions, s.length, s.selfKeys[i].data());
        scatterHeads(s.v.data(), count, heads, headDim, c.maxTargetPositions, s.length, s.selfValues[i].data());
        KeysValues own;
        own.keys = s.selfKeys[i].data();
        own.values = s.selfValues[i].data();
        own.length = s.length + count;
        own.headStride = selfStride;
        attentionBlock(l.self, s.h.data(), count, own, heads, s.length, s.q.data(), s.attended.data(), s.x.data());

        layerNormRows(s.x.data(), l.crossNorm, s.h.data(), count, d);
        KeysValues window;
        window.halfKeys = s.crossKeys[i].data();
        window.halfValues = s.crossValues[i].data();
        window.length = s.sourceLength;
        window.headStride = int64_t(s.sourceLength) * headDim;
        attentionBlock(l.cross, s.h.data(), count, window, heads, -1, s.q.data(), s.attended.data(), s.x.data());

        feedForward(l.fc1, l.fc2, l.ffnNorm, count, s.x.data(), s.h.data(), s.ffn.data());
    }
    s.length += count;

    logits.resize(logitRows.size() * std::size_t(c.vocabSize));
    for (std::size_t r = 0; r < logitRows.size(); ++r) {
        const int row = std::clamp(logitRows[r], 0, count - 1);
        layerNormRows(s.x.data() + int64_t(row) * d, m_decoderNorm, s.h.data(), 1, d);
        float *out = logits.data() + int64_t(r) * c.vocabSize;
        if (m_outputHalf)
            gemvHalf(m_outputHalf, c.vocabSize, d, s.h.data(), nullptr, out);
        else
            m_outputInt8.apply(s.h.data(), 1, nullptr, out);
    }
}

}  // namespace sorvin::inference::whisper
