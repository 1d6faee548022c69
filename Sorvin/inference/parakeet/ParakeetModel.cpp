/*
 * Loads the weights of a speech model and runs its networks: a convolutional and attention encoder
 * over mel frames, an LSTM over the tokens given so far, and a joint network that scores the two
 * together. load checks each tensor against the sizes the config implies, and the running methods
 * index the arrays without further checks. encode's result goes through projectEncoder and
 * predict's through projectPrediction; joint adds one row of each and yields logits. The loaded
 * model is handed out as const, and the LSTM state belongs to the caller, so several decodings can
 * share one model.
 */
#include "inference/parakeet/ParakeetModel.h"

#include "inference/core/Blas.h"
#include "inference/core/Ops.h"
#include "inference/core/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace sorvin::inference::parakeet {

namespace {

// Keeps the divisor above zero, both in the layer norms and in the batch norm that loadWeights
// folds into a scale and a shift.
constexpr float kNormEps = 1e-5f;

Error weightError(const std::string &what)
{
    return Error::make(QString::fromStdString("The Parakeet model weights are not usable: " + what),
                       QStringLiteral("parakeet"));
}

bool isFloatType(DType t)
{
    return t == DType::F32 || t == DType::F16 || t == DType::BF16;
}

// Loads tensors by name with their expected sizes; the first failure is kept.
class Loader {
public:
    Loader(const WeightSet &weights, const LoadOptions &options) : m_weights(weights), m_options(options) {}

    // After a failure the result may be empty, so callers have to look at status() before they
    // index into it. Values that are not finite are still returned, with the status set.
    std::vector<float> vec(const std::string &name, int64_t n)
    {
        const TensorView *t = find(name, n);
        if (!t)
            return {};
        std::vector<float> values = toFloat(*t);
        if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
            m_status = notNumbersError(name);
        return values;
    }
    // Biases are absent from models trained without them.
    std::vector<float> bias(const std::string &name, int64_t n)
    {
        // Zeros in place of an absent bias let the arithmetic add it unconditionally. The clamp
        // keeps a negative count from turning into a huge unsigned size.
        if (!m_weights.contains(name))
            return std::vector<float>(std::size_t(std::max<int64_t>(n, 0)), 0.0f);
        return vec(name, n);
    }
    Matrix mat(const std::string &name, int64_t rows, int64_t cols)
    {
        const TensorView *t = find(name, rows * cols);
        if (!t)
            return {};
        // A view copies nothing, so the matrix is usable only as long as the weight set behind it;
        // load keeps that set inside the model for this case.
        if (!m_options.int8Weights)
            return Matrix::view(*t, rows, cols);
        Matrix m = Matrix::quantized(*t, rows, cols);
        // The file's copy is not read again: its pages leave memory at once, so that loading
        // never holds both.
        m_weights.releasePages(*t);
        if (m.heldNotNumbers())
            m_status = notNumbersError(name);
        return m;
    }
    const Status &status() const { return m_status; }

private:
    // Weights that are not numbers would fail every recording alike (rounded to int8 they would
    // silently become zeros): the load says so at once, before any dictation is sent here.
    static Error notNumbersError(const std::string &name)
    {
        return weightError("\"" + name + "\" holds values that are not numbers: the weights are damaged");
    }
    const TensorView *find(const std::string &name, int64_t n)
    {
        // Once something has failed, later lookups do nothing. A caller can therefore request many
        // tensors in a row and test the status once, and the message still names the first
        // culprit.
        if (!m_status.ok())
            return nullptr;
        const TensorView *t = m_weights.find(name);
        if (!t) {
            m_status = weightError("\"" + name + "\" is missing");
            return nullptr;
        }
        // The element count is compared, not the separate dimensions, so a convolution stored as
        // [C][1][3][3] or [C][3][3][1] both pass as C * 9. The byte count has to match as well,
        // since conversion reads n elements: 9 values of F16 must take 18 bytes.
        if (!isFloatType(t->dtype) || t->numel() != n || t->bytes != std::size_t(n) * dtypeSize(t->dtype)) {
            m_status = weightError("\"" + name + "\" has an unexpected type or shape");
            return nullptr;
        }
        return t;
    }

    // Held by reference: the weight set has to outlive the loader.
    const WeightSet &m_weights;
    LoadOptions m_options;
    Status m_status;
};

// [out][taps][1] or [out][kh][kw][1] as [taps][out], so the inner loop runs over channels.
std::vector<float> tapsMajor(const std::vector<float> &w, int64_t channels, int64_t taps)
{
    if (int64_t(w.size()) != channels * taps)  // a tensor that failed to load
        return {};
    std::vector<float> t(w.size());
    // Turns channel-major order into tap-major order. With 2 channels of 3 taps, tap 0 of channel
    // 1 moves from index 3 to index 1, next to tap 0 of channel 0.
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t k = 0; k < taps; ++k)
            t[std::size_t(k * channels + c)] = w[std::size_t(c * taps + k)];
    return t;
}

// Rows are normalised independently, so they can be split among threads at any row. `out` may be
// `x` itself, as in the last step of conformerLayer.
template <class Norm>
void layerNormRows(const float *x, const Norm &n, float *out, int64_t T, int64_t d, ThreadPool &pool)
{
    pool.parallelFor(T, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t)
            layerNorm(x + t * d, n.weight.data(), n.bias.data(), out + t * d, d, kNormEps);
    }, 16);
}

void siluRows(float *x, int64_t n, ThreadPool &pool)
{
    pool.parallelFor(n, [&](int64_t b, int64_t e) { silu(x + b, e - b); }, 1 << 14);
}

// Sinusoidal embeddings of the relative positions T-1, T-2, ..., -(T-1).
std::vector<float> relativePositions(int64_t T, int64_t d)
{
    // Needs T of at least 1. For T = 3 there are 5 rows, for the positions 2, 1, 0, -1 and -2;
    // conformerLayer depends on this descending order when it picks the row for a pair of frames.
    std::vector<float> pe(static_cast<std::size_t>((2 * T - 1) * d));
    for (int64_t k = 0; k < 2 * T - 1; ++k) {
        const double pos = double(T - 1 - k);
        for (int64_t i = 0; i < d; i += 2) {
            // This is 10000^(-i / d), so the waves grow slower along the row. Each frequency fills
            // a sine and a cosine; the test below drops the last cosine when d is odd.
            const double freq = std::exp(-double(i) * std::log(10000.0) / double(d));
            pe[std::size_t(k * d + i)] = float(std::sin(pos * freq));
            if (i + 1 < d)
                pe[std::size_t(k * d + i + 1)] = float(std::cos(pos * freq));
        }
    }
    return pe;
}

// How many numbered blocks "<prefix><n>." the weights hold: one past the highest number.
int64_t numberedBlocks(const WeightSet &weights, const std::string &prefix)
{
    int64_t count = 0;
    for (const std::string &name : weights.names()) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::size_t dot = name.find('.', prefix.size());
        const std::string number = name.substr(prefix.size(), dot - prefix.size());
        // Names without a plain number after the prefix are skipped. The limit of 6 digits keeps
        // stoll within range, and the test for a missing dot covers the name that substr above
        // took to its end.
        if (number.empty() || number.size() > 6 || dot == std::string::npos
            || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // "encoder.layers.23.norm_out.weight" gives 24. A gap in the numbering is not noticed
        // here; it shows up when the tensors of the absent block are looked up.
        count = std::max<int64_t>(count, std::stoll(number) + 1);
    }
    return count;
}

// The config's layer count against the layers the weights hold, before anything is allocated
// for them.
Status checkLayerCount(const WeightSet &weights, const std::string &prefix, int64_t layers, const char *key)
{
    const int64_t present = numberedBlocks(weights, prefix);
    if (present < layers)
        return weightError("\"" + prefix + std::to_string(present) + ".\" is missing (the config's " + key + " is "
                           + std::to_string(layers) + ")");
    // Extra layers are an error too: running only the first ones would give an encoder that works
    // but computes something else.
    if (present > layers)
        return weightError("the file holds " + std::to_string(present) + " layers under \"" + prefix
                           + "\" but the config's " + key + " is " + std::to_string(layers));
    return {};
}

}  // namespace

Result<std::shared_ptr<const ParakeetModel>> ParakeetModel::load(const std::string &folder, LoadOptions options)
{
    namespace fs = std::filesystem;
    auto config = ParakeetConfig::load((fs::path(folder) / "config.json").string());
    if (!config)
        return config.error();
    auto weights = WeightSet::openFiles({(fs::path(folder) / "model.safetensors").string()});
    if (!weights)
        return weights.error();
    return load(std::move(config.value()), weights.value(), options);
}

Result<std::shared_ptr<const ParakeetModel>> ParakeetModel::load(ParakeetConfig config, const WeightSet &weights,
                                                                 LoadOptions options)
{
    std::shared_ptr<ParakeetModel> model(new ParakeetModel);
    model->m_config = std::move(config);
    if (Status s = model->loadWeights(weights, options); !s) {
        // A file that ended early while it was read says so, rather than naming the tensor.
        if (Status read = weights.readFailure(); !read)
            return read.error();
        return s.error();
    }
    // Matrices kept as views read the mapped file; everything else was copied.
    if (!options.int8Weights)
        model->m_weights = weights;
    // From here on the model is read-only. The running methods write to their own buffers, to the
    // caller's, or to storage of the calling thread, and take no lock.
    return std::shared_ptr<const ParakeetModel>(std::move(model));
}

Status ParakeetModel::loadWeights(const WeightSet &weights, const LoadOptions &options)
{
    const auto &e = m_config.encoder;
    // Widened to 64 bits before multiplying, because the tensor sizes below are products of these.
    // The division for dh leaves no remainder, as parse has checked.
    const int64_t d = e.dModel, C = e.convChannels, ff = int64_t(e.dModel) * e.ffExpansion, K = e.convKernel;
    const int64_t dh = d / e.heads;
    if (Status s = checkLayerCount(weights, "encoder.layers.", e.layers, "n_layers"); !s)
        return s;
    if (Status s = checkLayerCount(weights, "decoder.prediction.dec_rnn.lstm.", m_config.decoder.layers,
                                   "pred_rnn_layers");
        !s)
        return s;
    Loader L(weights, options);

    const std::string p = "encoder.pre_encode.";
    m_sub.conv0W = tapsMajor(L.vec(p + "conv.0.weight", C * 9), C, 9);
    m_sub.conv0B = L.bias(p + "conv.0.bias", C);
    const int stages = int(std::log2(e.subsamplingFactor));
    // subsample is written for exactly three halvings, conv0 and two depthwise stages, so a factor
    // of 2 or 4 passes parse but cannot be run.
    if (stages != 3)
        return weightError("only 8x subsampling is supported");
    for (int s = 0; s < 2; ++s) {
        // Gives the pairs 2, 3 and 5, 6: the depthwise convolution and the pointwise one that
        // follows it. The numbers between them hold no tensors that are read here.
        const int dw = 2 + 3 * s, pw = dw + 1;
        m_sub.dwW[s] = tapsMajor(L.vec(p + "conv." + std::to_string(dw) + ".weight", C * 9), C, 9);
        m_sub.dwB[s] = L.bias(p + "conv." + std::to_string(dw) + ".bias", C);
        m_sub.pwW[s] = L.vec(p + "conv." + std::to_string(pw) + ".weight", C * C);
        m_sub.pwB[s] = L.bias(p + "conv." + std::to_string(pw) + ".bias", C);
    }
    // One value for each channel and remaining frequency: 256 channels and 16 frequencies make
    // rows of 4096, the length of the frames that subsample flattens.
    const int64_t flat = C * m_config.subsampledFeatures();
    m_sub.out = L.mat(p + "out.weight", d, flat);
    m_sub.outB = L.bias(p + "out.bias", d);

    m_layers.resize(std::size_t(e.layers));
    for (int i = 0; i < e.layers; ++i) {
        Layer &l = m_layers[std::size_t(i)];
        const std::string n = "encoder.layers." + std::to_string(i) + ".";
        auto norm = [&](const std::string &name) {
            return Norm{L.vec(n + name + ".weight", d), L.bias(n + name + ".bias", d)};
        };
        // Rows are outputs and columns are inputs, so the bias has one value per row.
        auto projection = [&](const std::string &name, int64_t rows, int64_t cols) {
            return Linear{L.mat(n + name + ".weight", rows, cols), L.bias(n + name + ".bias", rows)};
        };
        l.ff1Norm = norm("norm_feed_forward1");
        l.attNorm = norm("norm_self_att");
        l.convNorm = norm("norm_conv");
        l.ff2Norm = norm("norm_feed_forward2");
        l.outNorm = norm("norm_out");
        l.ff1In = projection("feed_forward1.linear1", ff, d);
        l.ff1Out = projection("feed_forward1.linear2", d, ff);
        l.ff2In = projection("feed_forward2.linear1", ff, d);
        l.ff2Out = projection("feed_forward2.linear2", d, ff);
        l.q = projection("self_attn.linear_q", d, d);
        l.k = projection("self_attn.linear_k", d, d);
        l.v = projection("self_attn.linear_v", d, d);
        l.out = projection("self_attn.linear_out", d, d);
        l.pos = L.mat(n + "self_attn.linear_pos.weight", d, d);
        // One vector of dh values per head, stored end to end; conformerLayer finds that of head h
        // at h * dh.
        l.posBiasU = L.vec(n + "self_attn.pos_bias_u", e.heads * dh);
        l.posBiasV = L.vec(n + "self_attn.pos_bias_v", e.heads * dh);
        const std::string c = n + "conv.";
        // Twice the width, because the gated unit after it uses one half of the outputs to gate
        // the other.
        l.pw1 = projection("conv.pointwise_conv1", 2 * d, d);
        l.pw2 = projection("conv.pointwise_conv2", d, d);
        l.depthwise = tapsMajor(L.vec(c + "depthwise_conv.weight", d * K), d, K);
        const auto dwB = L.bias(c + "depthwise_conv.bias", d);
        const auto gamma = L.vec(c + "batch_norm.weight", d), beta = L.vec(c + "batch_norm.bias", d);
        const auto mean = L.vec(c + "batch_norm.running_mean", d), var = L.vec(c + "batch_norm.running_var", d);
        // The loop below indexes gamma, var, mean, beta and dwB, which may be empty after a failed
        // lookup, so the status has to be tested first.
        if (!L.status())
            return L.status();
        l.convScale.resize(std::size_t(d));
        l.convShift.resize(std::size_t(d));
        for (int64_t j = 0; j < d; ++j) {
            // Folds the depthwise bias and the batch norm into one scale and one shift per
            // channel: ((x + b) - mean) / sqrt(var) * gamma + beta. With gamma 2, var 4, mean 1, b
            // 3 and beta 0.5, leaving the epsilon aside, the scale is 1 and the shift 2.5, so x =
            // 5 gives 7.5 either way.
            const float s = gamma[std::size_t(j)] / std::sqrt(var[std::size_t(j)] + kNormEps);
            l.convScale[std::size_t(j)] = s;
            l.convShift[std::size_t(j)] = (dwB[std::size_t(j)] - mean[std::size_t(j)]) * s + beta[std::size_t(j)];
        }
    }

    // V counts the blank as well as the tokens, so the embedding has a row for it.
    const int64_t H = m_config.decoder.predHidden, V = m_config.blank() + 1, J = m_config.joint.jointHidden;
    m_embed = L.vec("decoder.prediction.embed.weight", V * H);
    for (int i = 0; i < m_config.decoder.layers; ++i) {
        const std::string n = "decoder.prediction.dec_rnn.lstm." + std::to_string(i) + ".";
        // Four gates of H values, each reading H inputs. The shape is the same in every layer,
        // since the embedding and each layer's output are H wide.
        m_lstmWx.push_back(L.vec(n + "Wx", 4 * H * H));
        m_lstmWh.push_back(L.vec(n + "Wh", 4 * H * H));
        m_lstmB.push_back(L.bias(n + "bias", 4 * H));
    }
    m_jointEnc = L.vec("joint.enc.weight", J * d);
    m_jointEncB = L.bias("joint.enc.bias", J);
    m_jointPred = L.vec("joint.pred.weight", J * H);
    m_jointPredB = L.bias("joint.pred.bias", J);
    // Token scores and duration scores share one output row. With 8192 tokens, the blank and 5
    // durations it has 8198 entries, and the durations start at index 8193.
    const int64_t outputs = V + int64_t(m_config.durations.size());
    m_jointOut = L.vec("joint.joint_net.2.weight", outputs * J);
    m_jointOutputs = outputs;
    m_jointOutB = L.bias("joint.joint_net.2.bias", outputs);
    return L.status();
}

// Returns [frames][dModel] and sets `frames` to the mel frames halved three times, rounding up.
// melFrames has to be positive; encode sees to that.
std::vector<float> ParakeetModel::subsample(const float *features, int64_t melFrames, int64_t &frames) const
{
    ThreadPool &pool = ThreadPool::shared();
    const int64_t C = m_config.encoder.convChannels;
    int64_t H = melFrames, W = m_config.encoder.featIn;
    auto half = [](int64_t n) { return (n - 1) / 2 + 1; };

    // First convolution: one input channel, 3x3, stride 2, padding 1, then ReLU. Layout [w][c].
    const int64_t H1 = half(H), W1 = half(W);
    auto conv0Row = [&](int64_t h, float *dst) {
        for (int64_t w = 0; w < W1; ++w) {
            float *acc = dst + w * C;
            std::copy_n(m_sub.conv0B.data(), C, acc);
            for (int i = 0; i < 3; ++i) {
                // The 3x3 kernel is centred on input row 2h. For h = 0 the rows are -1, 0 and 1,
                // and skipping row -1 has the same effect as padding with zeros; columns work
                // alike.
                const int64_t r = 2 * h - 1 + i;
                if (r < 0 || r >= H)
                    continue;
                for (int j = 0; j < 3; ++j) {
                    const int64_t col = 2 * w - 1 + j;
                    if (col < 0 || col >= W)
                        continue;
                    const float v = features[r * W + col];
                    const float *k = m_sub.conv0W.data() + (i * 3 + j) * C;
                    for (int64_t c = 0; c < C; ++c)
                        acc[c] += k[c] * v;
                }
            }
            for (int64_t c = 0; c < C; ++c)
                acc[c] = std::max(acc[c], 0.0f);
        }
    };
    // Depthwise 3x3, stride 2, padding 1 of output row h; rowOf(r) is input row r or nullptr.
    auto depthwiseRow = [&](int s, int64_t h, int64_t Hin, int64_t Win, int64_t Wout, auto rowOf, float *dst) {
        for (int64_t w = 0; w < Wout; ++w) {
            float *acc = dst + w * C;
            std::copy_n(m_sub.dwB[s].data(), C, acc);
            for (int i = 0; i < 3; ++i) {
                const int64_t r = 2 * h - 1 + i;
                if (r < 0 || r >= Hin)
                    continue;
                const float *row = rowOf(r);
                for (int j = 0; j < 3; ++j) {
                    const int64_t col = 2 * w - 1 + j;
                    if (col < 0 || col >= Win)
                        continue;
                    const float *in = row + col * C;
                    const float *k = m_sub.dwW[s].data() + (i * 3 + j) * C;
                    // Channel c of the output depends on channel c of the input alone; mixing the
                    // channels is left to pointwiseRelu.
                    for (int64_t c = 0; c < C; ++c)
                        acc[c] += k[c] * in[c];
                }
            }
        }
    };
    auto pointwiseRelu = [&](int s, const std::vector<float> &in, int64_t rows) {
        // A 1x1 convolution is a matrix product over the channels, so each position of the map is
        // simply one row of C values, whatever its height and width.
        std::vector<float> out(static_cast<std::size_t>(rows * C));
        linear(in.data(), rows, C, m_sub.pwW[s].data(), C, m_sub.pwB[s].data(), out.data(), &pool);
        for (float &v : out)
            v = std::max(v, 0.0f);
        return out;
    };

    // The first convolution's output is the largest of all: it is made a slab of rows at a time
    // and consumed at once by the first depthwise stage.
    const int64_t H2 = half(H1), W2 = half(W1);
    std::vector<float> y(static_cast<std::size_t>(H2 * W2 * C));
    pool.parallelFor(H2, [&](int64_t h0, int64_t h1) {
        // Output row h reads input rows 2h - 1 to 2h + 1. For h from 4 up to but not including 8
        // that is 7 to 15, so the slab is [7, 16). Neighbouring slabs both compute the row on
        // their border, which lets the threads work without waiting for each other.
        const int64_t first = std::max<int64_t>(0, 2 * h0 - 1), last = std::min(H1, 2 * h1);
        std::vector<float> slab(static_cast<std::size_t>((last - first) * W1 * C));
        for (int64_t r = first; r < last; ++r)
            conv0Row(r, slab.data() + (r - first) * W1 * C);
        auto rowOf = [&](int64_t r) { return slab.data() + (r - first) * W1 * C; };
        for (int64_t h = h0; h < h1; ++h)
            depthwiseRow(0, h, H1, W1, W2, rowOf, y.data() + h * W2 * C);
    }, 4);
    std::vector<float> x = pointwiseRelu(0, y, H2 * W2);

    const int64_t H3 = half(H2), W3 = half(W2);
    y.assign(static_cast<std::size_t>(H3 * W3 * C), 0.0f);
    // The whole input of this stage is already in x, so its rows are read in place without a slab.
    pool.parallelFor(H3, [&](int64_t h0, int64_t h1) {
        auto rowOf = [&](int64_t r) { return x.data() + r * W2 * C; };
        for (int64_t h = h0; h < h1; ++h)
            depthwiseRow(1, h, H2, W2, W3, rowOf, y.data() + h * W3 * C);
    }, 4);
    x = pointwiseRelu(1, y, H3 * W3);
    y = {};
    H = H3;
    W = W3;

    // Per frame: channels, then frequencies.
    std::vector<float> flat(static_cast<std::size_t>(H * C * W));
    for (int64_t h = 0; h < H; ++h)
        for (int64_t w = 0; w < W; ++w)
            for (int64_t c = 0; c < C; ++c)
                flat[std::size_t(h * C * W + c * W + w)] = x[std::size_t((h * W + w) * C + c)];
    x = {};
    const int64_t d = m_config.encoder.dModel;
    std::vector<float> out(static_cast<std::size_t>(H * d));
    m_sub.out.apply(flat.data(), H, m_sub.outB.data(), out.data(), &pool);
    frames = H;
    return out;
}

// Updates the T rows of x in place. Each module normalises a copy of x, transforms it and adds the
// result back, so the order of the modules matters. posEmb has to be relativePositions for the
// same T and width.
void ParakeetModel::conformerLayer(const Layer &l, float *x, int64_t T, const std::vector<float> &posEmb) const
{
    ThreadPool &pool = ThreadPool::shared();
    const auto &e = m_config.encoder;
    const int64_t d = e.dModel, ff = d * e.ffExpansion, heads = e.heads, dh = d / heads, K = e.convKernel;
    // hidden serves the feed-forward modules, which need ff values per frame, and the convolution
    // module, which needs 2d. With an expansion of 1 the second is the larger.
    std::vector<float> norm(static_cast<std::size_t>(T * d)), hidden(static_cast<std::size_t>(T * std::max(ff, 2 * d))),
        y(static_cast<std::size_t>(T * d));

    auto feedForward = [&](const Norm &n, const Linear &in, const Linear &out) {
        layerNormRows(x, n, norm.data(), T, d, pool);
        in.apply(norm.data(), T, hidden.data());
        siluRows(hidden.data(), T * ff, pool);
        out.apply(hidden.data(), T, y.data());
        // Half a step: two such modules surround the attention and the convolution, and each adds
        // half of its output.
        for (int64_t i = 0; i < T * d; ++i)
            x[i] += 0.5f * y[std::size_t(i)];
    };

    feedForward(l.ff1Norm, l.ff1In, l.ff1Out);

    // Self-attention with relative positions: score(i, j) = (q_i + u) . k_j + (q_i + v) . p(i - j).
    layerNormRows(x, l.attNorm, norm.data(), T, d, pool);
    std::vector<float> q(static_cast<std::size_t>(T * d)), k(static_cast<std::size_t>(T * d)), v(static_cast<std::size_t>(T * d)),
        p(static_cast<std::size_t>((2 * T - 1) * d)), att(static_cast<std::size_t>(T * d));
    l.q.apply(norm.data(), T, q.data());
    l.k.apply(norm.data(), T, k.data());
    l.v.apply(norm.data(), T, v.data());
    // The 2T - 1 positions are projected once for all heads, and without a bias.
    l.pos.apply(posEmb.data(), 2 * T - 1, nullptr, p.data(), &pool);
    const float scale = 1.0f / std::sqrt(float(dh));
    pool.parallelFor(heads, [&](int64_t h0, int64_t h1) {
        // Scratch space for each range of heads. The score tables grow with the square of T, so
        // long recordings dominate the memory use here.
        std::vector<float> qu(static_cast<std::size_t>(T * dh)), qv(static_cast<std::size_t>(T * dh)), ac(static_cast<std::size_t>(T * T)),
            bd(static_cast<std::size_t>(T * (2 * T - 1)));
        for (int64_t h = h0; h < h1; ++h) {
            for (int64_t i = 0; i < T; ++i)
                for (int64_t j = 0; j < dh; ++j) {
                    // Gathers the columns of head h into dense rows while adding the two learned
                    // biases, one for content and one for position. Keys and values are read in
                    // place with stride d.
                    const float qi = q[std::size_t(i * d + h * dh + j)];
                    qu[std::size_t(i * dh + j)] = qi + l.posBiasU[std::size_t(h * dh + j)];
                    qv[std::size_t(i * dh + j)] = qi + l.posBiasV[std::size_t(h * dh + j)];
                }
            gemm(false, true, T, T, dh, 1.0f, qu.data(), dh, k.data() + h * dh, d, 0.0f, ac.data(), T, &pool);
            gemm(false, true, T, 2 * T - 1, dh, 1.0f, qv.data(), dh, p.data() + h * dh, d, 0.0f, bd.data(),
                 2 * T - 1, &pool);
            for (int64_t i = 0; i < T; ++i) {
                float *row = ac.data() + i * T;
                // For T = 3 and i = 0 the row starts at column 2, where the positions are 0, -1
                // and -2, that is i - j for j = 0, 1, 2. For i = 2 it starts at column 0, with 2,
                // 1 and 0.
                const float *rel = bd.data() + i * (2 * T - 1) + (T - 1 - i);  // position i - j at index T-1-i+j
                for (int64_t j = 0; j < T; ++j)
                    row[j] = (row[j] + rel[j]) * scale;
                // No mask is applied: each frame attends to the whole input, later frames
                // included.
                softmax(row, T);
            }
            // Each head writes its own dh columns of att, so the threads do not overlap, and att
            // ends up with the heads side by side.
            gemm(false, false, T, dh, T, 1.0f, ac.data(), T, v.data() + h * dh, d, 0.0f, att.data() + h * dh, d,
                 &pool);
        }
    });
    l.out.apply(att.data(), T, y.data());
    for (int64_t i = 0; i < T * d; ++i)
        x[i] += y[std::size_t(i)];

    // Convolution module: pointwise to 2d, GLU, depthwise over time, batch norm, SiLU, pointwise.
    layerNormRows(x, l.convNorm, norm.data(), T, d, pool);
    l.pw1.apply(norm.data(), T, hidden.data());
    std::vector<float> glu(static_cast<std::size_t>(T * d));
    for (int64_t t = 0; t < T; ++t) {
        const float *a = hidden.data() + t * 2 * d, *b = a + d;
        float *o = glu.data() + t * d;
        // The first half of the row is multiplied by the sigmoid of the second: b = 0 lets half of
        // a through, and a large negative b closes the gate.
        for (int64_t c = 0; c < d; ++c)
            o[c] = a[c] / (1.0f + std::exp(-b[c]));
    }
    // With K = 9 a frame reads from 4 before it to 4 after it, which keeps the length T. Positions
    // outside the recording count as zeros.
    const int64_t pad = K / 2;
    pool.parallelFor(T, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            // norm can be reused as output because pw1 has already consumed it. Writing into glu
            // instead would spoil the input of neighbouring frames.
            float *o = norm.data() + t * d;
            std::fill_n(o, d, 0.0f);
            for (int64_t j = 0; j < K; ++j) {
                const int64_t s = t + j - pad;
                if (s < 0 || s >= T)
                    continue;
                const float *in = glu.data() + s * d, *w = l.depthwise.data() + j * d;
                for (int64_t c = 0; c < d; ++c)
                    o[c] += w[c] * in[c];
            }
            for (int64_t c = 0; c < d; ++c)
                o[c] = o[c] * l.convScale[std::size_t(c)] + l.convShift[std::size_t(c)];
            silu(o, d);
        }
    }, 8);
    l.pw2.apply(norm.data(), T, y.data());
    for (int64_t i = 0; i < T * d; ++i)
        x[i] += y[std::size_t(i)];

    feedForward(l.ff2Norm, l.ff2In, l.ff2Out);
    layerNormRows(x, l.outNorm, x, T, d, pool);
}

// An empty result means no input or a stop request; the caller tells them apart by its own flag.
// The flag is read before each layer, so a stop takes effect once the running layer, or the
// subsampling, has finished.
std::vector<float> ParakeetModel::encode(const float *features, int64_t melFrames, const std::atomic<bool> *stop) const
{
    if (melFrames <= 0)
        return {};
    int64_t T = 0;
    std::vector<float> x = subsample(features, melFrames, T);
    const int64_t d = m_config.encoder.dModel;
    if (m_config.encoder.xscaling) {
        const float s = std::sqrt(float(d));
        for (float &v : x)
            v *= s;
    }
    // Depends on T and d alone, so one table serves all layers.
    const std::vector<float> pos = relativePositions(T, d);
    for (const Layer &layer : m_layers) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        conformerLayer(layer, x.data(), T, pos);
    }
    return x;
}

// One LSTM step for one token. h and c hold H values for each layer, one layer after another, and
// are overwritten with the new state, so a caller that may need the old state has to copy it
// first.
void ParakeetModel::predict(int token, std::vector<float> &h, std::vector<float> &c, float *out) const
{
    const int64_t H = m_config.decoder.predHidden;
    std::vector<float> input(static_cast<std::size_t>(H), 0.0f), gates(static_cast<std::size_t>(4 * H));
    // A token outside this range, such as a negative one, leaves the input at zero and still
    // advances the state. The blank has an embedding row and counts as inside.
    if (token >= 0 && token <= m_config.blank())
        std::copy_n(m_embed.data() + token * H, H, input.data());
    for (std::size_t l = 0; l < m_lstmWx.size(); ++l) {
        float *hl = h.data() + l * std::size_t(H), *cl = c.data() + l * std::size_t(H);
        // The gates start from the bias, and both products add to them because their last factor
        // is 1. The second has to run before the loop below, which overwrites the hidden state it
        // reads.
        std::copy(m_lstmB[l].begin(), m_lstmB[l].end(), gates.begin());
        gemv(false, 4 * H, H, 1.0f, m_lstmWx[l].data(), H, input.data(), 1.0f, gates.data());
        gemv(false, 4 * H, H, 1.0f, m_lstmWh[l].data(), H, hl, 1.0f, gates.data());
        // Gate order: input, forget, cell, output.
        for (int64_t j = 0; j < H; ++j) {
            const float i = 1.0f / (1.0f + std::exp(-gates[std::size_t(j)]));
            const float f = 1.0f / (1.0f + std::exp(-gates[std::size_t(H + j)]));
            const float g = std::tanh(gates[std::size_t(2 * H + j)]);
            const float o = 1.0f / (1.0f + std::exp(-gates[std::size_t(3 * H + j)]));
            // The new cell value keeps a share f of the old one and takes a share i of the
            // candidate. The hidden value on the next line is made from this new cell, so the two
            // lines cannot be swapped.
            cl[j] = f * cl[j] + i * g;
            hl[j] = o * std::tanh(cl[j]);
        }
        // The output of this layer is the input of the next; after the last layer it is what the
        // method returns.
        std::copy_n(hl, H, input.data());
    }
    std::copy_n(input.data(), H, out);
}

// Projects all frames in one product, so that scoring a frame against several predictions does not
// repeat this work. Row t of the result is what joint takes for frame t.
std::vector<float> ParakeetModel::projectEncoder(const float *encoded, int64_t frames) const
{
    const int64_t J = m_config.joint.jointHidden;
    std::vector<float> out(static_cast<std::size_t>(frames * J));
    linear(encoded, frames, m_config.encoder.dModel, m_jointEnc.data(), J, m_jointEncB.data(), out.data());
    return out;
}

// Depends on the prediction alone, so `out`, with room for jointHidden values, can be kept for as
// long as the prediction stays the same.
void ParakeetModel::projectPrediction(const float *prediction, float *out) const
{
    const int64_t J = m_config.joint.jointHidden;
    std::copy(m_jointPredB.begin(), m_jointPredB.end(), out);
    gemv(false, J, m_config.decoder.predHidden, 1.0f, m_jointPred.data(), m_config.decoder.predHidden, prediction, 1.0f,
         out);
}

void ParakeetModel::joint(const float *encoderProjection, const float *predictionProjection, float *logits) const
{
    const int64_t J = m_config.joint.jointHidden;
    // Kept per thread so that repeated calls do not allocate each time and threads do not share
    // it. Each call overwrites all J values.
    thread_local std::vector<float> z;
    z.resize(std::size_t(J));
    for (int64_t j = 0; j < J; ++j) {
        const float s = encoderProjection[j] + predictionProjection[j];
        switch (m_config.joint.activation) {
        case JointConfig::Activation::Relu:
            z[std::size_t(j)] = std::max(s, 0.0f);
            break;
        case JointConfig::Activation::Sigmoid:
            z[std::size_t(j)] = 1.0f / (1.0f + std::exp(-s));
            break;
        case JointConfig::Activation::Tanh:
            z[std::size_t(j)] = std::tanh(s);
            break;
        }
    }
    // `logits` needs room for m_jointOutputs values: the tokens, the blank, then the durations.
    // They are raw scores with no softmax, so the token part and the duration part can be compared
    // separately.
    std::copy(m_jointOutB.begin(), m_jointOutB.end(), logits);
    gemv(false, m_jointOutputs, J, 1.0f, m_jointOut.data(), J, z.data(), 1.0f, logits);
}

}  // namespace sorvin::inference::parakeet
