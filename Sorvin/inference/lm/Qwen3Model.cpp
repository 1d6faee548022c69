#include "inference/lm/Qwen3Model.h"

#include "inference/core/Blas.h"
#include "inference/core/Half.h"
#include "inference/core/Ops.h"
#include "inference/core/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace sorvin::inference::lm {

namespace {

Error modelError(const QString &what)
{
    return Error::make(what, QStringLiteral("model"));
}

Result<Linear> loadLinear(const WeightSet &w, const Qwen3Config &c, const std::string &prefix, int64_t out,
                          int64_t in)
{
    Linear l;
    l.outFeatures = out;
    l.inFeatures = in;
    if (w.contains(prefix + ".scales")) {
        auto q = QuantizedMatrix::fromWeights(w, prefix, c.groupSize, c.bits);
        if (!q)
            return q.error();
        l.quantized = true;
        l.q = q.value();
        if (l.q.rows != out || l.q.cols != in)
            return modelError(QStringLiteral("The weight \"%1\" is %2 x %3, expected %4 x %5.")
                                  .arg(QString::fromStdString(prefix)).arg(l.q.rows).arg(l.q.cols).arg(out).arg(in));
        return l;
    }
    auto f = w.loadFloat(prefix + ".weight");
    if (!f)
        return f.error();
    if (int64_t(f.value().size()) != out * in)
        return modelError(QStringLiteral("The weight \"%1\" has the wrong size.").arg(QString::fromStdString(prefix)));
    l.w = std::move(f.value());
    return l;
}

// Several matrices of one input width as one (or one alone): their rows stacked in memory of their
// own when all are 4-bit (the file's pages of the parts are let go), else widened to float and
// concatenated.
Result<Linear> loadStacked(const WeightSet &w, const Qwen3Config &c, const std::vector<std::string> &prefixes,
                           const std::vector<int64_t> &outs, int64_t in)
{
    std::vector<Linear> parts;
    bool allQuantized = true;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        auto l = loadLinear(w, c, prefixes[i], outs[i], in);
        if (!l)
            return l.error();
        allQuantized = allQuantized && l.value().quantized;
        parts.push_back(std::move(l.value()));
    }
    if (parts.size() == 1 && !allQuantized)
        return std::move(parts.front());
    Linear joined;
    joined.inFeatures = in;
    for (const auto &p : parts)
        joined.outFeatures += p.outFeatures;
    if (allQuantized) {
        std::vector<QuantizedMatrix> views;
        for (const auto &p : parts)
            views.push_back(p.q);
        auto stacked = StackedMatrix::stack(views);
        if (!stacked)
            return stacked.error();
        joined.quantized = true;
        joined.stacked = std::move(stacked.value());
        joined.q = joined.stacked->matrix;
        for (const auto &prefix : prefixes) {
            for (const char *suffix : {".weight", ".scales", ".biases"}) {
                if (const TensorView *view = w.find(prefix + suffix))
                    w.releasePages(*view);
            }
        }
        return joined;
    }
    joined.w.reserve(std::size_t(joined.outFeatures * in));
    for (const auto &p : parts) {
        if (p.quantized) {
            const auto rows = dequantize(p.q);
            joined.w.insert(joined.w.end(), rows.begin(), rows.end());
        } else {
            joined.w.insert(joined.w.end(), p.w.begin(), p.w.end());
        }
    }
    return joined;
}

Result<std::vector<float>> loadVector(const WeightSet &w, const std::string &name, int64_t n)
{
    auto f = w.loadFloat(name);
    if (!f)
        return f.error();
    if (int64_t(f.value().size()) != n)
        return modelError(QStringLiteral("The weight \"%1\" has %2 values, expected %3.")
                              .arg(QString::fromStdString(name)).arg(f.value().size()).arg(n));
    return f;
}

}  // namespace

void Linear::apply(const float *x, int64_t tokens, float *y) const
{
    if (quantized)
        quantizedMatmul(q, x, tokens, y);
    else
        linear(x, tokens, inFeatures, w.data(), outFeatures, nullptr, y);
}

int64_t Linear::bytes() const
{
    return quantized ? q.bytes() : int64_t(w.size()) * 4;
}

int64_t Linear::heldBytes() const
{
    return stacked ? int64_t(stacked->memoryBytes()) : int64_t(w.size() * sizeof(float));
}

Result<std::unique_ptr<Qwen3Model>> Qwen3Model::load(const std::string &folder)
{
    auto config = Qwen3Config::fromFile((std::filesystem::path(folder) / "config.json").string());
    if (!config)
        return config.error();
    auto weights = WeightSet::openFolder(folder);
    if (!weights)
        return weights.error();
    const WeightSet files = weights.value();
    auto model = fromWeights(config.value(), std::move(weights.value()));
    // A file that ended early while it was read says so, rather than naming the tensor.
    if (Status read = files.readFailure(); !model && !read)
        return read.error();
    return model;
}

Result<std::unique_ptr<Qwen3Model>> Qwen3Model::fromWeights(const Qwen3Config &c, WeightSet weights)
{
    std::unique_ptr<Qwen3Model> m(new Qwen3Model);
    m->m_config = c;
    m->m_weights = std::move(weights);
    const WeightSet &w = m->m_weights;
    const int64_t D = c.hiddenSize, I = c.intermediateSize, H = c.heads, KV = c.kvHeads, hd = c.headDim;

    auto embed = loadStacked(w, c, {"model.embed_tokens"}, {c.vocabSize}, D);
    if (!embed)
        return embed.error();
    m->m_embed = std::move(embed.value());
    if (!c.tieWordEmbeddings || w.contains("lm_head.weight")) {
        auto head = loadStacked(w, c, {"lm_head"}, {c.vocabSize}, D);
        if (!head)
            return head.error();
        m->m_head = std::move(head.value());
    }
    auto norm = loadVector(w, "model.norm.weight", D);
    if (!norm)
        return norm.error();
    m->m_finalNorm = std::move(norm.value());

    for (int i = 0; i < c.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        Layer layer;
        auto qkv = loadStacked(w, c, {p + "self_attn.q_proj", p + "self_attn.k_proj", p + "self_attn.v_proj"},
                               {H * hd, KV * hd, KV * hd}, D);
        if (!qkv)
            return qkv.error();
        layer.qkv = std::move(qkv.value());
        auto o = loadStacked(w, c, {p + "self_attn.o_proj"}, {D}, H * hd);
        if (!o)
            return o.error();
        layer.o = std::move(o.value());
        auto gateUp = loadStacked(w, c, {p + "mlp.gate_proj", p + "mlp.up_proj"}, {I, I}, D);
        if (!gateUp)
            return gateUp.error();
        layer.gateUp = std::move(gateUp.value());
        auto down = loadStacked(w, c, {p + "mlp.down_proj"}, {D}, I);
        if (!down)
            return down.error();
        layer.down = std::move(down.value());
        struct VSpec {
            std::vector<float> *target;
            const char *name;
            int64_t n;
        } vspecs[] = {
            {&layer.inputNorm, "input_layernorm.weight", D}, {&layer.postNorm, "post_attention_layernorm.weight", D},
            {&layer.qNorm, "self_attn.q_norm.weight", hd},  {&layer.kNorm, "self_attn.k_norm.weight", hd},
        };
        for (const auto &s : vspecs) {
            auto v = loadVector(w, p + s.name, s.n);
            if (!v)
                return v.error();
            *s.target = std::move(v.value());
        }
        m->m_layers.push_back(std::move(layer));
    }
    m->m_rope = RotaryEmbedding(int(hd), c.ropeTheta, false);
    return m;
}

std::vector<KVCache> Qwen3Model::makeCaches() const
{
    std::vector<KVCache> caches;
    caches.reserve(m_layers.size());
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        caches.emplace_back(m_config.kvHeads, m_config.headDim);
    return caches;
}

int64_t Qwen3Model::weightBytes() const
{
    int64_t total = m_head.outFeatures ? m_head.bytes() : m_embed.bytes();
    for (const auto &l : m_layers)
        total += l.qkv.bytes() + l.o.bytes() + l.gateUp.bytes() + l.down.bytes();
    return total;
}

int64_t Qwen3Model::memoryBytes() const
{
    auto floats = [](const std::vector<float> &v) { return int64_t(v.size() * sizeof(float)); };
    int64_t total = m_embed.heldBytes() + m_head.heldBytes() + floats(m_finalNorm);
    for (const auto &l : m_layers) {
        total += l.qkv.heldBytes() + l.o.heldBytes() + l.gateUp.heldBytes() + l.down.heldBytes();
        total += floats(l.inputNorm) + floats(l.postNorm) + floats(l.qNorm) + floats(l.kNorm);
    }
    return total;
}

void Qwen3Model::ensureBuffers(int64_t tokens)
{
    if (tokens <= m_bufferTokens)
        return;
    const auto &c = m_config;
    const auto n = std::size_t(tokens);
    m_h.resize(n * std::size_t(c.hiddenSize));
    m_xn.resize(n * std::size_t(c.hiddenSize));
    m_qkv.resize(n * std::size_t((c.heads + 2 * c.kvHeads) * c.headDim));
    m_attn.resize(n * std::size_t(c.heads * c.headDim));
    m_tmp.resize(n * std::size_t(c.hiddenSize));
    m_gateUp.resize(n * std::size_t(2 * c.intermediateSize));
    m_act.resize(n * std::size_t(c.intermediateSize));
    m_cos.resize(n * std::size_t(c.headDim / 2));
    m_sin.resize(n * std::size_t(c.headDim / 2));
    m_bufferTokens = tokens;
}

void Qwen3Model::embed(const int32_t *tokens, int64_t count, float *out) const
{
    const int64_t D = m_config.hiddenSize;
    for (int64_t t = 0; t < count; ++t) {
        const int64_t id = tokens[t];
        if (m_embed.quantized)
            dequantizeRow(m_embed.q, id, out + t * D);
        else
            std::memcpy(out + t * D, m_embed.w.data() + id * D, std::size_t(D) * sizeof(float));
    }
}

void Qwen3Model::normRows(const float *x, const float *weight, float *out, int64_t rows) const
{
    const int64_t D = m_config.hiddenSize;
    ThreadPool::shared().parallelFor(rows, [&](int64_t b, int64_t e) {
        rmsNormRows(x + b * D, D, weight, out + b * D, D, e - b, D, m_config.rmsNormEps);
    }, 16);
}

void Qwen3Model::addRows(float *h, const float *delta, int64_t rows) const
{
    const int64_t D = m_config.hiddenSize;
    ThreadPool::shared().parallelFor(rows, [&](int64_t b, int64_t e) { add(h + b * D, delta + b * D, (e - b) * D); }, 16);
}

std::vector<double> Qwen3Model::passCosts(int upTo) const
{
    std::vector<double> costs(std::size_t(std::clamp(upTo, 0, kTimedPass)), 0.0);
    const double one = m_passSeconds[1];
    for (std::size_t n = 1; n <= costs.size() && one > 0; ++n)
        costs[n - 1] = m_passSeconds[n] / one;
    return costs;
}

Status Qwen3Model::forward(const int32_t *tokens, int64_t count, std::vector<KVCache> &caches, float *logits,
                           int64_t logitRows)
{
    const auto start = std::chrono::steady_clock::now();
    Status status = run(tokens, count, caches, logits, logitRows);
    if (status.ok() && logits && count <= kTimedPass) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double &smoothed = m_passSeconds[std::size_t(count)];
        smoothed = smoothed > 0 ? 0.75 * smoothed + 0.25 * s : s;
    }
    return status;
}

Status Qwen3Model::run(const int32_t *tokens, int64_t count, std::vector<KVCache> &caches, float *logits,
                       int64_t logitRows)
{
    const auto &c = m_config;
    if (count <= 0)
        return modelError(QStringLiteral("Nothing to run: no tokens."));
    if (caches.size() != m_layers.size())
        return modelError(QStringLiteral("The key/value caches do not match the model's layers."));
    for (int64_t t = 0; t < count; ++t) {
        if (tokens[t] < 0 || tokens[t] >= c.vocabSize)
            return modelError(QStringLiteral("Token id %1 is outside the vocabulary.").arg(tokens[t]));
    }
    ensureBuffers(count);
    const int64_t D = c.hiddenSize, I = c.intermediateSize, H = c.heads, KV = c.kvHeads, hd = c.headDim;
    const int64_t offset = caches[0].offset();
    const float eps = c.rmsNormEps;
    ThreadPool &pool = ThreadPool::shared();

    embed(tokens, count, m_h.data());
    // The rotation's angles of each token, shared by every layer.
    const int64_t half = hd / 2;
    for (int64_t t = 0; t < count; ++t)
        m_rope.angles(offset + t, m_cos.data() + t * half, m_sin.data() + t * half);
    const int64_t qkvStride = (H + 2 * KV) * hd;
    for (std::size_t li = 0; li < m_layers.size(); ++li) {
        const Layer &L = m_layers[li];
        KVCache &cache = caches[li];
        if (cache.offset() != offset)
            return modelError(QStringLiteral("The key/value caches disagree on their offset."));

        normRows(m_h.data(), L.inputNorm.data(), m_xn.data(), count);
        L.qkv.apply(m_xn.data(), count, m_qkv.data());

        // Per token: the heads' norms, the rotation, and the keys and values into the cache.
        cache.reserve(count);
        const int64_t stride = cache.headStride();
        pool.parallelFor(count, [&](int64_t b, int64_t e) {
            for (int64_t t = b; t < e; ++t) {
                float *q = m_qkv.data() + t * qkvStride;
                float *k = q + H * hd;
                const float *v = k + KV * hd;
                const float *cosv = m_cos.data() + t * half, *sinv = m_sin.data() + t * half;
                for (int64_t h = 0; h < H; ++h)
                    rmsNorm(q + h * hd, L.qNorm.data(), q + h * hd, hd, eps);
                for (int64_t h = 0; h < KV; ++h)
                    rmsNorm(k + h * hd, L.kNorm.data(), k + h * hd, hd, eps);
                m_rope.apply(q, int(H), hd, cosv, sinv);
                m_rope.apply(k, int(KV), hd, cosv, sinv);
                for (int64_t h = 0; h < KV; ++h) {
                    f32ToF16(k + h * hd, cache.keys() + h * stride + (offset + t) * hd, std::size_t(hd));
                    f32ToF16(v + h * hd, cache.values() + h * stride + (offset + t) * hd, std::size_t(hd));
                }
            }
        }, 4);
        cache.commit(count);

        // After the last layer only the rows that give logits are read: the others needed their
        // keys and values in the cache alone (a prompt step without logits needs none at all).
        const bool lastLayer = li + 1 == m_layers.size();
        const int64_t kept = !lastLayer ? count : logits ? std::clamp<int64_t>(logitRows, 1, count) : 0;
        if (kept == 0)
            continue;
        const int64_t from = count - kept;
        float *h = m_h.data() + from * D, *xn = m_xn.data() + from * D, *tmp = m_tmp.data() + from * D;
        float *attn = m_attn.data() + from * H * hd;

        attentionF16(m_qkv.data() + from * qkvStride, kept, qkvStride, cache.keys(), cache.values(), offset + count,
                     stride, int(H), int(KV), int(hd), 1.0f / std::sqrt(float(hd)), offset + from, attn, H * hd, &pool);
        L.o.apply(attn, kept, tmp);
        addRows(h, tmp, kept);

        normRows(h, L.postNorm.data(), xn, kept);
        L.gateUp.apply(xn, kept, m_gateUp.data());
        pool.parallelFor(kept, [&](int64_t b, int64_t e) {
            for (int64_t t = b; t < e; ++t) {
                const float *gate = m_gateUp.data() + t * 2 * I;
                siluMul(gate, gate + I, m_act.data() + t * I, I);
            }
        }, 4);
        L.down.apply(m_act.data(), kept, tmp);
        addRows(h, tmp, kept);
    }

    if (!logits)
        return Status::success();
    const int64_t rows = std::clamp<int64_t>(logitRows, 1, count);
    const int64_t first = count - rows;
    normRows(m_h.data() + first * D, m_finalNorm.data(), m_xn.data(), rows);
    const Linear &head = m_head.outFeatures ? m_head : m_embed;
    head.apply(m_xn.data(), rows, logits);
    return Status::success();
}

}  // namespace sorvin::inference::lm
