/*
 * Adapts the Parakeet runtime to the platform's speech interfaces: it fetches and loads the model
 * files and transcribes audio whole or as a stream. Models and decoder states travel through the
 * caller as opaque handles that are cast back before use, so a handle made elsewhere is refused.
 * The usual path is to load a model set, give it to a transcriber with initialize(), get a decoder
 * state from that transcriber, and pass the state to transcribe() or startStream(). Loading and
 * decoding run on worker threads in jobs that own what they use, and failed runtime results are
 * turned into exceptions.
 */
#include "inference/adapters/InferenceParakeetPackage.h"

#include "inference/hub/HubClient.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/Transcriber.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace sorvin {

namespace {

namespace pk = inference::parakeet;

[[noreturn]] void fail(const QString &description)
{
    throw std::runtime_error(description.toStdString());
}

// A transcription's failure; one that tells of damaged weights keeps its own type.
[[noreturn]] void failTranscription(const Error &error)
{
    // Domain and code are compared together, since a code has meaning only within its domain. Any
    // other failure falls through to a plain runtime_error.
    if (error.domain == u"parakeet" && error.code == pk::kModelNotNumbersCode)
        throw ParakeetModelDamagedError(error.description.toStdString());
    fail(error.description);
}

// Handle around the loaded model. The model is const and shared, so one set can be given to
// several transcribers and lives as long as any of them holds it.
struct LoadedModels final : ParakeetModels {
    explicit LoadedModels(std::shared_ptr<const pk::ParakeetModel> m) : model(std::move(m)) {}
    std::shared_ptr<const pk::ParakeetModel> model;
};

// Handle around the runtime's decoder state. Jobs hold it by shared_ptr, so the state stays alive
// while a worker uses it even if the caller lets go.
struct RuntimeDecoderState final : ParakeetDecoderState {
    pk::DecoderState state;
};

Task<std::shared_ptr<ParakeetModels>> loadFolder(QString folder)
{
    // The work is a named awaitable: GCC 12 mishandles temporaries with captures in co_await.
    auto work = runOnWorker([path = folder.toStdString()] { return pk::ParakeetModel::load(path); });
    // The path was converted before the job started, so the worker reads its own string and not
    // the caller's.
    auto loaded = co_await std::move(work);
    if (!loaded.ok())
        fail(loaded.error().description);
    co_return std::make_shared<LoadedModels>(std::move(loaded).value());
}

ParakeetRecognition recognitionOf(const pk::TranscriptionResult &result)
{
    ParakeetRecognition recognition;
    recognition.text = QString::fromStdString(result.text);
    // Without timings from the runtime the field keeps its default; an empty list that is present
    // is still assigned.
    if (result.tokenTimings) {
        std::vector<ParakeetTokenTiming> timings;
        timings.reserve(result.tokenTimings->size());
        for (const pk::TokenTiming &t : *result.tokenTimings)
            timings.push_back({QString::fromStdString(t.token), t.tokenId, t.startTime, t.endTime, t.confidence});
        recognition.tokenTimings = std::move(timings);
    }
    return recognition;
}

// Gets the runtime state back out of the caller's handle. A null handle fails as well, because
// casting null gives null. Callers do this before they start a job, so a wrong handle costs no
// worker.
std::shared_ptr<RuntimeDecoderState> runtimeStateOf(const std::shared_ptr<ParakeetDecoderState> &state)
{
    auto runtimeState = std::dynamic_pointer_cast<RuntimeDecoderState>(state);
    if (!runtimeState)
        fail(QStringLiteral("The decoder state does not belong to this transcriber."));
    return runtimeState;
}

// The runtime's stream; what waits for it (finishing, cancelling) waits on a worker thread.
class RuntimeStream final : public ParakeetStream {
public:
    RuntimeStream(std::shared_ptr<pk::TranscriptionStream> stream, std::shared_ptr<RuntimeDecoderState> state)
        : m_stream(std::move(stream)), m_state(std::move(state))
    {
    }
    // A stream dropped unfinished stops; the main thread does not wait for it.
    ~RuntimeStream() override
    {
        // The job takes over the stream, so cancel() still has a live object after this one is
        // gone. finish() and cancel() leave m_stream set, so this also runs for a stream that has
        // already ended, and the runtime's cancel() has to accept that.
        if (m_stream)
            detachOnWorker([stream = std::move(m_stream)] { stream->cancel(); });
    }

    void append(const float *samples, std::size_t count) override { m_stream->append(samples, int64_t(count)); }
    QString textSoFar() const override { return QString::fromStdString(m_stream->textSoFar()); }
    ParakeetRecognition recognitionSoFar() const override { return recognitionOf(m_stream->resultSoFar()); }
    void observeText(std::function<void()> grew) override { m_stream->setTextObserver(std::move(grew)); }

    // The job copies both pointers, and no member is read after the wait, so stream and state
    // outlast this object if it is dropped meanwhile. The state is the one the stream was started
    // with.
    Task<ParakeetRecognition> finish() override
    {
        auto work = runOnWorker([stream = m_stream, state = m_state] { return stream->finish(state->state); });
        auto result = co_await std::move(work);
        if (!result.ok())
            failTranscription(result.error());
        co_return recognitionOf(result.value());
    }

    // Completes only once the runtime's cancel() has returned on the worker, unlike the
    // destructor, which starts the same call and moves on.
    Task<void> cancel() override
    {
        auto work = runOnWorker([stream = m_stream] { stream->cancel(); });
        co_await std::move(work);
    }

private:
    std::shared_ptr<pk::TranscriptionStream> m_stream;
    std::shared_ptr<RuntimeDecoderState> m_state;
};

// The transcriber's work runs on worker threads, one call at a time (its own lock).
class RuntimeTranscriber final : public ParakeetTranscriber {
public:
    RuntimeTranscriber() : m_transcriber(std::make_shared<pk::Transcriber>(pk::TranscriberConfiguration{})) {}

    Task<void> initialize(std::shared_ptr<ParakeetModels> models) override
    {
        // A null set fails here too, not only one of a foreign type.
        auto loaded = std::dynamic_pointer_cast<LoadedModels>(models);
        if (!loaded)
            fail(QStringLiteral("The Parakeet model set was not loaded by this package."));
        const Status status = m_transcriber->initialize(loaded->model);
        if (!status.ok())
            fail(status.error().description);
        // Nothing is awaited here; this statement is what makes the function a coroutine and so
        // gives the caller a Task.
        co_return;
    }

    // Asked on a worker for the same reason as makeDecoderState(): the call may have to wait for
    // the transcriber's lock.
    Task<int> decoderLayerCount() override
    {
        auto work = runOnWorker([transcriber = m_transcriber] { return transcriber->decoderLayerCount(); });
        co_return co_await std::move(work);
    }

    Task<std::shared_ptr<ParakeetDecoderState>> makeDecoderState(int layers) override
    {
        // The transcriber's lock may be held by a transcription: never wait for it here.
        auto work = runOnWorker([transcriber = m_transcriber, layers] { return transcriber->makeDecoderState(layers); });
        auto made = co_await std::move(work);
        if (!made.ok())
            fail(made.error().description);
        // The runtime returns the state by value; it is moved into a shared handle so that later
        // jobs can hold on to it.
        auto state = std::make_shared<RuntimeDecoderState>();
        state->state = std::move(made).value();
        co_return state;
    }

    Task<ParakeetRecognition> transcribe(std::vector<float> samples,
                                         std::shared_ptr<ParakeetDecoderState> state) override
    {
        auto runtimeState = runtimeStateOf(state);
        // The samples are moved, not copied, into the job, which keeps them until decoding ends.
        // The job also shares the transcriber, so this object may be destroyed during the wait.
        auto work = runOnWorker([transcriber = m_transcriber, runtimeState, samples = std::move(samples)] {
            return transcriber->transcribe(samples, runtimeState->state);
        });
        auto result = co_await std::move(work);
        if (!result.ok())
            failTranscription(result.error());
        co_return recognitionOf(result.value());
    }

    Task<std::shared_ptr<ParakeetStream>> startStream(std::shared_ptr<ParakeetDecoderState> state) override
    {
        auto runtimeState = runtimeStateOf(state);
        // The transcriber's lock may be held by a transcription: never wait for it here.
        auto work = runOnWorker([transcriber = m_transcriber, runtimeState] {
            return transcriber->startStream(runtimeState->state);
        });
        auto started = co_await std::move(work);
        // Failing to start gives a plain error; the damaged-model type comes only from
        // transcribe() and from the stream's finish().
        if (!started.ok())
            fail(started.error().description);
        // The stream keeps the decoder state as well, because finish() has to pass it to the
        // runtime again.
        co_return std::make_shared<RuntimeStream>(std::move(started).value(), runtimeState);
    }

private:
    std::shared_ptr<pk::Transcriber> m_transcriber;
};

}  // namespace

InferenceParakeetPackage::InferenceParakeetPackage(QString downloadBase, QUrl hubEndpoint)
    : m_downloadBase(std::move(downloadBase)),
      m_endpoint(hubEndpoint.isEmpty() ? inference::hub::HubClient::defaultEndpoint() : std::move(hubEndpoint))
{
}

QString InferenceParakeetPackage::defaultModelFolder() const
{
    return QString::fromStdString(pk::defaultModelFolder(m_downloadBase.toStdString()));
}

// Judges any folder by the runtime's own rule, the same one downloadModels() applies before and
// after a transfer.
bool InferenceParakeetPackage::modelsExist(const QString &folder) const
{
    return pk::modelsExist(folder.toStdString());
}

quint64 InferenceParakeetPackage::bytesOnDisk() const
{
    return pk::modelBytesOnDisk(defaultModelFolder().toStdString());
}

// Returns the folder that holds the complete set. When the set is already there, progress is not
// called and the stop token is not looked at.
Task<QString> InferenceParakeetPackage::downloadModels(DownloadProgressHandler progress, std::stop_token stop)
{
    // No forced re-download: a complete set is returned without a transfer.
    if (modelsExist(defaultModelFolder()))
        co_return defaultModelFolder();
    // The client is a local of the coroutine, so it lives in the coroutine's frame until the
    // awaited snapshot is done.
    inference::hub::HubClient client(m_downloadBase, m_endpoint);
    QStringList files;
    for (const std::string &name : pk::modelFileNames())
        files << QString::fromStdString(name);
    // Files already complete are kept: an interrupted download resumes with the missing ones.
    auto folder = co_await client.snapshot(QString::fromLatin1(pk::kModelRepository), QStringLiteral("main"), files,
                                           std::move(progress), stop);
    if (!folder.ok())
        fail(folder.error().description);
    // A snapshot that succeeds does not prove the set complete, so the folder is checked again. If
    // config.json arrived but model.safetensors did not, the caller gets an error here and not
    // later while loading.
    if (!pk::modelsExist(folder.value().toStdString()))
        fail(QStringLiteral("The model server did not send every file of the Parakeet model; try again later."));
    co_return folder.value();
}

// Deletes only the files the runtime names, in the default folder; the folder itself and anything
// else in it stay. With the error_code overload a missing or locked file does not throw, so the
// loop goes on to the next name.
void InferenceParakeetPackage::removeModels()
{
    std::error_code ec;
    for (const std::string &name : pk::modelFileNames())
        std::filesystem::remove(std::filesystem::path(defaultModelFolder().toStdString()) / name, ec);
}

Task<std::shared_ptr<ParakeetModels>> InferenceParakeetPackage::loadModels(QString folder)
{
    return loadFolder(std::move(folder));
}

Task<std::shared_ptr<ParakeetModels>> InferenceParakeetPackage::loadModelsFromDefaultFolder()
{
    return loadFolder(defaultModelFolder());
}

// Each call gives a separate transcriber with its own lock. It has no models until initialize() is
// called.
std::shared_ptr<ParakeetTranscriber> InferenceParakeetPackage::createTranscriber()
{
    return std::make_shared<RuntimeTranscriber>();
}

// Converts the tokens to the runtime's type, lets the runtime join them into words, and converts
// back. Token ids and confidences go in, but a merged word carries only text, start and end.
std::vector<ParakeetMergedWord> InferenceParakeetPackage::mergeTokenTimings(
    const std::vector<ParakeetTokenTiming> &tokens) const
{
    std::vector<pk::TokenTiming> runtimeTokens;
    runtimeTokens.reserve(tokens.size());
    for (const ParakeetTokenTiming &t : tokens)
        runtimeTokens.push_back({t.token.toStdString(), t.tokenId, t.startTime, t.endTime, t.confidence});
    std::vector<ParakeetMergedWord> words;
    for (const pk::MergedWord &w : pk::mergeTokenTimings(runtimeTokens))
        words.push_back({QString::fromStdString(w.text), w.start, w.end});
    return words;
}

}  // namespace sorvin
