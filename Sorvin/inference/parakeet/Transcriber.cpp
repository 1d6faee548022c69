#include "inference/parakeet/Transcriber.h"

#include "inference/parakeet/MelFrontEnd.h"
#include "inference/parakeet/RecordingPass.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace sorvin::inference::parakeet {

namespace {

const std::string kWordStart = "\xE2\x96\x81";  // U+2581

Error transcriberError(const std::string &what)
{
    return Error::make(QString::fromStdString(what), QStringLiteral("parakeet"));
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string replaceWordStarts(const std::string &piece)
{
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, kWordStart.size(), kWordStart) == 0) {
            out += ' ';
            i += kWordStart.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

}  // namespace

bool isControlPiece(const std::string &piece)
{
    std::string p = piece;
    if (p.compare(0, kWordStart.size(), kWordStart) == 0)
        p.erase(0, kWordStart.size());
    if (p == "<unk>" || p == "<blank>" || p == "<pad>" || p == "<s>" || p == "</s>" || p == "<mask>")
        return true;
    // "<|endoftext|>", "<|en|>", "<|nospeech|>" and the rest of the model's steering tokens.
    return p.size() >= 4 && p.compare(0, 2, "<|") == 0 && p.compare(p.size() - 2, 2, "|>") == 0;
}

Error modelNotNumbersError()
{
    return Error::make(QStringLiteral("The Parakeet model computes values that are not numbers: its weights are "
                                      "damaged."),
                       QStringLiteral("parakeet"), kModelNotNumbersCode);
}

const std::vector<std::string> &modelFileNames()
{
    static const std::vector<std::string> names{"config.json", "model.safetensors"};
    return names;
}

std::string defaultModelFolder(const std::string &base)
{
    return (std::filesystem::path(base) / "models" / kModelRepository).string();
}

bool modelsExist(const std::string &folder)
{
    std::error_code ec;
    for (const std::string &name : modelFileNames()) {
        const auto path = std::filesystem::path(folder) / name;
        if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec)
            return false;
    }
    return true;
}

uint64_t modelBytesOnDisk(const std::string &folder)
{
    std::error_code ec;
    uint64_t total = 0;
    for (const std::string &name : modelFileNames()) {
        const auto size = std::filesystem::file_size(std::filesystem::path(folder) / name, ec);
        if (!ec)
            total += size;
    }
    return total;
}

std::vector<MergedWord> mergeTokenTimings(const std::vector<TokenTiming> &tokens)
{
    std::vector<MergedWord> words;
    std::optional<MergedWord> current;
    auto flush = [&] {
        if (!current)
            return;
        current->text = trimmed(current->text);
        if (!current->text.empty())
            words.push_back(std::move(*current));
        current.reset();
    };
    for (const TokenTiming &t : tokens) {
        const std::string &piece = t.token;
        if (piece.empty() || isControlPiece(piece))
            continue;
        std::size_t marker = 0;
        if (piece.compare(0, kWordStart.size(), kWordStart) == 0)
            marker = kWordStart.size();
        else if (piece[0] == ' ')
            marker = 1;
        if (marker > 0 || !current) {
            flush();
            current = MergedWord{piece.substr(marker), t.startTime, t.endTime};
        } else {
            current->text += piece;
            current->end = t.endTime;
        }
    }
    flush();
    return words;
}

std::string tokensToText(const std::vector<TokenTiming> &tokens)
{
    std::string text;
    for (const TokenTiming &t : tokens)
        if (!isControlPiece(t.token))
            text += replaceWordStarts(t.token);
    return trimmed(text);
}

std::vector<TokenTiming> greedyDecode(const ParakeetModel &model, const float *encoded, int64_t frames,
                                      DecoderState &state)
{
    TdtDecoder decoder(model, state);
    const std::vector<float> projection = model.projectEncoder(encoded, frames);
    decoder.append(projection.data(), frames);
    decoder.advance();
    state = decoder.state();
    return decoder.tokens();
}

Transcriber::Transcriber(TranscriberConfiguration configuration) : m_configuration(configuration) {}

Status Transcriber::initialize(std::shared_ptr<const ParakeetModel> model)
{
    if (!model)
        return transcriberError("No Parakeet model to initialise the transcriber with.");
    if (model->config().preprocessor.sampleRate != m_configuration.sampleRate)
        return transcriberError("The Parakeet model expects audio at " +
                                std::to_string(model->config().preprocessor.sampleRate) + " Hz.");
    std::lock_guard lock(m_mutex);
    m_model = std::move(model);
    return {};
}

bool Transcriber::isInitialized() const
{
    std::lock_guard lock(m_mutex);
    return m_model != nullptr;
}

int Transcriber::decoderLayerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_model ? m_model->config().decoder.layers : 0;
}

Result<DecoderState> Transcriber::makeDecoderState(int layers) const
{
    std::lock_guard lock(m_mutex);
    if (!m_model)
        return transcriberError("The Parakeet transcriber is not initialised.");
    if (layers != m_model->config().decoder.layers)
        return transcriberError("The decoder state does not fit the Parakeet model.");
    DecoderState state;
    state.layers = layers;
    const std::size_t n = std::size_t(layers) * std::size_t(m_model->config().decoder.predHidden);
    state.h.assign(n, 0.0f);
    state.c.assign(n, 0.0f);
    return state;
}

Status Transcriber::checkState(const DecoderState &state) const
{
    if (!m_model)
        return transcriberError("The Parakeet transcriber is not initialised.");
    const ParakeetConfig &config = m_model->config();
    const std::size_t stateSize = std::size_t(config.decoder.layers) * std::size_t(config.decoder.predHidden);
    if (state.layers != config.decoder.layers || state.h.size() != stateSize || state.c.size() != stateSize)
        return transcriberError("The decoder state does not fit the Parakeet model.");
    return {};
}

Result<TranscriptionResult> Transcriber::transcribe(const std::vector<float> &samples, DecoderState &state)
{
    std::lock_guard lock(m_mutex);
    if (Status fits = checkState(state); !fits.ok())
        return fits.error();
    for (float s : samples)
        if (!std::isfinite(s))
            return transcriberError("The recording holds samples that are not numbers.");
    if (samples.empty())
        return TranscriptionResult{{}, std::vector<TokenTiming>{}};

    const MelFrontEnd frontEnd(m_model->config().preprocessor);
    const std::vector<float> frames = frontEnd.logMel(samples.data(), int64_t(samples.size()));
    RecordingPass pass(*m_model, m_configuration.windowPlan(), state);
    pass.addFrames(frames.data(), int64_t(frames.size()) / m_model->config().preprocessor.features);
    pass.finish();
    if (pass.computedNotNumbers())
        return modelNotNumbersError();
    state = pass.state();
    std::vector<TokenTiming> tokens = pass.tokens();
    std::string text = tokensToText(tokens);
    return TranscriptionResult{std::move(text), std::move(tokens)};
}

Result<std::unique_ptr<TranscriptionStream>> Transcriber::startStream(DecoderState state,
                                                                      TranscriptionStream::WindowObserver observer)
{
    std::lock_guard lock(m_mutex);
    if (Status fits = checkState(state); !fits.ok())
        return fits.error();
    return std::make_unique<TranscriptionStream>(m_model, m_configuration, std::move(state), std::move(observer));
}

}  // namespace sorvin::inference::parakeet
